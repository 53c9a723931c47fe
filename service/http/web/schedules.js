// The schedules: each with when it runs and its next run in the room's time, as the service
// gives it (the zone's own offset, not this browser's), and a dialog to add or edit one. The
// list is GET /api/v1/schedules, and the schedules event carries the same document.
import { call } from './api.js';

const DAYS = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'];
const DAY_NAMES = { mon: 'Mon', tue: 'Tue', wed: 'Wed', thu: 'Thu', fri: 'Fri', sat: 'Sat', sun: 'Sun' };
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

let documentNow = { zone: '', schedules: {} };
let scenes = {};
let labels = null;
// The schedule the dialog edits; null: a new one.
let editing = null;
const busy = new Set();

const byId = id => document.getElementById(id);
const dialog = byId('schedule');
const form = byId('schedule-form');

// "2027-01-12T07:30:00+01:00" as the room's clock shows it: "Tue 12 Jan 07:30".
function roomTime(text) {
  if (!text)
    return 'none';
  const [day, time] = text.split('T');
  const [year, month, date] = day.split('-').map(Number);
  const weekday = DAYS[(new Date(Date.UTC(year, month - 1, date)).getUTCDay() + 6) % 7];
  return `${DAY_NAMES[weekday]} ${date} ${MONTHS[month - 1]} ${year} ${time.slice(0, 5)}`;
}

function when(schedule) {
  const days = schedule.days
    ? (schedule.days.length === 7 ? 'every day' : schedule.days.map(d => DAY_NAMES[d]).join(', '))
    : `on ${schedule.date}`;
  return `${schedule.at}, ${days}`;
}

function what(schedule) {
  if (schedule.scene !== undefined)
    return `scene ${schedule.scene}`;
  const input = n => labels?.inputs[n] ?? `Input ${n}`;
  const output = n => labels?.outputs[n] ?? `Output ${n}`;
  return Object.entries(schedule.routes).map(([o, i]) => `${output(o)} to ${input(i)}`).join(', ');
}

function outcome(last) {
  if (!last)
    return 'Not run yet';
  const text = `Last ${last.outcome} ${last.time.slice(0, 16).replace('T', ' ')} UTC`;
  return last.reason ? `${text}: ${last.reason}` : text;
}

function button(text, onClick, name) {
  const node = document.createElement('button');
  node.type = 'button';
  node.textContent = text;
  node.setAttribute('aria-label', `${text} ${name}`);
  node.addEventListener('click', onClick);
  return node;
}

function draw() {
  const list = byId('schedules');
  const entries = Object.entries(documentNow.schedules);
  byId('schedules-zone').textContent = documentNow.zone ? `Times in ${documentNow.zone}.` : '';
  list.replaceChildren(...entries.map(([name, schedule]) => {
    const item = document.createElement('li');
    const title = document.createElement('h3');
    title.textContent = name;
    const details = document.createElement('p');
    details.textContent = `${when(schedule)}: ${what(schedule)}. ` +
      (schedule.enabled ? `Next: ${roomTime(schedule.next)}.` : 'Disabled.') +
      ` ${outcome(schedule.last)}.`;
    const actions = document.createElement('div');
    actions.className = 'schedule-actions';
    const toggle = button(schedule.enabled ? 'Disable' : 'Enable',
      () => put(name, { ...strip(schedule), enabled: !schedule.enabled }), name);
    if (busy.has(name))
      toggle.setAttribute('aria-busy', 'true');
    actions.append(toggle, button('Edit', () => open(name), name),
      button('Delete', () => remove(name), name));
    item.append(title, details, actions);
    return item;
  }));
  byId('schedules-none').hidden = entries.length !== 0;
  byId('schedules-area').hidden = false;
}

// The document as it was put: without what GET adds.
function strip(schedule) {
  const { next: _next, last: _last, ...put } = schedule;
  return put;
}

async function refresh() {
  try {
    documentNow = await call('GET', 'schedules');
    draw();
  } catch {
    // The banner tells of a service that is away; the list stays as it was.
  }
}

