// zolvane's page API: GOST signatures for a web page through the zolvane extension.
// A plain ES module with no dependencies but attached-message.js beside it; copy both to your
// site and import this one:
//
//   import * as zolvane from './zolvane.js';
//   const { host } = await zolvane.available();
//   const [key] = await zolvane.containers();
//   const signature = await zolvane.sign(file, { container: key.name });   // Base64 CMS
//
// docs/page-api.md describes every function, input, result and error code; zolvane.d.ts
// declares them. Documents go in as Uint8Array (or another typed array or DataView),
// ArrayBuffer, Blob / File, { text } (sent as UTF-8) or { base64 }; a bare string is refused, so
// no text is ever taken for Base64 by guess. Every function returns a promise and takes
// { signal } (an AbortSignal) in its options; failures reject with a ZolvaneError whose `code`
// is one of `codes` or the host's own code. signMany signs several documents after one prompt.

import { attachedFrame, base64Of, bytesToBase64 } from './attached-message.js';

export const version = '1.3.0';

// The codes a page can meet, by name: codes.ERR_USER_DENIED === 'ERR_USER_DENIED'. Host codes
// not listed here (a provider's failure) reach the page as the host gives them.
export const codes = Object.freeze(Object.fromEntries([
  // The page API's own.
  'ERR_EXTENSION_NOT_FOUND', 'ERR_ABORTED', 'ERR_READ_FAILED', 'ERR_RESULT_TOO_LARGE', 'ERR_BAD_REPLY',
  // The extension's.
  'ERR_USER_DENIED', 'ERR_PROMPT_PENDING', 'ERR_CONTAINER_NOT_LISTED', 'ERR_ORIGIN_NOT_ALLOWED', 'ERR_BAD_REQUEST',
  'ERR_TOO_MANY_REQUESTS', 'ERR_TOO_MANY_DOCUMENTS', 'ERR_TOO_MUCH_DATA', 'ERR_EXTENSION_BUSY', 'ERR_REQUEST_TIMEOUT', 'ERR_REQUEST_ID_IN_USE',
  'ERR_HOST_NOT_FOUND', 'ERR_HOST_DISCONNECTED', 'ERR_NO_TIMESTAMP_SERVICE', 'ERR_DOCUMENT_EXPIRED',
  // The host's, that a page can act on.
  'ERR_INVALID_PIN', 'ERR_INIT_CONTAINER', 'ERR_CERT_NOT_FOUND', 'ERR_CHUNK_BUDGET_EXCEEDED', 'ERR_VERIFY_SIGNATURE',
  'ERR_UNSUPPORTED_CADES_TYPE', 'ERR_SERVICE_UNREACHABLE', 'ERR_SERVICE_TIMEOUT', 'ERR_SERVICE_BAD_RESPONSE',
  'ERR_SIGNER_REVOKED', 'ERR_REVOCATION_UNAVAILABLE',
].map((code) => [code, code])));

export class ZolvaneError extends Error {
  constructor(code, message = code, options = undefined) {
    super(message, options);
    this.name = 'ZolvaneError';
    this.code = code;
  }
}

// What an aborted call rejects with: a ZolvaneError named 'AbortError', as fetch() names its
// own, whose cause is the signal's reason.
function abortError(signal) {
  const error = new ZolvaneError(codes.ERR_ABORTED, 'the call was aborted', { cause: signal.reason });
  error.name = 'AbortError';
  return error;
}

const TO_EXTENSION = 'zolvane-page';
const FROM_EXTENSION = 'zolvane-extension';
// Parts of a document sent and not yet taken by the host: reading waits beyond this, so a large
// File neither piles up in the page's or the extension's memory nor is read faster than the host
// takes it.
const PARTS_IN_FLIGHT = 2;

const pending = new Map(); // id -> { resolve, reject, onProgress, onMessage, parts? (of a long result) }
let presence = null;

window.addEventListener('message', (event) => {
  if (event.source !== window || event.data?.channel !== FROM_EXTENSION) return;
  const message = event.data.message ?? {};
  if (message.kind === 'disconnected') {
    for (const [id, waiter] of pending) {
      pending.delete(id);
      waiter.reject(new ZolvaneError(codes.ERR_HOST_DISCONNECTED, 'the extension was restarted; try again'));
    }
    return;
  }
  const waiter = pending.get(message.id);
  if (waiter === undefined) return;
  if (message.kind === 'result-part') {
    if (typeof message.text === 'string') (waiter.parts ??= []).push(message.text);
  } else if (message.kind === 'result') {
    pending.delete(message.id);
    const value = message.parts === true ? takeParts(waiter) : message.value;
    if (message.detached === true) settleAttached(waiter, 0, value);
    else waiter.resolve(value);
  } else if (message.kind === 'error') {
    pending.delete(message.id);
    waiter.reject(new ZolvaneError(message.code, message.message));
  } else {
    waiter.onMessage?.(message);
  }
});

