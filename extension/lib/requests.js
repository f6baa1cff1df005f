// What a web page may ask the host for, and the checks every request passes before it is
// forwarded. A page's request is rebuilt from the members checked here, under the host's names
// ("format" and "tsp" of a signing request become "cades_type" and "tsp_url"); anything else
// in it (another type, "update", "chunk", "get-chunk", an unknown member) is refused.

import { text } from './browser.js';
import { shownName } from './document-name.js';
import { DOCUMENTS_PER_REQUEST } from './settings.js';

export class RequestError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'RequestError';
    this.code = code;
  }
}

// One character class, no groups: engines recurse on repeated groups and fail on a 100 MB text.
const BASE64_TEXT = /^[A-Za-z0-9+/]*(?:=|==)?$/;
const BASE64_GROUPS = /^[A-Za-z0-9+/]*$/;
const isBase64 = (text) => text.length % 4 === 0 && BASE64_TEXT.test(text);
// GOST R 34.11-94 and 34.11-2012 (256 bits) give 32 bytes, 34.11-2012 (512 bits) 64.
const HASH_HEX = /^(?:[0-9A-Fa-f]{64}|[0-9A-Fa-f]{128})$/;
const NAME_MAX = 1024;
const PIN_MAX = 256;
// The CAdES forms a signature is asked in; the long-term ones need a time-stamping service.
export const FORMATS = ['BES', 'T', 'XLT1'];
export const LONG_TERM_FORMATS = ['T', 'XLT1'];
const SERVICE_URL_MAX = 2048;
const PRINTABLE_ASCII = /^[\x21-\x7E]+$/;
const ABSOLUTE_HTTP = /^https?:\/\/[^/\\]/i;

// The address of a time-stamping service as the host gets it, or null: an absolute http: or
// https: URL of printable ASCII with a host, no user name or password and no fragment. It is
// written the one way the URL standard writes it (lower-case scheme and host, no default
// port, "/" for an empty path), so what the prompt shows, what the administrator's list is
// compared with and what the host contacts are one address, whatever another parser would
// make of the text the page gave.
export function serviceAddress(value) {
  if (typeof value !== 'string' || value.length > SERVICE_URL_MAX || !PRINTABLE_ASCII.test(value) || !ABSOLUTE_HTTP.test(value)
    || value.includes('#')) {
    return null;
  }
  let url;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.hostname === '' || url.username !== '' || url.password !== '' || url.href.length > SERVICE_URL_MAX) return null;
  return url.href;
}

// Each kind of member: null when `value` is one, else what it must be.
const KINDS = {
  name: (value) => typeof value === 'string' && value.length > 0 && value.length <= NAME_MAX
    ? null : text('kind_name', NAME_MAX),
  pin: (value) => typeof value === 'string' && value.length <= PIN_MAX
    ? null : text('kind_pin', PIN_MAX),
  base64: (value) => typeof value === 'string' && value.length > 0 && isBase64(value)
    ? null : text('kind_base64'),
  hashHex: (value) => typeof value === 'string' && HASH_HEX.test(value)
    ? null : text('kind_hash_hex'),
  format: (value) => FORMATS.includes(value) ? null : text('kind_format', FORMATS.join(', ')),
  serviceUrl: (value) => serviceAddress(value) !== null ? null : text('kind_service_url', SERVICE_URL_MAX),
  flag: (value) => typeof value === 'boolean' ? null : text('kind_flag'),
};
// What the host is given of a member whose text is rewritten.
const HOST_VALUES = { serviceUrl: serviceAddress };
// Page members the host knows by another name (in backquotes: these are no message keys).
const HOST_NAMES = { format: `cades_type`, tsp: `tsp_url` };

const signer = { container: 'name', pin: 'pin' };
// The CAdES form of a signature and its time-stamping service.
const longTerm = { format: 'format', tsp: 'serviceUrl' };

