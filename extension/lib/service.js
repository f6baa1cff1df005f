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
import {
  checkedDocumentNames, checkedRequest, originAllowed, PAGE_TYPES, RequestError, withData,
} from './requests.js';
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

const entryError = (error, message = error.message) => ({ error: { code: String(error.code), message: String(message) } });

// Signs `requests` (checked requests naming one key, with one PIN and one form) in order once
// the key's grant or the person allows it: one prompt shows every document and asks for the PIN
// once. A PIN is tried once per decision: a failed PIN is counted once and stops the rest, and
// the site's next signing with the key goes to the prompt. Resolves with the signature of one
// request; with `names` (what the prompt shows of each of several documents), each document's
// entry goes to onResult(index, { signature } | { error: { code, message } }) as it is signed or
// fails, and a document's own failure does not stop the next; a wrong PIN or an abort stops
// those not yet signed, each of which is reported before the call rejects.
async function signWithConsent(origin, type, requests, { names, onProgress, onResult, signal }) {
  const many = names !== undefined;
  const { container } = requests[0];
  const service = await timestampServiceOf(requests[0], signal);
  // Every document goes to the service the first one was given (the administrator's, when the
  // page named none).
  if (service !== null) {
    for (const request of requests) request.tsp_url = service.url;
  }
  const unapproved = service !== null && !service.approved ? service.url : undefined;
  const timestamp = service === null ? {} : { timestamp: { format: service.format, host: service.host, approved: service.approved } };
  const form = service === null ? {} : { format: service.format, service: service.url };
  const key = await listedKey(origin, container);
  const grant = await findGrant(origin, 'sign', container, unapproved);
  const failures = await pinFailures(origin, container);
  let allowedBy = grant !== null && failures === 0 ? grant.source : null;
  let { pin } = requests[0];
  let askPin = pin === undefined || failures > 0;
  let failuresLeft = failures > 0;
  const documents = [];
  const progressOf = (index) => (many ? (p) => onProgress({ document: index, ...p }) : onProgress);
  let next = 0;

  const stopRest = (error) => {
    for (let index = next; many && index < requests.length; index += 1) {
      onResult(index, index === next && error.code === 'ERR_INVALID_PIN' ? entryError(error) : entryError(error, text('document_not_signed')));
    }
    return error;
  };

  for (;;) {
    if (allowedBy === null) {
      if (askPin) pin = undefined;
      for (const [index, request] of requests.entries()) {
        documents[index] ??= await documentOf(origin, type, request, progressOf(index), signal);
      }
      const shown = many
        ? { operation: { type, text: operationText(type, { many }) }, documents: documents.map((d, index) => ({ ...d, name: names[index] })) }
        : { document: documents[0] };
      const answer = await ask(origin, type, { key, ...shown, askPin, pinRetry: failures > 0, ...timestamp }, signal);
      if (answer.pin !== undefined) pin = answer.pin;
      if (answer.decision === 'always') {
        await addGrant({ origin, kind: 'sign', container, service: unapproved, expires: answer.expires });
      }
      allowedBy = 'prompt';
    }
    let askAgain = false;
    for (; next < requests.length && !askAgain; next += 1) {
      if (signal?.aborted) throw stopRest(new RequestError('ERR_ABORTED', text('error_aborted')));
      const { pin: _given, ...rest } = requests[next];
      const request = pin === undefined ? rest : { ...rest, pin };
      let result;
      try {
        result = await exchange(origin, type, request, progressOf(next), signal);
      } catch (error) {
        if (signal?.aborted) throw stopRest(new RequestError('ERR_ABORTED', text('error_aborted')));
        if (error.code !== 'ERR_INVALID_PIN') {
          if (!many) throw error;
          onResult(next, entryError(error));
          continue;
        }
        if (pin !== undefined) {
          if (await countPinFailure(origin, container) >= PIN_FAILURES_MAX) await dropSigningGrants(origin, container);
          throw stopRest(error);
        }
        // Allowed by a grant and no PIN given at all, for a key that needs one: the person is
        // asked for it, once.
        if (allowedBy === 'prompt') throw stopRest(error);
        allowedBy = null;
        askPin = true;
        askAgain = true;
        break;
      }
      if (failuresLeft) await clearPinFailures(origin, container);
      failuresLeft = false;
      documents[next] ??= await documentOf(origin, type, request);
      await recordSignature({ origin, container, operation: type, ...documents[next], ...form, allowedBy });
      if (!many) return result;
      onResult(next, { signature: result });
    }
    if (!askAgain) return undefined;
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
  if (consent === 'sign') return signWithConsent(origin, type, [request], { onProgress, signal });
  return exchange(origin, type, request, onProgress, signal);
}

// Signs several documents of one type with one key: `documents` their Base64 texts, `names`
// what the page calls each (null for none), `members` the request's other members. Each
// document's entry goes to onResult(index, entry) (see signWithConsent); resolves once every
// document has its entry.
export async function serveMany(origin, type, members, documents, names, { onProgress = () => {}, onResult, signal } = {}) {
  if (!originAllowed(origin)) {
    throw new RequestError('ERR_ORIGIN_NOT_ALLOWED', text('error_origin_not_allowed', origin));
  }
  const shown = checkedDocumentNames(type, documents.length, names);
  const requests = documents.map((data) => checkedRequest(type, withData(members, data)));
  await signWithConsent(origin, type, requests, { names: shown, onProgress, onResult, signal });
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
