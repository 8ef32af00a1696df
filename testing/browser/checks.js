// The page's further checks, run by drive.js with --checks after its walk: what the page shows
// of work under way, of failures and of Markdown, and how it keeps the task and follows the
// transcript. The model service must answer the messages sent here as checks_service.json
// says (the `user_text` of each reply names the message it answers).
'use strict';

const fs = require('node:fs');
const path = require('node:path');

// The entries of the transcript, as the page marks them.
const ROOT_USER = '[data-kind="user"][data-agent="root"]';
const ROOT_ANSWER = '[data-kind="assistant"][data-agent="root"]';
const TOOL_RESULT = '[data-kind="tool-result"]';
const FAILURE = '[data-kind="failure"]';
const WORKING = /^Working: (waiting for the model|running [a-z_]+), \d+ s$/;

// The page-side test of one condition, polled until it holds; a failure of the page (its
// status line or stream state in error) ends the wait at once, unless `errorsAllowed`. The
// test is sent as the text of an expression, so that nothing in the page has to evaluate code.
async function waitUntil(page, step, deadline, predicate, arg, {errorsAllowed = false} = {}) {
  const remaining = deadline - Date.now();
  if (remaining <= 0) throw new StepError(step, 'out of time before the step began');
  const poll = (test, arg, errorsAllowed) => {
    const value = test(arg);
    if (value) return {ok: true, value};
    if (!errorsAllowed) {
      for (const id of ['status', 'stream-state']) {
        const node = document.getElementById(id);
        if (node && node.dataset.kind === 'error') return {ok: false, why: node.textContent};
      }
    }
    return false;
  };
  const expression = `(${poll.toString()})(${predicate.toString()}, ${
      JSON.stringify(arg === undefined ? null : arg)}, ${JSON.stringify(errorsAllowed)})`;
  let outcome;
  try {
    const handle = await page.waitForFunction(expression, null, {timeout: remaining, polling: 100});
    outcome = await handle.jsonValue();
  } catch (error) {
    if (error.name === 'TimeoutError') throw new StepError(step, 'it did not happen in time');
    throw new StepError(step, error.message);
  }
  if (!outcome.ok) throw new StepError(step, `the page reports: ${outcome.why}`);
  return outcome.value;
}

// A failure at a named step of the walk or of a check. Playwright colours parts of its messages
// for terminals; logs want plain text.
class StepError extends Error {
  constructor(step, detail) { super(`${step}: ${String(detail).replace(/\x1b\[[0-9;]*m/g, '')}`); }
}

async function send(page, text) {
  await page.getByLabel('Message').fill(text);
  await page.getByRole('button', {name: 'Send'}).click();
}

async function openTaskFor(page, dir, name, deadline) {
  const step = `start the task in ${dir}`;
  await page.getByLabel('Name').fill(name);
  await page.getByLabel('Project directory').fill(dir);
  await page.getByRole('button', {name: 'Start task'}).click();
  await waitUntil(page, step, deadline, (dir) => {
    const meta = document.getElementById('conversation-meta');
    const state = document.getElementById('stream-state');
    return !document.getElementById('conversation').hidden && meta.textContent.startsWith(dir) &&
        state.textContent === 'Live';
  }, dir);
}

// ---- the checks ------------------------------------------------------------------------------

// A service that refuses the key: the run's failure shows with the service's status and its own
// message, the message stays waiting, and the next message's run answers both.
async function unauthorized(page, dirs, deadline) {
  await openTaskFor(page, dirs.unauthorized, 'unauthorized', deadline);
  await send(page, 'First try: hello');
  const working = await waitUntil(page, 'see that the model is working', deadline, () => {
    const node = document.getElementById('working');
    return !node.hidden && node.textContent.replace(/\s+/g, ' ').trim();
  });
  if (!WORKING.test(working) || !working.includes('waiting for the model')) {
    throw new StepError('see that the model is working', `it says ${JSON.stringify(working)}`);
  }
  // Six attempts with their pauses take about half a minute.
  await waitUntil(page, 'see the failed run', deadline, (arg) => {
    const failure = document.querySelector(arg.failure);
    if (!failure) return false;
    const user = [...document.querySelectorAll(arg.user)].pop();
    return failure.querySelector('.text').textContent ===
        '401 Unauthorized: Incorrect API key provided' &&
        user && user.dataset.state === 'waiting' && document.getElementById('working').hidden;
  }, {failure: FAILURE, user: ROOT_USER});
  await send(page, 'Second try: hello again?');
  await waitUntil(page, 'see both messages answered', deadline, (arg) => {
    const users = [...document.querySelectorAll(arg.user)];
    const answers = [...document.querySelectorAll(arg.answer)];
    return users.length === 2 && users.every((u) => u.dataset.state === 'answered') &&
        answers.some((a) => a.textContent.includes('Now I can answer both.'));
  }, {user: ROOT_USER, answer: ROOT_ANSWER});
}

