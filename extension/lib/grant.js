// A grant: what one origin may do without a prompt, as a small record:
//   { origin, kind: 'list' | 'sign', container?, service?, granted, expires?, source: 'user' | 'administrator' }
// A listing grant lets the site read the key list (and the software's versions); a signing
// grant names the one key it lets the site sign with, and nothing else. A signing grant may
// also name a time-stamping service the administrator did not approve, which the person saw
// in the prompt when choosing "Always": only such a grant lets the site use that service
// without asking (timestamp-services.js).

export const GRANT_KINDS = ['list', 'sign'];

// One grant per origin, kind, key and service: a newer one replaces the older.
export function grantId({ origin, kind, container, service }) {
  return JSON.stringify(service === undefined ? [origin, kind, container ?? null] : [origin, kind, container ?? null, service]);
}

// A well-formed grant made of the given fields, or null.
export function makeGrant({ origin, kind, container, service, granted = Date.now(), expires, source }) {
  if (typeof origin !== 'string' || !GRANT_KINDS.includes(kind)) return null;
  if (kind === 'sign' && (typeof container !== 'string' || container === '')) return null;
  if (service !== undefined && (kind !== 'sign' || typeof service !== 'string')) return null;
  const grant = { origin, kind, granted, source };
  if (kind === 'sign') grant.container = container;
  if (service !== undefined) grant.service = service;
  if (Number.isFinite(expires)) grant.expires = expires;
  return grant;
}

// `service`: the unapproved time-stamping service the request would use, if any.
export function covers(grant, origin, kind, container, now, service) {
  return grant.origin === origin && grant.kind === kind
    && (kind !== 'sign' || grant.container === container)
    && (service === undefined || grant.service === service)
    && (grant.expires === undefined || grant.expires > now);
}

