// Values in the extension's local storage changed one after another, so two changes at once
// (two answers, two signatures) both land.

import { api } from './browser.js';

let writes = Promise.resolve();

export async function readStored(key, fallback) {
  const stored = await api.storage.local.get(key);
  return stored[key] ?? fallback;
}

// change(current value or fallback) -> the new value.
export function updateStored(key, fallback, change) {
  const run = writes.then(async () => {
    await api.storage.local.set({ [key]: change(await readStored(key, fallback)) });
  });
  writes = run.catch(() => {});
  return run;
}