// Resolves (or rejects) a waiter with the attached message of its document `index`, built from
// the detached signature `value`. A detached answer to a call that kept no bytes to make it
// attached is refused: it is not what the call asked for.
function settleAttached(waiter, index, value) {
  let message;
  try {
    message = attachedOf(waiter, index, value);
  } catch (error) {
    waiter.reject(error);
    return;
  }
  waiter.resolve(message);
}

function attachedOf(waiter, index, value) {
  if (waiter.attach === undefined) throw new ZolvaneError(codes.ERR_BAD_REPLY, 'the extension answered with a detached signature');
  return waiter.attach(index, value);
}

function takeParts(waiter) {
  const text = (waiter.parts ?? []).join('');
  waiter.parts = [];
  return text;
}

function post(message) {
  window.postMessage({ channel: TO_EXTENSION, message }, window.location.origin);
}

// Ids no other script on the page draws (another copy of this module included), so no caller
// receives another's result.
function requestId() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return `z${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

function checkSignal(signal) {
  if (signal !== undefined && !(signal instanceof AbortSignal)) {
    throw new ZolvaneError(codes.ERR_BAD_REQUEST, 'options.signal must be an AbortSignal');
  }
}

// Sends document `index` (see documentOf) in parts of `partChars` Base64 characters, each only
// when at most PARTS_IN_FLIGHT earlier ones of the request (of any of its documents) wait to be
// taken by the host. Resolves when all are
// posted, or at once when the request is over.
// With `flow.kept`, the bytes of each part sent are kept in it, to be put into the attached
// message.
async function sendDocument(id, index, document, partChars, flow) {
  let sent = 0;
  const keep = flow.kept !== undefined;
  for await (const { text, bytes } of document.parts(partChars, { blobs: flow.blobs && !keep, keep })) {
    if (!pending.has(id) || flow.restarted[index]) return;
    if (keep) flow.kept[index].push(bytes);
    post({ kind: 'part', id, document: index, text });
    sent += 1;
    flow.posted[index] = sent;
    while (pending.has(id) && !flow.restarted[index] && flow.inFlight() > PARTS_IN_FLIGHT) {
      await new Promise((wake) => { flow.wake = wake; });
    }
  }
}

// Sends `first` (a "begin" with the documents' lengths), then, once the extension is ready, each
// document's parts one after another; a document the extension asks for again is sent again. An
// abort, or the request's answer, stops the sending; an abort also tells the extension, which
// closes the request's prompt and drops what the host holds. With `many` (signMany), the call
// resolves with the documents' entries and a rejection carries them as `results`; an abort once
// every part is sent waits for the extension's answer, which tells what was signed. With
// `attach` (an attached signing the extension answers with detached signatures), the bytes sent
// of each document are kept until its attached message is built from them.
function exchange(first, { documents = [], onProgress, signal, many = false, attach = false } = {}) {
  const id = requestId();
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError(signal));
      return;
    }
    const total = documents.reduce((sum, d) => sum + d.chars, 0);
    const flow = {
      taken: documents.map(() => 0), posted: documents.map(() => 0), restarted: documents.map(() => false), wake: null, allSent: false,
      inFlight: () => flow.posted.reduce((sum, n, i) => sum + n - flow.taken[i], 0),
      kept: attach ? documents.map(() => []) : undefined,
    };
    const takenChars = () => flow.taken.reduce((sum, n, i) => sum + Math.min(n * flow.partChars, documents[i].chars), 0);
    const wake = () => {
      flow.wake?.();
      flow.wake = null;
    };
    const fail = (error) => {
      if (!pending.delete(id)) return;
      wake();
      post({ kind: 'abort', id });
      settled(reject)(error instanceof ZolvaneError ? error
        : new ZolvaneError(codes.ERR_READ_FAILED, `the document could not be read: ${error?.message ?? error}`, { cause: error }));
    };
    const send = (index) => {
      flow.restarted[index] = false;
      flow.posted[index] = 0;
      if (attach) flow.kept[index] = [];
      return sendDocument(id, index, documents[index], flow.partChars, flow);
    };
    let waiter;
    const withResults = (error) => (waiter.entries === undefined ? error : Object.assign(error, { results: waiter.entries }));
    const onAbort = () => {
      if (many && flow.allSent && pending.has(id)) {
        waiter.aborted = true;
        wake();
        post({ kind: 'abort', id });
        return;
      }
      fail(abortError(signal));
    };
    const settled = (settle) => (value) => {
      signal?.removeEventListener('abort', onAbort);
      wake();
      settle(value);
    };
    const onMessage = (message) => {
      if (message.kind === 'ready' && flow.partChars === undefined && Number.isInteger(message.partChars) && message.partChars > 0) {
        flow.partChars = message.partChars;
        flow.blobs = message.blobs === true;
        (async () => {
          for (let index = 0; index < documents.length; index += 1) await send(index);
          flow.allSent = true;
        })().catch(fail);
      } else if (message.kind === 'part-taken' && Number.isInteger(message.document) && message.document < documents.length) {
        flow.taken[message.document] = Number(message.parts) || 0;
        wake();
        onProgress?.({ ...(many ? { document: message.document } : {}), sent: takenChars(), total, received: 0 });
      } else if (message.kind === 'resend' && flow.partChars !== undefined && documents[message.document] !== undefined) {
        flow.restarted[message.document] = true;
        flow.taken[message.document] = 0;
        wake();
        // The earlier sending has ended: it waits on nothing once it sees the restart.
        Promise.resolve().then(() => send(message.document)).catch(fail);
      } else if (message.kind === 'progress') {
        const document = many && Number.isInteger(message.document) ? { document: message.document } : {};
        onProgress?.({ ...document, sent: takenChars(), total, received: message.received });
      } else if (message.kind === 'document-result' && many && Number.isInteger(message.document)) {
        const { code, message: text } = message.error ?? {};
        let entry;
        if (message.error !== undefined) {
          entry = { error: { code: String(code), message: String(text) } };
        } else {
          const value = message.parts === true ? takeParts(waiter) : message.value;
          try {
            entry = { signature: message.detached === true ? attachedOf(waiter, message.document, value) : value };
          } catch (error) {
            entry = { error: { code: error.code, message: error.message } };
          }
        }
        (waiter.entries ??= [])[message.document] = entry;
      }
    };
    waiter = {
      resolve: settled((value) => {
        if (waiter.aborted) reject(withResults(abortError(signal)));
        else resolve(many ? waiter.entries ?? [] : value);
      }),
      reject: settled((error) => reject(withResults(waiter.aborted ? abortError(signal) : error))),
      onMessage,
      ...(attach ? { attach: (index, value) => attachedMessage(value, flow.kept[index], documents[index].size, () => { flow.kept[index] = []; }) } : {}),
    };
    pending.set(id, waiter);
    signal?.addEventListener('abort', onAbort, { once: true });
    post({ ...first, id, ...(documents.length > 0 ? { documents: documents.map(({ chars, name }) => ({ chars, ...(name ? { name } : {}) })) } : {}) });
  });
}

// Resolves when the extension's content script answers; rejects when there is none.
function extensionPresent(timeoutMs = 1000) {
  if (presence === null) {
    presence = Promise.race([
      exchange({ kind: 'hello' }),
      new Promise((resolve) => setTimeout(resolve, timeoutMs, false)),
    ]).then((present) => {
      if (present === false) {
        presence = null;
        throw new ZolvaneError(codes.ERR_EXTENSION_NOT_FOUND, 'the zolvane extension is not installed in this browser');
      }
      if (present?.documents !== true) {
        presence = null;
        throw new ZolvaneError(codes.ERR_EXTENSION_NOT_FOUND, 'the zolvane extension is older than this page\'s zolvane.js: update it');
      }
      return present;
    });
  }
  return presence;
}

const isRecord = (value) => value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype;

function bytesOf(value) {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return null;
}

const base64Length = (bytes) => Math.ceil(bytes / 3) * 4;

// A document as it is sent: { chars (of its Base64), size (its bytes), parts(partChars, { keep })
// → an async iterator of { text, bytes? }: its Base64 in parts of partChars characters, read
// afresh each time, and with `keep` the bytes each part encodes, which stay as they were sent
// whatever the page does to its own copy.
function bytesDocument(bytes, { owned = false } = {}) {
  return {
    chars: base64Length(bytes.length),
    size: bytes.length,
    async* parts(partChars, { keep = false } = {}) {
      const step = (partChars / 4) * 3;
      for (let offset = 0; offset < bytes.length; offset += step) {
        const part = keep && !owned ? bytes.slice(offset, offset + step) : bytes.subarray(offset, offset + step);
        yield { text: bytesToBase64(part), ...(keep ? { bytes: part } : {}) };
      }
    },
  };
}

// A Blob (a File) is read one part at a time: the page never holds the whole of it unless it
// keeps what it sent. With `blobs` (the extension says it reads them) each part goes as a slice
// of the Blob, which the browser passes by reference: its bytes are read and encoded only where
// they are sent on. A page's own subclass of Blob is read here, through its own methods, which a
// copy would drop.
function blobDocument(blob) {
  const plain = [Blob.prototype, File.prototype].includes(Object.getPrototypeOf(blob));
  return {
    chars: base64Length(blob.size),
    size: blob.size,
    async* parts(partChars, { blobs = false, keep = false } = {}) {
      const step = (partChars / 4) * 3;
      for (let offset = 0; offset < blob.size; offset += step) {
        const slice = blob.slice(offset, offset + step);
        if (blobs && plain) {
          yield { text: slice };
        } else {
          const bytes = new Uint8Array(await slice.arrayBuffer());
          // A file changed on disk since it was picked may give fewer bytes than its slice.
          if (bytes.length !== slice.size) throw new RangeError(`${bytes.length} of ${slice.size} bytes read`);
          yield { text: bytesToBase64(bytes), ...(keep ? { bytes } : {}) };
        }
      }
    },
  };
}

// Base64 text as it is, in parts; with `keep` each part is decoded as it is sent.
function textDocument(text) {
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  return {
    chars: text.length,
    size: (text.length / 4) * 3 - padding,
    async* parts(partChars, { keep = false } = {}) {
      for (let i = 0; i < text.length; i += partChars) {
        const part = text.slice(i, i + partChars);
        yield { text: part, ...(keep ? { bytes: decodedPart(part) } : {}) };
      }
    },
  };
}

function decodedPart(text) {
  try {
    return base64ToBytes(text);
  } catch (error) {
    throw new ZolvaneError(codes.ERR_BAD_REQUEST, 'the document is not valid Base64', { cause: error });
  }
}

// A document, checked at once so a wrong input rejects before anything is sent. `base64Text`:
// whether a bare string is taken as Base64 (signatures and certificates, which are never text)
// or refused (documents, which may be either).
function documentOf(value, what, { base64Text = false } = {}) {
  if (value instanceof Blob) return blobDocument(value);
  const bytes = bytesOf(value);
  if (bytes !== null) return bytesDocument(bytes);
  if (typeof value === 'string' && base64Text) return textDocument(value);
  if (isRecord(value) && Object.keys(value).length === 1) {
    if (typeof value.base64 === 'string') return textDocument(value.base64);
    if (typeof value.text === 'string') return bytesDocument(new TextEncoder().encode(value.text), { owned: true });
  }
  const hint = typeof value === 'string' && !base64Text ? ': say { text } for text or { base64 } for Base64' : '';
  throw new ZolvaneError(codes.ERR_BAD_REQUEST,
    `${what} must be a Uint8Array, ArrayBuffer, Blob, { text: string } or { base64: string }${hint}`);
}

// A member that is not a document (a signature, a certificate) as one Base64 text.
async function base64(value, what) {
  const document = documentOf(value, what, { base64Text: true });
  let text = '';
  for await (const part of document.parts(3 * 1024 * 1024)) text += part.text;
  return text;
}

const optionsOf = (options) => {
  if (options !== undefined && (options === null || typeof options !== 'object')) {
    throw new ZolvaneError(codes.ERR_BAD_REQUEST, 'options must be an object');
  }
  checkSignal(options?.signal);
  return options ?? {};
};

// Whether this browser can hold a text of `length` characters, asked of a rope of that length
// (strings joined without their characters being copied), so nothing of that size is made.
function textFits(length) {
  const UNIT = 65_536;
  try {
    let unit = 'A'.repeat(UNIT);
    let rope = '';
    for (let units = Math.floor(length / UNIT); units > 0; units = Math.floor(units / 2)) {
      if (units % 2 === 1) rope += unit;
      if (units > 1) unit += unit;
    }
    rope += 'A'.repeat(length % UNIT);
    return rope.length === length;
  } catch {
    return false;
  }
}

// Whether an attached signing of `documents` is answered with detached signatures that the
// page makes attached (an extension that says it does so): each document's attached message
// must then fit in a string of this browser, else the call rejects before anything is sent.
function attaching(present, type, documents) {
  if (type !== 'attached-sign' || present.assembles !== true) return false;
  for (const document of documents) {
    if (!textFits(document.chars)) {
      throw new ZolvaneError(codes.ERR_RESULT_TOO_LARGE,
        `an attached message of ${document.size} bytes is longer than this browser's longest text: sign it detached`);
    }
  }
  return true;
}

