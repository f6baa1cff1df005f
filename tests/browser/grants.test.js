// Grants hold only what the person allowed: per site and kind (listing keys; signing with one
// named key), removable one by one; administrators' presets in the same form; a page-given
// PIN tried once per decision; the key the prompt names is the key that signs.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { answer, browserTest, inPage, openOptionsPage, within } from './lib/harness.js';

const sign = (page, container, pin) => inPage(page, (z, c, p) => z.sign({ base64: 'YWJj' }, { container: c, pin: p }), container, pin);

browserTest('"Always" on the key list never signs; a signing grant names its one key, until removed', async ({ page, session, server }) => {
  const listing = inPage(page, (z) => z.containers());
  await answer(await session.waitForPrompt(), 'always');
  assert.ok(Array.isArray((await listing).value));
  assert.ok(Array.isArray((await inPage(page, (z) => z.containers())).value), 'the listing grant holds');
  assert.equal((await inPage(page, (z) => z.info())).value.host_version, '1.0.2', 'and covers the versions');

  // The listing grant does not sign: bob's signing asks, and "Always" there is for bob alone.
  const bob = sign(page, 'bob');
  let prompt = await session.waitForPrompt();
  assert.equal(await prompt.$eval('#container', (e) => e.textContent), 'bob');
  await prompt.select('#remember', 'day');
  await answer(prompt, 'always');
  assert.match((await bob).value, /^MII/);
  assert.match((await sign(page, 'bob')).value, /^MII/, 'bob signs without a prompt now');
  const alice = sign(page, 'alice', '1234');
  prompt = await session.waitForPrompt();
  assert.equal(await prompt.$eval('#subject', (e) => e.textContent), 'CN=Alice Example');
  await answer(prompt, 'deny');
  assert.equal((await alice).code, 'ERR_USER_DENIED');

  const shown = await openOptionsPage(session, server);
  assert.deepEqual((await shown.grants()).sort(), [[server.secureOrigin, 'list', null], [server.secureOrigin, 'sign', 'bob']]);
  const until = await shown.options.$$eval('#user tr', (rows) => rows.map((r) => [r.dataset.kind, r.cells[3].textContent]));
  assert.deepEqual(until.find(([kind]) => kind === 'list'), ['list', 'until removed']);
  assert.match(until.find(([kind]) => kind === 'sign')[1], /^until (?!removed)/, 'the day-long grant shows when it ends');
  assert.equal(await shown.options.$eval('#managed-none', (e) => e.hidden), false);
  await shown.options.click(`#user tr[data-kind="sign"] button`);
  await shown.options.waitForFunction(() => document.querySelectorAll('#user tr').length === 1);
  await shown.close();
  const after = sign(page, 'bob');
  await answer(await session.waitForPrompt(), 'deny');
  assert.equal((await after).code, 'ERR_USER_DENIED');
  assert.ok(Array.isArray((await inPage(page, (z) => z.containers())).value), 'the listing grant stays');
}, { secure: true });

browserTest('a page-given PIN is tried once per decision; three wrong PINs drop the key\'s grant', async ({ page, session, server }) => {
  const first = sign(page, 'alice', '1234');
  await answer(await session.waitForPrompt(), 'always');
  assert.match((await first).value, /^MII/);
  // Under the grant, one wrong PIN is tried...
  assert.equal((await sign(page, 'alice', '0000')).code, 'ERR_INVALID_PIN');
  // ...and then no PIN from the page is: the person is asked, even when the page's is right,
  // and a burst of guesses meets one prompt and refusals.
  const guesses = ['1234', '0001', '0002'].map((pin) => sign(page, 'alice', pin));
  const prompt = await session.waitForPrompt();
  assert.deepEqual(await prompt.$eval('#pin-row', (e) => e.hidden), false);
  assert.deepEqual(await prompt.$eval('#pin-retry', (e) => e.hidden), false);
  const refused = await Promise.all(guesses.slice(1));
  assert.deepEqual(refused.map((r) => r.code), ['ERR_PROMPT_PENDING', 'ERR_PROMPT_PENDING']);
  await prompt.type('#pin', '9999');
  await answer(prompt, 'once');
  assert.equal((await guesses[0]).code, 'ERR_INVALID_PIN');
  const third = sign(page, 'alice', '1234');
  const again = await session.waitForPrompt();
  await again.type('#pin', '8888');
  await answer(again, 'once');
  assert.equal((await third).code, 'ERR_INVALID_PIN');

  const shown = await openOptionsPage(session, server);
  assert.deepEqual(await shown.grants(), [], 'three wrong PINs in a row dropped the grant');
  await shown.close();
  // The right PIN typed in the prompt ends the run of failures: the page's PIN is taken again.
  const typed = sign(page, 'alice', '0000');
  const last = await session.waitForPrompt();
  await last.type('#pin', '1234');
  await answer(last, 'once');
  assert.match((await typed).value, /^MII/);
  const pagePin = sign(page, 'alice', '1234');
  const plain = await session.waitForPrompt();
  assert.equal(await plain.$eval('#pin-row', (e) => e.hidden), true);
  await answer(plain, 'once');
  assert.match((await pagePin).value, /^MII/);
}, { secure: true });

