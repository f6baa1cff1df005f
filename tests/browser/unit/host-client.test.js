// The host client against the real host over pipes (chunked requests and replies, order,
// errors, reconnection) and against stand-in ports for what a real host never does.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, describe, test } from 'node:test';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { HostClient, HostError, pieceEnd } from '../../../extension/lib/host-client.js';
import { TestEnvironment } from '../lib/environment.js';
import { HOST } from '../lib/paths.js';
import { opensslHash, rejection } from './checks.js';
import { pipePort, scriptedPort } from './pipe-port.js';

const environment = new TestEnvironment('zolvane-host-client').standardKeys();
after(() => environment.remove());
const hostEnv = { ...process.env, DEVCSP_HOME: environment.devcspHome, TMPDIR: environment.tmp };

// A full collection, from a context made after the flag that exposes it.
setFlagsFromString('--expose-gc');
const collectGarbage = runInNewContext('gc');

function realClient(messageLimit, { host = HOST } = {}) {
  const ports = [];
  const client = new HostClient({
    connect: () => {
      const port = pipePort(host, [], hostEnv);
      ports.push(port);
      return port;
    },
    messageLimit,
  });
  return { client, ports };
}

describe('host client against the real host', () => {
  test('a hash sent whole or in pieces of any size equals openssl\'s, and no message passes the limit', async () => {
    const document = randomBytes(300_000);
    const expected = opensslHash(environment.tmp, document);
    for (const limit of [64 * 1024 * 1024, 100_000, 4_096, 400]) {
      const { client, ports } = realClient(limit);
      const progress = [];
      const reply = await client.request({ type: 'hash', data: document.toString('base64') }, { onProgress: (p) => progress.push(p) });
      assert.equal(reply.data, expected, `limit ${limit}`);
      assert.ok(Math.max(...ports[0].sentSizes) <= limit, `limit ${limit}: a message of ${Math.max(...ports[0].sentSizes)}`);
      assert.equal(progress.at(-1).sent, progress.at(-1).total);
      assert.ok(progress.every((p, i) => i === 0 || p.sent >= progress[i - 1].sent));
      client.close();
    }
  });

  test('a large attached signature comes back through get-chunk and verifies, sent in pieces', async () => {
    const { client, ports } = realClient(1_000_000);
    const document = randomBytes(1_500_000).toString('base64');
    const received = [];
    const signed = await client.request({ type: 'attached-sign', container: 'alice', pin: '1234', data: document },
      { onProgress: (p) => received.push(p.received) });
    assert.ok(signed.data.length > document.length);
    assert.ok(Math.max(...ports[0].receivedSizes) <= 1_048_576);
    assert.ok(received.at(-1) > 1_048_576, 'the reply arrived in chunks');
    const verified = await client.request({ type: 'verify-attached-sign', data: signed.data });
    assert.deepEqual(verified.data.map((s) => s.valid), [true]);
    client.close();
  });

  test('requests made at once are answered in order, each with its own reply', async () => {
    const { client } = realClient(5_000);
    const documents = [randomBytes(10), randomBytes(20_000), randomBytes(1), randomBytes(9_000)];
    const replies = await Promise.all(documents.map((d) => client.request({ type: 'hash', data: d.toString('base64') })));
    assert.deepEqual(replies.map((r) => r.data), documents.map((d) => opensslHash(environment.tmp, d)));
    client.close();
  });

  test('a reply is its caller\'s alone: dropped by the caller, it is collected while the client stays open', async () => {
    const cases = [
      ['a reply in one message', { type: 'hash', data: randomBytes(1_000).toString('base64') }],
      ['a reply fetched in chunks', { type: 'attached-sign', container: 'alice', pin: '1234', data: randomBytes(1_500_000).toString('base64') }],
    ];
    const { client } = realClient(1_000_000);
    try {
      for (const [name, request] of cases) {
        const reply = new WeakRef(await client.request(request));
        // A WeakRef's target stays alive until the current job ends.
        await new Promise((resolve) => setImmediate(resolve));
        collectGarbage();
        assert.equal(reply.deref(), undefined, `${name} is still held`);
      }
    } finally {
      client.close();
    }
  });

  test('host failures reject with the host\'s code; the client goes on', async () => {
    const { client } = realClient(2_000);
    const cases = [
      [{ type: 'sign', container: 'nobody', data: 'YWJj' }, 'ERR_INIT_CONTAINER'],
      [{ type: 'sign', container: 'alice', pin: '0000', data: 'YWJj' }, 'ERR_INVALID_PIN'],
      [{ type: 'hash', data: '!!!!' }, 'ERR_INVALID_DATA_BASE64'],
      // The same failure when the request travels in pieces.
      [{ type: 'sign', container: 'alice', pin: '0000', data: randomBytes(5_000).toString('base64') }, 'ERR_INVALID_PIN'],
    ];
    for (const [request, code] of cases) {
      const error = await rejection(client.request(request));
      assert.ok(error instanceof HostError);
      assert.equal(error.code, code, JSON.stringify(request).slice(0, 80));
    }
    assert.equal((await client.request({ type: 'ping', data: 'still here' })).data, 'still here');
    client.close();
  });

  test('an aborted request sends no further piece, and the client goes on', async () => {
    const { client, ports } = realClient(4_096);
    const stop = new AbortController();
    const error = await rejection(client.request({ type: 'hash', data: randomBytes(60_000).toString('base64') }, {
      signal: stop.signal,
      onProgress: ({ sent }) => { if (sent > 0) stop.abort(); },
    }));
    assert.equal(error.code, 'ERR_ABORTED');
    assert.equal(ports[0].sentSizes.length, 1, 'one piece went before the abort');
    const before = new AbortController();
    before.abort();
    assert.equal((await rejection(client.request({ type: 'ping', data: 'x' }, { signal: before.signal }))).code, 'ERR_ABORTED');
    assert.equal(ports[0].sentSizes.length, 1, 'a request aborted before it ran sent nothing');
    assert.equal((await client.request({ type: 'ping', data: 'still here' })).data, 'still here');
    client.close();
  });

  test('a host that dies rejects the request in flight and the queued ones; the next request reconnects', async () => {
    let first = true;
    const client = new HostClient({
      connect: () => {
        const port = first ? pipePort('/bin/sh', ['-c', 'head -c 4 >/dev/null; exit 3']) : pipePort(HOST, [], hostEnv);
        first = false;
        return port;
      },
    });
    const inFlight = client.request({ type: 'ping' });
    const queued = client.request({ type: 'ping' });
    for (const error of [await rejection(inFlight), await rejection(queued)]) {
      assert.equal(error.code, 'ERR_HOST_DISCONNECTED');
      assert.match(error.message, /status 3/);
    }
    assert.equal((await client.request({ type: 'ping', data: 'again' })).data, 'again');
    client.close();
  });
});

