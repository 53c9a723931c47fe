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

export function build(onRoute) {
  const outputs = byId('outputs');
  for (const output of PORTS) {
    const card = make('section', 'card');
    const title = make('h2');
    title.id = `output-${output}`;
    card.setAttribute('aria-labelledby', title.id);
    const shows = make('p', 'shows');
    shows.setAttribute('aria-live', 'polite');
    const now = make('span', 'now');
    shows.append(make('span', 'caption', 'Shows '), now);
    const group = make('div', 'inputs');
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', `Input for output ${output}`);
    const buttons = PORTS.map(input => {
      const button = make('button');
      button.type = 'button';
      button.addEventListener('click', () => onRoute(output, input));
      return button;
    });
    group.append(...buttons);
    const message = make('p', 'msg');
    message.setAttribute('role', 'alert');
    card.append(title, shows, group, message);
    outputs.append(card);
    cards.set(output, { title, now, group, buttons, message });
  }
  byId('loading').remove();
}

// `waiting`: output → the input a tap asked for, until the switch's answer shows.
export function draw(state, waiting) {
  const { inputs, outputs } = state.labels;
  document.title = `${state.name} – KORVEX`;
  setText(byId('title'), state.name);
  for (const output of PORTS) {
    const card = cards.get(output);
    const shown = state.routes[output];
    setText(card.title, outputs[output]);
    setText(card.now, shown ? inputs[shown] : 'not known yet');
    setAttr(card.group, 'aria-label', `Input for ${outputs[output]}`);
    card.buttons.forEach((button, index) => {
      const input = index + 1;
      setText(button, inputs[input]);
      setAttr(button, 'aria-pressed', String(shown === input));
      setBusy(button, waiting.get(output)?.input === input);
    });
  }
}

export function drawScenes(scenes, routes, onApply, busyName) {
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
