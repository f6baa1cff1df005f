// What a page is refused, and that the host never hears of it.

import assert from 'node:assert/strict';
import { answer, assertNothingSigned, browserTest, inPage, within } from './lib/harness.js';

browserTest('Deny rejects with ERR_USER_DENIED: the document the host held is dropped at once and nothing is signed', async ({ page, session, environment }) => {
  const signing = inPage(page, (z) => z.sign({ base64: 'c2VjcmV0IGRvY3VtZW50' }, { container: 'bob' }));
  await answer(await session.waitForPrompt(), 'deny');
  assert.equal((await signing).code, 'ERR_USER_DENIED');
  // Closing the prompt window is a refusal too.
  const closing = inPage(page, (z) => z.sign({ base64: 'c2VjcmV0IGRvY3VtZW50' }, { container: 'bob' }));
  await (await session.waitForPrompt()).close();
  assert.equal((await closing).code, 'ERR_USER_DENIED');
  // The prompt's details came from the host (the key list and the held document's digest);
  // both documents were dropped before their last piece.
  const sessions = assertNothingSigned(environment);
  assert.deepEqual(sessions.map((s) => [s.finalType, s.total, s.indices, s.digests]), [['sign', 2, [0], 1], ['sign', 2, [0], 1]]);
}, { record: true });

// A host whose address space is limited to 100,000 KiB holds 51,200,000 characters of pieces at
// most: two documents of 30,000,000 do not fit together, so each signing below fits only when
// the one before was dropped.
browserTest('a refused, aborted or abandoned signing frees the host\'s budget at once; a document beyond it is refused with the host\'s code', async ({ page, session, server, environment }) => {
  const BYTES = 22_500_000;
  const start = (target, id) => target.evaluate((n, name) => {
    window[name] = new AbortController();
    window[`${name}Result`] = window.zolvane.sign(new File([window.testDocument(n)], 'big.bin'), { container: 'bob', signal: window[name].signal })
      .then((value) => value.slice(0, 3), (e) => e.code);
  }, BYTES, id);
  const result = (target, id) => target.evaluate((name) => window[`${name}Result`], id);
  await start(page, 'denied');
  await answer(await session.waitForPrompt(), 'deny');
  assert.equal(await result(page, 'denied'), 'ERR_USER_DENIED');
  await start(page, 'aborted');
  await session.waitForPrompt();
  await page.evaluate(() => window.aborted.abort());
  assert.equal(await result(page, 'aborted'), 'ERR_ABORTED');
  const other = await session.open(`${server.origin}/tests/browser/pages/api.html`);
  await other.waitForFunction(() => window.zolvaneLoaded === true);
  await start(other, 'abandoned');
  await session.waitForPrompt();
  await other.close();
  // Another page's connection: the host hears of its going in its own time, but at once.
  await within((async () => {
    while (environment.recordedSessions()[2]?.cancelled !== true) await new Promise((resolve) => setTimeout(resolve, 50));
  })(), 10_000, 'the abandoned document dropped');
  await start(page, 'signed');
  await answer(await session.waitForPrompt(), 'once');
  assert.equal(await result(page, 'signed'), 'MII');
  // More than the whole budget: the host's refusal reaches the page before any prompt.
  assert.equal((await within(inPage(page, (z) => z.hash(new Uint8Array(60_000_000))), 60_000, 'the refusal')).code,
    'ERR_CHUNK_BUDGET_EXCEEDED');
  const sessions = environment.recordedSessions();
  assert.deepEqual(sessions.map((s) => [s.finalType, s.completed, s.cancelled]),
    [['sign', false, true], ['sign', false, true], ['sign', false, true], ['sign', true, false], ['hash', false, true]]);
  for (const s of sessions.slice(0, 4)) assert.deepEqual(s.indices, s.indices.map((_, i) => i), 'each piece once, in order');
}, { record: true, addressSpaceKiB: 100_000, timeout: 240_000 });

