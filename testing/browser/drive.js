#!/usr/bin/env node
// Drives the daemon's page in headless Chromium the way a person would: pick the model, start
// a task for a project directory, send a message, and wait until the given tool result and the
// given answer appear in the conversation; with --checks, then the page's further checks
// (checks.js). See README.md for the command line and exit codes.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {parseArgs} = require('node:util');

const checks = require('./checks.js');
const {UsageError, findChromium, loadPlaywright, launch} = require('./chromium.js');

const EXIT_OK = 0;
const EXIT_FAILED = 1;  // the page did not get there; a screenshot is saved
const EXIT_USAGE = 2;   // bad command line, or no browser or driver library to run with

const DEFAULT_TIMEOUT_SECONDS = 60;
const SCREENSHOT_NAME = 'ui-failure.png';
// Diagnostics printed on failure are cut here, so that a runaway transcript stays readable.
const TRANSCRIPT_CHARS = 6000;

const USAGE = `usage: node drive.js --url URL --model NAME --cwd DIR --message TEXT
                     --tool-result TEXT --answer TEXT --screenshots DIR
                     [--name NAME] [--timeout SECONDS] [--checks DIR]`;

function parseCommandLine(argv) {
  let parsed;
  try {
    parsed = parseArgs({
      args: argv,
      strict: true,
      allowPositionals: false,
      options: {
        url: {type: 'string'},
        model: {type: 'string'},
        cwd: {type: 'string'},
        message: {type: 'string'},
        'tool-result': {type: 'string'},
        answer: {type: 'string'},
        screenshots: {type: 'string'},
        name: {type: 'string', default: 'browser test'},
        timeout: {type: 'string', default: String(DEFAULT_TIMEOUT_SECONDS)},
        checks: {type: 'string'},
        help: {type: 'boolean', short: 'h', default: false},
      },
    });
  } catch (error) {
    throw new UsageError(error.message);
  }
  const o = parsed.values;
  if (o.help) return null;
  for (const name of ['url', 'model', 'cwd', 'message', 'tool-result', 'answer', 'screenshots']) {
    if (o[name] === undefined || o[name] === '') throw new UsageError(`--${name} is required`);
  }
  let url;
  try {
    url = new URL(o.url);
  } catch {
    throw new UsageError(`--url is not a URL: ${o.url}`);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    throw new UsageError(`--url must be an http or https URL: ${o.url}`);
  }
  const timeout = Number(o.timeout);
  if (!Number.isFinite(timeout) || timeout <= 0) {
    throw new UsageError(`--timeout must be a positive number of seconds: ${o.timeout}`);
  }
  return {
    url: url.href,
    model: o.model,
    cwd: o.cwd,
    message: o.message,
    toolResult: o['tool-result'],
    answer: o.answer,
    screenshots: o.screenshots,
    name: o.name,
    timeoutMs: timeout * 1000,
    checks: o.checks === undefined || o.checks === '' ? null : o.checks,
  };
}

// A failure at a named step of the walk through the page.
const {StepError} = checks;

// Waits until the page shows a chain of elements in document order: for each link, the first
// element after the previous link's that matches its selector and whose text contains its text.
// A link may skip its first matches (`skip`), so that what an earlier round of a reused task
// left on the page cannot satisfy the chain. Fails at once when the page reports an error (a
// failed request, a task that has ended) instead of waiting out the deadline, and says what the
// page said.
async function waitForChain(page, step, chain, deadline) {
  const remaining = deadline - Date.now();
  if (remaining <= 0) throw new StepError(step, 'out of time before the step began');
  let outcome;
  try {
    const handle = await page.waitForFunction(
        (chain) => {
          let previous = null;
          for (const link of chain) {
            const matches = [...document.querySelectorAll(link.selector)]
                                .filter(
                                    (node) => node.textContent.includes(link.text) &&
                                        (previous === null ||
                                         previous.compareDocumentPosition(node) &
                                             Node.DOCUMENT_POSITION_FOLLOWING),
                                    )
                                .slice(link.skip || 0);
            if (matches.length === 0) {
              for (const id of ['status', 'stream-state']) {
                const node = document.getElementById(id);
                if (node && node.dataset.kind === 'error')
                  return {ok: false, why: node.textContent};
              }
              return false;
            }
            previous = matches[0];
          }
          return {ok: true};
        },
        chain,
        {timeout: remaining, polling: 100},
    );
    outcome = await handle.jsonValue();
  } catch (error) {
    if (error.name === 'TimeoutError') {
      const last = chain[chain.length - 1];
      const where = chain.length > 1 ? ' after the earlier steps\' elements' : '';
      throw new StepError(
          step, `${JSON.stringify(last.text)} did not appear in ${last.selector}${where} in time`);
    }
    throw new StepError(step, error.message);
  }
  if (!outcome.ok) throw new StepError(step, `the page reports: ${outcome.why}`);
}