const byteCount = (pieces) => pieces.reduce((sum, piece) => sum + piece.length, 0);

// Base64 of the attached message of `detached` (the Base64 of a detached signature) with the
// document's bytes as they were sent (`kept`, `size` of them); drop() frees them once used.
function attachedMessage(detached, kept, size, drop) {
  const tooLarge = (cause) => new ZolvaneError(codes.ERR_RESULT_TOO_LARGE,
    'the attached message is longer than this browser\'s longest text: sign it detached', { cause });
  try {
    if (typeof detached !== 'string' || byteCount(kept) !== size) {
      throw new ZolvaneError(codes.ERR_BAD_REPLY, 'the extension\'s answer does not match the document sent');
    }
    let frame;
    try {
      frame = attachedFrame(base64ToBytes(detached), size);
    } catch (error) {
      throw new ZolvaneError(codes.ERR_BAD_REPLY, `the detached signature could not be made attached: ${error.message}`, { cause: error });
    }
    const { prefix, suffix } = frame;
    if (!textFits(base64Length(prefix.length + size + suffix.length))) throw tooLarge();
    try {
      return base64Of([prefix, ...kept, suffix]);
    } catch (error) {
      // The engine's own limit (a RangeError in one, an InternalError in another) or its memory.
      throw tooLarge(error);
    }
  } finally {
    drop();
  }
}