// A command that runs a while and exits with status 3: the page says it is running it, then
// marks its result failed.
async function failedCommand(page, deadline) {
  await send(page, 'Run the failing command');
  await waitUntil(page, 'see that the model is waited for', deadline, () => {
    const node = document.getElementById('working');
    return !node.hidden && /waiting for the model, \d+ s/.test(node.textContent);
  });
  await waitUntil(page, 'see that the command is running', deadline, () => {
    const node = document.getElementById('working');
    return !node.hidden && /running execute_command, \d+ s/.test(node.textContent);
  });
  await waitUntil(page, 'see the failed command', deadline, (arg) => {
    const results = [...document.querySelectorAll(arg.result)].filter(
        (n) => n.textContent.includes('exited with status 3'));
    return results.length === 1 && results[0].dataset.failed === 'true' &&
        results[0].textContent.includes('exit status 3') &&
        results[0].querySelector('.badge.bad') !== null;
  }, {result: TOOL_RESULT});
  await waitUntil(page, 'see the answer after the command', deadline, (arg) => {
    const answer = [...document.querySelectorAll(arg.answer)].pop();
    return answer && answer.textContent.includes('The command failed with status 3.') &&
        document.getElementById('working').hidden;
  }, {answer: ROOT_ANSWER});
}

// Calls that never ran show what the model was told, as failed results.
async function callsThatNeverRan(page, deadline) {
  await send(page, 'Call tools that cannot run');
  await waitUntil(page, 'see the calls that never ran', deadline, (arg) => {
    const failed =
        [...document.querySelectorAll(arg.result)].filter((n) => n.dataset.failed === 'true');
    const text = (n) => n.querySelector('pre.result').textContent;
    return failed.some(
               (n) => text(n).startsWith('Error parsing tool arguments: ') &&
                   n.textContent.includes('read_file')) &&
        failed.some((n) => text(n) === 'Unknown tool: no_such_tool') &&
        [...document.querySelectorAll(arg.answer)].some(
            (a) => a.textContent.includes('Neither call ran.'));
  }, {result: TOOL_RESULT, answer: ROOT_ANSWER});
}

// The Markdown renderer on its own: the elements made from small inputs, as markup.
const MARKDOWN_CASES = [
  ['# Title', '<h3>Title</h3>'],
  ['###### Six', '<h6>Six</h6>'],
  ['#hashtag', '<p>#hashtag</p>'],
  ['a **b** *c* ~~d~~ `e`', '<p>a <strong>b</strong> <em>c</em> <del>d</del> <code>e</code></p>'],
  ['snake_case_name and _em_', '<p>snake_case_name and <em>em</em></p>'],
  ['2 * 3 * 4', '<p>2 * 3 * 4</p>'],
  ['*a **b** c*', '<p><em>a <strong>b</strong> c</em></p>'],
  ['\\*not em\\*', '<p>*not em*</p>'],
  ['line one\nline two', '<p>line one<br>line two</p>'],
  ['```\n<b>x</b>\n```', '<pre><code>&lt;b&gt;x&lt;/b&gt;</code></pre>'],
  ['- a\n- b\n  - c', '<ul><li>a</li><li>b<ul><li>c</li></ul></li></ul>'],
  ['3. three\n4. four', '<ol start="3"><li>three</li><li>four</li></ol>'],
  ['> quoted', '<blockquote><p>quoted</p></blockquote>'],
  ['---', '<hr>'],
  [
    '|a|b|\n|-|:-:|\n|1|2|',
    '<div class="table"><table><thead><tr><th>a</th><th style="text-align: center;">b</th></tr>' +
        '</thead><tbody><tr><td>1</td><td style="text-align: center;">2</td></tr></tbody>' +
        '</table></div>'
  ],
  [
    '[x](https://example.org/a?b=1)',
    '<p><a href="https://example.org/a?b=1" target="_blank" rel="noopener noreferrer">x</a></p>'
  ],
  [
    '<https://example.org>',
    '<p><a href="https://example.org/" target="_blank" rel="noopener noreferrer">' +
        'https://example.org</a></p>'
  ],
  ['[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>'],
  ['[x]( JaVaScRiPt:alert(1))', '<p>[x]( JaVaScRiPt:alert(1))</p>'],
  ['[x](data:text/html,hi)', '<p>[x](data:text/html,hi)</p>'],
  ['[x](relative/path)', '<p>[x](relative/path)</p>'],
  ['<javascript:alert(1)>', '<p>&lt;javascript:alert(1)&gt;</p>'],
  [
    '![pic](https://example.org/p.png)',
    '<p><a href="https://example.org/p.png" target="_blank" rel="noopener noreferrer">pic</a></p>'
  ],
  ['<img src=x onerror=alert(1)>', '<p>&lt;img src=x onerror=alert(1)&gt;</p>'],
  // Thousands of delimiters that open and never close, taking no time to speak of.
  ['*a '.repeat(5000), `<p>${'*a '.repeat(5000).trim()}</p>`],
  ['[a'.repeat(5000), `<p>${'[a'.repeat(5000)}</p>`],
];

