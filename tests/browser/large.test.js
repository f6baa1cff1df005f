// Large documents: a 100 MB document hashed through chunks, one per part as the page sent it,
// and an attached signature of a document larger than a host may send in one message, its
// document sent once and never sent back: the page builds the message. Each prints how long
// the browser took.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { answer, browserTest, inPage } from './lib/harness.js';
import { testDocument } from './pages/document.js';

const MB = 1000 * 1000;
const HOST_MESSAGE_MAX = 1024 * 1024;

function opensslHash(environment, size) {
  const file = path.join(environment.tmp, 'document');
  fs.writeFileSync(file, testDocument(size));
  const out = execFileSync('openssl', ['dgst', '-engine', 'gost', '-md_gost12_256', '-r', file],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  return out.split(' ')[0].toUpperCase();
}

browserTest('a 100 MB document hashed through chunks equals openssl\'s GOST hash', async ({ kind, page, environment }) => {
  const size = 100 * MB;
  const started = Date.now();
  const result = await inPage(page, async (z, n) => {
    const progress = [];
    const hash = await z.hash(window.testDocument(n), { onProgress: (p) => progress.push(p.sent) });
    return { hash, updates: progress.length, last: progress.at(-1) };
  }, size);
  const seconds = (Date.now() - started) / 1000;
  assert.equal(result.value?.hash, opensslHash(environment, size), JSON.stringify(result));
  assert.ok(result.value.updates > 1, 'progress was reported along the way');
  assert.equal(result.value.last, Math.ceil(size / 3) * 4, 'all of the Base64 text was sent');
  // One chunk per part of the page, each sent once, in order, as it came: never joined.
  const [session, ...others] = environment.recordedSessions();
  assert.deepEqual(others, []);
  const pieces = session.indices.length;
  assert.ok(pieces > 1, 'the document went in chunks');
  assert.deepEqual(session.indices, session.indices.map((_, i) => i));
  assert.equal(new Set(session.sizes.slice(0, -1)).size, 1, `every part but the last is of one size: ${session.sizes}`);
  assert.equal(session.sizes.reduce((sum, n) => sum + n, 0), Math.ceil(size / 3) * 4);
  console.log(`# ${kind}: 100 MB document hashed in ${seconds.toFixed(1)} s (${pieces} chunk messages)`);
}, { record: true, keys: false, timeout: 300_000 });

browserTest('an attached signature of a 5 MB document is built in the page from the host\'s detached one and verifies', async ({ kind, page, session, environment }) => {
  const size = 5 * MB;
  const signing = inPage(page, async (z, n) => {
    const signed = await z.attachedSign(window.testDocument(n), { container: 'bob' });
    return { signed, signers: await z.verifyAttached(signed) };
  }, size);
  const prompt = await session.waitForPrompt();
  await answer(prompt, 'once'); // bob's key has no PIN: the PIN field stays empty
  const started = Date.now();
  const { value, code, message } = await signing;
  assert.ok(value, `${code}: ${message}`);
  assert.ok(value.signed.length > (size / 3) * 4, 'the message carries the document');
  assert.deepEqual(value.signers.map((s) => [s.valid, s.subject]), [[true, 'CN=Bob Example']]);
  const types = environment.recordedTypes();
  assert.ok(!types.includes('get-chunk'), `the signature came back in one reply: ${types}`);
  // The document crossed once: its parts, held for the prompt's digest, then the empty last one.
  assert.ok(!types.includes('hash'), `${types}`);
  const held = environment.recordedSessions().filter((s) => s.finalType === 'sign');
  assert.equal(held.length, 1);
  const [{ indices, sizes: pieces, digests, total }] = held;
  assert.deepEqual([indices, digests], [indices.map((_, i) => i), 1]);
  assert.deepEqual([total, pieces.at(-1)], [Math.ceil(size / 3 * 4 / 1_048_576) + 1, 0]);
  const sizes = environment.replySizes();
  assert.ok(Math.max(...sizes) <= HOST_MESSAGE_MAX, `the host sent a frame of ${Math.max(...sizes)} bytes`);
  assert.ok(sizes.reduce((sum, n) => sum + n, 0) < size / 3, 'the document did not come back');
  console.log(`# ${kind}: 5 MB attached signature made, built and verified in ${((Date.now() - started) / 1000).toFixed(1)} s`);
}, { record: true, timeout: 300_000, settings: { PART_CHARS_CHROMIUM: 1_048_576, PART_CHARS_FIREFOX: 1_048_576 } });

// What the worker still holds once the page has its signatures, after a full collection: a
// large reply kept by the host client, or a finished request kept by the page's connection,
// would be a whole attached message per call. The page speaks the extension's messages itself,
// as a page kit does whose attached signatures come back through the worker. Chromium only: its
// worker's heap is what the DevTools protocol reads.
browserTest('the worker holds nothing of attached signatures once the page has them', async ({ kind, session, page }) => {
  const target = await session.browser.waitForTarget((t) => t.type() === 'service_worker');
  const worker = await target.createCDPSession();
  await worker.send('HeapProfiler.enable');
  const heapAfterCollection = async () => {
    await worker.send('HeapProfiler.collectGarbage');
    return (await worker.send('Runtime.getHeapUsage')).usedSize;
  };
  const idle = await heapAfterCollection();
  const lengths = [];
  for (let call = 0; call < 2; call += 1) {
    const signing = inPage(page, async (z, id, size) => {
      const bytes = window.testDocument(size);
      const pieces = [];
      for (let i = 0; i < bytes.length; i += 24_576) pieces.push(btoa(String.fromCharCode(...bytes.subarray(i, i + 24_576))));
      const text = pieces.join('');
      const signed = new Promise((resolve, reject) => {
        let length = 0;
        window.addEventListener('message', function listen(event) {
          const message = event.data?.message;
          if (event.data?.channel !== 'zolvane-extension' || message?.id !== id) return;
          if (message.kind === 'result-part') length += message.text.length;
          if (message.kind !== 'result' && message.kind !== 'error') return;
          window.removeEventListener('message', listen);
          if (message.kind === 'error') reject(Object.assign(new Error(message.message), { code: message.code }));
          else resolve(message.parts === true ? length : message.value.length);
        });
      });
      window.crafted.send({ id, kind: 'begin', type: 'attached-sign', members: { container: 'bob' }, documents: [{ chars: text.length }] });
      window.crafted.send({ id, kind: 'part', document: 0, text });
      return signed;
    }, `attached-${call}`, 20 * MB);
    await answer(await session.waitForPrompt(), 'once');
    const { value, code, message } = await signing;
    assert.ok(value > (20 * MB / 3) * 4, `${code}: ${message}`);
    lengths.push(value);
  }
  const held = (await heapAfterCollection()) - idle;
  assert.ok(held < lengths[0] / 4, `the worker holds ${held} bytes more than before two signatures of ${lengths} characters`);
  console.log(`# ${kind}: the worker holds ${held} bytes more after two attached signatures of ${lengths[0]} characters`);
}, { browsers: ['chromium'], timeout: 300_000, settings: { PART_CHARS_CHROMIUM: 33_554_432 } });
