// The last changes under the cards, with when and who: "Output 1 to Blu-ray, 10:42, page
// 10.0.0.7". The list is the service's history, asked for again after each change the events
// tell of; the labels that name the ports come from the same events.
import { call } from './api.js';

const SHOWN = 5;
let labels = null;
let changes = [];
let asking = false;
let askAgain = false;

const two = n => String(n).padStart(2, '0');

function clock(time) {
  const at = new Date(time);
  return `${two(at.getHours())}:${two(at.getMinutes())}`;
}

function phrase(change) {
  const output = n => labels?.outputs[n] ?? `Output ${n}`;
  const input = n => (n ? labels?.inputs[n] ?? `Input ${n}` : 'no input');
  switch (change.what) {
    case 'route':
      return `${output(change.output)} to ${input(change.input)}`;
    case 'label':
      return change.input ? `Input ${change.input} named ${change.label}`
                          : `Output ${change.output} named ${change.label}`;
    case 'scene':
      return `Scene ${change.scene} ${change.routes ? 'saved' : 'deleted'}`;
    case 'lock':
      return `${output(change.output)} ${change.holder ? 'locked' : 'unlocked'}`;
    default:
      return change.what;
  }
}

function drawHistory() {
  const list = document.getElementById('history');
  const shown = changes.slice(-SHOWN).reverse();
  list.replaceChildren(...shown.map(change => {
    const item = document.createElement('li');
    item.textContent = `${phrase(change)}, ${clock(change.time)}, ${change.by}`;
    return item;
  }));
  document.getElementById('history-area').hidden = shown.length === 0;
}

// One request at a time; changes that come meanwhile are asked for once more after it.
async function ask() {
  if (asking) {
    askAgain = true;
    return;
  }
  asking = true;
  try {
    changes = (await call('GET', 'history')).changes;
    drawHistory();
  } catch {
    // The banner tells of a service that is away; the list stays as it was.
  }
  asking = false;
  if (askAgain) {
    askAgain = false;
    ask();
  }
}

// The events' handlers, each also bringing the list up to date after its own work.
export function followHistory(handlers) {
  const followed = { ...handlers };
  for (const type of ['snapshot', 'route', 'labels', 'scenes', 'locks']) {
    const own = handlers[type];
    followed[type] = (data, seq) => {
      own?.(data, seq);
      if (type === 'snapshot')
        labels = data.labels;
      else if (type === 'labels')
        labels = data;
      ask();
    };
  }
  return followed;
}
