// A document sent to the real host piece by piece (held-document.js): one chunk per piece, the
// digest the host's own hash, the PIN only on the last chunk, and a cancelled or failed document
// leaves nothing in the host, whose chunk budget is made small with an address-space limit.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, describe, test } from 'node:test';
import { openDocument, pushAll } from '../../../extension/lib/held-document.js';
import { HOST_CLIENT_TEXTS, HostClient } from '../../../extension/lib/host-client.js';
import { TestEnvironment } from '../lib/environment.js';
import { HOST } from '../lib/paths.js';
import { opensslHash, rejection } from './checks.js';
import { pipePort } from './pipe-port.js';

const environment = new TestEnvironment('zolvane-held-document').standardKeys();
after(() => environment.remove());
const hostEnv = { ...process.env, DEVCSP_HOME: environment.devcspHome, TMPDIR: environment.tmp };
// Half of this address space is the host's chunk budget: 51,200,000 bytes of pieces.
const SMALL_BUDGET_KIB = 100_000;

// A host client whose messages are recorded, as the `host` of a document (ports.js holdHost).
function realHost({ addressSpaceKiB } = {}) {
  const sent = [];
  let releases = 0;
  const client = new HostClient({
    connect: () => {
      const port = addressSpaceKiB === undefined ? pipePort(HOST, [], hostEnv)
        : pipePort('/bin/sh', ['-c', `ulimit -v ${addressSpaceKiB}; exec "$0"`, HOST], hostEnv);
      const post = port.postMessage;
      port.postMessage = (message) => {
        sent.push(message);
        post(message);
      };
      return port;
    },
    messageLimit: 1_000,
  });
  const host = {
    request: (message, options) => client.request(message, options),
    get connection() {
      return client.connection;
    },
    release: () => { releases += 1; },
    text: (key) => HOST_CLIENT_TEXTS[key],
  };
  return { client, host, sent, releases: () => releases };
}

// The Base64 of `bytes` in pieces of `pieceChars` characters (a multiple of 4).
function piecesOf(bytes, pieceChars) {
  const text = bytes.toString('base64');
  const pieces = [];
  for (let i = 0; i < text.length; i += pieceChars) pieces.push(text.slice(i, i + pieceChars));
  return pieces;
}

async function pushEach(document, pieces) {
  for (const piece of pieces) await document.push(piece);
}

const chunks = (sent) => sent.filter((m) => m.type === 'chunk');

