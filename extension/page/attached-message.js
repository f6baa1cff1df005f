// The attached CMS message of a detached signature: the same SignedData with the document put
// into its encapContentInfo as `[0] EXPLICIT OCTET STRING`. Everything else (the signer, its
// signed attributes, signature and time-stamps) is the same in both forms, so the page can build
// the attached message from a detached signature and the bytes it sent, and the document need
// not come back from the host.
//
//   const { prefix, suffix } = attachedFrame(detachedBytes, contentLength);
//   const message = base64Of([prefix, ...contentParts, suffix]);
//
// A detached signature is parsed strictly (DER definite minimal lengths, exactly the elements a
// ContentInfo of SignedData without content holds, nothing after it); anything else throws a
// MessageFormError and nothing is built.

export class MessageFormError extends Error {
  constructor(message) {
    super(message);
    this.name = 'MessageFormError';
  }
}

// 1.2.840.113549.1.7.2 (signedData) and 1.2.840.113549.1.7.1 (data), whole TLVs.
const SIGNED_DATA_OID = Uint8Array.of(0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02);
const DATA_OID = Uint8Array.of(0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01);
const SEQUENCE = 0x30;
const SET = 0x31;
const INTEGER = 0x02;
const OCTET_STRING = 0x04;
const EXPLICIT_0 = 0xa0;
// Lengths of up to four bytes: a message the page can hold as text is far below 4 GiB.
const LENGTH_BYTES_MAX = 4;

// The element at `offset` of bytes[..end): { tag, start (of its value), end (of its value) }.
function element(bytes, offset, end, what) {
  if (offset + 2 > end) throw new MessageFormError(`${what}: the message ends before it`);
  const tag = bytes[offset];
  if ((tag & 0x1f) === 0x1f) throw new MessageFormError(`${what}: a tag of several bytes`);
  const first = bytes[offset + 1];
  let start = offset + 2;
  let length = first;
  if (first === 0x80) throw new MessageFormError(`${what}: an indefinite length`);
  if (first > 0x80) {
    const count = first & 0x7f;
    if (count > LENGTH_BYTES_MAX) throw new MessageFormError(`${what}: a length of ${count} bytes`);
    if (start + count > end) throw new MessageFormError(`${what}: the message ends in its length`);
    length = 0;
    for (let i = 0; i < count; i += 1) length = length * 256 + bytes[start + i];
    if (bytes[start] === 0 || length < 0x80) throw new MessageFormError(`${what}: a length not in its shortest form`);
    start += count;
  }
  if (start + length > end) throw new MessageFormError(`${what}: a length past the end`);
  return { tag, start, end: start + length };
}

function expect(found, tag, what) {
  if (found.tag !== tag) throw new MessageFormError(`${what}: tag 0x${found.tag.toString(16)} where 0x${tag.toString(16)} belongs`);
  return found;
}

function sameBytes(bytes, start, end, expected) {
  if (end - start !== expected.length) return false;
  return expected.every((b, i) => bytes[start + i] === b);
}

// DER header of an element of `tag` whose value is `length` bytes long.
function header(tag, length) {
  if (!Number.isSafeInteger(length) || length < 0 || length >= 2 ** (8 * LENGTH_BYTES_MAX)) {
    throw new MessageFormError(`a length of ${length} bytes cannot be written`);
  }
  if (length < 0x80) return [tag, length];
  const digits = [];
  for (let rest = length; rest > 0; rest = Math.floor(rest / 256)) digits.unshift(rest % 256);
  return [tag, 0x80 | digits.length, ...digits];
}

