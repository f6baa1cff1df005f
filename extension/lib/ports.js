// One host client (one host process) per web origin, so one site's long operation neither
// blocks nor sees another's. A client idle for IDLE_CLOSE_MS is closed.

import { api, HOST_NAME, MESSAGE_LIMIT, text } from './browser.js';
import { HostClient } from './host-client.js';
import { IDLE_CLOSE_MS } from './settings.js';

const clients = new Map(); // origin -> { client, timer }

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
    entry = { client: newHostClient(), timer: null };
    clients.set(origin, entry);
  }
  return entry;
}

export async function hostRequest(origin, message, options) {
  const entry = entryFor(origin);
  clearTimeout(entry.timer);
  try {
    return await entry.client.request(message, options);
  } finally {
    if (!entry.client.busy) {
      clearTimeout(entry.timer);
      entry.timer = setTimeout(() => {
        if (!entry.client.busy) entry.client.close();
      }, IDLE_CLOSE_MS);
    }
  }
}
