// The prompt holds: one per site at a time, buttons that wait before they take a click, no
// "Always" for http: sites, gone with the page that asked; and the record of signatures.

import assert from 'node:assert/strict';
import { answer, assertNothingSigned, browserTest, inPage, openOptionsPage, within } from './lib/harness.js';

const ARM_MS = 4_000;

// Resolves once `prompt` no longer runs scripts (Firefox's page list keeps a closed one).
async function promptGone(prompt) {
  while (await prompt.evaluate(() => true).catch(() => false)) await new Promise((resolve) => setTimeout(resolve, 100));
}

browserTest('a flood of requests meets one prompt, whose Allow takes no click until armed', async ({ page, session }) => {
  const flood = inPage(page, (z) => Promise.allSettled(Array.from({ length: 25 }, () => z.containers()))
    .then((all) => all.map((r) => r.value ?? r.reason.code)));
  const prompt = await session.waitForPrompt();
  assert.equal(await prompt.$eval('#once', (b) => b.disabled), true, 'Allow takes no click yet');
  await prompt.click('#once');
  await prompt.waitForSelector('#once:enabled', { timeout: ARM_MS + 5_000 });
  const prompts = [];
  for (const open of await session.browser.pages()) {
    if (await open.evaluate(() => window.location.pathname).catch(() => '') === '/prompt.html') prompts.push(open);
  }
  assert.equal(prompts.length, 1, 'one prompt for the site');
  await answer(prompt, 'once');
  const results = (await flood).value;
  assert.equal(results.filter(Array.isArray).length, 1, 'the early click did not answer; the armed one did');
  assert.deepEqual([...new Set(results.filter((r) => !Array.isArray(r)))].sort(), ['ERR_PROMPT_PENDING', 'ERR_TOO_MANY_REQUESTS']);
}, { settings: { PROMPT_ARM_MS: ARM_MS } });

browserTest('an http: site is offered no "Always", and a forged one is taken as once', async ({ page, session }) => {
  const first = inPage(page, (z) => z.containers());
  const prompt = await session.waitForPrompt();
  assert.equal(await prompt.$eval('#always', (b) => b.hidden), true);
  await prompt.waitForSelector('#once:enabled');
  await prompt.evaluate(() => (globalThis.browser ?? globalThis.chrome).runtime.sendMessage({
    kind: 'prompt-answer', id: window.location.hash.slice(1), decision: 'always', remember: 'forever',
  })).catch(() => {});
  assert.ok(Array.isArray((await first).value));
  const closedAt = Date.now();
  const second = inPage(page, (z) => z.containers());
  const next = await session.waitForPrompt();
  assert.ok(Date.now() - closedAt >= 900, 'the site\'s next prompt waited its turn');
  await answer(next, 'deny');
  assert.equal((await second).code, 'ERR_USER_DENIED', 'nothing was remembered');
});

browserTest('a prompt closes as a refusal when the page that asked goes, and nothing is signed', async ({ session, server, environment }) => {
  const asking = await session.open(`${server.secureOrigin}/tests/browser/pages/api.html`);
  await asking.waitForFunction(() => window.zolvaneLoaded === true);
  inPage(asking, (z) => z.sign({ base64: 'YWJj' }, { container: 'bob' })).catch(() => {});
  const prompt = await session.waitForPrompt();
  await asking.close();
  await within(promptGone(prompt), 10_000, 'the prompt closing');
  const page = await session.open(`${server.secureOrigin}/tests/browser/pages/api.html`);
  await page.waitForFunction(() => window.zolvaneLoaded === true);
  const again = inPage(page, (z) => z.sign({ base64: 'YWJj' }, { container: 'bob' }));
  await answer(await session.waitForPrompt(), 'deny');
  assert.equal((await again).code, 'ERR_USER_DENIED');
  assert.equal(assertNothingSigned(environment).length, 2);
}, { record: true });

browserTest('every signature is on the options page with what allowed it, until cleared', async ({ page, session, server }) => {
  const first = inPage(page, (z) => z.sign({ base64: 'YWJj' }, { container: 'bob' }));
  await answer(await session.waitForPrompt(), 'always');
  assert.match((await first).value, /^MII/);
  assert.match((await inPage(page, (z) => z.signHash('A'.repeat(64), { container: 'bob' }))).value, /^MII/);
  const { value: hash } = await inPage(page, (z) => z.hash({ base64: 'YWJj' }));
  const shown = await openOptionsPage(session, server);
  const rows = await shown.options.$$eval('#signatures tr', (list) => list.map((r) => Array.from(r.cells, (c) => c.textContent).slice(1)));
  assert.deepEqual(rows, [
    [server.secureOrigin, 'bob', 'sign a document given by its hash', '', 'AAAAAAAAAAAAAAAA', 'your "Always"'],
    [server.secureOrigin, 'bob', 'sign a document (detached signature)', '3 bytes', hash.slice(0, 16), 'your click'],
  ]);
  await shown.options.click('#clear-signatures');
  await shown.options.waitForFunction(() => document.querySelectorAll('#signatures tr').length === 0);
  await shown.close();
}, { secure: true });

// Chromium answers managed storage only once its policy service is up, seconds after a start
// (a minute in some builds): the first prompt must not wait for it.
browserTest('the first prompt after a start opens before managed storage answers', async ({ page, session }) => {
  const target = await session.browser.waitForTarget((t) => t.type() === 'service_worker' && t.url().startsWith(session.extensionOrigin));
  const worker = await target.worker();
  const managed = worker.evaluate(() => chrome.storage.managed.get(null).then(() => 'managed storage answered'));
  const listing = inPage(page, (z) => z.containers());
  const first = await Promise.race([managed, session.waitForPrompt().then((prompt) => {
    answer(prompt, 'deny');
    return 'prompt opened';
  })]);
  assert.equal(first, 'prompt opened');
  assert.equal((await listing).code, 'ERR_USER_DENIED');
}, { browsers: ['chromium'] });
