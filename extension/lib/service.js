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
import { HASH_PREFIX_DIGITS, openDocument, pushAll } from './held-document.js';
import { HostError } from './host-client.js';
import { recordSignature } from './journal.js';
import { operationText } from './operations.js';
import { clearPinFailures, countPinFailure, pinFailures } from './pin-failures.js';
import { holdHost, hostRequest } from './ports.js';
import { checkedDocumentNames, checkedRequest, originAllowed, PAGE_TYPES, RequestError } from './requests.js';
import { PIN_FAILURES_MAX } from './settings.js';
import { describeSite } from './site-name.js';
import { timestampServiceOf } from './timestamp-services.js';
import { describeCertificate } from './x509.js';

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

async function exchange(type, reply) {
  try {
    return present(type, await reply);
  } catch (error) {
    const result = resultOfFailure(type, error);
    if (result !== undefined) return result;
    throw error;
  }
}

// The host's reply to a request whose document goes to the host piece by piece as the page
// sends it.
async function sendDocument(origin, request, source, signal) {
  const { type, ...members } = request;
  const document = openDocument(holdHost(origin), type, members, { parts: source.parts, hold: false, signal });
  try {
    await pushAll(document, source);
    return await document.finish();
  } finally {
    await document.cancel();
  }
}

async function listWithConsent(origin, type, request, signal) {
  if (await findGrant(origin, 'list') === null) {
    const answer = await ask(origin, type, {}, signal);
    if (answer.decision === 'always') await addGrant({ origin, kind: 'list', expires: answer.expires });
  }
  return exchange(type, hostRequest(origin, request, { signal }));
}

// What a signing signs, as the prompt and the record describe it and the host signs it:
// describe() → { size?, hashPrefix }, sign(pin, onProgress) → the host's reply, again() (the
// same document once more, after the host's attempt), cancel().
function signingOfHash(origin, request, signal) {
  const { pin: _pin, ...members } = request;
  return {
    describe: async () => ({ hashPrefix: members.data.slice(0, HASH_PREFIX_DIGITS).toUpperCase() }),
    sign: (pin, onProgress) => hostRequest(origin, { ...members, ...(pin === undefined ? {} : { pin }) }, { onProgress, signal }),
    again: async () => {},
    cancel: async () => {},
  };
}

// A document held in the host before its last chunk: the person decides on the size and hash
// the host computed as the pieces came, and their yes sends the last chunk, with the PIN.
function signingOfDocument(origin, request, source, signal) {
  const { type, pin: _pin, ...members } = request;
  let document;
  let described;
  const open = () => {
    document = openDocument(holdHost(origin), type, members, { parts: source.parts, hold: true, signal });
    described = pushAll(document, source).then(() => document.digest());
    described.catch(() => {}); // awaited by describe(); a failure before then cancels the document
  };
  open();
  return {
    describe: () => described,
    sign: (pin, onProgress) => document.finish({ pin, onProgress }),
    again: async () => {
      await document.cancel();
      source.restart();
      open();
    },
    cancel: () => document.cancel(),
  };
}

// The host request of a checked signing request. An attached signing the page assembles asks
// the host for the detached signature of the same signer: everything else about it (consent,
// prompt, grants, the record) stays that of an attached signing.
function hostSigning({ assemble, ...request }) {
  return assemble === true ? { ...request, type: 'sign' } : request;
}

// Whether the page is answered with detached signatures that it makes attached itself.
export const answeredDetached = (type, members) => type === 'attached-sign' && members?.assemble === true;

const entryError = (error, message = error.message) => ({ error: { code: String(error.code), message: String(message) } });

