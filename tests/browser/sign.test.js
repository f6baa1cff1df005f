// Signing through the prompt: sign then verify, a wrong PIN, a PIN typed in the prompt that
// the page never sees, and a site remembered with "Always allow" until removed on the options page.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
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
  const signing = inPage(page, (z) => z.sign('YWJj', { container: 'alice', pin: '0000' }));
  await answer(await session.waitForPrompt(), 'once');
  assert.equal((await signing).code, 'ERR_INVALID_PIN');
});

browserTest('a PIN typed in the prompt signs, and no message the page can see carries it', async ({ page, session, environment }) => {
  const pin = 'prompt-only-7391';
  environment.devcsp('container', 'create', 'carol', '--pin', pin, '--cert-from', 'Test CA', '--subject', 'Carol Example');
  const signing = inPage(page, (z) => z.attachedSign('Y2Fyb2wncyBkb2N1bWVudA==', { container: 'carol' }));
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

// A person reaches the list of sites from a prompt: here one for another site, left open.
async function siteListFromPrompt(session, server, listed) {
  const other = await session.open(`${server.localhostOrigin}/tests/browser/pages/api.html`);
  await other.waitForFunction(() => window.zolvaneLoaded === true);
  const otherSigning = inPage(other, (z) => z.sign('YWJj', { container: 'bob' }));
  const prompt = await session.waitForPrompt();
  await prompt.click('#manage');
  const options = await session.waitForExtensionPage('options.html', (selector) => document.querySelector(selector) !== null, { args: [listed] });
  return { prompt, options, otherSigning };
}

browserTest('"Always allow" is remembered until the site is removed on the options page', async ({ page, session, server }) => {
  const first = inPage(page, (z) => z.sign('YWJj', { container: 'bob' }));
  await answer(await session.waitForPrompt(), 'always');
  assert.match((await first).value, /^MII/);
  // Remembered: no prompt; a prompt would leave this request waiting and fail the test's timeout.
  assert.match((await inPage(page, (z) => z.sign('ZGVm', { container: 'bob' }))).value, /^MII/);
  assert.ok(Array.isArray((await inPage(page, (z) => z.containers())).value));

  const { prompt, options, otherSigning } = await siteListFromPrompt(session, server, '#user li');
  assert.deepEqual(await options.$$eval('#user li', (items) => items.map((i) => i.firstChild.textContent.trim())), [server.origin]);
  assert.equal(await options.$eval('#managed-none', (e) => e.hidden), false);
  await options.click(`button[data-origin="${server.origin}"]`);
  await options.waitForFunction(() => document.querySelectorAll('#user li').length === 0);
  await answer(prompt, 'deny');
  assert.equal((await otherSigning).code, 'ERR_USER_DENIED');

  const after = inPage(page, (z) => z.sign('YWJj', { container: 'bob' }));
  await answer(await session.waitForPrompt(), 'deny');
  assert.equal((await after).code, 'ERR_USER_DENIED');
});

// Chromium reads managed storage only from system-wide policy files (/etc/chromium/policies),
// which a test must not write; Firefox also reads a per-user file in HOME.
browserTest('a site preset by the administrator signs without a prompt and shows as managed', async ({ page, session, server }) => {
  assert.match((await inPage(page, (z) => z.sign('YWJj', { container: 'bob' }))).value, /^MII/);
  const { prompt, options, otherSigning } = await siteListFromPrompt(session, server, '#managed li');
  assert.deepEqual(await options.$$eval('#managed li', (items) => items.map((i) => i.textContent)), [server.origin]);
  assert.equal(await options.$$eval('#managed button', (b) => b.length), 0, 'a preset cannot be removed');
  await answer(prompt, 'deny');
  assert.equal((await otherSigning).code, 'ERR_USER_DENIED');
}, {
  browsers: ['firefox'],
  prepare: (environment, server) => {
    const dir = path.join(environment.home, '.mozilla', 'managed-storage');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'host@zolvane.org.json'), JSON.stringify({
      name: 'host@zolvane.org', description: 'zolvane presets', type: 'storage',
      data: { allowed_origins: [server.origin] },
    }));
  },
});

browserTest('a remembered site still gets a PIN prompt when the page gives none and the key needs one', async ({ page, session }) => {
  const signAlice = () => inPage(page, (z) => z.sign('YWJj', { container: 'alice' }));
  const first = signAlice();
  let prompt = await session.waitForPrompt();
  await prompt.type('#pin', '1234');
  await answer(prompt, 'always');
  assert.match((await first).value, /^MII/);
  // The site is remembered, the PIN is not: the person is asked for it again, and only for it.
  const second = signAlice();
  prompt = await session.waitForPrompt();
  assert.equal(await prompt.$eval('#pin-row', (e) => e.hidden), false);
  await prompt.type('#pin', '1234');
  await answer(prompt, 'once');
  assert.match((await second).value, /^MII/);
  // A wrong PIN typed there is the host's refusal, not another prompt.
  const third = signAlice();
  prompt = await session.waitForPrompt();
  await prompt.type('#pin', '9999');
  await answer(prompt, 'once');
  assert.equal((await third).code, 'ERR_INVALID_PIN');
});
