// A page's messages are bounded and its ids its own: a page cannot grow the worker without
// limit, leave requests waiting for ever, or get another caller's result.

import assert from 'node:assert/strict';
import { browserTest, inPage } from './lib/harness.js';

browserTest('two copies of the page API on one page each get their own results', async ({ page }) => {
  // Each copy's first request at once, as the first calls of two scripts are.
  const together = await inPage(page, (z) => Promise.all([z.hash({ base64: 'YWJj' }), window.zolvaneCopy.hash({ base64: 'ZGVm' })]));
  const alone = await inPage(page, async (z) => [await z.hash({ base64: 'YWJj' }), await z.hash({ base64: 'ZGVm' })]);
  assert.deepEqual(together.value, alone.value);
  assert.notEqual(alone.value[0], alone.value[1]);
  // An id already in use on the connection is refused; the request that holds it goes on.
  const crafted = await page.evaluate(async () => {
    const { send, replies } = window.crafted;
    const answers = replies('dup', 2);
    send({ id: 'dup', kind: 'begin', type: 'hash', members: {} });
    send({ id: 'dup', kind: 'part', text: 'YWJj' });
    send({ id: 'dup', kind: 'begin', type: 'verify-certificate', members: {} });
    send({ id: 'dup', kind: 'end' });
    return (await answers).map((m) => [m.kind, m.code ?? m.value]);
  });
  assert.deepEqual(crafted, [['error', 'ERR_REQUEST_ID_IN_USE'], ['result', alone.value[0]]]);
});

browserTest('unfinished requests are bounded in number, size and time, and the extension goes on serving', async ({ page }) => {
  const answers = await page.evaluate(async () => {
    const { send, replies } = window.crafted;
    const piece = 'A'.repeat(1_500_000);
    const ids = ['a1', 'a2', 'a3', 'a4', 'a5'];
    const waiting = ids.map((id) => replies(id));
    for (const id of ids) send({ id, kind: 'begin', type: 'hash', members: {} });
    for (const id of ids.slice(0, 3)) send({ id, kind: 'part', text: piece });
    return (await Promise.all(waiting)).map(([m]) => [m.id, m.code]);
  });
  assert.deepEqual(answers, [
    ['a1', 'ERR_REQUEST_TIMEOUT'], ['a2', 'ERR_REQUEST_TIMEOUT'], ['a3', 'ERR_TOO_MUCH_DATA'],
    ['a4', 'ERR_REQUEST_TIMEOUT'], ['a5', 'ERR_TOO_MANY_REQUESTS'],
  ]);
  assert.equal((await inPage(page, (z) => z.hash({ base64: 'YWJj' }))).value.length, 64, 'the dropped requests left room');
}, { settings: { PAGE_BUFFER_MAX_CHARS: 4_000_000, UNFINISHED_REQUEST_MS: 2_000 } });

browserTest('all pages together hold a bounded amount, and a page that goes gives its share back', async ({ page, session, server }) => {
  const other = await session.open(`${server.localhostOrigin}/tests/browser/pages/api.html`);
  await other.waitForFunction(() => window.zolvaneLoaded === true);
  // A part taken gets no answer, so the id is then still in use; a part refused is answered.
  const hold = (target, id) => target.evaluate(async (requestId) => {
    const { send, replies } = window.crafted;
    const answer = replies(requestId);
    send({ id: requestId, kind: 'begin', type: 'hash', members: {} });
    send({ id: requestId, kind: 'part', text: 'A'.repeat(1_500_000) });
    send({ id: requestId, kind: 'begin', type: 'hash', members: {} });
    return (await answer)[0].code;
  }, id);
  assert.equal(await hold(other, 'b1'), 'ERR_REQUEST_ID_IN_USE', 'held');
  assert.equal(await hold(page, 'a1'), 'ERR_EXTENSION_BUSY', 'a second page meets the bound of all pages');
  await other.close();
  assert.equal(await hold(page, 'a2'), 'ERR_REQUEST_ID_IN_USE', 'the closed page\'s share was given back');
}, { settings: { ALL_PAGES_BUFFER_MAX_CHARS: 2_000_000 } });