// The bytes before and after a document of `contentLength` bytes in the attached message of
// `detached` (the DER of a detached signature's ContentInfo, a Uint8Array).
export function attachedFrame(detached, contentLength) {
  const total = detached.length;
  const info = expect(element(detached, 0, total, 'ContentInfo'), SEQUENCE, 'ContentInfo');
  if (info.end !== total) throw new MessageFormError('bytes after the ContentInfo');
  const type = element(detached, info.start, info.end, 'contentType');
  if (!sameBytes(detached, info.start, type.end, SIGNED_DATA_OID)) throw new MessageFormError('the content is not SignedData');
  const explicit = expect(element(detached, type.end, info.end, 'content'), EXPLICIT_0, 'content');
  if (explicit.end !== info.end) throw new MessageFormError('more after the ContentInfo\'s content');
  const signed = expect(element(detached, explicit.start, explicit.end, 'SignedData'), SEQUENCE, 'SignedData');
  if (signed.end !== explicit.end) throw new MessageFormError('more after the SignedData');
  const version = expect(element(detached, signed.start, signed.end, 'version'), INTEGER, 'version');
  const digests = expect(element(detached, version.end, signed.end, 'digestAlgorithms'), SET, 'digestAlgorithms');
  const encap = expect(element(detached, digests.end, signed.end, 'encapContentInfo'), SEQUENCE, 'encapContentInfo');
  const eContentType = element(detached, encap.start, encap.end, 'eContentType');
  if (!sameBytes(detached, encap.start, eContentType.end, DATA_OID)) throw new MessageFormError('the signed content is not data');
  if (eContentType.end !== encap.end) throw new MessageFormError('the signature already holds content');
  // The rest (certificates, CRLs, signer infos) is kept as it is; it must be whole elements,
  // the signer infos last.
  let last = null;
  for (let offset = encap.end; offset < signed.end; offset = last.end) last = element(detached, offset, signed.end, 'SignedData');
  if (last === null || last.tag !== SET) throw new MessageFormError('no signerInfos at the end of the SignedData');

  const octets = header(OCTET_STRING, contentLength);
  const eContent = header(EXPLICIT_0, octets.length + contentLength);
  const encapLength = DATA_OID.length + eContent.length + octets.length + contentLength;
  const encapHeader = header(SEQUENCE, encapLength);
  const head = detached.subarray(signed.start, digests.end);
  const tail = detached.subarray(encap.end, signed.end);
  const signedLength = head.length + encapHeader.length + encapLength + tail.length;
  const signedHeader = header(SEQUENCE, signedLength);
  const explicitHeader = header(EXPLICIT_0, signedHeader.length + signedLength);
  const infoLength = SIGNED_DATA_OID.length + explicitHeader.length + signedHeader.length + signedLength;
  const prefix = Uint8Array.from([
    ...header(SEQUENCE, infoLength), ...SIGNED_DATA_OID, ...explicitHeader, ...signedHeader, ...head,
    ...encapHeader, ...DATA_OID, ...eContent, ...octets,
  ]);
  return { prefix, suffix: tail.slice() };
}

// Base64 of `bytes` (a Uint8Array): the browser's own encoder where it has one.
export function bytesToBase64(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// Base64 of the bytes of `pieces` (Uint8Arrays) one after another, each encoded in place in
// runs of whole 3-byte groups: only the few bytes where two pieces meet are copied. Throws a
// RangeError (from the engine) when the text would be longer than a string may be.
export function base64Of(pieces) {
  const texts = [];
  let carry = new Uint8Array(0);
  for (const piece of pieces) {
    let start = 0;
    if (carry.length > 0) {
      start = Math.min(3 - carry.length, piece.length);
      const joined = new Uint8Array(carry.length + start);
      joined.set(carry);
      joined.set(piece.subarray(0, start), carry.length);
      carry = joined;
      if (carry.length < 3) continue;
      texts.push(bytesToBase64(carry));
    }
    const end = start + Math.floor((piece.length - start) / 3) * 3;
    if (end > start) texts.push(bytesToBase64(piece.subarray(start, end)));
    carry = piece.slice(end);
  }
  if (carry.length > 0) texts.push(bytesToBase64(carry));
  return texts.join('');
}