// Signs the documents of `sources` (or, without any, the hash of `request`) with one key, one
// PIN and one form, in order, once the key's grant or the person allows it: one prompt shows
// every document and asks for the PIN once. A PIN is tried once per decision: a failed PIN is
// counted once and stops the rest, and the site's next signing with the key goes to the prompt.
// Resolves with the one document's signature; with `names` (what the prompt shows of each of
// several documents), each document's entry goes to onResult(index, { signature } | { error:
// { code, message } }) as it is signed or fails, and a document's own failure does not stop the
// next; a wrong PIN or an abort stops those not yet signed, each of which is reported before the
// call rejects. Every document the host still holds is dropped at the end.
async function signWithConsent(origin, type, page, sources, { names, onProgress, onResult, signal }) {
  const many = names !== undefined;
  const request = hostSigning(page);
  const { container } = request;
  const service = await timestampServiceOf(request, signal);
  const unapproved = service !== null && !service.approved ? service.url : undefined;
  const timestamp = service === null ? {} : { timestamp: { format: service.format, host: service.host, approved: service.approved } };
  const form = service === null ? {} : { format: service.format, service: service.url };
  const key = await listedKey(origin, container);
  const grant = await findGrant(origin, 'sign', container, unapproved);
  const failures = await pinFailures(origin, container);
  let allowedBy = grant !== null && failures === 0 ? grant.source : null;
  let askPin = request.pin === undefined || failures > 0;
  let failuresLeft = failures > 0;
  const signings = sources.length === 0 ? [signingOfHash(origin, request, signal)]
    : sources.map((source) => signingOfDocument(origin, request, source, signal));
  const progressOf = (index) => (many ? (p) => onProgress({ document: index, ...p }) : onProgress);
  let next = 0;
  const stopRest = (error) => {
    for (let index = next; many && index < signings.length; index += 1) {
      onResult(index, index === next && error.code === 'ERR_INVALID_PIN' ? entryError(error) : entryError(error, text('document_not_signed')));
    }
    return error;
  };
  const aborted = () => stopRest(new RequestError('ERR_ABORTED', text('error_aborted')));
  try {
    for (;;) {
      const documents = [];
      for (const signing of signings) documents.push(await signing.describe());
      let given = askPin ? undefined : request.pin;
      if (allowedBy === null) {
        const shown = many
          ? { operation: { type, text: operationText(type, { many }) }, documents: documents.map((d, index) => ({ ...d, name: names[index] })) }
          : { document: documents[0] };
        const answer = await ask(origin, type, { key, ...shown, askPin, pinRetry: failures > 0, ...timestamp }, signal);
        if (answer.pin !== undefined) given = answer.pin;
        if (answer.decision === 'always') {
          await addGrant({ origin, kind: 'sign', container, service: unapproved, expires: answer.expires });
        }
        allowedBy = 'prompt';
      }
      let askAgain = false;
      for (; next < signings.length && !askAgain; next += 1) {
        if (signal?.aborted) throw aborted();
        let result;
        try {
          result = present(type, await signings[next].sign(given, progressOf(next)));
        } catch (error) {
          if (signal?.aborted) throw aborted();
          if (error.code !== 'ERR_INVALID_PIN') {
            if (!many) throw error;
            onResult(next, entryError(error));
            continue;
          }
          if (given !== undefined) {
            if (await countPinFailure(origin, container) >= PIN_FAILURES_MAX) await dropSigningGrants(origin, container);
            throw stopRest(error);
          }
          // Allowed by a grant and no PIN given at all, for a key that needs one: the person is
          // asked for it, once, and the page sends the document again.
          if (allowedBy === 'prompt') throw stopRest(error);
          allowedBy = null;
          askPin = true;
          askAgain = true;
          await signings[next].again();
          break;
        }
        if (failuresLeft) await clearPinFailures(origin, container);
        failuresLeft = false;
        await recordSignature({ origin, container, operation: type, ...documents[next], ...form, allowedBy });
        if (!many) return result;
        onResult(next, { signature: result });
      }
      if (!askAgain) return undefined;
    }
  } finally {
    for (const signing of signings) await signing.cancel();
  }
}

// Resolves with what the page receives; rejects with a RequestError or HostError (both have .code).
// documents: the sources of the request's documents (page-port.js), each giving its parts.
// signal: aborts when the page that asked is gone (its prompt then closes as a refusal).
// many: the request is of several documents (signMany): see signWithConsent for onResult.
export async function serve(origin, type, members, { documents = [], many = false, onProgress = () => {}, onResult, signal } = {}) {
  if (!originAllowed(origin)) {
    throw new RequestError('ERR_ORIGIN_NOT_ALLOWED', text('error_origin_not_allowed', origin));
  }
  if (many) {
    const names = checkedDocumentNames(type, documents.length, documents.map((source) => source.name));
    const request = checkedRequest(type, members, 1);
    return signWithConsent(origin, type, request, documents, { names, onProgress, onResult, signal });
  }
  const request = checkedRequest(type, members, documents.length);
  const [source] = documents;
  const consent = PAGE_TYPES[type].consent;
  if (consent === 'list') return listWithConsent(origin, type, request, signal);
  if (consent === 'sign') return signWithConsent(origin, type, request, documents, { onProgress, signal });
  if (source !== undefined) return exchange(type, sendDocument(origin, request, source, signal));
  return exchange(type, hostRequest(origin, request, { onProgress, signal }));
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