async function pickModel(page, model, deadline) {
  const step = 'pick the model';
  // The list is busy until /v1/models has answered.
  try {
    await page.waitForSelector('#model[aria-busy="false"]', {
      state: 'attached',
      timeout: Math.max(1, deadline - Date.now()),
    });
  } catch (error) {
    throw new StepError(step, `the model list did not load: ${error.message}`);
  }
  const offered = await page.$$eval(
      '#model option',
      (options) => options.filter((o) => o.value !== '').map((o) => o.value),
  );
  if (!offered.includes(model)) {
    const status = await page.textContent('#status');
    throw new StepError(
        step,
        `the page offers no model ${JSON.stringify(model)} (offered: ${JSON.stringify(offered)}` +
            `${status ? `; page status: ${status}` : ''})`,
    );
  }
  await page.getByLabel('Model').selectOption(model);
}

async function createTask(page, options, deadline) {
  const step = 'create the task';
  await page.getByLabel('Name').fill(options.name);
  await page.getByLabel('Project directory').fill(options.cwd);
  await page.getByRole('button', {name: 'Start task'}).click();
  let outcome;
  try {
    const handle = await page.waitForFunction(
        () => {
          if (!document.getElementById('conversation').hidden) return {ok: true};
          const status = document.getElementById('status');
          if (status.dataset.kind === 'error') return {ok: false, why: status.textContent};
          return false;
        },
        null,
        {timeout: Math.max(1, deadline - Date.now()), polling: 100},
    );
    outcome = await handle.jsonValue();
  } catch (error) {
    throw new StepError(step, `the task did not open: ${error.message}`);
  }
  if (!outcome.ok) throw new StepError(step, `the page reports: ${outcome.why}`);
}

const USER_MESSAGE = '[data-kind="user"][data-agent="root"] .text';
const TOOL_RESULT = '[data-kind="tool-result"] pre.result';
const ANSWER = '[data-kind="assistant"][data-agent="root"] .text';

async function converse(page, options, deadline) {
  await waitForChain(
      page, 'open the event stream', [{selector: '#stream-state', text: 'Live'}], deadline);
  // A reused task (the daemon keeps one per directory) may already show the same message.
  const earlier = await page.$$eval(
      USER_MESSAGE,
      (nodes, text) => nodes.filter((node) => node.textContent.includes(text)).length,
      options.message,
  );
  const sent = {selector: USER_MESSAGE, text: options.message, skip: earlier};
  const tool = {selector: TOOL_RESULT, text: options.toolResult};
  const answer = {selector: ANSWER, text: options.answer};
  await page.getByLabel('Message').fill(options.message);
  await page.getByRole('button', {name: 'Send'}).click();
  await waitForChain(page, 'send the message', [{selector: '#status', text: 'Sent.'}], deadline);
  await waitForChain(page, 'see the message', [sent], deadline);
  await waitForChain(page, 'see the tool result', [sent, tool], deadline);
  // The answer must be a reply that came after the tool ran, not an earlier one that happens
  // to contain the same words.
  await waitForChain(page, 'see the answer', [sent, tool, answer], deadline);
}

function cut(text, limit) {
  return text.length > limit ?
      `${text.slice(0, limit)}\n… (${text.length - limit} more characters)` :
      text;
}

// What the page showed when it failed: its status lines, the conversation, and what went
// wrong underneath (uncaught errors, console errors, failed requests).
async function describeFailure(page, trouble) {
  const lines = [];
  if (page) {
    const read = async (selector) => (await page.textContent(selector).catch(() => null)) || '';
    lines.push(`page status: ${await read('#status')}`);
    lines.push(`stream state: ${await read('#stream-state')}`);
    const transcript = await page.innerText('#events').catch(() => '');
    lines.push(`conversation:\n${cut(transcript, TRANSCRIPT_CHARS) || '(empty)'}`);
  }
  for (const line of trouble) lines.push(line);
  return lines.join('\n');
}

