// Reads what a person needs to recognise a certificate (subject, issuer, validity) from its
// Base64 DER. Returns null for anything that is not a certificate; never throws.

const NAMES = {
  '2.5.4.3': 'CN', '2.5.4.4': 'SN', '2.5.4.42': 'G', '2.5.4.6': 'C', '2.5.4.7': 'L', '2.5.4.8': 'ST',
  '2.5.4.9': 'STREET', '2.5.4.10': 'O', '2.5.4.11': 'OU', '2.5.4.12': 'T', '1.2.840.113549.1.9.1': 'E',
  '1.2.643.3.131.1.1': 'INN', '1.2.643.100.1': 'OGRN', '1.2.643.100.3': 'SNILS', '1.2.643.100.4': 'INNLE',
};

function bytesOf(base64) {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// One TLV at `offset`: { tag, start (of the contents), end }.
function element(bytes, offset, limit = bytes.length) {
  if (offset + 2 > limit) throw new RangeError('truncated');
  const tag = bytes[offset];
  let length = bytes[offset + 1];
  let start = offset + 2;
  if (length & 0x80) {
    const count = length & 0x7f;
    if (count === 0 || count > 4 || start + count > limit) throw new RangeError('bad length');
    length = 0;
    for (let i = 0; i < count; i += 1) length = length * 256 + bytes[start + i];
    start += count;
  }
  if (start + length > limit) throw new RangeError('truncated');
  return { tag, start, end: start + length };
}

function children(bytes, parent) {
  const list = [];
  for (let offset = parent.start; offset < parent.end;) {
    const child = element(bytes, offset, parent.end);
    list.push(child);
    offset = child.end;
  }
  return list;
}

function oid(bytes, { start, end }) {
  const arcs = [];
  let value = 0;
  for (let i = start; i < end; i += 1) {
    value = value * 128 + (bytes[i] & 0x7f);
    if (bytes[i] & 0x80) continue;
    if (arcs.length === 0) {
      // The first number packs the first two arcs: 40 * first + second (the first is at most 2).
      const first = Math.min(2, Math.floor(value / 40));
      arcs.push(first, value - 40 * first);
    } else {
      arcs.push(value);
    }
    value = 0;
  }
  return arcs.join('.');
}

function text(bytes, { tag, start, end }) {
  const raw = bytes.subarray(start, end);
  if (tag === 0x1e) return new TextDecoder('utf-16be').decode(raw); // BMPString
  if (tag === 0x12 || tag === 0x13 || tag === 0x16) return new TextDecoder('latin1').decode(raw);
  return new TextDecoder('utf-8').decode(raw);
}

function distinguishedName(bytes, name) {
  const parts = [];
  for (const rdn of children(bytes, name)) {
    for (const attribute of children(bytes, rdn)) {
      const [type, value] = children(bytes, attribute);
      const id = oid(bytes, type);
      parts.push(`${NAMES[id] ?? id}=${text(bytes, value)}`);
    }
  }
  return parts.join(', ');
}

function time(bytes, { tag, start, end }) {
  const raw = new TextDecoder('latin1').decode(bytes.subarray(start, end));
  const match = (tag === 0x17 ? /^(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})Z$/ : /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})Z$/).exec(raw);
  if (match === null) return null;
  let year = Number(match[1]);
  if (tag === 0x17) year += year < 50 ? 2000 : 1900;
  return new Date(Date.UTC(year, match[2] - 1, match[3], match[4], match[5], match[6])).toISOString();
}

export function describeCertificate(base64) {
  try {
    const bytes = bytesOf(base64);
    const certificate = element(bytes, 0);
    const tbs = children(bytes, certificate)[0];
    const fields = children(bytes, tbs);
    const at = fields[0].tag === 0xa0 ? 1 : 0; // the version is optional
    const [issuer, validity, subject] = [fields[at + 2], fields[at + 3], fields[at + 4]];
    const [notBefore, notAfter] = children(bytes, validity);
    return {
      subject: distinguishedName(bytes, subject),
      issuer: distinguishedName(bytes, issuer),
      validFrom: time(bytes, notBefore),
      validTo: time(bytes, notAfter),
    };
  } catch {
    return null;
  }
}
