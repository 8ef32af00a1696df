// The daemon's page: pick a model, start (or reopen) the task of a project directory, talk to
// its assistant and follow what it does.
//
// Everything received is put into the page as text (textContent), never as markup: messages,
// tool output and file contents come from the model and the project, not from us.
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
    messageForm: $('message-form'),
    message: $('message'),
    messageSubmit: $('message-submit'),
  };

  // The open task and its event stream. `generation` grows with every stream we open, so that
  // callbacks of a stream we have since replaced do nothing.
  const current = {task: null, source: null, retryTimer: null, generation: 0};
  // The task list as last read, so that opening a task can mark it without asking again.
  let knownTasks = [];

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

  function openTask(task) {
    current.task = task;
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
    ui.events.replaceChildren();
    setStreamState('Connecting…');
    const source = new EventSource(`/v1/task/${encodeURIComponent(task.id)}/events`);
    current.source = source;
    source.addEventListener('open', () => {
      if (generation !== current.generation) return;
      // Every connection starts again from the task's first event, so what we showed before
      // a reconnect would otherwise appear twice.
      ui.events.replaceChildren();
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

  function taskEnded() {
    closeStream();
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
    try {
      const answer = await call('POST', `/v1/task/${encodeURIComponent(task.id)}/message`, {
        message: {role: 'user', content: text},
      });
      if (answer.ok) {
        if (current.task === task) ui.message.value = '';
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

  // Keep the newest event in view, unless the reader has scrolled up to read something older.
  function append(item) {
    const list = ui.events;
    const atBottom = list.scrollHeight - list.scrollTop - list.clientHeight < 48;
    list.append(item);
    if (atBottom) list.scrollTop = list.scrollHeight;
  }

  // The frame of one event: who speaks (or which tool ran), whether a sub-agent did it, when.
  // `extras` follow the label in the frame's head.
  function eventItem(kind, record, label, {className = '', extras = []} = {}) {
    const sub = typeof record.tool === 'string';
    const item = el('article', {
      className: ['event', kind, sub ? 'sub' : '', className].filter(Boolean).join(' '),
      attrs: {'data-kind': kind, 'data-agent': sub ? 'sub' : 'root'},
    });
    const head = el('div', {className: 'event-head'}, [
      el('span', {className: 'who', text: label}),
      ...extras,
    ]);
    if (sub) head.append(el('span', {className: 'badge', text: `sub-agent of ${record.tool}`}));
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
    switch (record.msg) {
      case 'MessageAdded':
        return showMessageAdded(record);
      case 'PostToolCall':
        return showToolCall(record);
      case 'RequestCompleted':
        return showReply(record);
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
        const sub = typeof record.tool === 'string';
        const item = eventItem('user', record, sub ? 'Instructions' : 'You');
        item.append(el('div', {className: 'text', text}));
        append(item);
        return;
      }
      case 'tool':
        // A tool's result is added as a message too; the tool call's own event already shows
        // the same text beside the call, so it is not shown twice.
        return;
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
    showAssistant(record, record.message || {}, usageText(record.usage));
  }

  function showAssistant(record, message, usage) {
    const item = eventItem('assistant', record, 'Assistant');
    const text = contentText(message.content);
    if (text !== '') item.append(el('div', {className: 'text', text}));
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
  }

  function showToolCall(record) {
    const failed = Object.prototype.hasOwnProperty.call(record, 'error');
    const name = typeof record.name === 'string' ? record.name : 'tool';
    const extras = [el('code', {className: 'tool-name', text: name})];
    if (failed) extras.push(el('span', {className: 'badge bad', text: 'failed'}));
    const item =
        eventItem('tool-result', record, 'Tool', {className: failed ? 'failed' : '', extras});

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
  loadTasks();
})();
