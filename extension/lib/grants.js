// The grant store: the person's grants (grant.js) kept in storage.local, and the
// administrator's from managed storage (presets.js), which cannot be removed here.

import { api } from './browser.js';
import { covers, grantId, makeGrant } from './grant.js';
import { presetGrants, presetsRead } from './presets.js';
import { readStored, updateStored } from './store.js';

const KEY = 'grants';
// Earlier versions kept one flag per site that allowed everything: it is not carried over
// into a narrower grant the person never chose, and each such site asks once again.
api.storage.local.remove('allowed_origins').catch(() => {});

// The person's grants that hold now (expired ones are left out).
function valid(stored) {
  const now = Date.now();
  return (Array.isArray(stored) ? stored : [])
    .map((g) => makeGrant({ ...g, source: 'user' }))
    .filter((g) => g !== null && (g.expires === undefined || g.expires > now));
}

async function userGrants() {
  return valid(await readStored(KEY, []));
}

function update(change) {
  return updateStored(KEY, [], (stored) => change(valid(stored)).map(({ source, ...rest }) => rest));
}

// The grant that lets `origin` do `kind` (with `container` for signing, and the unapproved
// time-stamping service `service` when the signature would use one), or null.
export async function findGrant(origin, kind, container, service) {
  await presetsRead;
  const now = Date.now();
  const all = [...presetGrants(), ...await userGrants()];
  return all.find((g) => covers(g, origin, kind, container, now, service)) ?? null;
}

export function addGrant(fields) {
  const grant = makeGrant({ ...fields, source: 'user' });
  if (grant === null) return Promise.reject(new Error('not a grant'));
  return update((list) => [...list.filter((g) => grantId(g) !== grantId(grant)), grant]);
}

export function removeGrant(id) {
  return update((list) => list.filter((g) => grantId(g) !== id));
}

// The person's grants of `origin` to sign with `container` (after wrong PINs).
export function dropSigningGrants(origin, container) {
  return update((list) => list.filter((g) => !(g.origin === origin && g.kind === 'sign' && g.container === container)));
}

export async function listGrants() {
  const withId = (g) => ({ ...g, id: grantId(g) });
  return { user: (await userGrants()).map(withId), managed: presetGrants().map(withId) };
}
