// Signing through the prompt: sign then verify, a wrong PIN, a PIN typed in the prompt that
// the page never sees. What a grant allows is in grants.test.js.

import assert from 'node:assert/strict';
import { answer, browserTest, inPage } from './lib/harness.js';

browserTest('sign with the page\'s PIN, then verify: one valid signer named by its certificate', async ({ page, session }) => {
  const signing = inPage(page, (z) => z.sign(new TextEncoder().encode('contract #1'), { container: 'alice', pin: '1234' }));
  const prompt = await session.waitForPrompt();
  const shown = await prompt.evaluate(() => Object.fromEntries(['origin', 'operation', 'container', 'subject', 'size', 'hash']
    .map((id) => [id, document.getElementById(id).textContent])));
  assert.equal(shown.container, 'alice');
  assert.equal(shown.subject, 'CN=Alice Example');
  assert.match(shown.size, /^11 bytes$/);
  // The first digits of the document's GOST R 34.11-2012 hash, as the host computes it.
  const { value: fullHash } = await inPage(page, (z) => z.hash(new TextEncoder().encode('contract #1')));
  assert.equal(shown.hash, `${fullHash.slice(0, 16)}…`);
  assert.equal(await prompt.$eval('#pin-row', (e) => e.hidden), true, 'no PIN asked when the page gave one');
  await answer(prompt, 'once');
  const { value: signature } = await signing;
  assert.match(signature, /^MII/);

  const { value: signers } = await inPage(page, (z, sig) => z.verify(new TextEncoder().encode('contract #1'), sig), signature);
  assert.equal(signers.length, 1);
  assert.equal(signers[0].valid, true);
  assert.equal(signers[0].subject, 'CN=Alice Example');
  const { value: tampered } = await inPage(page, (z, sig) => z.verify(new TextEncoder().encode('contract #2'), sig), signature);
  assert.equal(tampered[0].valid, false);
});

browserTest('a wrong PIN from the page rejects with the host\'s ERR_INVALID_PIN', async ({ page, session }) => {
  const signing = inPage(page, (z) => z.sign({ base64: 'YWJj' }, { container: 'alice', pin: '0000' }));
  await answer(await session.waitForPrompt(), 'once');
  assert.equal((await signing).code, 'ERR_INVALID_PIN');
});

browserTest('a PIN typed in the prompt signs, and no message the page can see carries it', async ({ page, session, environment }) => {
  const pin = 'prompt-only-7391';
  environment.devcsp('container', 'create', 'carol', '--pin', pin, '--cert-from', 'Test CA', '--subject', 'Carol Example');
  const signing = inPage(page, (z) => z.attachedSign({ base64: 'Y2Fyb2wncyBkb2N1bWVudA==' }, { container: 'carol' }));
  const prompt = await session.waitForPrompt();
  assert.equal(await prompt.$eval('#pin-row', (e) => e.hidden), false);
  await prompt.type('#pin', pin);
  await answer(prompt, 'once');
  const { value: signed } = await signing;
  const { value: signers } = await inPage(page, (z, message) => z.verifyAttached(message), signed);
  assert.deepEqual(signers.map((s) => [s.valid, s.subject]), [[true, 'CN=Carol Example']]);
  const seen = await page.evaluate(() => window.seenByPage.join('\n'));
  assert.ok(seen.length > 0, 'the page saw the exchange');
  assert.ok(!seen.includes(pin), 'the PIN reached the page');
});