// consent: 'sign' (a document or hash is signed with a key), 'list' (the certificates or the
// software's versions are read), or none.
// required: members that must be present. documents: how many documents the request carries
// (each the Base64 "data" of the host request, sent in pieces, never a member of the page's).
// hash: the member holding the hash that is signed, for the prompt.
export const PAGE_TYPES = {
  sign: { consent: 'sign', members: { ...signer, ...longTerm }, required: ['container'], documents: 1 },
  // assemble: the page builds the attached message itself from the detached signature, which
  // is all the host returns, so the document does not come back.
  'attached-sign': { consent: 'sign', members: { ...signer, ...longTerm, assemble: 'flag' }, required: ['container'], documents: 1 },
  'add-sign': {
    consent: 'sign', members: { ...signer, ...longTerm, signature: 'base64' }, required: ['container', 'signature'], documents: 1,
  },
  'add-attached-sign': { consent: 'sign', members: { ...signer, ...longTerm }, required: ['container'], documents: 1 },
  'simple-sign': { consent: 'sign', members: { ...signer }, required: ['container'], documents: 1 },
  'sign-hash': { consent: 'sign', members: { ...signer, ...longTerm, data: 'hashHex' }, required: ['container', 'data'], hash: 'data' },
  hash: { members: {}, required: [], documents: 1 },
  'verify-sign': { members: { signature: 'base64' }, required: ['signature'], documents: 1 },
  'verify-attached-sign': { members: {}, required: [], documents: 1 },
  'verify-hash': { members: { data: 'hashHex', signature: 'base64' }, required: ['data', 'signature'] },
  'verify-simple-sign': { members: { certificate: 'base64', signature: 'base64' }, required: ['certificate', 'signature'], documents: 1 },
  'verify-certificate': { members: {}, required: [], documents: 1 },
  containers: { consent: 'list', members: {}, required: [] },
  info: { consent: 'list', members: {}, required: [] },
};

// Whether `text` may be a piece of a document's Base64: only its last piece may end in padding,
// and every other one is whole groups of four, so the pieces join into one Base64 text.
export function isBase64Piece(text, last) {
  if (typeof text !== 'string' || text.length === 0) return false;
  return last ? isBase64(text) : text.length % 4 === 0 && BASE64_GROUPS.test(text);
}

// Secure origins, and plain http only on this machine.
export function originAllowed(origin) {
  let url;
  try {
    url = new URL(origin);
  } catch {
    return false;
  }
  if (url.origin !== origin) return false;
  if (url.protocol === 'https:') return true;
  return url.protocol === 'http:' && (url.hostname === 'localhost' || url.hostname === '127.0.0.1');
}

// The host request for a page's {type, members} and its `documents` (how many): a fresh object of
// checked members only.
export function checkedRequest(type, members, documents = 0) {
  const allowed = typeof type === 'string' && Object.hasOwn(PAGE_TYPES, type) ? PAGE_TYPES[type] : null;
  if (allowed === null) throw new RequestError('ERR_BAD_REQUEST', text('error_not_page_request', String(type)));
  if (members === null || typeof members !== 'object' || Array.isArray(members)) {
    throw new RequestError('ERR_BAD_REQUEST', text('error_members_object'));
  }
  const request = { type };
  for (const [member, value] of Object.entries(members)) {
    if (!Object.hasOwn(allowed.members, member)) {
      throw new RequestError('ERR_BAD_REQUEST', text('error_member_not_accepted', member, type));
    }
    const kind = allowed.members[member];
    const problem = KINDS[kind](value);
    if (problem !== null) throw new RequestError('ERR_BAD_REQUEST', text('error_member_must_be', member, problem));
    request[HOST_NAMES[member] ?? member] = HOST_VALUES[kind]?.(value) ?? value;
  }
  for (const member of allowed.required) {
    if (!Object.hasOwn(request, member)) throw new RequestError('ERR_BAD_REQUEST', text('error_member_missing', member));
  }
  if (documents !== (allowed.documents ?? 0)) {
    throw new RequestError('ERR_BAD_REQUEST', text('error_documents_count', type, allowed.documents ?? 0, documents));
  }
  // A service named for a signature that takes no time-stamp would be a promise the signature
  // does not keep.
  if (request.tsp_url !== undefined && !LONG_TERM_FORMATS.includes(request.cades_type)) {
    throw new RequestError('ERR_BAD_REQUEST', text('error_tsp_without_long_term'));
  }
  return request;
}

// Types a request of several documents may have: each document signed alike, with one key.
const MANY_TYPES = new Set(['sign', 'attached-sign']);

// The names of a request of `count` documents as the prompt shows them (undefined for a
// document without one), or a RequestError for a request that may not carry them.
export function checkedDocumentNames(type, count, names) {
  if (!MANY_TYPES.has(type)) throw new RequestError('ERR_BAD_REQUEST', text('error_not_many_type', String(type)));
  if (!Number.isInteger(count) || count < 1) throw new RequestError('ERR_BAD_REQUEST', text('error_document_count'));
  if (count > DOCUMENTS_PER_REQUEST) {
    throw new RequestError('ERR_TOO_MANY_DOCUMENTS', text('error_too_many_documents', DOCUMENTS_PER_REQUEST));
  }
  if (!Array.isArray(names) || names.length !== count || names.some((name) => name !== undefined && KINDS.name(name) !== null)) {
    throw new RequestError('ERR_BAD_REQUEST', text('error_document_names', NAME_MAX));
  }
  return names.map(shownName);
}
