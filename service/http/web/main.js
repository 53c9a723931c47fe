// The page for the room: the state comes from GET /api/v1/state or the events' snapshot,
// whichever is first, and every change after that from the events.
import { call, listen, whenLocked } from './api.js';
import { followHistory } from './history.js';
import { followSchedules } from './schedules.js';
import * as view from './view.js';

// The wait for a route's event after its acknowledgement, before the state is asked for.
const EVENT_GRACE_MS = 1000;
const RETRY_FIRST_MS = 250;
const RETRY_LAST_MS = 4000;

const state = {
  seq: -1, name: '', connected: true, routes: {}, labels: null, scenes: {}, locks: {}, you: '',
  access: null,
};
// Per output, the tap in flight or acknowledged whose route has not come through the events.
const waiting = new Map();
let stream = null;
let retryMs = 0;
let retryTimer = 0;
let away = false;
let locked = false;
let drawn = false;
let sceneBusy = null;
// The outputs whose lock request is in flight.
const lockBusy = new Set();

function draw() {
  if (!state.labels)
    return;
  if (!drawn) {
    view.build(route, lockOrUnlock);
    drawn = true;
  }
  view.draw(state, waiting, lockBusy);
  keepForceTrue();
  view.drawScenes(state, applyScene, sceneBusy);
  showBanner();
  if (performance.getEntriesByName('korvex-buttons').length === 0)
    performance.mark('korvex-buttons');
}

// The state as a whole is the truth at its number: what is older than the events seen is
// left alone.
function takeState(data, seq) {
  if (seq < state.seq)
    return;
  Object.assign(state, data, { seq });
  for (const [output, tap] of waiting) {
    if (tap.acknowledged)
      settle(output, tap);
  }
  draw();
}

const handlers = {
  snapshot(data, seq) {
    retryMs = 0;
    away = false;
    takeState(data, seq);
  },
  route(data, seq) {
    state.seq = seq;
    Object.assign(state.routes, data.routes);
    // The route a tap asked for comes only after the switch acknowledged it: the tap is done,
    // whether or not its answer is in yet.
    for (const [output, input] of Object.entries(data.routes)) {
      const tap = waiting.get(Number(output));
      if (tap && (tap.acknowledged || tap.input === input))
        settle(Number(output), tap);
    }
    draw();
  },
  connection(data, seq) {
    state.seq = seq;
    state.connected = data.connected;
    draw();
  },
  labels(data, seq) {
    state.seq = seq;
    state.labels = data;
    draw();
  },
  scenes(data, seq) {
    state.seq = seq;
    state.scenes = data;
    draw();
  },
  locks(data, seq) {
    state.seq = seq;
    state.locks = locksOf(data);
    draw();
  },
};

function showBanner() {
  if (away)
    view.banner('The service is not answering. The page tries again by itself.');
  else if (state.labels && !state.connected)
    view.banner('The switch is offline. The service is trying to reach it again.');
  else
    view.banner('');
}

function setAway(value) {
  away = value;
  showBanner();
}

function connect() {
  clearTimeout(retryTimer);
  stream?.close();
  stream = listen(followSchedules(followHistory(handlers)), lost);
}

// The stream broke: the service is away, wants its token, or only the stream was cut. The state
// is asked for at once, so that the page is right again as soon as the service answers.
async function lost() {
  stream = null;
  try {
    const data = await call('GET', 'state');
    takeState(data, data.seq);
    setAway(false);
  } catch (error) {
    if (error.status === 401)
      return;
    setAway(error.status === 0);
  }
  if (locked)
    return;
  retryMs = Math.min(retryMs ? retryMs * 2 : RETRY_FIRST_MS, RETRY_LAST_MS);
  retryTimer = setTimeout(connect, retryMs);
}

function start() {
  locked = false;
  call('GET', 'state').then(data => takeState(data, data.seq), () => {});
  connect();
}

function settle(output, tap) {
  clearTimeout(tap.timer);
  if (waiting.get(output) === tap)
    waiting.delete(output);
}

async function route(output, input) {
  const tap = { input, acknowledged: false, timer: 0 };
  waiting.set(output, tap);
  view.message(output, '');
  draw();
  try {
    const answer = await call('PUT', 'routes', { [output]: input });
    if (waiting.get(output) !== tap)
      return;
    if (!stream)
      Object.assign(state.routes, answer.routes);
    if (!stream || state.routes[output] === input) {
      settle(output, tap);
    } else {
      // The answer goes out before the event does: the button waits for the route to show.
      tap.acknowledged = true;
      tap.timer = setTimeout(() => {
        settle(output, tap);
        call('GET', 'state').then(data => takeState(data, data.seq), () => {});
      }, EVENT_GRACE_MS);
    }
  } catch (error) {
    settle(output, tap);
    view.message(output, error.message);
  }
  draw();
}

async function applyScene(name) {
  if (sceneBusy !== null)
    return;
  sceneBusy = name;
  view.say('scenes-msg', '');
  draw();
  try {
    const answer = await call('POST', `scenes/${encodeURIComponent(name)}/apply`);
    if (!stream)
      Object.assign(state.routes, answer.routes);
  } catch (error) {
    view.say('scenes-msg', error.message);
  }
  sceneBusy = null;
  draw();
}

