// Serves one page request: origin check, member checks, consent, the host exchange, and the
// reply shaped for the page (no frames, chunks or session ids; certificates described).

import { askConsent } from './consent.js';
import { HostError } from './host-client.js';
import { hostRequest } from './ports.js';
import { checkedRequest, originAllowed, PAGE_TYPES, RequestError } from './requests.js';
import { isRemembered, remember } from './sites.js';
import { describeCertificate } from './x509.js';

const OPERATIONS = {
  sign: 'sign a document (detached signature)',
  'attached-sign': 'sign a document (signature with the document inside)',
  'add-sign': 'add your signature to a signed document',
  'add-attached-sign': 'add your signature to a signed document',
  'simple-sign': 'sign a document (raw signature)',
  'sign-hash': 'sign a document given by its hash',
  containers: 'see the list of your keys and certificates',
};
const HASH_PREFIX_DIGITS = 16;

function withCertificate(entry) {
  const certificate = typeof entry.cert === 'string' ? entry.cert : undefined;
  const described = certificate === undefined ? null : describeCertificate(certificate);
  const { cert, ...rest } = entry;
  return { ...rest, ...(certificate === undefined ? {} : { certificate }), ...(described ?? {}) };
}

// What the prompt shows about the key and the document of a signing request.
async function signingDetails(origin, type, request, onProgress) {
  const details = { origin, operation: OPERATIONS[type], container: request.container };
  const listed = await hostRequest(origin, { type: 'containers' });
  const key = (Array.isArray(listed.data) ? listed.data : []).find((entry) => entry.name === request.container);
  details.subject = key?.cert ? describeCertificate(key.cert)?.subject ?? '(unreadable certificate)' : '(no certificate)';
  if (PAGE_TYPES[type].hash !== undefined) {
    details.hashPrefix = request.data.slice(0, HASH_PREFIX_DIGITS).toUpperCase();
  } else {
    details.size = decodedSize(request.data);
    const hashed = await hostRequest(origin, { type: 'hash', data: request.data }, { onProgress });
    details.hashPrefix = String(hashed.data).slice(0, HASH_PREFIX_DIGITS);
  }
  return details;
}

function decodedSize(base64) {
  const padding = base64.endsWith('==') ? 2 : base64.endsWith('=') ? 1 : 0;
  return (base64.length / 4) * 3 - padding;
}

async function prompt(origin, type, request, onProgress, askPin) {
  const details = PAGE_TYPES[type].consent === 'sign'
    ? await signingDetails(origin, type, request, onProgress)
    : { origin, operation: OPERATIONS[type] };
  const answer = await askConsent({ ...details, askPin });
  if (answer.decision === 'deny') throw new RequestError('ERR_USER_DENIED', 'the request was refused in the prompt');
  if (answer.decision === 'always') await remember(origin);
  if (askPin && answer.pin !== undefined && answer.pin !== '') request.pin = answer.pin;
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

async function exchange(origin, type, request, onProgress) {
  try {
    return present(type, await hostRequest(origin, request, { onProgress }));
  } catch (error) {
    const result = resultOfFailure(type, error);
    if (result !== undefined) return result;
    throw error;
  }
}

// Resolves with what the page receives; rejects with a RequestError or HostError (both have .code).
export async function serve(origin, type, members, onProgress = () => {}) {
  if (!originAllowed(origin)) {
    throw new RequestError('ERR_ORIGIN_NOT_ALLOWED', `${origin} may not use the extension: only https: sites and http://localhost or http://127.0.0.1`);
  }
  const request = checkedRequest(type, members);
  const consent = PAGE_TYPES[type].consent;
  if (consent === undefined) return exchange(origin, type, request, onProgress);
  const pinFromPage = request.pin !== undefined;
  const remembered = await isRemembered(origin);
  if (!remembered) await prompt(origin, type, request, onProgress, consent === 'sign' && !pinFromPage);
  try {
    return await exchange(origin, type, request, onProgress);
  } catch (error) {
    // A remembered site whose key needs a PIN the page did not give: ask the person for it once.
    if (!(remembered && !pinFromPage && error.code === 'ERR_INVALID_PIN')) throw error;
    await prompt(origin, type, request, onProgress, true);
    return exchange(origin, type, request, onProgress);
  }
}

export async function availability(origin) {
  if (!originAllowed(origin)) return { extension: true, host: false, error: 'ERR_ORIGIN_NOT_ALLOWED' };
  try {
    await hostRequest(origin, { type: 'ping' });
    return { extension: true, host: true };
  } catch (error) {
    return { extension: true, host: false, error: error.code ?? 'ERR_HOST_DISCONNECTED' };
  }
}
