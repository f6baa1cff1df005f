// Serves one page request: origin check, member checks, consent, the host exchange, and the
// reply shaped for the page (no frames, chunks or session ids; certificates described).
//
// Consent is scoped: a listing grant lets a site read the key list and the software's
// versions; signing needs a grant for the one key named, or the person's click. The key must be
// one the host lists, under exactly that name, so the prompt shows the certificate that signs.
// A long-term signature's time-stamping service is shown in the prompt; one the administrator
// did not approve also needs a grant that names it, or the person's click.

import { api, text } from './browser.js';
import { askConsent } from './consent.js';
import { addGrant, dropSigningGrants, findGrant } from './grants.js';
import { HostError } from './host-client.js';
import { recordSignature } from './journal.js';
import { operationText } from './operations.js';
import { clearPinFailures, countPinFailure, pinFailures } from './pin-failures.js';
import { hostRequest } from './ports.js';
import { checkedRequest, originAllowed, PAGE_TYPES, RequestError } from './requests.js';
import { PIN_FAILURES_MAX } from './settings.js';
import { describeSite } from './site-name.js';
import { timestampServiceOf } from './timestamp-services.js';
import { describeCertificate } from './x509.js';

const HASH_PREFIX_DIGITS = 16;
// The host client of every page's available(), so asking starts no host of the page's own.
const PROBE = 'probe:';

function withCertificate(entry) {
  const certificate = typeof entry.cert === 'string' ? entry.cert : undefined;
  const described = certificate === undefined ? null : describeCertificate(certificate);
  const { cert, ...rest } = entry;
  return { ...rest, ...(certificate === undefined ? {} : { certificate }), ...(described ?? {}) };
}

// The listed key named exactly `container`: { container, subject }.
async function listedKey(origin, container) {
  const listed = await hostRequest(origin, { type: 'containers' });
  const key = (Array.isArray(listed.data) ? listed.data : []).find((entry) => entry.name === container);
  if (key === undefined) {
    throw new RequestError('ERR_CONTAINER_NOT_LISTED', text('error_container_not_listed', container));
  }
  const subject = key.cert ? describeCertificate(key.cert)?.subject ?? text('key_unreadable_certificate') : text('key_no_certificate');
  return { container, subject };
}

function decodedSize(base64) {
  const padding = base64.endsWith('==') ? 2 : base64.endsWith('=') ? 1 : 0;
  return (base64.length / 4) * 3 - padding;
}

// { size?, hashPrefix } of the document (or hash) a signing request signs.
async function documentOf(origin, type, request, onProgress, signal) {
  if (PAGE_TYPES[type].hash !== undefined) return { hashPrefix: request.data.slice(0, HASH_PREFIX_DIGITS).toUpperCase() };
  const hashed = await hostRequest(origin, { type: 'hash', data: request.data }, { onProgress, signal });
  return { size: decodedSize(request.data), hashPrefix: String(hashed.data).slice(0, HASH_PREFIX_DIGITS) };
}

async function ask(origin, type, extra, signal) {
  const site = describeSite(origin);
  const answer = await askConsent({
    site, operation: { type, text: operationText(type) }, askPin: false, pinRetry: false, offerAlways: site.scheme === 'https', ...extra,
  }, { signal });
  if (answer.decision === 'deny') throw new RequestError('ERR_USER_DENIED', text('error_user_denied'));
  return answer;
}

// A failure the page reads as a result: a certificate that does not verify, a raw signature that
// does not match.
function resultOfFailure(type, error) {
  if (!(error instanceof HostError)) return undefined;
  if (type === 'verify-certificate' && !error.code.startsWith('ERR_')) {
    return { valid: false, problems: error.code.split('|') };
  }
  if (type === 'verify-simple-sign' && error.code === 'ERR_VERIFY_SIGNATURE') {
    return { valid: false, error: error.code, message: error.message };
  }
  return undefined;
}

function present(type, reply) {
  switch (type) {
    case 'containers': case 'verify-sign': case 'verify-attached-sign': case 'verify-hash':
      return reply.data.map(withCertificate);
    case 'verify-certificate': return { valid: true, problems: [] };
    case 'verify-simple-sign': return { valid: true };
    default: return reply.data;
  }
}