async function readRoutes() {
  const button = document.getElementById('read');
  if (button.getAttribute('aria-busy'))
    return;
  view.busy('read', true);
  view.say('tools-msg', '');
  try {
    const answer = await call('POST', 'routes/read');
    if (!stream) {
      Object.assign(state.routes, answer.routes);
      draw();
    }
  } catch (error) {
    view.say('tools-msg', error.message);
  }
  view.busy('read', false);
}

// The locks by output, without the members an event or answer adds ("by": who changed them).
function locksOf(data) {
  return Object.fromEntries(view.PORTS.map(output => [output, data[output] ?? null]));
}

const forceDialog = document.getElementById('force');
// The output and holder the open confirmation asks about.
let forcing = null;

// The card's lock button: lock, unlock one's own, or force another owner's open after asking.
function lockOrUnlock(output) {
  if (lockBusy.has(output))
    return;
  const holder = view.lockHolder(state, output);
  if (holder.others) {
    forcing = { output, by: holder.by };
    view.say('force-text', `${state.labels.outputs[output]} is locked by ${holder.by}. ` +
      'After a force unlock anyone can switch it.');
    forceDialog.showModal();
    return;
  }
  sendLock(output, holder.mine ? 'unlock' : 'lock');
}

// The confirmation always names the holder it asks about: it closes when that lock goes.
function keepForceTrue() {
  if (forcing && view.lockHolder(state, forcing.output).by !== forcing.by)
    forceDialog.close();
}

async function sendLock(output, action) {
  lockBusy.add(output);
  view.message(output, '');
  draw();
  try {
    const answer = await call('PUT', 'locks', { [output]: action });
    if (!stream)
      state.locks = locksOf(answer);
  } catch (error) {
    view.message(output, error.message);
  }
  lockBusy.delete(output);
  draw();
}

function confirmForce(event) {
  event.preventDefault();
  const { output } = forcing;
  forceDialog.close();
  sendLock(output, 'force');
}

const namesDialog = document.getElementById('names');
const namesForm = document.getElementById('names-form');

function openNames() {
  if (!state.labels)
    return;
  for (const port of view.PORTS) {
    namesForm.elements[`in${port}`].value = state.labels.inputs[port];
    namesForm.elements[`out${port}`].value = state.labels.outputs[port];
  }
  view.say('names-msg', '');
  markInvalid(null);
  namesDialog.showModal();
}

// The service counts a label's length in characters (code points), not in the UTF-16 units of
// the field's own maxlength: the page counts as it does and refuses in its words.
const MAX_LABEL = 40;

function lengthProblem(labels) {
  for (const [kind, field] of [['inputs', 'in'], ['outputs', 'out']]) {
    for (const port of view.PORTS) {
      const length = [...labels[kind][port]].length;
      if (length === 0 || length > MAX_LABEL) {
        return {
          field: namesForm.elements[`${field}${port}`],
          message: `the label of ${kind.slice(0, -1)} ${port} must be 1 to ${MAX_LABEL} ` +
            `characters, not ${length}`,
        };
      }
    }
  }
  return null;
}

function markInvalid(field) {
  for (const each of namesForm.elements)
    each.removeAttribute('aria-invalid');
  field?.setAttribute('aria-invalid', 'true');
}

async function saveNames(event) {
  event.preventDefault();
  const labels = { inputs: {}, outputs: {} };
  for (const port of view.PORTS) {
    labels.inputs[port] = namesForm.elements[`in${port}`].value.trim();
    labels.outputs[port] = namesForm.elements[`out${port}`].value.trim();
  }
  const problem = lengthProblem(labels);
  markInvalid(problem?.field);
  if (problem) {
    view.say('names-msg', problem.message);
    problem.field.focus();
    return;
  }
  try {
    const answer = await call('PUT', 'labels', labels);
    if (!stream) {
      state.labels = answer;
      draw();
    }
    namesDialog.close();
  } catch (error) {
    view.say('names-msg', error.message);
  }
}

const loginDialog = document.getElementById('login');

function askForToken() {
  if (locked)
    return;
  locked = true;
  clearTimeout(retryTimer);
  stream?.close();
  stream = null;
  namesDialog.close();
  forceDialog.close();
  view.say('login-msg', '');
  loginDialog.showModal();
}

async function signIn(event) {
  event.preventDefault();
  const field = document.getElementById('token');
  try {
    await call('POST', 'session', { token: field.value.trim() });
  } catch (error) {
    view.say('login-msg', error.status === 401 ? `Not signed in: ${error.message}.` : error.message);
    field.select();
    return;
  }
  field.value = '';
  loginDialog.close();
  start();
}

whenLocked(askForToken);
document.getElementById('read').addEventListener('click', readRoutes);
document.getElementById('names-open').addEventListener('click', openNames);
document.getElementById('names-cancel').addEventListener('click', () => namesDialog.close());
namesForm.addEventListener('submit', saveNames);
document.getElementById('login-form').addEventListener('submit', signIn);
document.getElementById('force-form').addEventListener('submit', confirmForce);
document.getElementById('force-cancel').addEventListener('click', () => forceDialog.close());
forceDialog.addEventListener('close', () => { forcing = null; });
// Without the token the page can do nothing: the prompt stays.
loginDialog.addEventListener('cancel', event => event.preventDefault());
start();