browserTest('crafted requests from a page are refused before the host sees them', async ({ page, environment }) => {
  // Straight to the content script, past the page API.
  const crafted = await page.evaluate(async () => {
    const { send, replies } = window.crafted;
    const one = [{ chars: 4 }];
    const cases = [
      ['get-chunk', { response_session_id: 'resp_1_1', chunk_index: 1 }],
      ['chunk', { session_id: 's', chunk_index: 0, total_chunks: 1, final_type: 'hash', data: 'YWJj' }, one],
      ['chunk-digest', { session_id: 's' }],
      ['chunk-cancel', { session_id: 's' }],
      ['update', {}],
      ['ping', {}],
      ['hash', { final_type: 'sign' }, one],
      ['hash', { data: 'YWJj' }, one],
      ['hash', {}],
      ['hash', {}, [{ chars: 4 }, { chars: 4 }]],
      ['hash', {}, [{ chars: 0 }]],
      ['hash', {}, [{ chars: 2.5 }]],
      ['hash', {}, 'YWJj'],
      ['sign', {}, one],
      ['sign', { container: 'bob', pin: 1234 }, one],
      ['verify-hash', { data: 'abc', signature: 'YWJj' }],
      ['__proto__', {}],
    ];
    // Parts that are not the announced pieces of a Base64 text.
    const parts = [
      [[{ chars: 4 }], [{ document: 0, text: '!!!!' }]],
      [[{ chars: 4 }], [{ document: 0, text: 'YWJjZGVm' }]],
      [[{ chars: 8 }], [{ document: 0, text: 'YWJj' }]],
      [[{ chars: 12 }], [{ document: 0, text: 'YQ==YWJjZGVm' }]],
      // Blobs of bytes whose Base64 is not the announced length (Chromium takes no Blob at all).
      [[{ chars: 4 }], [{ document: 0, text: new Blob(['abcd']) }]],
      [[{ chars: 8 }], [{ document: 0, text: new Blob(['abc']) }]],
      [[{ chars: 4 }], [{ document: 0, text: new Blob([]) }]],
      // A first part one byte short of a whole part, whose Base64 would end in padding mid-text.
      [[{ chars: 1_048_580 }], [{ document: 0, text: new Blob([new Uint8Array(786_431)]) }]],
    ];
    const answers = [];
    for (const [index, [type, members, documents]] of cases.entries()) {
      const id = `crafted-${index}`;
      answers.push(replies(id).then(([m]) => [type, m.kind, m.code, m.message]));
      send({ id, kind: 'begin', type, members, documents });
    }
    for (const [index, [documents, pieces]] of parts.entries()) {
      const id = `part-${index}`;
      answers.push(replies(id).then(([m]) => [`part ${index}`, m.kind, m.code, m.message]));
      send({ id, kind: 'begin', type: 'hash', members: {}, documents });
      for (const piece of pieces) send({ id, kind: 'part', ...piece });
    }
    return Promise.all(answers);
  });
  for (const [type, kind, code, message] of crafted) {
    assert.deepEqual([type, kind, code], [type, 'error', 'ERR_BAD_REQUEST'], message);
  }
  const messageOf = (type, n = 0) => crafted.filter(([t]) => t === type)[n][3];
  assert.match(messageOf('sign'), /"container" is missing/);
  assert.match(messageOf('hash', 0), /"final_type"/);
  assert.match(messageOf('hash', 1), /"data"/);
  assert.match(messageOf('hash', 2), /carries 1 document\(s\), not 0/);
  assert.match(messageOf('part 0'), /part of document 0/);
  assert.deepEqual(environment.recordedTypes(), []);
}, { record: true });

browserTest('a page on an origin that is neither https: nor this machine\'s finds no extension', async ({ server, session, environment }) => {
  const page = await session.open(`${server.refusedOrigin}/tests/browser/pages/api.html`);
  await page.waitForFunction(() => window.zolvaneLoaded === true);
  assert.equal((await inPage(page, (z) => z.hash({ base64: 'YWJj' }))).code, 'ERR_EXTENSION_NOT_FOUND');
  assert.equal((await inPage(page, (z) => z.containers())).code, 'ERR_EXTENSION_NOT_FOUND');
  assert.deepEqual((await inPage(page, (z) => z.available())).value, { extension: false, host: false, error: 'ERR_EXTENSION_NOT_FOUND' });
  assert.deepEqual(environment.recordedTypes(), []);
}, { record: true });