// Runs one request; `data` (a document, or a certificate with `base64Text`) goes in parts.
async function call(type, members, data, options, { base64Text = false } = {}) {
  const { onProgress, signal } = optionsOf(options);
  if (onProgress !== undefined && typeof onProgress !== 'function') {
    throw new ZolvaneError(codes.ERR_BAD_REQUEST, 'options.onProgress must be a function');
  }
  const documents = data === undefined ? [] : [documentOf(data, 'the document', { base64Text })];
  if (signal?.aborted) throw abortError(signal);
  const attach = attaching(await extensionPresent(), type, documents);
  const clean = Object.fromEntries(Object.entries({ ...members, ...(attach ? { assemble: true } : {}) }).filter(([, v]) => v !== undefined));
  return exchange({ kind: 'begin', type, members: clean }, { documents, onProgress, signal, attach });
}

const signer = (options) => ({ container: options?.container, pin: options?.pin });

const FORMATS = ['BES', 'T', 'XLT1'];

// The signer and the CAdES form asked of a signing call. A wrong format or a service that is no
// text rejects before the document is read; the extension checks the service's address.
function signing(options) {
  const { format, tsp } = options ?? {};
  if (format !== undefined && !FORMATS.includes(format)) {
    throw new ZolvaneError(codes.ERR_BAD_REQUEST, `options.format must be one of ${FORMATS.join(', ')}`);
  }
  if (tsp !== undefined && typeof tsp !== 'string') {
    throw new ZolvaneError(codes.ERR_BAD_REQUEST, 'options.tsp must be the time-stamping service\'s URL, a string');
  }
  return { ...signer(options), format, tsp };
}

