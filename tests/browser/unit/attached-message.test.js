// The attached message the page kit builds from a detached signature (page/attached-message.js):
// real detached signatures of the real host made attached and checked by openssl, DER lengths
// at every boundary of their encoding for the content and for the whole, every refused form,
// and the Base64 of pieces that do not meet at 3-byte boundaries.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { HostClient } from '../../../extension/lib/host-client.js';
import { attachedFrame, base64Of, MessageFormError } from '../../../extension/page/attached-message.js';
import { TestEnvironment } from '../lib/environment.js';
import { HOST } from '../lib/paths.js';
import { pipePort } from './pipe-port.js';

const environment = new TestEnvironment('zolvane-attached-message').standardKeys();
after(() => environment.remove());
const hostEnv = { ...process.env, DEVCSP_HOME: environment.devcspHome, TMPDIR: environment.tmp };
const client = new HostClient({ connect: () => pipePort(HOST, [], hostEnv) });
after(() => client.close());

const der = (base64) => new Uint8Array(Buffer.from(base64, 'base64'));
const joined = (...pieces) => new Uint8Array(Buffer.concat(pieces.map((p) => Buffer.from(p.buffer, p.byteOffset, p.byteLength))));

async function hostSigned(type, content) {
  return der((await client.request({ type, container: 'bob', data: Buffer.from(content).toString('base64') })).data);
}

function attached(detached, content) {
  const { prefix, suffix } = attachedFrame(detached, content.length);
  return joined(prefix, content, suffix);
}

