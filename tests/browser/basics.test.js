// The page API's plain paths: presence, info, the key list after consent, sign then verify.

import assert from 'node:assert/strict';
import { answer, browserTest, inPage } from './lib/harness.js';
import { EXTENSION_VERSION } from './lib/paths.js';

browserTest('available() is a yes from one shared host; the versions need the person\'s consent', async ({ page, session, server, environment }) => {
  const other = await session.open(`${server.localhostOrigin}/tests/browser/pages/api.html`);
  await other.waitForFunction(() => window.zolvaneLoaded === true);
  for (const asking of [page, other]) {
    assert.deepEqual(await inPage(asking, (z) => z.available()), { value: { extension: true, extensionVersion: EXTENSION_VERSION, host: true } });
  }
  assert.equal(environment.hostProcesses().length, 1, 'two sites asking started one host');
  const versions = inPage(page, (z) => z.info());
  const prompt = await session.waitForPrompt();
  assert.match(await prompt.$eval('#operation', (e) => e.textContent), /versions/);
  await answer(prompt, 'once');
  const { value: info } = await versions;
  assert.equal(info.host_version, '1.0.2');
  assert.equal(info.prov_version, 1280);
});

browserTest('containers after "Allow once" lists each key with its certificate described', async ({ page, session, environment }) => {
  environment.devcsp('container', 'create', 'Иванов', '--cert-from', 'Test CA', '--subject', 'Иванов Иван Иванович');
  environment.devcsp('container', 'create', 'keyonly', '--no-cert');
  const listing = inPage(page, (z) => z.containers());
  const prompt = await session.waitForPrompt();
  assert.match(await prompt.$eval('#origin', (e) => e.textContent), /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.equal(await prompt.$eval('#domain', (e) => e.textContent), '127.0.0.1', 'the site is named first by its domain');
  await answer(prompt, 'once');
  const { value: keys } = await listing;
  const byName = Object.fromEntries(keys.map((k) => [k.name, k]));
  assert.deepEqual(Object.keys(byName).sort(), ['alice', 'bob', 'keyonly', 'Иванов']);
  assert.equal(byName['Иванов'].subject, 'CN=Иванов Иван Иванович');
  assert.deepEqual(byName.keyonly, { name: 'keyonly' });
  assert.equal(byName.alice.subject, 'CN=Alice Example');
  assert.equal(byName.alice.issuer, 'CN=Test CA');
  assert.ok(Date.parse(byName.alice.validFrom) < Date.now() && Date.now() < Date.parse(byName.alice.validTo));
  assert.match(byName.alice.certificate, /^MII/);
  // "Once" is not remembered: the next listing asks again.
  const again = inPage(page, (z) => z.containers());
  await answer(await session.waitForPrompt(), 'deny');
  assert.equal((await again).code, 'ERR_USER_DENIED');
});
