// A page's messages are bounded and its ids its own: a page cannot grow the worker without
// limit (the parts it posts wait in the worker only until the host takes them), leave requests
// waiting for ever, or get another caller's result.

import assert from 'node:assert/strict';
import { answer, browserTest, inPage, until, within } from './lib/harness.js';
import { startDevcspService, startGate } from './lib/services.js';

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
    send({ id: 'dup', kind: 'begin', type: 'hash', members: {}, documents: [{ chars: 4 }] });
    send({ id: 'dup', kind: 'begin', type: 'verify-certificate', members: {}, documents: [{ chars: 4 }] });
    send({ id: 'dup', kind: 'part', document: 0, text: 'YWJj' });
    return (await answers).map((m) => [m.kind, m.code ?? m.value]);
  });
  assert.deepEqual(crafted, [['error', 'ERR_REQUEST_ID_IN_USE'], ['result', alone.value[0]]]);
});

// Each page posts its parts at once, past the page API's wait for "part-taken".
const burst = (target, id, parts) => target.evaluate(async (requestId, count) => {
  const { send, replies } = window.crafted;
  const answer = replies(requestId);
  const piece = 'A'.repeat(1_000_000);
  send({ id: requestId, kind: 'begin', type: 'hash', members: {}, documents: [{ chars: count * piece.length }] });
  for (let i = 0; i < count; i += 1) send({ id: requestId, kind: 'part', document: 0, text: piece });
  const [message] = await answer;
  return message.code ?? message.kind;
}, id, parts);

browserTest('requests are bounded in number and time, and the extension goes on serving', async ({ page }) => {
  const answers = await page.evaluate(async () => {
    const { send, replies } = window.crafted;
    const ids = ['a1', 'a2', 'a3', 'a4', 'a5'];
    const waiting = ids.map((id) => replies(id));
    // Four requests whose documents never come, and a fifth beyond the bound.
    for (const id of ids) send({ id, kind: 'begin', type: 'hash', members: {}, documents: [{ chars: 4_000_000 }] });
    send({ id: 'a1', kind: 'part', document: 0, text: 'A'.repeat(1_000_000) });
    return (await Promise.all(waiting)).map(([m]) => [m.id, m.code]);
  });
  assert.deepEqual(answers, [
    ['a1', 'ERR_REQUEST_TIMEOUT'], ['a2', 'ERR_REQUEST_TIMEOUT'], ['a3', 'ERR_REQUEST_TIMEOUT'],
    ['a4', 'ERR_REQUEST_TIMEOUT'], ['a5', 'ERR_TOO_MANY_REQUESTS'],
  ]);
  assert.equal((await inPage(page, (z) => z.hash({ base64: 'YWJj' }))).value.length, 64, 'the dropped requests left room');
}, { settings: { PART_CHARS_CHROMIUM: 1_000_000, PART_CHARS_FIREFOX: 1_000_000, UNFINISHED_REQUEST_MS: 2_000 } });

// The host is kept from taking any part: it waits for a time-stamp the gate holds, and takes the
// site's next request only after it. So the parts a request may have in flight are met however
// fast the host would take them.
browserTest('the parts one request may have in flight are bounded; a request within the bound is served', async ({ page, session, environment }) => {
  const tsa = await startDevcspService(environment, 'tsa', 'Test CA');
  const gate = await startGate(tsa.url, 1);
  try {
    await page.evaluate((tsp) => {
      window.stamped = window.zolvane.sign({ text: 'held' }, { container: 'bob', format: 'T', tsp });
      window.stamped.catch(() => {});
    }, gate.url);
    await answer(await session.waitForPrompt(), 'once');
    await until(() => gate.requests() === 1, 30_000, 'the held time-stamp request');
    await page.evaluate(async () => {
      const { send, replies } = window.crafted;
      const piece = 'A'.repeat(1_000_000);
      const post = (id, count) => {
        const answer = replies(id);
        send({ id, kind: 'begin', type: 'hash', members: {}, documents: [{ chars: count * piece.length }] });
        for (let i = 0; i < count; i += 1) send({ id, kind: 'part', document: 0, text: piece });
        return answer.then(([message]) => message.code ?? message.kind);
      };
      // One part beyond the worker's PARTS_IN_FLIGHT_MAX of 4, and exactly 4.
      window.bursts = Promise.all([post('b1', 5), post('b2', 4)]);
      // The worker answers a message it does not know at once, after every one posted before it.
      const probe = replies('probe');
      send({ id: 'probe', kind: 'probe' });
      await probe;
    });
    gate.release();
    assert.deepEqual(await within(page.evaluate(() => window.bursts), 30_000, 'the bursts'),
      ['ERR_TOO_MUCH_DATA', 'result'], 'one part more than a request may have in flight is refused, as many are taken');
    const signature = await page.evaluate(() => window.stamped);
    const { value: [signer] } = await inPage(page, (z, s) => z.verify({ text: 'held' }, s), signature);
    assert.deepEqual([signer.valid, signer.form], [true, 'T']);
  } finally {
    gate.release();
    await gate.close();
    await tsa.stop();
  }
}, { settings: { PART_CHARS_CHROMIUM: 1_000_000, PART_CHARS_FIREFOX: 1_000_000 } });

// The bounds of characters in flight, each met alone: by one page, and by all pages together
// (here by the second of two). Each bound is below one part, so the part meets it however fast
// the host takes the parts before it: a bound of several parts is met only when the host is
// slower than the page, which a machine of two cores does not always give.
for (const bound of [
  { name: 'one page', code: 'ERR_TOO_MUCH_DATA', settings: { PAGE_BUFFER_MAX_CHARS: 500_000 } },
  { name: 'all pages', code: 'ERR_EXTENSION_BUSY', settings: { ALL_PAGES_BUFFER_MAX_CHARS: 500_000 } },
]) {
  browserTest(`the characters ${bound.name} may have in flight are bounded; the shares are given back`, async ({ page, session, server }) => {
    const other = await session.open(`${server.localhostOrigin}/tests/browser/pages/api.html`);
    await other.waitForFunction(() => window.zolvaneLoaded === true);
    assert.equal(await burst(other, 'c1', 20), bound.code);
    for (const target of [page, other]) {
      assert.equal((await inPage(target, (z) => z.hash({ base64: 'YWJj' }))).value.length, 64, 'the shares were given back');
    }
    await other.close();
  }, { settings: { PART_CHARS_CHROMIUM: 1_000_000, PART_CHARS_FIREFOX: 1_000_000, PARTS_IN_FLIGHT_MAX: 100, ...bound.settings } });
}
