// One host process per site: two sites sign at once, each through its own host; a host whose
// port closes (here after the idle time) is gone within seconds.

import assert from 'node:assert/strict';
import { answer, browserTest, inPage, waitForHostsToEnd } from './lib/harness.js';

browserTest('two origins signing at once both succeed, each through its own host', async ({ page, session, server, environment }) => {
  const other = await session.open(`${server.localhostOrigin}/tests/browser/pages/api.html`);
  await other.waitForFunction(() => window.zolvaneLoaded === true);
  const signAndVerify = (z, size) => {
    const document = window.testDocument(size);
    return z.sign(document, { container: 'bob' }).then((signature) => z.verify(document, signature));
  };
  const signings = [inPage(page, signAndVerify, 3_000_000), inPage(other, signAndVerify, 2_000_000)];
  const prompts = [await session.waitForPrompt(), await session.waitForPrompt()];
  const origins = await Promise.all(prompts.map((p) => p.$eval('#origin', (e) => e.textContent)));
  assert.deepEqual(origins.sort(), [server.origin, server.localhostOrigin].sort());
  assert.equal(environment.hostProcesses().length, 2, `one host per origin: ${environment.hostProcesses()}`);
  await Promise.all(prompts.map((p) => answer(p, 'once')));
  for (const result of await Promise.all(signings)) {
    assert.deepEqual(result.value?.map((s) => s.valid), [true], JSON.stringify(result).slice(0, 200));
  }
});

browserTest('an idle host is closed and its process is gone within a few seconds', async ({ page, environment }) => {
  assert.equal((await inPage(page, (z) => z.hash({ base64: 'YWJj' }))).value.length, 64);
  const answeredAt = Date.now();
  assert.equal(environment.hostProcesses().length, 1);
  await waitForHostsToEnd(environment, 6_000);
  console.log(`# host gone ${((Date.now() - answeredAt) / 1000).toFixed(1)} s after its last reply (the port closes after 1.0 s idle)`);
  assert.equal(Object.keys(environment.leakReports()).length, 1, 'the host ended on its own and wrote its report');
  // The next request starts a new host.
  assert.equal((await inPage(page, (z) => z.hash({ base64: 'YWJj' }))).value.length, 64);
  assert.equal(environment.hostProcesses().length, 1);
}, { settings: { IDLE_CLOSE_MS: 1_000 } });
