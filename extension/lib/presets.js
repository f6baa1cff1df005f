// The administrator's presets, from managed storage: the one place that reads it. Chromium may
// leave storage.managed.get pending until its policy service is up (a minute after start, or
// longer), so the presets are read at start-up and on every change, and whoever needs them
// takes the last known value or is told of each new one (onPresets).
//
// The grants: "grants", a list of { origin, kind: "list" | "sign", container } (a signing
// grant names its key); and the older "allowed_origins", a list of origins, read as listing
// grants only, since it names no key. The update schedule's keys (update-timing.js) are read
// by whoever listens, the time-stamping services' (timestamp-services.js) from the last read.

import { api } from './browser.js';
import { makeGrant } from './grant.js';

let presets = [];
let managed = null; // what the last read gave; null until the first read ends
const listeners = [];

function parse(stored) {
  const grants = Array.isArray(stored?.grants) ? stored.grants : [];
  const origins = Array.isArray(stored?.allowed_origins) ? stored.allowed_origins : [];
  return [
    ...grants.map((g) => makeGrant({ origin: g?.origin, kind: g?.kind, container: g?.container, granted: 0, source: 'administrator' })),
    ...origins.map((origin) => makeGrant({ origin, kind: 'list', granted: 0, source: 'administrator' })),
  ].filter((g) => g !== null);
}

// A listener's failure is its own: the grants are read all the same.
function notify(listener, read) {
  Promise.resolve(read).then(listener).catch((error) => console.error('zolvane presets:', error));
}

function load() {
  return Promise.resolve()
    .then(() => api.storage.managed.get(null))
    // No policy: Firefox rejects when no managed storage manifest exists.
    .then((stored) => stored ?? {}, () => ({}))
    .then((read) => {
      managed = read;
      presets = parse(read);
      for (const listener of listeners) notify(listener, read);
    });
}

// The first read, which the first request after a start waits for only this long.
const FIRST_READ_WAIT_MS = 300;
const firstRead = load();
export const presetsRead = Promise.race([firstRead, new Promise((resolve) => setTimeout(resolve, FIRST_READ_WAIT_MS))]);
// The first read however long it takes, for what cannot go on without the presets.
export const presetsLoaded = firstRead;

api.storage.onChanged.addListener((changes, area) => {
  if (area === 'managed') load();
});

export function presetGrants() {
  return presets;
}

// What managed storage held at the last read ({} before the first read ends).
export function managedPresets() {
  return managed ?? {};
}

// Calls `listener` with everything managed storage holds after each read, and at once with the
// last value when a read has already ended.
export function onPresets(listener) {
  listeners.push(listener);
  if (managed !== null) notify(listener, managed);
}
