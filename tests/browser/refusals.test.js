// What a page is refused, and that the host never hears of it.

import assert from 'node:assert/strict';
import { answer, browserTest, inPage } from './lib/harness.js';

browserTest('Deny rejects with ERR_USER_DENIED and the signing request never reaches the host', async ({ page, session, environment }) => {
  const signing = inPage(page, (z) => z.sign({ base64: 'c2VjcmV0IGRvY3VtZW50' }, { container: 'bob' }));
  await answer(await session.waitForPrompt(), 'deny');
  assert.equal((await signing).code, 'ERR_USER_DENIED');
  // Closing the prompt window is a refusal too.
  const closing = inPage(page, (z) => z.sign({ base64: 'c2VjcmV0IGRvY3VtZW50' }, { container: 'bob' }));
  await (await session.waitForPrompt()).close();
  assert.equal((await closing).code, 'ERR_USER_DENIED');
  // The prompt's details came from the host (the key list and the document's hash); nothing else did.
  const types = environment.recordedTypes();
  assert.ok(types.includes('hash'), `${types}`);
  assert.deepEqual(types.filter((t) => !['containers', 'hash'].includes(t)), []);
}, { record: true });

browserTest('crafted requests from a page are refused before the host sees them', async ({ page, environment }) => {
  // Straight to the content script, past the page API.
  const crafted = await page.evaluate(async () => {
    const cases = [
      ['get-chunk', { response_session_id: 'resp_1_1', chunk_index: 1 }],
      ['chunk', { session_id: 's', chunk_index: 0, total_chunks: 1, final_type: 'hash', data: 'YWJj' }],
      ['update', {}],
      ['ping', {}],
      ['hash', { data: 'YWJj', final_type: 'sign' }],
      ['hash', { data: 'not base64!' }],
      ['sign', { data: 'YWJj' }],
      ['sign', { container: 'bob', data: 'YWJj', pin: 1234 }],
      ['verify-hash', { data: 'abc', signature: 'YWJj' }],
      ['__proto__', {}],
    ];
    const answers = [];
    for (const [index, [type, members]] of cases.entries()) {
      const id = `crafted-${index}`;
      answers.push(new Promise((resolve) => {
        window.addEventListener('message', function listen(event) {
          const message = event.data?.message;
          if (event.data?.channel === 'zolvane-extension' && message?.id === id && message.kind !== 'progress') {
            window.removeEventListener('message', listen);
            resolve([type, message.kind, message.code, message.message]);
          }
        });
      }));
      window.postMessage({ channel: 'zolvane-page', message: { id, kind: 'begin', type, members } }, location.origin);
      window.postMessage({ channel: 'zolvane-page', message: { id, kind: 'end' } }, location.origin);
    }
    return Promise.all(answers);
  });
  for (const [type, kind, code, message] of crafted) {
    assert.deepEqual([type, kind, code], [type, 'error', 'ERR_BAD_REQUEST'], message);
  }
  assert.match(crafted.find(([t]) => t === 'sign')[3], /"container" is missing/);
  assert.match(crafted[4][3], /"final_type"/);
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