// { extension, host, extensionVersion?, error? }; rejects only when `signal` aborts it.
export async function available(options) {
  const { signal } = optionsOf(options);
  try {
    await extensionPresent();
  } catch (error) {
    return { extension: false, host: false, error: error.code };
  }
  return exchange({ kind: 'available' }, { signal });
}

// The host's and the provider's versions; asks the person first.
export const info = async (options) => call('info', {}, undefined, options);
// [{ name, certificate?, subject?, issuer?, validFrom?, validTo? }]; asks the person first.
export const containers = async (options) => call('containers', {}, undefined, options);

// Base64 of a detached CMS signature; with { attached: true } the message carries the document.
// { format: 'T' | 'XLT1', tsp } makes a CAdES-T or X Long Type 1 signature, time-stamped by the
// service at `tsp` (without it, the one the administrator set).
export const sign = async (document, options) =>
  call(options?.attached === true ? 'attached-sign' : 'sign', signing(options), document, options);
export const attachedSign = async (document, options) => sign(document, { ...options, attached: true });

// A document of signMany and its name for the prompt: { document, name? }, or a document alone,
// named by its own name when it is a File.
function namedDocument(entry, index) {
  const fileName = (value) => (value instanceof File && value.name !== '' ? value.name : undefined);
  if (!isRecord(entry) || !Object.hasOwn(entry, 'document')) return { document: entry, name: fileName(entry) };
  const { document, name, ...rest } = entry;
  if (Object.keys(rest).length > 0 || (name !== undefined && typeof name !== 'string')) {
    throw new ZolvaneError(codes.ERR_BAD_REQUEST, `documents[${index}] must be a document or { document, name?: string }`);
  }
  return { document, name: name === undefined || name === '' ? fileName(document) : name };
}

