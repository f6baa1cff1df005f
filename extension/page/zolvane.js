// zolvane's page API: GOST signatures for a web page through the zolvane extension.
// A plain ES module with no dependencies; copy it to your site and import it:
//
//   import * as zolvane from './zolvane.js';
//   const { host } = await zolvane.available();
//   const [key] = await zolvane.containers();
//   const signature = await zolvane.sign(file, { container: key.name });   // Base64 CMS
//
// Documents, signatures and certificates go in as Uint8Array, ArrayBuffer, Blob or Base64 text.
// Every function returns a promise; failures reject with a ZolvaneError whose `code` is the
// host's code (e.g. ERR_INVALID_PIN) or the extension's (ERR_USER_DENIED, ERR_PROMPT_PENDING,
// ERR_CONTAINER_NOT_LISTED, ERR_ORIGIN_NOT_ALLOWED, ERR_HOST_NOT_FOUND, ERR_HOST_DISCONNECTED,
// ERR_BAD_REQUEST, ERR_TOO_MANY_REQUESTS, ERR_TOO_MUCH_DATA, ERR_EXTENSION_BUSY,
// ERR_REQUEST_TIMEOUT, ERR_EXTENSION_NOT_FOUND).

export class ZolvaneError extends Error {
  constructor(code, message = code) {
    super(message);
    this.name = 'ZolvaneError';
    this.code = code;
  }
}

const TO_EXTENSION = 'zolvane-page';
const FROM_EXTENSION = 'zolvane-extension';
// Documents travel to the extension in parts of this many bytes (a multiple of 3, so the
// parts' Base64 texts join into the document's Base64).
const PART_BYTES = 6 * 1024 * 1024;
const PART_CHARS = (PART_BYTES / 3) * 4;

const pending = new Map(); // id -> { resolve, reject, onProgress }
let presence = null;

window.addEventListener('message', (event) => {
  if (event.source !== window || event.data?.channel !== FROM_EXTENSION) return;
  const message = event.data.message ?? {};
  if (message.kind === 'disconnected') {
    for (const [id, waiter] of pending) {
      pending.delete(id);
      waiter.reject(new ZolvaneError('ERR_HOST_DISCONNECTED', 'the extension was restarted; try again'));
    }
    return;
  }
  const waiter = pending.get(message.id);
  if (waiter === undefined) return;
  if (message.kind === 'progress') {
    waiter.onProgress?.({ sent: message.sent, total: message.total, received: message.received });
  } else if (message.kind === 'result') {
    pending.delete(message.id);
    waiter.resolve(message.value);
  } else if (message.kind === 'error') {
    pending.delete(message.id);
    waiter.reject(new ZolvaneError(message.code, message.message));
  }
});

function post(message) {
  window.postMessage({ channel: TO_EXTENSION, message }, window.location.origin);
}

