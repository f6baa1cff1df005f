// A grant: what one origin may do without a prompt, as a small record:
//   { origin, kind: 'list' | 'sign', container?, granted, expires?, source: 'user' | 'administrator' }
// A listing grant lets the site read the key list (and the software's versions); a signing
// grant names the one key it lets the site sign with, and nothing else.

export const GRANT_KINDS = ['list', 'sign'];

// One grant per origin, kind and key: a newer one replaces the older.
export function grantId({ origin, kind, container }) {
  return JSON.stringify([origin, kind, container ?? null]);
}

// A well-formed grant made of the given fields, or null.
export function makeGrant({ origin, kind, container, granted = Date.now(), expires, source }) {
  if (typeof origin !== 'string' || !GRANT_KINDS.includes(kind)) return null;
  if (kind === 'sign' && (typeof container !== 'string' || container === '')) return null;
  const grant = { origin, kind, granted, source };
  if (kind === 'sign') grant.container = container;
  if (Number.isFinite(expires)) grant.expires = expires;
  return grant;
}

export function covers(grant, origin, kind, container, now) {
  return grant.origin === origin && grant.kind === kind
    && (kind !== 'sign' || grant.container === container)
    && (grant.expires === undefined || grant.expires > now);
}