// One entry per document, in order: { signature } (Base64, detached or with { attached: true }
// attached; { format, tsp } as for sign) or { error: { code, message } }. One prompt lists them
// all and asks for the PIN once.
export async function signMany(documents, options) {
  const { onProgress, signal } = optionsOf(options);
  if (onProgress !== undefined && typeof onProgress !== 'function') {
    throw new ZolvaneError(codes.ERR_BAD_REQUEST, 'options.onProgress must be a function');
  }
  const members = Object.fromEntries(Object.entries(signing(options)).filter(([, v]) => v !== undefined));
  if (!Array.isArray(documents) || documents.length === 0) {
    throw new ZolvaneError(codes.ERR_BAD_REQUEST, 'documents must be an array of at least one document');
  }
  const sent = documents.map(namedDocument).map(({ document, name }, index) => ({ ...documentOf(document, `documents[${index}]`), name }));
  if (signal?.aborted) throw abortError(signal);
  const type = options?.attached === true ? 'attached-sign' : 'sign';
  const attach = attaching(await extensionPresent(), type, sent);
  const first = { kind: 'begin', type, members: { ...members, ...(attach ? { assemble: true } : {}) }, many: true };
  return exchange(first, { documents: sent, onProgress, signal, many: true, attach });
}

// Adds a signer: to a detached signature of `document` given as options.signature, or, without
// one, to the attached message `document` (which, like a signature, may be Base64 text as is).
export async function cosign(document, options) {
  const members = signing(options);
  if (options?.signature === undefined) {
    return call('add-attached-sign', members, document, options, { base64Text: true });
  }
  const signature = await base64(options.signature, 'the signature');
  return call('add-sign', { ...members, signature }, document, options);
}

// { hash, sign }: Base64 of the hash and of the raw signature.
export const rawSign = async (document, options) => call('simple-sign', signer(options), document, options);
// Base64 of a CAdES-BES signature over a hash given in hex (or CAdES-T, X Long Type 1, as sign()).
export const signHash = async (hashHex, options) => call('sign-hash', { ...signing(options), data: hashHex }, undefined, options);
// GOST R 34.11-2012 (256 bits) of the document, upper-case hex.
export const hash = async (document, options) => call('hash', {}, document, options);

// Each: [{ index, valid, certificate?, subject?, validFrom?, validTo?, error?, message? }], and
// for a long-term signer form ('T', 'XLT1'), timestamp_time?, tsa?, timestamp_valid and, for
// 'XLT1', revocation_valid.
export const verify = async (document, signature, options) =>
  call('verify-sign', { signature: await base64(signature, 'the signature') }, document, options);
export const verifyAttached = async (message, options) =>
  call('verify-attached-sign', {}, message, options, { base64Text: true });
export const verifyHash = async (hashHex, signature, options) =>
  call('verify-hash', { data: hashHex, signature: await base64(signature, 'the signature') }, undefined, options);
// { valid, error? } for a raw signature made by rawSign.
export const verifyRaw = async (document, signature, certificate, options) => call('verify-simple-sign', {
  signature: await base64(signature, 'the signature'),
  certificate: await base64(certificate, 'the certificate'),
}, document, options);
// { valid, problems: [] } against the trusted roots and revocation lists of the computer.
export const verifyCertificate = async (certificate, options) =>
  call('verify-certificate', {}, certificate, options, { base64Text: true });

// Bytes of a Base64 text, e.g. to save a signature as a file.
export function base64ToBytes(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