// Ids no other script on the page draws (another copy of this module included), so no caller
// receives another's result.
function requestId() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return `z${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

function exchange(first, rest = [], onProgress) {
  const id = requestId();
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, onProgress });
    post({ ...first, id });
    for (const message of rest) post({ ...message, id });
  });
}

// Resolves when the extension's content script answers; rejects when there is none.
function extensionPresent(timeoutMs = 1000) {
  if (presence === null) {
    presence = Promise.race([
      exchange({ kind: 'hello' }),
      new Promise((resolve) => setTimeout(resolve, timeoutMs, false)),
    ]).then((present) => {
      if (present !== true) {
        presence = null;
        throw new ZolvaneError('ERR_EXTENSION_NOT_FOUND', 'the zolvane extension is not installed in this browser');
      }
      return true;
    });
  }
  return presence;
}

function bytesToBase64(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// The Base64 text of a document, in parts that join into the whole.
async function base64Parts(value, what) {
  if (typeof value === 'string') {
    const parts = [];
    for (let i = 0; i < value.length; i += PART_CHARS) parts.push(value.slice(i, i + PART_CHARS));
    return parts;
  }
  if (value instanceof Blob) {
    const parts = [];
    for (let offset = 0; offset < value.size; offset += PART_BYTES) {
      const slice = await value.slice(offset, offset + PART_BYTES).arrayBuffer();
      parts.push(bytesToBase64(new Uint8Array(slice)));
    }
    return parts;
  }
  const bytes = value instanceof ArrayBuffer ? new Uint8Array(value)
    : ArrayBuffer.isView(value) ? new Uint8Array(value.buffer, value.byteOffset, value.byteLength) : null;
  if (bytes === null) throw new ZolvaneError('ERR_BAD_REQUEST', `${what} must be a Uint8Array, ArrayBuffer, Blob or Base64 text`);
  const parts = [];
  for (let offset = 0; offset < bytes.length; offset += PART_BYTES) {
    parts.push(bytesToBase64(bytes.subarray(offset, offset + PART_BYTES)));
  }
  return parts;
}

async function base64(value, what) {
  return (await base64Parts(value, what)).join('');
}

async function call(type, members = {}, data = undefined, onProgress = undefined) {
  await extensionPresent();
  const parts = data === undefined ? [] : await base64Parts(data, 'the document');
  const clean = Object.fromEntries(Object.entries(members).filter(([, v]) => v !== undefined));
  const rest = parts.map((text) => ({ kind: 'part', text }));
  rest.push({ kind: 'end' });
  return exchange({ kind: 'begin', type, members: clean }, rest, onProgress);
}

const signer = ({ container, pin }) => ({ container, pin });

// { extension: boolean, host: boolean, error?: code }; never rejects.
export async function available() {
  try {
    await extensionPresent();
  } catch (error) {
    return { extension: false, host: false, error: error.code };
  }
  return exchange({ kind: 'available' });
}

// The host's and the provider's versions; asks the person first.
export const info = () => call('info');
// [{ name, certificate?, subject?, issuer?, validFrom?, validTo? }]; asks the person first.
export const containers = () => call('containers');

// Base64 of a detached CMS signature; with { attached: true } the message carries the document.
export const sign = (document, options) =>
  call(options?.attached ? 'attached-sign' : 'sign', signer(options), document, options?.onProgress);
export const attachedSign = (document, options) => sign(document, { ...options, attached: true });

// Adds a signer: to a detached signature of `document` given as options.signature, or, without
// one, to the attached message `document`.
export async function cosign(document, options) {
  if (options?.signature === undefined) {
    return call('add-attached-sign', signer(options), document, options?.onProgress);
  }
  const signature = await base64(options.signature, 'the signature');
  return call('add-sign', { ...signer(options), signature }, document, options?.onProgress);
}

// { hash, sign }: Base64 of the hash and of the raw signature.
export const rawSign = (document, options) => call('simple-sign', signer(options), document, options?.onProgress);
// Base64 of a CAdES-BES signature over a hash given in hex.
export const signHash = (hashHex, options) => call('sign-hash', { ...signer(options), data: hashHex });
// GOST R 34.11-2012 (256 bits) of the document, upper-case hex.
export const hash = (document, options) => call('hash', {}, document, options?.onProgress);

// Each: [{ index, valid, certificate?, subject?, validFrom?, validTo?, error?, message? }].
export const verify = async (document, signature, options) =>
  call('verify-sign', { signature: await base64(signature, 'the signature') }, document, options?.onProgress);
export const verifyAttached = (message, options) => call('verify-attached-sign', {}, message, options?.onProgress);
export const verifyHash = async (hashHex, signature) =>
  call('verify-hash', { data: hashHex, signature: await base64(signature, 'the signature') });
// { valid, error? } for a raw signature made by rawSign.
export const verifyRaw = async (document, signature, certificate) => call('verify-simple-sign', {
  signature: await base64(signature, 'the signature'),
  certificate: await base64(certificate, 'the certificate'),
}, document);
// { valid, problems: [] } against the trusted roots and revocation lists of the computer.
export const verifyCertificate = (certificate) => call('verify-certificate', {}, certificate);

// Bytes of a Base64 text, e.g. to save a signature as a file.
export function base64ToBytes(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
