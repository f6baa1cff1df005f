// The sites a person (storage.local) or an administrator (storage.managed) allowed to sign and
// list certificates without asking each time.

import { api } from './browser.js';

const KEY = 'allowed_origins';

async function managedOrigins() {
  try {
    const stored = await api.storage.managed.get(KEY);
    return Array.isArray(stored[KEY]) ? stored[KEY].filter((o) => typeof o === 'string') : [];
  } catch {
    return []; // no policy: Firefox rejects when no managed storage manifest exists
  }
}

async function userOrigins() {
  const stored = await api.storage.local.get(KEY);
  return Array.isArray(stored[KEY]) ? stored[KEY] : [];
}

export async function isRemembered(origin) {
  const [user, managed] = await Promise.all([userOrigins(), managedOrigins()]);
  return user.includes(origin) || managed.includes(origin);
}

export async function listSites() {
  const [user, managed] = await Promise.all([userOrigins(), managedOrigins()]);
  return { user, managed };
}

export async function remember(origin) {
  const user = await userOrigins();
  if (!user.includes(origin)) await api.storage.local.set({ [KEY]: [...user, origin] });
}

export async function forget(origin) {
  const user = await userOrigins();
  await api.storage.local.set({ [KEY]: user.filter((o) => o !== origin) });
}