// The document goes in several parts; the recording holds the test key's PIN, in this test's
// private directory only.
browserTest('a granted site still gets a PIN prompt when the page gives none and the key needs one; the page then sends the document again', async ({ page, session, environment }) => {
  const signAlice = () => inPage(page, (z) => z.sign(new Uint8Array(100_000).fill(7), { container: 'alice' }));
  const first = signAlice();
  let prompt = await session.waitForPrompt();
  await prompt.type('#pin', '1234');
  await answer(prompt, 'always');
  assert.match((await first).value, /^MII/);
  // The grant is remembered, the PIN is not: the host refuses the signing without one, the
  // person is asked for it (and only for it), and the page sends the document once more.
  const second = signAlice();
  prompt = await session.waitForPrompt();
  assert.equal(await prompt.$eval('#pin-row', (e) => e.hidden), false);
  await prompt.type('#pin', '1234');
  await answer(prompt, 'once');
  assert.match((await second).value, /^MII/);
  const sessions = environment.recordedSessions().filter((s) => s.finalType === 'sign');
  const pieces = Math.ceil(100_000 / 3 * 4 / 40_000);
  assert.deepEqual(sessions.map((s) => [s.completed, s.indices.length, s.pins]),
    [[true, pieces + 1, [pieces]], [true, pieces + 1, []], [true, pieces + 1, [pieces]]]);
  assert.deepEqual(sessions[2].sizes, sessions[1].sizes, 'the same document, sent whole again');
  // A wrong PIN typed there is the host's refusal, not another prompt.
  const third = signAlice();
  prompt = await session.waitForPrompt();
  await prompt.type('#pin', '9999');
  await answer(prompt, 'once');
  assert.equal((await third).code, 'ERR_INVALID_PIN');
}, { secure: true, record: true, settings: { PART_CHARS_CHROMIUM: 40_000, PART_CHARS_FIREFOX: 40_000 } });

browserTest('a key named otherwise than the host lists it is refused before any prompt', async ({ page }) => {
  for (const container of ['\\\\.\\HDIMAGE\\alice', 'ALICE', 'alice ', 'nobody']) {
    const result = await within(sign(page, container, '1234'), 10_000, container);
    assert.equal(result.code, 'ERR_CONTAINER_NOT_LISTED', `${container}: ${JSON.stringify(result)}`);
  }
});

// Chromium reads managed storage only from system-wide policy files (/etc/chromium/policies),
// which a test must not write; Firefox also reads a per-user file in HOME.
browserTest('an administrator\'s preset signs with its one key, lists, and shows as managed', async ({ page, session, server }) => {
  assert.match((await sign(page, 'bob')).value, /^MII/);
  assert.ok(Array.isArray((await inPage(page, (z) => z.containers())).value));
  const alice = sign(page, 'alice', '1234');
  await answer(await session.waitForPrompt(), 'deny');
  assert.equal((await alice).code, 'ERR_USER_DENIED', 'the preset names bob, not alice');
  const shown = await openOptionsPage(session, server);
  assert.deepEqual((await shown.grants('managed')).sort(), [[server.origin, 'list', null], [server.origin, 'sign', 'bob']]);
  assert.equal(await shown.options.$$eval('#managed button', (b) => b.length), 0, 'a preset cannot be removed');
  await shown.close();
}, {
  browsers: ['firefox'],
  prepare: (environment, server) => {
    const dir = path.join(environment.home, '.mozilla', 'managed-storage');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'host@zolvane.org.json'), JSON.stringify({
      name: 'host@zolvane.org', description: 'zolvane presets', type: 'storage',
      data: { grants: [{ origin: server.origin, kind: 'sign', container: 'bob' }], allowed_origins: [server.origin] },
    }));
  },
});
