// Drawing the state. The cards are built once and then changed in place, so that focus stays
// where it is and a screen reader hears only what changed.

export const PORTS = [1, 2, 3, 4];
const cards = new Map();
let sceneKey = '';

const byId = id => document.getElementById(id);

function make(tag, className, text) {
  const node = document.createElement(tag);
  if (className)
    node.className = className;
  if (text !== undefined)
    node.textContent = text;
  return node;
}

// Assignments that change nothing are left out: they would be announced again.
function setText(node, text) {
  if (node.textContent !== text)
    node.textContent = text;
}

function setAttr(node, name, value) {
  if (node.getAttribute(name) !== value)
    node.setAttribute(name, value);
}

function setBusy(button, busy) {
  if (busy)
    setAttr(button, 'aria-busy', 'true');
  else
    button.removeAttribute('aria-busy');
}

export function build(onRoute, onLock) {
  const outputs = byId('outputs');
  for (const output of PORTS) {
    const card = make('section', 'card');
    const title = make('h2');
    title.id = `output-${output}`;
    card.setAttribute('aria-labelledby', title.id);
    const lock = buildLock(output, onLock);
    const shows = make('p', 'shows');
    shows.setAttribute('aria-live', 'polite');
    const now = make('span', 'now');
    shows.append(make('span', 'caption', 'Shows '), now);
    const group = make('div', 'inputs');
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', `Input for output ${output}`);
    group.setAttribute('aria-describedby', lock.state.id);
    const buttons = PORTS.map(input => {
      const button = make('button');
      button.type = 'button';
      button.addEventListener('click', () => onRoute(output, input));
      return button;
    });
    group.append(...buttons);
    const message = make('p', 'msg');
    message.setAttribute('role', 'alert');
    const head = make('div', 'card-head');
    head.append(title, lock.button);
    card.append(head, lock.state, shows, group, message);
    outputs.append(card);
    cards.set(output, { card, title, now, group, buttons, message, lock });
  }
  byId('loading').remove();
}

// What the caller's token lets it do, from the state's "access" (null: everything): the
// service refuses the rest; the page only does not offer it.
export function allowed(state) {
  const access = state.access ?? null;
  const role = access?.role ?? 'admin';
  const routes = new Set(access ? access.outputs : PORTS);
  const viewOnly = role === 'view' || role === 'metrics';
  let words = '';
  if (viewOnly)
    words = 'View only';
  else if (role.startsWith('control:'))
    words = `Control of outputs ${access.outputs.join(', ')}`;
  return { route: output => routes.has(output), read: !viewOnly, admin: role === 'admin', words };
}

// `waiting`: output → the input a tap asked for, until the switch's answer shows;
// `lockBusy`: the outputs whose lock request is in flight.
export function draw(state, waiting, lockBusy) {
  const { inputs, outputs } = state.labels;
  const may = allowed(state);
  document.title = `${state.name} – KORVEX`;
  setText(byId('title'), state.name);
  const role = byId('role');
  setText(role, may.words);
  role.hidden = !may.words;
  byId('read').disabled = !may.read;
  byId('names-open').disabled = !may.admin;
  for (const output of PORTS) {
    const card = cards.get(output);
    const shown = state.routes[output];
    setText(card.title, outputs[output]);
    setText(card.now, shown ? inputs[shown] : 'not known yet');
    setAttr(card.group, 'aria-label', `Input for ${outputs[output]}`);
    const holder = lockHolder(state, output);
    drawLock(card, holder, outputs[output], lockBusy.has(output));
    card.lock.button.disabled = !may.route(output) || (holder.others && !may.admin);
    card.buttons.forEach((button, index) => {
      const input = index + 1;
      setText(button, inputs[input]);
      setAttr(button, 'aria-pressed', String(shown === input));
      setBusy(button, waiting.get(output)?.input === input);
      button.disabled = holder.others || !may.route(output);
    });
  }
}