async function exchange(origin, type, request, onProgress, signal) {
  try {
    return present(type, await hostRequest(origin, request, { onProgress, signal }));
  } catch (error) {
    const result = resultOfFailure(type, error);
    if (result !== undefined) return result;
    throw error;
  }
}

async function listWithConsent(origin, type, request, signal) {
  if (await findGrant(origin, 'list') === null) {
    const answer = await ask(origin, type, {}, signal);
    if (answer.decision === 'always') await addGrant({ origin, kind: 'list', expires: answer.expires });
  }
  return exchange(origin, type, request, undefined, signal);
}

// Signs once the key's grant or the person allows it. A PIN is tried once per decision: a
// failed PIN is counted, and the site's next signing with the key goes to the prompt.
async function signWithConsent(origin, type, request, onProgress, signal) {
  const { container } = request;
  const service = await timestampServiceOf(request, signal);
  const unapproved = service !== null && !service.approved ? service.url : undefined;
  const timestamp = service === null ? {} : { timestamp: { format: service.format, host: service.host, approved: service.approved } };
  const key = await listedKey(origin, container);
  const grant = await findGrant(origin, 'sign', container, unapproved);
  const failures = await pinFailures(origin, container);
  let allowedBy = grant !== null && failures === 0 ? grant.source : null;
  let document = null;
  let askPin = request.pin === undefined || failures > 0;
  for (;;) {
    if (allowedBy === null) {
      if (askPin) delete request.pin;
      document ??= await documentOf(origin, type, request, onProgress, signal);
      const answer = await ask(origin, type, { key, document, askPin, pinRetry: failures > 0, ...timestamp }, signal);
      if (answer.pin !== undefined) request.pin = answer.pin;
      if (answer.decision === 'always') {
        await addGrant({ origin, kind: 'sign', container, service: unapproved, expires: answer.expires });
      }
      allowedBy = 'prompt';
    }
    try {
      const result = await exchange(origin, type, request, onProgress, signal);
      if (failures > 0) await clearPinFailures(origin, container);
      document ??= await documentOf(origin, type, request);
      const form = service === null ? {} : { format: service.format, service: service.url };
      await recordSignature({ origin, container, operation: type, ...document, ...form, allowedBy });
      return result;
    } catch (error) {
      if (error.code !== 'ERR_INVALID_PIN') throw error;
      if (request.pin !== undefined) {
        if (await countPinFailure(origin, container) >= PIN_FAILURES_MAX) await dropSigningGrants(origin, container);
        throw error;
      }
      // Allowed by a grant and no PIN given at all, for a key that needs one: the person is
      // asked for it, once.
      if (allowedBy === 'prompt') throw error;
      allowedBy = null;
      askPin = true;
    }
  }
}

// Resolves with what the page receives; rejects with a RequestError or HostError (both have .code).
// signal: aborts when the page that asked is gone (its prompt then closes as a refusal).
export async function serve(origin, type, members, { onProgress = () => {}, signal } = {}) {
  if (!originAllowed(origin)) {
    throw new RequestError('ERR_ORIGIN_NOT_ALLOWED', text('error_origin_not_allowed', origin));
  }
  const request = checkedRequest(type, members);
  const consent = PAGE_TYPES[type].consent;
  if (consent === 'list') return listWithConsent(origin, type, request, signal);
  if (consent === 'sign') return signWithConsent(origin, type, request, onProgress, signal);
  return exchange(origin, type, request, onProgress, signal);
}

// Whether the host answers, a yes or no, and the extension's version (so a site can tell what it
// talks to): all a page learns without consent.
export async function availability(origin) {
  const extension = { extension: true, extensionVersion: api.runtime.getManifest().version };
  if (!originAllowed(origin)) return { ...extension, host: false, error: 'ERR_ORIGIN_NOT_ALLOWED' };
  try {
    await hostRequest(PROBE, { type: 'ping' });
    return { ...extension, host: true };
  } catch (error) {
    return { ...extension, host: false, error: error.code ?? 'ERR_HOST_DISCONNECTED' };
  }
}