async function markdownRenderer(page) {
  const step = 'render Markdown';
  const got = await page.evaluate(
      (cases) => cases.map(([source]) => {
        const box = document.createElement('div');
        box.append(window.tavikMarkdown.render(source));
        return box.innerHTML;
      }),
      MARKDOWN_CASES);
  const wrong = [];
  MARKDOWN_CASES.forEach(([source, want], i) => {
    if (got[i] !== want) {
      wrong.push(`${JSON.stringify(source.slice(0, 60))}: got ${got[i].slice(0, 300)}, want ${
          want.slice(0, 300)}`);
    }
  });
  if (wrong.length > 0) throw new StepError(step, wrong.join('\n'));
}

// A reply in Markdown with hostile parts: the Markdown is rendered, nothing of the HTML runs or
// becomes an element, and the javascript: links are no links.
async function hostileReply(page, deadline) {
  await send(page, 'Show me some Markdown');
  const step = 'see the Markdown reply rendered and harmless';
  await waitUntil(page, step, deadline, (arg) => {
    const answer = [...document.querySelectorAll(arg.answer)]
                       .filter((n) => n.textContent.includes('Heading one'))
                       .pop();
    return answer && answer.querySelector('h3') !== null;
  }, {answer: ROOT_ANSWER});
  const seen = await page.evaluate((selector) => {
    const answer = [...document.querySelectorAll(selector)]
                       .filter((n) => n.textContent.includes('Heading one'))
                       .pop();
    const text = (q) => {
      const n = answer.querySelector(q);
      return n ? n.textContent : null;
    };
    const safe = answer.querySelector('a[href="https://example.org/docs"]');
    return {
      heading: text('h3'),
      strong: text('strong'),
      em: [...answer.querySelectorAll('em')].map((n) => n.textContent),
      code: text('p code'),
      block: text('pre code'),
      items: [...answer.querySelectorAll('ul > li')].length,
      nested: text('ul ol li'),
      header: [...answer.querySelectorAll('th')].map((n) => n.textContent),
      right: (answer.querySelector('td:last-child') || {style: {}}).style.textAlign,
      safe: safe ? [safe.textContent, safe.getAttribute('rel'), safe.getAttribute('target')] : null,
      links: [...document.querySelectorAll('a')].map((a) => a.getAttribute('href')),
      live: document
                .querySelectorAll(
                    '#events img, #events script, #events iframe, ' +
                    '#events [onerror], #events [onclick]')
                .length,
      shown: answer.textContent,
      hostile: window.__hostile === undefined ? null : String(window.__hostile),
    };
  }, ROOT_ANSWER);
  const want = {
    heading: 'Heading one',
    strong: 'bold',
    em: ['emphasis'],
    code: 'inline code',
    block: 'const x = "<b>not bold</b>";',
    items: 2,
    nested: 'nested one',
    header: ['Name', 'Value'],
    right: 'right',
    safe: ['safe link', 'noopener noreferrer', '_blank'],
    live: 0,
    hostile: null,
  };
  const wrong =
      Object.keys(want).filter((key) => JSON.stringify(seen[key]) !== JSON.stringify(want[key]));
  if (wrong.length > 0) {
    throw new StepError(step, wrong.map((k) => `${k}: ${JSON.stringify(seen[k])}`).join('; '));
  }
  const unsafe =
      seen.links.filter((href) => href !== null && !/^(https?:|mailto:|#|\/)/.test(href));
  if (unsafe.length > 0) throw new StepError(step, `links the page holds: ${unsafe.join(', ')}`);
  for (const text of ['[bad link](javascript:', '<img src=x onerror=', '<script>']) {
    if (!seen.shown.includes(text))
      throw new StepError(step, `${JSON.stringify(text)} is not shown as text`);
  }
}

// Sent from far up the transcript, the page jumps to its end and keeps the answer in view.
async function followsTheWork(page, deadline) {
  const step = 'follow the transcript';
  const scrollable = await page.evaluate(() => {
    const list = document.getElementById('events');
    list.scrollTop = 0;
    return list.scrollHeight > list.clientHeight + 200;
  });
  if (!scrollable) throw new StepError(step, 'the transcript is too short to scroll');
  await waitUntil(
      page, `${step}: scroll up`, deadline,
      () => document.getElementById('events').scrollTop === 0);
  await send(page, 'Follow me');
  const atEnd = () => {
    const list = document.getElementById('events');
    return list.scrollHeight - list.scrollTop - list.clientHeight < 4;
  };
  await waitUntil(page, `${step}: jump to the end on sending`, deadline, atEnd);
  await waitUntil(page, `${step}: show the answer`, deadline, (arg) => {
    const list = document.getElementById('events');
    const answer = [...document.querySelectorAll(arg.answer)]
                       .filter((n) => n.textContent.includes('Followed.'))
                       .pop();
    if (!answer) return false;
    const box = list.getBoundingClientRect();
    const it = answer.getBoundingClientRect();
    return it.top >= box.top - 1 && it.bottom <= box.bottom + 1;
  }, {answer: ROOT_ANSWER});
}

// The task stays open across a reload, through the address.
async function reloadKeepsTheTask(page, deadline) {
  const step = 'reload';
  const before =
      await page.evaluate(() => ({
                            hash: window.location.hash,
                            heading: document.getElementById('conversation-heading').textContent,
                            entries: document.querySelectorAll('#events .event').length,
                          }));
  if (!/^#task=[0-9a-f-]{36}$/.test(before.hash))
    throw new StepError(step, `the address does not name the task: ${before.hash}`);
  await page.reload({waitUntil: 'load'});
  await waitUntil(page, `${step}: the task is open again`, deadline, (arg) => {
    const state = document.getElementById('stream-state');
    return window.location.hash === arg.hash && !document.getElementById('conversation').hidden &&
        document.getElementById('conversation-heading').textContent === arg.heading &&
        state.textContent === 'Live' &&
        document.querySelectorAll('#events .event').length === arg.entries &&
        document.querySelector('[data-state="waiting"]') === null &&
        document.getElementById('working').hidden;
  }, before);
}

// A project whose conversation cannot be saved: the reply is shown, then marked as not kept
// with the reason, and the message waits.
async function replyNotKept(page, dirs, deadline) {
  await openTaskFor(page, dirs.unsaved, 'not kept', deadline);
  await send(page, 'Remember this');
  await waitUntil(page, 'see the reply marked as not kept', deadline, (arg) => {
    const answer = [...document.querySelectorAll(arg.answer)].pop();
    const user = [...document.querySelectorAll(arg.user)].pop();
    const failure = document.querySelector(arg.failure);
    if (!answer || !user || !failure) return false;
    const note = answer.querySelector('.not-kept-note');
    return answer.textContent.includes('I will remember.') && answer.dataset.kept === 'false' &&
        note !== null && note.textContent.startsWith('Not kept: OSError(') &&
        note.textContent.includes('Not a directory') && user.dataset.state === 'waiting' &&
        document.getElementById('working').hidden;
  }, {answer: ROOT_ANSWER, user: ROOT_USER, failure: FAILURE});
}

// Makes the checks' project directories under `root`: "unauthorized", and "unsaved", whose
// conversations directory is a file, so that no conversation can be saved there.
function makeDirectories(root) {
  const dirs = {
    unauthorized: path.join(root, 'unauthorized'),
    unsaved: path.join(root, 'unsaved'),
  };
  fs.mkdirSync(dirs.unauthorized, {recursive: true});
  fs.mkdirSync(path.join(dirs.unsaved, '.vornagent'), {recursive: true});
  fs.writeFileSync(path.join(dirs.unsaved, '.vornagent', 'conversations'), 'in the way\n');
  return dirs;
}

// Runs every check: the unauthorized service in a page of its own beside the others (its
// retries take half a minute), the rest one after another in `page`, whose task is the walk's.
async function runChecks({page, newPage, root, deadline}) {
  const dirs = makeDirectories(root);
  const second = await newPage();
  const beside = unauthorized(second, dirs, deadline)
                     .catch((error) => { throw Object.assign(error, {page: second}); });
  // Not awaited until the others have run; a failure is reported then.
  beside.catch(() => {});
  await markdownRenderer(page);
  await failedCommand(page, deadline);
  await callsThatNeverRan(page, deadline);
  await hostileReply(page, deadline);
  await followsTheWork(page, deadline);
  await reloadKeepsTheTask(page, deadline);
  await replyNotKept(page, dirs, deadline);
  await beside;
}

module.exports = {
  runChecks,
  StepError
};
