// Wrong PINs in a row, per origin and key. A page-given PIN is tried once per decision of the
// person: after a failure the site's next signing with that key opens the prompt, which asks
// for the PIN, and after PIN_FAILURES_MAX failures in a row the site's grants for the key go.
// Kept in storage.local, so a restart of the worker does not forget them.

import { readStored, updateStored } from './store.js';

const KEY = 'pin_failures';
const entry = (origin, container) => JSON.stringify([origin, container]);

export async function pinFailures(origin, container) {
  return (await readStored(KEY, {}))[entry(origin, container)] ?? 0;
}

// Resolves with the count after this failure.
export async function countPinFailure(origin, container) {
  let count = 0;
  await updateStored(KEY, {}, (all) => {
    count = (all[entry(origin, container)] ?? 0) + 1;
    return { ...all, [entry(origin, container)]: count };
  });
  return count;
}

export function clearPinFailures(origin, container) {
  return updateStored(KEY, {}, (all) => {
    const { [entry(origin, container)]: _gone, ...rest } = all;
    return rest;
  });
}