describe('host client against stand-in ports', () => {
  test('a missing host rejects with ERR_HOST_NOT_FOUND, as each browser words it', async () => {
    for (const text of ['Specified native messaging host not found.', 'No such native application org.zolvane.host',
      'Access to the specified native messaging host is forbidden.']) {
      const client = new HostClient({ connect: () => scriptedPort((m, reply) => reply.disconnect(text)) });
      assert.equal((await rejection(client.request({ type: 'info' }))).code, 'ERR_HOST_NOT_FOUND', text);
    }
  });

  test('chunked replies that do not add up are refused', async () => {
    const first = { success: true, chunked_response: true, response_session_id: 'r1', chunk_index: 0, total_chunks: 2, data: '{"success":' };
    const cases = [
      ['wrong index', { success: true, chunk_index: 0, data: 'true}', last_chunk: true }],
      ['last chunk not marked', { success: true, chunk_index: 1, data: 'true}' }],
      ['joined text not JSON', { success: true, chunk_index: 1, data: 'tru', last_chunk: true }],
    ];
    for (const [name, second] of cases) {
      const client = new HostClient({
        connect: () => scriptedPort((m, reply) => reply(m.type === 'get-chunk' ? second : first)),
      });
      assert.equal((await rejection(client.request({ type: 'info' }))).code, 'ERR_BAD_CHUNKED_REPLY', name);
    }
    const expired = new HostClient({
      connect: () => scriptedPort((m, reply) => reply(m.type === 'get-chunk' ? { success: false, error: 'ERR_RESPONSE_SESSION_NOT_FOUND' } : first)),
    });
    assert.equal((await rejection(expired.request({ type: 'info' }))).code, 'ERR_RESPONSE_SESSION_NOT_FOUND');
  });

  test('members too large to leave room for any data are refused before anything is sent', async () => {
    let port;
    const client = new HostClient({ connect: () => (port = scriptedPort(() => assert.fail('sent'))), messageLimit: 300 });
    const error = await rejection(client.request({ type: 'verify-sign', signature: 'A'.repeat(400), data: 'QUJD' }));
    assert.equal(error.code, 'ERR_REQUEST_TOO_LARGE');
    assert.deepEqual(port?.sent ?? [], []);
  });
});

describe('cutting text into pieces', () => {
  // Each piece's JSON form fits the budget, no piece splits a surrogate pair, the pieces join
  // into the text, and every cut advances.
  const texts = {
    ascii: 'QUJDRA=='.repeat(50),
    escapes: 'a"b\\c\n\u0001'.repeat(40),
    cyrillic: 'Иванов Иван '.repeat(30),
    astral: '𝔊𝔒𝔖𝔗 ✓ '.repeat(30),
    'lone surrogate': `ab\ud800cd${'x'.repeat(20)}`,
  };
  for (const [name, text] of Object.entries(texts)) {
    test(name, () => {
      for (const budget of [1, 5, 7, 64, 1000]) {
        const cuts = [0];
        while (cuts.at(-1) < text.length) {
          const end = pieceEnd(text, cuts.at(-1), budget);
          assert.ok(end > cuts.at(-1));
          cuts.push(end);
        }
        const pieces = cuts.slice(1).map((end, i) => text.slice(cuts[i], end));
        assert.equal(pieces.join(''), text);
        for (const piece of pieces) {
          const size = Buffer.byteLength(JSON.stringify(piece)) - 2;
          assert.ok(size <= budget || [...piece].length === 1, `${name}, budget ${budget}: a piece of ${size} bytes`);
        }
        for (const cut of cuts) {
          const splitsPair = /[\ud800-\udbff]/.test(text[cut - 1] ?? '') && /[\udc00-\udfff]/.test(text[cut] ?? '');
          assert.ok(!splitsPair, `${name}, budget ${budget}: a surrogate pair split at ${cut}`);
        }
      }
    });
  }
});
