// The daemon's page: pick a model, start (or reopen) the task of a project directory, talk to
// its assistant and follow what it does.
//
// Everything received is put into the page as text (textContent), never as markup: messages,
// tool output and file contents come from the model and the project, not from us. The
// assistant's replies are Markdown, which markdown.js turns into elements the same way.
//
// The open task is kept in the address (#task=<id>), so that a reload or a link opens it again.
//
// What the transcript shows of a run follows from the order of the task's records, which its
// server sends one run after another: a user message (MessageAdded) starts a run; each reply
// (RequestCompleted) is followed by the results of the tool calls it made (PostToolCall, and a
// MessageAdded of the tool message for each call, also for one that never ran); a reply without
// tool calls ends the run, and "TavikFailed" ends a run that failed. A failed run gives back
// what the user wrote, which goes with the next run, so a user message shows as waiting until a
// run that carried it ends well. When the failure comes right after a reply, that reply was
// not kept (saving the conversation failed), and it is struck through with the reason.
'use strict';

(() => {
  // How long to wait before opening the event stream again after the daemon closed it while
  // the task still runs (for instance its server was not listening yet).
  const STREAM_RETRY_MS = 2000;
  // A tool call's arguments are shown on one line in the reply; longer ones are cut here and
  // shown whole under the tool's result.
  const ARGUMENTS_PREVIEW_CHARS = 160;
  // A plain-text error answer is shown in the status line up to this length.
  const FAILURE_TEXT_CHARS = 300;
  // The transcript follows new entries while the reader is this close to its end.
  const FOLLOW_SLACK_PX = 48;
  // How often the time shown beside the work under way is brought up to date.
  const WORKING_TICK_MS = 1000;
  // The status phrases of the answers a model service gives most, for a failed run's text.
  const STATUS_PHRASES = {
    400: 'Bad Request',
    401: 'Unauthorized',
    402: 'Payment Required',
    403: 'Forbidden',
    404: 'Not Found',
    405: 'Method Not Allowed',
    408: 'Request Timeout',
    409: 'Conflict',
    413: 'Payload Too Large',
    415: 'Unsupported Media Type',
    422: 'Unprocessable Entity',
    429: 'Too Many Requests',
    500: 'Internal Server Error',
    501: 'Not Implemented',
    502: 'Bad Gateway',
    503: 'Service Unavailable',
    504: 'Gateway Timeout',
  };

  const $ = (id) => document.getElementById(id);
  const ui = {
    status: $('status'),
    taskForm: $('task-form'),
    model: $('model'),
    taskName: $('task-name'),
    taskCwd: $('task-cwd'),
    taskSubmit: $('task-submit'),
    tasks: $('tasks'),
    tasksEmpty: $('tasks-empty'),
    tasksRefresh: $('tasks-refresh'),
    conversation: $('conversation'),
    placeholder: $('placeholder'),
    conversationHeading: $('conversation-heading'),
    conversationMeta: $('conversation-meta'),
    streamState: $('stream-state'),
    events: $('events'),
    working: $('working'),
    workingStep: $('working-step'),
    workingTime: $('working-time'),
    messageForm: $('message-form'),
    message: $('message'),
    messageSubmit: $('message-submit'),
  };

  // The open task and its event stream. `generation` grows with every stream we open, so that
  // callbacks of a stream we have since replaced do nothing.
  const current = {task: null, source: null, retryTimer: null, generation: 0};
  // The task list as last read, so that opening a task can mark it without asking again.
  let knownTasks = [];
  // Whether new entries scroll the transcript to its end: the reader is there, or has just
  // sent a message.
  let following = true;
  // The root agent's run as the transcript has shown it; made anew with every replay.
  let run = newRun();

  function newRun() {
    return {
      // A run is under way: from a message that was accepted until the run's last reply or its
      // failure.
      working: false,
      // The last thing that happened, and since when (milliseconds since the epoch).
      step: '',
      since: 0,
      // The tool calls of the last reply that have not given their result yet, in order.
      queue: [],
      // The user messages that no run has answered yet.
      waiting: [],
      // The messages the last reply answered, which wait again when that reply was not kept.
      answered: [],
      // The root agent's last reply while no other record of the root agent followed it.
      lastReply: null,
      // Tool calls by agent and id: their name and arguments, and whether a result came.
      calls: new Map(),
    };
  }

  // ---- small helpers -------------------------------------------------------------------------

  function el(tag, options = {}, children = []) {
    const node = document.createElement(tag);
    if (options.className) node.className = options.className;
    if (options.text !== undefined) node.textContent = options.text;
    for (const [name, value] of Object.entries(options.attrs || {})) node.setAttribute(name, value);
    for (const child of children)
      if (child) node.append(child);
    return node;
  }

  function setStatus(text, kind = 'info') {
    ui.status.textContent = text;
    ui.status.dataset.kind = kind;
  }

  function setStreamState(text, kind = 'info') {
    ui.streamState.textContent = text;
    ui.streamState.dataset.kind = kind;
  }

  // One request to the daemon. Resolves to the status, the body text and the body as JSON
  // when it is JSON (some answers are plain text, and the creation answer has no content type,
  // so the body is always read as text first). Rejects only when the daemon cannot be reached.
  async function call(method, path, body) {
    const init = {method, headers: {}};
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const response = await fetch(path, init);
    const text = await response.text();
    let json = null;
    try {
      json = text === '' ? null : JSON.parse(text);
    } catch {
      json = null;
    }
    return {status: response.status, ok: response.ok, text, json};
  }

  // The readable reason of a failed answer: the error body's message where there is one, else
  // the plain-text body, else the status.
  function failureText(answer) {
    const error = answer.json && typeof answer.json === 'object' ? answer.json.error : null;
    if (error && typeof error.message === 'string') return error.message;
    if (answer.text.trim() !== '') return oneLine(answer.text, FAILURE_TEXT_CHARS);
    return `the daemon answered ${answer.status}`;
  }

  function unreachable(error) { return `Cannot reach the daemon: ${error.message || error}`; }

  // A message's content is a string or a list of text parts.
  function contentText(content) {
    if (typeof content === 'string') return content;
    if (Array.isArray(content)) {
      return content.filter((part) => part && typeof part.text === 'string')
          .map((part) => part.text)
          .join('\n');
    }
    return '';
  }

  function prettyArguments(text) {
    if (typeof text !== 'string' || text === '') return '';
    try {
      return JSON.stringify(JSON.parse(text), null, 2);
    } catch {
      return text;
    }
  }

  function oneLine(text, limit) {
    const flat = text.replace(/\s+/g, ' ').trim();
    return flat.length > limit ? `${flat.slice(0, limit - 1)}…` : flat;
  }

  function formatCount(value) {
    return typeof value === 'number' ? value.toLocaleString('en') : null;
  }

  // "usage" is null when the reply carried none, else a list holding the usage object.
  function usageText(usage) {
    const u = Array.isArray(usage) ? usage[0] : null;
    if (!u || typeof u !== 'object') return null;
    const pieces = [];
    const prompt = formatCount(u.prompt_tokens);
    if (prompt !== null) {
      const cached = u.prompt_tokens_details && formatCount(u.prompt_tokens_details.cached_tokens);
      pieces.push(cached ? `${prompt} prompt (${cached} cached)` : `${prompt} prompt`);
    }
    const completion = formatCount(u.completion_tokens);
    if (completion !== null) {
      const reasoning =
          u.completion_tokens_details && formatCount(u.completion_tokens_details.reasoning_tokens);
      pieces.push(
          reasoning ? `${completion} completion (${reasoning} reasoning)` :
                      `${completion} completion`);
    }
    const total = formatCount(u.total_tokens);
    if (total !== null) pieces.push(`${total} total`);
    if (typeof u.cost === 'number') pieces.push(`cost ${u.cost}`);
    return pieces.length ? `Tokens: ${pieces.join(' · ')}` : null;
  }

  // What a model service says in an error body: the message of its JSON error object where it
  // has one, else the body itself, on one line.
  function serviceMessage(body) {
    if (typeof body !== 'string' || body.trim() === '') return '';
    try {
      const json = JSON.parse(body);
      const error = json && typeof json === 'object' ? json.error : null;
      if (typeof error === 'string') return error;
      if (error && typeof error.message === 'string') return error.message;
      if (json && typeof json.message === 'string') return json.message;
    } catch {
      // Not JSON: the text is the message.
    }
    return oneLine(body, FAILURE_TEXT_CHARS);
  }

  // The reason of a failed run, from the "error" of its record: for an answer of the model
  // service outside 2xx its status and the service's own message ("401 Unauthorized: Incorrect
  // API key provided"), else the error's text.
  function failureReason(error) {
    const meta = error && error.metadata;
    if (Array.isArray(meta) && meta[0] === 'HttpError' && meta[1] &&
        typeof meta[1].code === 'number') {
      const code = meta[1].code;
      const phrase = STATUS_PHRASES[code];
      const said = serviceMessage(meta[1].body);
      return `${code}${phrase ? ` ${phrase}` : ''}${said ? `: ${said}` : ''}`;
    }
    if (error && typeof error.message === 'string' && error.message !== '') return error.message;
    return 'unknown error';
  }

  // Tool calls are told apart by the agent that made them: a sub-agent's ids may repeat the
  // root agent's.
  function agentOf(record) {
    const tool = record.tool;
    if (tool && typeof tool === 'object') return `sub:${String(tool.id)}`;
    return typeof tool === 'string' ? `sub:${tool}` : 'root';
  }

  function isSub(record) { return agentOf(record) !== 'root'; }

  // The tool whose run a sub-agent's records belong to.
  function subAgentTool(record) {
    const tool = record.tool;
    if (tool && typeof tool === 'object') return String(tool.name);
    return String(tool);
  }

  // ---- models and tasks ----------------------------------------------------------------------

  // Reads one of the daemon's listings: its JSON object, or null (with the reason in the status
  // line) when it cannot be had.
  async function listing(path, what) {
    let answer;
    try {
      answer = await call('GET', path);
    } catch (error) {
      setStatus(unreachable(error), 'error');
      return null;
    }
    if (!answer.ok) {
      setStatus(`Could not list the ${what}: ${failureText(answer)}`, 'error');
      return null;
    }
    return answer.json && typeof answer.json === 'object' ? answer.json : {};
  }

  async function loadModels() {
    try {
      await fillModels();
    } finally {
      ui.model.setAttribute('aria-busy', 'false');
    }
  }

  async function fillModels() {
    const list = await listing('/v1/models', 'models');
    if (list === null) {
      noModels('Models could not be listed');
      return;
    }
    const models = Array.isArray(list.models) ? list.models : [];
    const names =
        models.map((m) => (m && typeof m.name === 'string' ? m.name : null)).filter(Boolean);
    if (names.length === 0) {
      noModels('No model is configured');
      return;
    }
    ui.model.replaceChildren();
    for (const name of names) ui.model.append(el('option', {text: name, attrs: {value: name}}));
    ui.model.value = names[0];
  }

  function noModels(text) {
    ui.model.replaceChildren(el('option', {text, attrs: {value: '', disabled: ''}}));
    ui.model.value = '';
  }

  async function loadTasks() {
    const list = await listing('/v1/tasks', 'tasks');
    if (list === null) return null;
    const tasks = Array.isArray(list.tasks) ? list.tasks : [];
    renderTasks(tasks);
    return tasks;
  }

  function renderTasks(tasks) {
    knownTasks = tasks;
    ui.tasks.replaceChildren();
    for (const task of tasks) {
      const open = el('button', {
        className: 'quiet',
        text: 'Open',
        attrs: {type: 'button', 'aria-label': `Open task ${task.name}`},
      });
      open.addEventListener('click', () => openTask(task));
      const item = el('li', {className: 'task'}, [
        el('div', {className: 'task-text'},
           [
             el('span', {className: 'task-name', text: task.name || '(no name)'}),
             el('code', {className: 'task-cwd', text: task.cwd}),
             el('span', {className: 'task-port', text: `port ${task.port}`}),
           ]),
        open,
      ]);
      if (current.task && current.task.id === task.id) item.setAttribute('aria-current', 'true');
      ui.tasks.append(item);
    }
    ui.tasksEmpty.hidden = tasks.length > 0;
  }

  async function createTask(event) {
    event.preventDefault();
    const request = {name: ui.taskName.value, model: ui.model.value, cwd: ui.taskCwd.value};
    if (request.model === '') {
      setStatus('Choose a model first.', 'error');
      return;
    }
    ui.taskSubmit.disabled = true;
    setStatus('Starting the task…');
    try {
      const answer = await call('POST', '/v1/task', request);
      const task = answer.json && answer.json.task;
      if (answer.status === 201 && task) {
        setStatus(`Started task “${task.name}” in ${task.cwd}.`);
        openTask(task);
      } else if (answer.status === 409 && task) {
        // One task per directory: the daemon names the one that already runs there.
        setStatus(`A task already runs in ${task.cwd}: opened “${task.name}”.`);
        openTask(task);
      } else {
        setStatus(`Could not start the task: ${failureText(answer)}`, 'error');
      }
    } catch (error) {
      setStatus(unreachable(error), 'error');
    } finally {
      ui.taskSubmit.disabled = false;
    }
    loadTasks();
  }

  // ---- the open task -------------------------------------------------------------------------

  // The task named in the address, or null.
  function taskInAddress() {
    const match = /^#task=(.+)$/.exec(window.location.hash);
    if (!match) return null;
    try {
      return decodeURIComponent(match[1]);
    } catch {
      return null;
    }
  }

  // Opens the task the address names, when it is not open already and runs.
  function openTaskInAddress(tasks) {
    const id = taskInAddress();
    if (id === null || (current.task && current.task.id === id) || tasks === null) return;
    const task = tasks.find((t) => t.id === id);
    if (task) {
      openTask(task);
    } else {
      setStatus('The task in the address is not running; start it again or open another.', 'error');
    }
  }

  function openTask(task) {
    current.task = task;
    const address = `#task=${encodeURIComponent(task.id)}`;
    if (window.location.hash !== address) window.history.replaceState(null, '', address);
    ui.placeholder.hidden = true;
    ui.conversation.hidden = false;
    ui.conversationHeading.textContent = task.name || '(no name)';
    ui.conversationMeta.textContent = `${task.cwd} · port ${task.port}`;
    ui.messageSubmit.disabled = false;
    ui.message.disabled = false;
    renderTasks(knownTasks);
    openStream();
    ui.message.focus();
  }

  function closeStream() {
    current.generation += 1;
    if (current.retryTimer !== null) clearTimeout(current.retryTimer);
    current.retryTimer = null;
    if (current.source) current.source.close();
    current.source = null;
  }

  function openStream() {
    closeStream();
    const generation = current.generation;
    const task = current.task;
    clearTranscript();
    setStreamState('Connecting…');
    const source = new EventSource(`/v1/task/${encodeURIComponent(task.id)}/events`);
    current.source = source;
    source.addEventListener('open', () => {
      if (generation !== current.generation) return;
      // Every connection starts again from the task's first event, so what we showed before
      // a reconnect would otherwise appear twice.
      clearTranscript();
      setStreamState('Live', 'ok');
    });
    // The task's events are named, so they never reach onmessage.
    source.addEventListener('tavik', (event) => {
      if (generation !== current.generation) return;
      showRecord(event.data);
    });
    source.addEventListener('error', () => {
      if (generation !== current.generation) return;
      if (source.readyState === EventSource.CLOSED) {
        streamClosed(task, generation);
      } else {
        setStreamState('Connection lost; reconnecting…', 'warn');
      }
    });
  }

  // The daemon refused or ended the stream for good. Open it again while the task still runs.
  async function streamClosed(task, generation) {
    setStreamState('Stream closed; checking the task…', 'warn');
    const tasks = await loadTasks();
    if (generation !== current.generation) return;
    if (tasks && !tasks.some((t) => t.id === task.id)) {
      taskEnded();
      return;
    }
    setStreamState(`Stream closed; retrying in ${STREAM_RETRY_MS / 1000} s…`, 'warn');
    current.retryTimer = setTimeout(() => {
      if (generation === current.generation) openStream();
    }, STREAM_RETRY_MS);
  }

  function clearTranscript() {
    ui.events.replaceChildren();
    run = newRun();
    following = true;
    showWorking();
  }

  function taskEnded() {
    closeStream();
    run.working = false;
    showWorking();
    setStreamState('The task has ended.', 'error');
    ui.messageSubmit.disabled = true;
    ui.message.disabled = true;
  }

  async function sendMessage(event) {
    event.preventDefault();
    const task = current.task;
    const text = ui.message.value;
    if (!task || text.trim() === '') return;
    ui.messageSubmit.disabled = true;
    setStatus('Sending…');
    // Whoever sends wants to see the answer.
    following = true;
    scrollToEnd();
    try {
      const answer = await call('POST', `/v1/task/${encodeURIComponent(task.id)}/message`, {
        message: {role: 'user', content: text},
      });
      if (answer.ok) {
        if (current.task === task) {
          ui.message.value = '';
          // A run under way goes on, and takes this message up after it ends.
          if (!run.working) setStep('waiting for the model', Date.now());
        }
        setStatus('Sent.');
      } else {
        setStatus(`Could not send the message: ${failureText(answer)}`, 'error');
        if (answer.status === 404 && current.task === task) taskEnded();
      }
    } catch (error) {
      setStatus(unreachable(error), 'error');
    } finally {
      if (current.task === task && !ui.message.disabled) ui.messageSubmit.disabled = false;
    }
  }

  // ---- events --------------------------------------------------------------------------------

  function atEnd() {
    const list = ui.events;
    return list.scrollHeight - list.scrollTop - list.clientHeight < FOLLOW_SLACK_PX;
  }

  function scrollToEnd() { ui.events.scrollTop = ui.events.scrollHeight; }

  // Keeps the newest entry in view, unless the reader has scrolled up to read something older.
  function append(item) {
    ui.events.append(item);
    if (following) scrollToEnd();
  }

  // ---- the work under way --------------------------------------------------------------------

  function setStep(step, since) {
    run.working = true;
    run.step = step;
    run.since = typeof since === 'number' ? since : Date.now();
    showWorking();
  }

  function stopWorking() {
    run.working = false;
    showWorking();
  }

  // The step that follows the results given so far: the next tool call, or the model again.
  function nextStep(since) {
    if (run.queue.length > 0) {
      setStep(`running ${run.queue[0].name}`, since);
    } else {
      setStep('waiting for the model', since);
    }
  }

  function showWorking() {
    ui.working.hidden = !run.working;
    if (!run.working) return;
    ui.workingStep.textContent = run.step;
    const seconds = Math.max(0, Math.floor((Date.now() - run.since) / 1000));
    ui.workingTime.textContent = `, ${seconds} s`;
  }

  function markWaiting(item) {
    item.dataset.state = 'waiting';
    if (!item.querySelector('.waiting-badge')) {
      item.querySelector('.event-head')
          .append(el('span', {className: 'badge waiting-badge', text: 'waiting for an answer'}));
    }
    run.waiting.push(item);
  }

  function markAnswered(items) {
    for (const item of items) {
      item.dataset.state = 'answered';
      const badge = item.querySelector('.waiting-badge');
      if (badge) badge.remove();
    }
  }

  // The frame of one event: who speaks (or which tool ran), whether a sub-agent did it, when.
  // `extras` follow the label in the frame's head.
  function eventItem(kind, record, label, {className = '', extras = []} = {}) {
    const sub = isSub(record);
    const item = el('article', {
      className: ['event', kind, sub ? 'sub' : '', className].filter(Boolean).join(' '),
      attrs: {'data-kind': kind, 'data-agent': sub ? 'sub' : 'root'},
    });
    const head = el('div', {className: 'event-head'}, [
      el('span', {className: 'who', text: label}),
      ...extras,
    ]);
    if (sub) {
      head.append(el('span', {className: 'badge', text: `sub-agent of ${subAgentTool(record)}`}));
    }
    if (typeof record.time === 'number') {
      const at = new Date(record.time);
      if (!Number.isNaN(at.getTime())) {
        head.append(
            el('time', {
              className: 'when',
              text: at.toLocaleTimeString(),
              attrs: {datetime: at.toISOString()},
            }),
        );
      }
    }
    item.append(head);
    return item;
  }

  function showRecord(data) {
    let record;
    try {
      record = JSON.parse(data);
    } catch {
      record = null;
    }
    if (!record || typeof record !== 'object') {
      const item = eventItem('other', {}, 'Unreadable event');
      item.append(el('pre', {className: 'raw', text: data}));
      append(item);
      return;
    }
    // A reply stays the last one only while nothing else of the root agent follows it.
    if (!isSub(record) && record.msg !== 'RequestCompleted' && record.msg !== 'TavikFailed') {
      run.lastReply = null;
    }
    // One case per record the server streams: the agent's event kinds marked streamed
    // (src/agent/event.cc) and the message pump's "TavikFailed" (src/cmd/server/pump.h). A
    // record of any other kind is shown as it came.
    switch (record.msg) {
      case 'MessageAdded':
        return showMessageAdded(record);
      case 'PostToolCall':
        return showToolCall(record);
      case 'RequestCompleted':
        return showReply(record);
      case 'TavikFailed':
        return showFailure(record);
      default: {
        const item = eventItem('other', record, String(record.msg));
        item.append(el('pre', {className: 'raw', text: JSON.stringify(record, null, 2)}));
        append(item);
      }
    }
  }

  function showMessageAdded(record) {
    const message = record.message || {};
    const text = contentText(message.content);
    switch (message.role) {
      case 'system': {
        const item = eventItem('system', record, 'System prompt');
        const details = el('details', {}, [
          el('summary', {text: `${text.length.toLocaleString('en')} characters`}),
          el('pre', {className: 'text', text}),
        ]);
        item.append(details);
        append(item);
        return;
      }
      case 'user': {
        // A sub-agent's user messages are its instructions from the tool, not the person's.
        const sub = isSub(record);
        const item = eventItem('user', record, sub ? 'Instructions' : 'You');
        item.append(el('div', {className: 'text', text}));
        if (!sub) {
          markWaiting(item);
          setStep('waiting for the model', record.time);
        }
        append(item);
        return;
      }
      case 'tool':
        return showToolMessage(record, message, text);
      case 'assistant':
        return showAssistant(record, message, null);
      default: {
        const item = eventItem('other', record, `Message (${message.role})`);
        item.append(el('div', {className: 'text', text}));
        append(item);
      }
    }
  }

  function showReply(record) {
    const message = record.message || {};
    const item = showAssistant(record, message, usageText(record.usage));
    const calls = Array.isArray(message.tool_calls) ? message.tool_calls : [];
    for (const call of calls) {
      if (!call || typeof call.id !== 'string') continue;
      const fn = call.function || {};
      run.calls.set(
          `${agentOf(record)}|${call.id}`,
          {name: String(fn.name), arguments: fn.arguments, done: false});
    }
    if (isSub(record)) return;
    run.lastReply = item;
    if (calls.length === 0) {
      // The run's last reply answers every message it carried.
      run.answered = run.waiting;
      run.waiting = [];
      markAnswered(run.answered);
      stopWorking();
    } else {
      run.answered = [];
      run.queue = calls.filter((c) => c && typeof c.id === 'string')
                      .map((c) => ({id: c.id, name: String((c.function || {}).name)}));
      nextStep(record.time);
    }
  }

  // A reply, or an assistant message added from outside; gives its entry.
  function showAssistant(record, message, usage) {
    const item = eventItem('assistant', record, 'Assistant');
    const text = contentText(message.content);
    if (text !== '') {
      item.append(el('div', {className: 'text markdown'}, [window.tavikMarkdown.render(text)]));
    }
    if (typeof message.refusal === 'string' && message.refusal !== '') {
      item.append(el('div', {className: 'text refusal', text: `Refused: ${message.refusal}`}));
    }
    const calls = Array.isArray(message.tool_calls) ? message.tool_calls : [];
    if (calls.length > 0) {
      const list = el('ul', {className: 'calls', attrs: {'aria-label': 'Tool calls'}});
      for (const call of calls) {
        const fn = (call && call.function) || {};
        list.append(
            el('li', {},
               [
                 el('span', {text: 'Calls '}),
                 el('code', {className: 'tool-name', text: String(fn.name)}),
                 el('code', {
                   className: 'args',
                   text: oneLine(String(fn.arguments || ''), ARGUMENTS_PREVIEW_CHARS)
                 }),
               ]),
        );
      }
      item.append(list);
    }
    if (text === '' && calls.length === 0)
      item.append(el('div', {className: 'hint', text: '(empty reply)'}));
    if (usage) item.append(el('div', {className: 'usage', text: usage}));
    append(item);
    return item;
  }

  // A run that failed: why, and what became of the reply just shown when the failure came
  // after it.
  function showFailure(record) {
    const error = record.error && typeof record.error === 'object' ? record.error : {};
    const reason = failureReason(error);
    const item = eventItem('failure', record, 'Run failed', {className: 'failed'});
    item.append(el('div', {className: 'text', text: reason}));
    if (run.lastReply) {
      const reply = run.lastReply;
      reply.classList.add('not-kept');
      reply.dataset.kept = 'false';
      reply.append(el('div', {className: 'not-kept-note', text: `Not kept: ${reason}`}));
      run.lastReply = null;
      // What that reply answered waits again.
      for (const answered of run.answered) markWaiting(answered);
      run.answered = [];
    }
    item.append(el('div', {
      className: 'hint',
      text: 'What you wrote is kept: it goes to the model again with your next message.',
    }));
    if (typeof error.message === 'string' && error.message !== reason) {
      item.append(el('details', {}, [
        el('summary', {text: 'Details'}),
        el('pre', {className: 'raw', text: error.message}),
      ]));
    }
    run.queue = [];
    stopWorking();
    append(item);
  }

  // A tool's result comes as a message too. Beside a call that ran, its own record already shows
  // that text; a call that never ran (an unknown tool, arguments that are missing or no JSON)
  // has only this message, which tells the model why: it is shown as that call's failed result.
  function showToolMessage(record, message, text) {
    const id = typeof message.tool_call_id === 'string' ? message.tool_call_id : '';
    const call = run.calls.get(`${agentOf(record)}|${id}`);
    if (!call || !call.done) {
      const name = call ? call.name : 'tool';
      const item = eventItem('tool-result', record, 'Tool', {
        className: 'failed',
        extras: [
          el('code', {className: 'tool-name', text: name}),
          el('span', {className: 'badge bad', text: 'failed'}),
          el('span', {className: 'badge', text: 'not run'}),
        ],
      });
      item.dataset.failed = 'true';
      const args = call ? prettyArguments(call.arguments) : '';
      if (args !== '') {
        item.append(el('details', {className: 'arguments'}, [
          el('summary', {text: 'Arguments'}),
          el('pre', {text: args}),
        ]));
      }
      item.append(el('pre', {className: 'result', text: text === '' ? '(no output)' : text}));
      append(item);
    }
    if (isSub(record)) return;
    run.queue = run.queue.filter((c) => c.id !== id);
    nextStep(record.time);
  }

  // Why a tool that ran counts as failed: its error, or for a command a non-zero exit status;
  // null when it did not fail.
  function toolFailure(record) {
    if (Object.prototype.hasOwnProperty.call(record, 'error')) return 'failed';
    const result = record.result;
    if (record.name === 'execute_command' && Array.isArray(result) && result[0] === 'Completed' &&
        result[1] && typeof result[1].status === 'number' && result[1].status !== 0) {
      return `exit status ${result[1].status}`;
    }
    return null;
  }

  function showToolCall(record) {
    const failure = toolFailure(record);
    const name = typeof record.name === 'string' ? record.name : 'tool';
    const extras = [el('code', {className: 'tool-name', text: name})];
    if (failure !== null) {
      extras.push(el('span', {className: 'badge bad', text: 'failed'}));
      if (failure !== 'failed') extras.push(el('span', {className: 'badge', text: failure}));
    }
    const item = eventItem(
        'tool-result', record, 'Tool', {className: failure !== null ? 'failed' : '', extras});
    if (failure !== null) item.dataset.failed = 'true';
    const id =
        record.tool_call && typeof record.tool_call.id === 'string' ? record.tool_call.id : '';
    const call = run.calls.get(`${agentOf(record)}|${id}`);
    if (call) call.done = true;

    const fn = (record.tool_call && record.tool_call.function) || {};
    const args = prettyArguments(fn.arguments);
    if (args !== '') {
      item.append(el('details', {className: 'arguments'}, [
        el('summary', {text: 'Arguments'}),
        el('pre', {text: args}),
      ]));
    }
    const text = typeof record.text === 'string' ? record.text : '';
    item.append(el('pre', {className: 'result', text: text === '' ? '(no output)' : text}));
    append(item);
  }

  // ---- wiring --------------------------------------------------------------------------------

  ui.events.addEventListener('scroll', () => { following = atEnd(); });
  window.setInterval(showWorking, WORKING_TICK_MS);
  window.addEventListener('hashchange', async () => openTaskInAddress(await loadTasks()));
  ui.taskForm.addEventListener('submit', createTask);
  ui.messageForm.addEventListener('submit', sendMessage);
  ui.tasksRefresh.addEventListener('click', () => loadTasks());
  ui.message.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      ui.messageForm.requestSubmit();
    }
  });
  window.addEventListener('pagehide', closeStream);

  loadModels();
  loadTasks().then(openTaskInAddress);
})();