describe('a document sent piece by piece to the real host', () => {
  test('not held: each piece is one chunk as it comes, members only on the first, and the last one\'s reply is the answer', async () => {
    const { client, host, sent } = realHost();
    // Pieces far above the client's message limit still go whole, one chunk each; the last
    // one may end in padding.
    for (const size of [1, 30_001, 30_002, 90_000]) {
      sent.length = 0;
      const bytes = randomBytes(size);
      const pieces = piecesOf(bytes, 40_000);
      const document = openDocument(host, 'hash', {}, { parts: pieces.length, hold: false });
      await pushEach(document, pieces);
      assert.equal((await document.finish()).data, opensslHash(environment.tmp, bytes), `size ${size}`);
      assert.deepEqual(chunks(sent).map((m) => [m.chunk_index, m.total_chunks, m.data.length]), pieces.map((p, i) => [i, pieces.length, p.length]));
    }
    const bytes = randomBytes(50_000);
    const signature = (await client.request({ type: 'sign', container: 'alice', pin: '1234', data: bytes.toString('base64') })).data;
    sent.length = 0;
    const pieces = piecesOf(bytes, 20_000);
    const verifying = openDocument(host, 'verify-sign', { signature }, { parts: pieces.length, hold: false });
    await pushEach(verifying, pieces);
    assert.deepEqual((await verifying.finish()).data.map((s) => s.valid), [true]);
    assert.deepEqual(chunks(sent).map((m) => m.signature === signature), pieces.map((_, i) => i === 0));
    client.close();
  });

  test('held: the digest is the host\'s hash and size of the pieces; the last chunk is empty, alone carries the PIN, and signs', async () => {
    const { client, host, sent } = realHost();
    for (const [size, pieceChars] of [[3, 4], [1_000, 4], [250_000, 65_536], [250_001, 333_336]]) {
      sent.length = 0;
      const bytes = randomBytes(size);
      const pieces = piecesOf(bytes, pieceChars);
      const document = openDocument(host, 'sign', { container: 'alice' }, { parts: pieces.length, hold: true });
      await pushEach(document, pieces);
      const hash = opensslHash(environment.tmp, bytes);
      assert.deepEqual(await document.digest(), { size, hashPrefix: hash.slice(0, 16) }, `size ${size}`);
      const signed = await document.finish({ pin: '1234' });
      const verified = await client.request({ type: 'verify-sign', data: bytes.toString('base64'), signature: signed.data });
      assert.deepEqual(verified.data.map((s) => s.valid), [true], `size ${size}`);
      const sentChunks = chunks(sent).filter((m) => m.final_type === 'sign');
      assert.equal(sentChunks.length, pieces.length + 1);
      assert.deepEqual(sentChunks.map((m) => m.pin), [...pieces.map(() => undefined), '1234'], 'the PIN goes only with the last chunk');
      assert.deepEqual(sentChunks.at(-1), { data: '', pin: '1234', type: 'chunk', session_id: sentChunks[0].session_id,
        chunk_index: pieces.length, total_chunks: pieces.length + 1, final_type: 'sign' });
      assert.equal(sentChunks[0].container, 'alice');
    }
    // A wrong PIN is the host's refusal, and the session is over.
    const pieces = piecesOf(randomBytes(10), 8);
    const wrong = openDocument(host, 'sign', { container: 'alice' }, { parts: pieces.length, hold: true });
    await pushEach(wrong, pieces);
    await wrong.digest();
    assert.equal((await rejection(wrong.finish({ pin: '0000' }))).code, 'ERR_INVALID_PIN');
    client.close();
  });

  test('a cancelled document frees its share of the host\'s budget; one beyond the budget is refused and leaves nothing', async () => {
    // Each document is 30,000,000 Base64 characters: two held at once do not fit the budget.
    const bytes = randomBytes(22_500_000);
    const pieces = piecesOf(bytes, 4_000_000);
    const { client, host, sent, releases } = realHost({ addressSpaceKiB: SMALL_BUDGET_KIB });
    const first = openDocument(host, 'sign', { container: 'alice' }, { parts: pieces.length, hold: true });
    await pushEach(first, pieces);
    await first.digest();
    const second = openDocument(host, 'sign', { container: 'alice' }, { parts: pieces.length, hold: true });
    const refused = await rejection(pushEach(second, pieces));
    assert.equal(refused.code, 'ERR_CHUNK_BUDGET_EXCEEDED');
    // The refused document dropped its session at once (its earlier pieces with it).
    const secondId = chunks(sent).at(-1).session_id;
    assert.deepEqual(sent.at(-1), { type: 'chunk-cancel', session_id: secondId });
    assert.equal((await rejection(client.request({ type: 'chunk-digest', session_id: secondId }))).code, 'ERR_SESSION_NOT_FOUND');
    await first.cancel();
    const firstId = chunks(sent)[0].session_id;
    assert.equal((await rejection(client.request({ type: 'chunk-digest', session_id: firstId }))).code, 'ERR_SESSION_NOT_FOUND');
    // Now a whole document fits again.
    const third = openDocument(host, 'sign', { container: 'alice' }, { parts: pieces.length, hold: true });
    await pushEach(third, pieces);
    assert.equal((await third.digest()).hashPrefix, opensslHash(environment.tmp, bytes).slice(0, 16));
    assert.match((await third.finish({ pin: '1234' })).data, /^MII/);
    assert.equal(releases(), 3, 'each document let its host go once');
    client.close();
  });

  test('an aborted signal cancels the document and sends nothing more; a new host process is never sent a later piece', async () => {
    const { client, host, sent } = realHost();
    const pieces = piecesOf(randomBytes(3_000), 1_000);
    const stop = new AbortController();
    const aborted = openDocument(host, 'sign', { container: 'alice' }, { parts: pieces.length, hold: true, signal: stop.signal });
    await aborted.push(pieces[0]);
    stop.abort();
    assert.equal((await rejection(aborted.push(pieces[1]))).code, 'ERR_ABORTED');
    assert.equal((await rejection(aborted.finish({ pin: '1234' }))).code, 'ERR_BAD_REQUEST');
    await aborted.cancel();
    assert.deepEqual(sent.map((m) => m.type), ['chunk', 'chunk-cancel']);
    // The host that held the first piece goes: the next piece is refused without a message.
    sent.length = 0;
    const orphan = openDocument(host, 'hash', {}, { parts: pieces.length, hold: false });
    await orphan.push(pieces[0]);
    client.close();
    assert.equal((await rejection(orphan.push(pieces[1]))).code, 'ERR_HOST_DISCONNECTED');
    await orphan.cancel();
    assert.deepEqual(sent.map((m) => [m.type, m.chunk_index]), [['chunk', 0]]);
  });

  test('pushAll takes each piece from its source and tells it once the host has it', async () => {
    const { client, host } = realHost();
    const bytes = randomBytes(9_000);
    const pieces = piecesOf(bytes, 4_000);
    const events = [];
    let next = 0;
    const source = {
      parts: pieces.length,
      next: async () => {
        events.push(`next ${next}`);
        return pieces[next++];
      },
      taken: (text) => events.push(`taken ${text.length}`),
    };
    const document = openDocument(host, 'hash', {}, { parts: pieces.length, hold: false });
    await pushAll(document, source);
    assert.equal((await document.finish()).data, opensslHash(environment.tmp, bytes));
    assert.deepEqual(events, ['next 0', 'taken 4000', 'next 1', 'taken 4000', 'next 2', 'taken 4000']);
    client.close();
  });
});
