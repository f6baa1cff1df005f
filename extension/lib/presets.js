// The administrator's grants, from managed storage. Chromium may leave storage.managed.get
// pending until its policy service is up (a minute after start, or longer), so the presets are
// read at start-up and on every change, and whoever needs them takes the last known value.
//
// The policy: "grants", a list of { origin, kind: "list" | "sign", container } (a signing
// grant names its key); and the older "allowed_origins", a list of origins, read as listing
// grants only, since it names no key.

import { api } from './browser.js';
import { makeGrant } from './grant.js';

let presets = [];

function parse(stored) {
  const grants = Array.isArray(stored?.grants) ? stored.grants : [];
  const origins = Array.isArray(stored?.allowed_origins) ? stored.allowed_origins : [];
  return [
    ...grants.map((g) => makeGrant({ origin: g?.origin, kind: g?.kind, container: g?.container, granted: 0, source: 'administrator' })),
    ...origins.map((origin) => makeGrant({ origin, kind: 'list', granted: 0, source: 'administrator' })),
  ].filter((g) => g !== null);
}

function load() {
  return Promise.resolve()
    .then(() => api.storage.managed.get(null))
    .then((stored) => {
      presets = parse(stored);
    }, () => {
      presets = []; // no policy: Firefox rejects when no managed storage manifest exists
    });
}

// The first read, which the first request after a start waits for only this long.
const FIRST_READ_WAIT_MS = 300;
const firstRead = load();
export const presetsRead = Promise.race([firstRead, new Promise((resolve) => setTimeout(resolve, FIRST_READ_WAIT_MS))]);

api.storage.onChanged.addListener((changes, area) => {
  if (area === 'managed') load();
});

export function presetGrants() {
  return presets;
}