async function put(name, schedule) {
  busy.add(name);
  draw();
  byId('schedules-msg').textContent = '';
  try {
    await call('PUT', `schedules/${encodeURIComponent(name)}`, schedule);
  } catch (error) {
    byId('schedules-msg').textContent = error.message;
  }
  busy.delete(name);
  await refresh();
}

async function remove(name) {
  byId('schedules-msg').textContent = '';
  try {
    await call('DELETE', `schedules/${encodeURIComponent(name)}`);
  } catch (error) {
    byId('schedules-msg').textContent = error.message;
  }
  await refresh();
}

function fillScenes(chosen) {
  const select = form.elements.scene;
  select.replaceChildren(...Object.keys(scenes).map(name => new Option(name, name)));
  if (chosen !== undefined)
    select.value = chosen;
}

function open(name) {
  editing = name;
  const schedule = name === null ? null : documentNow.schedules[name];
  byId('schedule-title').textContent = name === null ? 'New schedule' : `Edit ${name}`;
  form.elements.name.value = name ?? '';
  form.elements.name.readOnly = name !== null;
  form.elements.at.value = schedule?.at ?? '07:30';
  const once = schedule?.date !== undefined;
  form.elements.repeat.value = once ? 'date' : 'days';
  form.elements.date.value = schedule?.date ?? '';
  for (const day of DAYS)
    form.elements[day].checked = schedule ? (schedule.days ?? []).includes(day) : day !== 'sat' && day !== 'sun';
  const useScene = schedule ? schedule.scene !== undefined : Object.keys(scenes).length > 0;
  form.elements.action.value = useScene ? 'scene' : 'routes';
  fillScenes(schedule?.scene);
  for (const output of [1, 2, 3, 4])
    form.elements[`route${output}`].value = String(schedule?.routes?.[output] ?? '');
  form.elements.late.value = schedule?.late ?? 60;
  form.elements.enabled.checked = schedule?.enabled ?? true;
  byId('schedule-msg').textContent = '';
  showParts();
  dialog.showModal();
}

// Only the fields of the kind chosen are shown and sent.
function showParts() {
  byId('schedule-days').hidden = form.elements.repeat.value !== 'days';
  byId('schedule-date').hidden = form.elements.repeat.value !== 'date';
  byId('schedule-scene').hidden = form.elements.action.value !== 'scene';
  byId('schedule-routes').hidden = form.elements.action.value !== 'routes';
}

async function save(event) {
  event.preventDefault();
  const name = form.elements.name.value.trim();
  const schedule = { at: form.elements.at.value, enabled: form.elements.enabled.checked,
    late: Number(form.elements.late.value) };
  if (form.elements.repeat.value === 'days')
    schedule.days = DAYS.filter(day => form.elements[day].checked);
  else
    schedule.date = form.elements.date.value;
  if (form.elements.action.value === 'scene') {
    schedule.scene = form.elements.scene.value;
  } else {
    schedule.routes = {};
    for (const output of [1, 2, 3, 4]) {
      const input = form.elements[`route${output}`].value;
      if (input)
        schedule.routes[output] = Number(input);
    }
  }
  try {
    await call('PUT', `schedules/${encodeURIComponent(name)}`, schedule);
  } catch (error) {
    byId('schedule-msg').textContent = error.message;
    return;
  }
  dialog.close();
  await refresh();
}

// The events' handlers, with the schedules' own and what the dialog offers kept up to date.
export function followSchedules(handlers) {
  const followed = { ...handlers };
  followed.snapshot = (data, seq) => {
    handlers.snapshot?.(data, seq);
    scenes = data.scenes;
    labels = data.labels;
    refresh();
  };
  followed.scenes = (data, seq) => {
    handlers.scenes?.(data, seq);
    scenes = data;
  };
  followed.labels = (data, seq) => {
    handlers.labels?.(data, seq);
    labels = data;
    draw();
  };
  followed.schedules = data => {
    documentNow = data;
    draw();
  };
  return followed;
}

byId('schedule-add').addEventListener('click', () => open(null));
byId('schedule-cancel').addEventListener('click', () => dialog.close());
form.addEventListener('change', showParts);
form.addEventListener('submit', save);