// Who holds an output's lock, as the page tells it: nobody, this client, or another owner.
export function lockHolder(state, output) {
  const by = state.locks?.[output]?.by ?? '';
  return { by, mine: by !== '' && by === state.you, others: by !== '' && by !== state.you };
}

const SVG = 'http://www.w3.org/2000/svg';
const SHACKLE_SHUT = 'M4.5 7V5a3.5 3.5 0 0 1 7 0v2';
const SHACKLE_OPEN = 'M4.5 7V5a3.5 3.5 0 0 1 7 0';

// A padlock, shut or open; it only repeats the words beside it.
function padlock() {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  svg.classList.add('padlock');
  const shackle = document.createElementNS(SVG, 'path');
  shackle.setAttribute('fill', 'none');
  shackle.setAttribute('stroke', 'currentColor');
  shackle.setAttribute('stroke-width', '2');
  const body = document.createElementNS(SVG, 'rect');
  for (const [name, value] of Object.entries({ x: 2, y: 7, width: 12, height: 8, rx: 1.5 }))
    body.setAttribute(name, String(value));
  body.setAttribute('fill', 'currentColor');
  svg.append(shackle, body);
  return svg;
}

function setPadlock(svg, shut) {
  setAttr(svg.firstChild, 'd', shut ? SHACKLE_SHUT : SHACKLE_OPEN);
}

function buildLock(output, onLock) {
  const button = make('button', 'lock');
  button.type = 'button';
  const words = make('span');
  button.append(padlock(), words);
  button.addEventListener('click', () => onLock(output));
  const state = make('p', 'lock-state');
  state.id = `lock-${output}`;
  state.setAttribute('aria-live', 'polite');
  const stateWords = make('span');
  const shut = padlock();
  setPadlock(shut, true);
  state.append(shut, stateWords);
  state.hidden = true;
  return { button, words, state, stateWords };
}

// The lock's words and button: "Lock" while open, "Unlock" for its owner, "Force unlock" for
// everyone else, whose input buttons are disabled.
function drawLock(card, holder, outputName, busy) {
  const { lock } = card;
  const action = holder.mine ? 'Unlock' : holder.others ? 'Force unlock' : 'Lock';
  setText(lock.words, action);
  setAttr(lock.button, 'aria-label', `${action} ${outputName}`);
  setPadlock(lock.button.firstChild, !holder.by);
  setBusy(lock.button, busy);
  setText(lock.stateWords, holder.mine ? 'Locked by you' : `Locked by ${holder.by}`);
  lock.state.hidden = !holder.by;
  card.card.classList.toggle('locked', holder.others);
  card.card.classList.toggle('mine', holder.mine);
}

export function drawScenes(state, onApply, busyName) {
  const { scenes, routes } = state;
  const may = allowed(state);
  const names = Object.keys(scenes);
  const area = byId('scenes-area');
  area.hidden = names.length === 0;
  const holder = byId('scenes');
  if (JSON.stringify(names) !== sceneKey) {
    sceneKey = JSON.stringify(names);
    holder.replaceChildren(...names.map(name => {
      const button = make('button', '', name);
      button.type = 'button';
      button.dataset.scene = name;
      button.addEventListener('click', () => onApply(name));
      return button;
    }));
  }
  // A scene is pressed while the routes are what it sets.
  for (const button of holder.children) {
    const scene = scenes[button.dataset.scene];
    const active = Object.entries(scene).every(([output, input]) => routes[output] === input);
    setAttr(button, 'aria-pressed', String(active));
    setBusy(button, button.dataset.scene === busyName);
    button.disabled = !Object.keys(scene).every(output => may.route(Number(output)));
  }
}

export function message(output, text) {
  setText(cards.get(output).message, text);
}

export function say(id, text) {
  setText(byId(id), text);
}

export function banner(text) {
  const node = byId('banner');
  setText(node, text);
  node.hidden = !text;
}

export function busy(id, on) {
  setBusy(byId(id), on);
}