// What openssl makes of an attached message: its verification's status and the content it
// prints.
function opensslVerified(message) {
  const file = path.join(environment.tmp, `message-${process.hrtime.bigint()}`);
  const out = `${file}.out`;
  fs.writeFileSync(file, message);
  try {
    execFileSync('openssl', ['cms', '-verify', '-engine', 'gost', '-binary', '-noverify', '-inform', 'DER', '-in', file, '-out', out],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    return fs.readFileSync(out);
  } finally {
    fs.rmSync(file, { force: true });
    fs.rmSync(out, { force: true });
  }
}

// The DER length at `offset`: [its value's length, the bytes its encoding takes].
function lengthAt(bytes, offset) {
  const first = bytes[offset];
  if (first < 0x80) return [first, 1];
  let length = 0;
  for (let i = 1; i <= (first & 0x7f); i += 1) length = length * 256 + bytes[offset + i];
  return [length, 1 + (first & 0x7f)];
}

const minimalLengthBytes = (length) => (length < 0x80 ? 1 : 1 + Math.ceil(Math.log2(length + 1) / 8));

// Walks the headers from the ContentInfo down to the content's OCTET STRING: each element holds
// exactly what lies inside it, its length written in the fewest bytes. Returns where the
// content starts.
function checkHeaders(message, contentLength) {
  const read = (offset, what) => {
    const [length, bytes] = lengthAt(message, offset + 1);
    assert.equal(bytes, minimalLengthBytes(length), `${what}: its length in the fewest bytes`);
    return { start: offset + 1 + bytes, end: offset + 1 + bytes + length };
  };
  const info = read(0, 'ContentInfo');
  assert.equal(info.end, message.length, 'the ContentInfo spans the message');
  const explicit = read(info.start + 11, '[0]');
  const signed = read(explicit.start, 'SignedData');
  const digests = read(read(signed.start, 'version').end, 'digestAlgorithms');
  const encap = read(digests.end, 'encapContentInfo');
  const eContent = read(encap.start + 11, 'eContent');
  const octets = read(eContent.start, 'OCTET STRING');
  assert.deepEqual([explicit.end, signed.end, eContent.end, octets.end - octets.start], [info.end, info.end, encap.end, contentLength]);
  return octets.start;
}

describe('a detached signature of the real host made attached', () => {
  const N = 2 ** 24;
  // The content's length on each side of every step in the length of its OCTET STRING and of
  // the [0] and encapContentInfo around it.
  const sizes = [1, 2, 124, 125, 126, 127, 128, 129, 252, 253, 255, 256, 65_532, 65_535, 65_536, N - 5, N - 1, N, N + 1];

  test('verifies in openssl with exactly the content, its lengths minimal, for contents around each length step', async () => {
    for (const size of sizes) {
      const content = randomBytes(size);
      const detached = await hostSigned('sign', content);
      const message = attached(detached, content);
      checkHeaders(message, size);
      assert.ok(opensslVerified(message).equals(content), `size ${size}: openssl's content is the document`);
    }
  });

  test('is laid out as the host\'s own attached message of the same document', async () => {
    // The signature value and signing time differ between two signings; their lengths, and so
    // every header before the content, do not.
    const content = randomBytes(70_000);
    const ours = attached(await hostSigned('sign', content), content);
    const host = await hostSigned('attached-sign', content);
    const at = checkHeaders(ours, content.length);
    assert.equal(ours.length, host.length);
    assert.equal(checkHeaders(host, content.length), at);
    assert.deepEqual(ours.subarray(0, at), host.subarray(0, at), 'the headers before the content are the host\'s');
  });

  test('other bytes than those signed do not verify', async () => {
    const content = randomBytes(1000);
    const detached = await hostSigned('sign', content);
    const other = Buffer.from(content);
    other[500] ^= 1;
    assert.throws(() => opensslVerified(attached(detached, other)));
  });
});

// A ContentInfo of SignedData built by hand, its signerInfos an OCTET STRING of `filler`
// bytes so the whole reaches a chosen length; `encap`: the encapContentInfo's value.
function tlv(tag, value) {
  const length = value.length;
  const digits = [];
  for (let rest = length; rest > 0; rest = Math.floor(rest / 256)) digits.unshift(rest % 256);
  return joined(Uint8Array.of(tag, ...(length < 0x80 ? [length] : [0x80 | digits.length, ...digits])), value);
}
const SIGNED_DATA_OID = Uint8Array.of(0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02);
const DATA_OID = Uint8Array.of(0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01);
function handMade({ filler = 10, encap = DATA_OID, oid = SIGNED_DATA_OID, after = new Uint8Array(0) } = {}) {
  const signed = tlv(0x30, joined(Uint8Array.of(0x02, 0x01, 0x01), tlv(0x31, new Uint8Array(0)), tlv(0x30, encap),
    tlv(0x31, tlv(0x04, new Uint8Array(filler)))));
  return joined(tlv(0x30, joined(oid, tlv(0xa0, signed))), after);
}

// The elements of a DER text as openssl's parser sees them: [depth, header bytes, length, tag].
function opensslElements(bytes) {
  const file = path.join(environment.tmp, `asn1-${process.hrtime.bigint()}`);
  fs.writeFileSync(file, bytes);
  try {
    const out = execFileSync('openssl', ['asn1parse', '-inform', 'DER', '-in', file], { encoding: 'utf8', maxBuffer: 2 ** 28 });
    return out.split('\n').filter(Boolean).map((line) => {
      const [, d, hl, l, tag] = /d=\s*(\d+)\s+hl=\s*(\d+)\s+l=\s*(\d+)\s+(?:prim|cons):\s*(\S+(?: \S+)?)/.exec(line);
      return [Number(d), Number(hl), Number(l), tag];
    });
  } finally {
    fs.rmSync(file, { force: true });
  }
}

describe('the lengths of the whole message', () => {
  test('around 127/128, 255/256, 65535/65536 and 2^24 bytes of the whole or of its parts, openssl reads the structure', () => {
    // Fillers that put the length of the attached ContentInfo's value, and of the SignedData
    // inside it, on each side of a step.
    const wholeLengths = [127, 128, 255, 256, 65_535, 65_536, 2 ** 24 - 1, 2 ** 24];
    for (const target of wholeLengths) {
      for (const contentLength of [0, 1, 3]) {
        const content = new Uint8Array(contentLength).fill(0x61);
        // Search the filler whose message's ContentInfo value is `target` bytes (the headers
        // grow with it, so some targets fall between two fillers: take the nearest either side).
        let filler = Math.max(0, target - 60);
        let message = attached(handMade({ filler }), content);
        const valueOf = (m) => lengthAt(m, 1)[0];
        while (valueOf(message) < target) {
          filler += 1;
          message = attached(handMade({ filler }), content);
        }
        const elements = opensslElements(message);
        assert.equal(elements[0][1] + elements[0][2], message.length, `target ${target}: the ContentInfo spans the message`);
        const octets = elements.find(([depth, , , tag]) => depth === 5 && tag === 'OCTET STRING');
        assert.deepEqual(octets?.slice(2), [contentLength, 'OCTET STRING'], `target ${target}, content ${contentLength}`);
        checkHeaders(message, contentLength);
        assert.deepEqual(message.subarray(message.length - filler), new Uint8Array(filler), 'the signer infos are kept');
      }
    }
  });
});

describe('a message that is not a detached ContentInfo of SignedData', () => {
  const good = handMade();
  const change = (bytes, at, value) => {
    const copy = Uint8Array.from(bytes);
    copy[at] = value;
    return copy;
  };
  const cases = [
    ['an indefinite length', change(good, 1, 0x80)],
    ['a length past the end', change(good, 1, good[1] + 1)],
    ['a length of five bytes', Uint8Array.of(0x30, 0x85, 0, 0, 0, 0, 1, 0)],
    ['a length not in its shortest form', joined(Uint8Array.of(0x30, 0x81, good[1]), good.subarray(2))],
    ['a length with a leading zero', joined(Uint8Array.of(0x30, 0x82, 0x00, good[1]), good.subarray(2))],
    ['trailing bytes', handMade({ after: Uint8Array.of(0) })],
    ['content already present', handMade({ encap: joined(DATA_OID, tlv(0xa0, tlv(0x04, Uint8Array.of(1, 2, 3)))) })],
    ['another content type signed', handMade({ encap: Uint8Array.of(...DATA_OID.subarray(0, 10), 0x03) })],
    ['not SignedData', handMade({ oid: Uint8Array.of(...SIGNED_DATA_OID.subarray(0, 10), 0x03) })],
    ['not a SEQUENCE', change(good, 0, 0x31)],
    ['a cut message', good.subarray(0, good.length - 1)],
    ['nothing', new Uint8Array(0)],
    ['one byte', Uint8Array.of(0x30)],
    ['a high tag number', change(good, 0, 0x3f)],
  ];
  test('is refused with a MessageFormError, each form', async () => {
    for (const [what, bytes] of cases) {
      assert.throws(() => attachedFrame(bytes, 10), MessageFormError, what);
    }
    // The host's own attached message: content already present.
    const message = await hostSigned('attached-sign', Buffer.from('twice'));
    assert.throws(() => attachedFrame(message, 5), /already holds content/);
    // The unchanged form passes, so each refusal above is of its change.
    assert.doesNotThrow(() => attachedFrame(good, 10));
  });
});

describe('Base64 of pieces', () => {
  test('equals Base64 of the bytes joined for pieces of every length modulo 3, with and without the engine\'s encoder', () => {
    const sizes = [[], [0], [1], [2], [3], [1, 1, 1], [1, 2], [2, 2, 2, 2], [0, 5, 0, 7], [4, 1], [3, 3, 1], [8, 0, 0, 1, 2], [70_000, 1, 65_537]];
    const own = Object.getOwnPropertyDescriptor(Uint8Array.prototype, 'toBase64');
    const encoders = own === undefined ? [() => {}] : [() => {}, () => delete Uint8Array.prototype.toBase64];
    for (const drop of encoders) {
      drop();
      try {
        for (const lengths of sizes) {
          const pieces = lengths.map((n) => new Uint8Array(randomBytes(n)));
          assert.equal(base64Of(pieces), Buffer.concat(pieces).toString('base64'), JSON.stringify(lengths));
          // Subarrays of a larger buffer are encoded from their own bytes only.
          const big = new Uint8Array(randomBytes(30));
          assert.equal(base64Of([big.subarray(3, 7), big.subarray(10, 11)]), Buffer.from([...big.subarray(3, 7), ...big.subarray(10, 11)]).toString('base64'));
        }
      } finally {
        if (own !== undefined) Object.defineProperty(Uint8Array.prototype, 'toBase64', own);
      }
    }
  });
});
