// The service's API as the page uses it. A failure carries the service's own message, so that
// the page says what went wrong in the service's words.

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// Called on every 401 but the sign-in's own: the token is missing, wrong, or was changed.
let onLocked = () => {};
export function whenLocked(handler) {
  onLocked = handler;
}

export async function call(method, path, body) {
  // Marked as the page's: history tells them from another program's.
  const init = { method, headers: { 'X-Korvex-Client': 'page' } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  let text;
  try {
    response = await fetch('/api/v1/' + path, init);
    text = await response.text();
  } catch {
    throw new ApiError(0, 'The service did not answer.');
  }
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch {
    data = null;
  }
  if (response.ok)
    return data;
  if (response.status === 401 && path !== 'session')
    onLocked();
  throw new ApiError(response.status, data?.error ?? `${response.status} ${response.statusText}`);
}

// The live events; `handlers` maps an event's type to a function of its data and number. A
// stream that fails is closed and `lost` is called: the caller decides when to try again,
// since the browser would not retry after a refusal such as 401.
export function listen(handlers, lost) {
  const source = new EventSource('/api/v1/events');
  for (const [type, handle] of Object.entries(handlers))
    source.addEventListener(type, event => handle(JSON.parse(event.data), Number(event.lastEventId)));
  source.onerror = () => {
    source.close();
    lost();
  };
  return source;
}
