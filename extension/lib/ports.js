// One host client (one host process) per web origin, so one site's long operation neither
// blocks nor sees another's. A client idle for IDLE_CLOSE_MS is closed, unless something holds
// it: a document whose chunk session waits in the host for the person's decision.

import { api, HOST_NAME, MESSAGE_LIMIT, text } from './browser.js';
import { HostClient } from './host-client.js';
import { IDLE_CLOSE_MS } from './settings.js';

const clients = new Map(); // origin -> { client, timer, holds }

// A client of its own host process, started at its first request.
export function newHostClient() {
  return new HostClient({
    connect: () => api.runtime.connectNative(HOST_NAME),
    messageLimit: MESSAGE_LIMIT,
    portError: (port) => port.error?.message ?? api.runtime.lastError?.message,
    text: (key, ...values) => text(`client_${key}`, ...values),
  });
}

function entryFor(origin) {
  let entry = clients.get(origin);
  if (entry === undefined) {
    entry = { client: newHostClient(), timer: null, holds: 0 };
    clients.set(origin, entry);
  }
  return entry;
}

function closeWhenIdle(entry) {
  clearTimeout(entry.timer);
  if (entry.client.busy || entry.holds > 0) return;
  entry.timer = setTimeout(() => {
    if (!entry.client.busy && entry.holds === 0) entry.client.close();
  }, IDLE_CLOSE_MS);
}

export async function hostRequest(origin, message, options) {
  const entry = entryFor(origin);
  clearTimeout(entry.timer);
  try {
    return await entry.client.request(message, options);
  } finally {
    closeWhenIdle(entry);
  }
}

// The origin's host kept open until release(): { request(message, options), connection,
// release(), text(key, ...values) } (the host client's texts).
export function holdHost(origin) {
  const entry = entryFor(origin);
  entry.holds += 1;
  clearTimeout(entry.timer);
  let held = true;
  return {
    request: (message, options) => hostRequest(origin, message, options),
    text: (key, ...values) => text(`client_${key}`, ...values),
    get connection() {
      return entry.client.connection;
    },
    release() {
      if (!held) return;
      held = false;
      entry.holds -= 1;
      closeWhenIdle(entry);
    },
  };
}