async function saveScreenshot(page, dir) {
  if (!page) return null;
  try {
    fs.mkdirSync(dir, {recursive: true});
    const file = path.join(dir, SCREENSHOT_NAME);
    await page.screenshot({path: file, fullPage: true});
    return file;
  } catch (error) {
    console.error(`could not save a screenshot: ${error.message}`);
    return null;
  }
}

// Playwright closes the browser itself when we are told to stop; what fails after that is a
// consequence, so the report names the signal.
let stoppedBy = null;
for (const signal of ['SIGTERM', 'SIGHUP']) {
  process.on(signal, () => { stoppedBy = signal; });
}

async function run(options, chromiumPath, playwright) {
  const deadline = Date.now() + options.timeoutMs;
  const trouble = [];
  const pageErrors = [];
  let browser = null;
  let page = null;
  try {
    try {
      browser = await launch(playwright, chromiumPath, Math.max(1, deadline - Date.now()));
    } catch (error) {
      throw new StepError('start Chromium', `${chromiumPath}: ${error.message}`);
    }
    const context = await browser.newContext({viewport: {width: 1280, height: 860}});
    // A page of the daemon, loaded, whose troubles are noted.
    const openPage = async () => {
      const opened = await context.newPage();
      opened.on('pageerror', (error) => {
        pageErrors.push(error.message);
        trouble.push(`uncaught page error: ${error.message}`);
      });
      opened.on('console', (message) => {
        if (message.type() === 'error') trouble.push(`console error: ${message.text()}`);
      });
      opened.on('requestfailed', (request) => {
        // A stream closed by the page itself is no failure.
        const reason = request.failure() ? request.failure().errorText : 'failed';
        if (reason !== 'net::ERR_ABORTED')
          trouble.push(`request failed: ${request.method()} ${request.url()}: ${reason}`);
      });
      opened.on('response', (response) => {
        if (response.status() >= 400) {
          trouble.push(`answer ${response.status()} ${response.statusText()}: ${
              response.request().method()} ${response.url()}`);
        }
      });
      let response;
      try {
        response = await opened.goto(
            options.url, {waitUntil: 'load', timeout: Math.max(1, deadline - Date.now())});
      } catch (error) {
        throw new StepError('load the page', error.message);
      }
      if (!response || !response.ok()) {
        throw new StepError(
            'load the page', `${options.url} answered ${response ? response.status() : 'nothing'}`);
      }
      await pickModel(opened, options.model, deadline);
      return opened;
    };
    page = await openPage();
    await createTask(page, options, deadline);
    await converse(page, options, deadline);
    if (options.checks !== null) {
      try {
        await checks.runChecks({page, newPage: openPage, root: options.checks, deadline});
      } catch (error) {
        // The failure of a check in a page of its own is shown from that page.
        if (error.page) page = error.page;
        throw error;
      }
    }
    if (pageErrors.length > 0) {
      throw new StepError(
          'check the page', `the page raised ${pageErrors.length} uncaught error(s)`);
    }
    console.log(`browser test passed: ${JSON.stringify(options.toolResult)} and ${
        JSON.stringify(options.answer)} appeared${
        options.checks !== null ? ', and the page passed its checks' : ''}`);
    return EXIT_OK;
  } catch (error) {
    if (stoppedBy !== null) {
      console.error(`browser test stopped by ${stoppedBy} before it finished`);
      return EXIT_FAILED;
    }
    const shot = await saveScreenshot(page, options.screenshots);
    const step =
        error instanceof StepError ? error.message : `unexpected failure: ${error.stack || error}`;
    console.error(`browser test failed at ${step}`);
    console.error(await describeFailure(page, trouble));
    if (shot) console.error(`screenshot: ${shot}`);
    return EXIT_FAILED;
  } finally {
    if (browser) await browser.close().catch(() => {});
  }
}

async function main() {
  let options;
  let chromiumPath;
  let playwright;
  try {
    options = parseCommandLine(process.argv.slice(2));
    if (options === null) {
      console.log(USAGE);
      return EXIT_OK;
    }
    chromiumPath = findChromium();
    playwright = loadPlaywright();
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    console.error(`drive.js: ${error.message}`);
    console.error(USAGE);
    return EXIT_USAGE;
  }
  return run(options, chromiumPath, playwright);
}

main().then(
    (code) => { process.exitCode = code; },
    (error) => {
      console.error(`drive.js: ${error.stack || error}`);
      process.exitCode = EXIT_FAILED;
    },
);
