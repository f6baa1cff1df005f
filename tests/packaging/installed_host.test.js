// Real Chromium and Firefox, started with a private HOME, find the host packaging/install put
// there and reach it through the reference extension: before the install the page sees no
// host, after it the host answers "ping" (available()) and "info" (once the person allows it).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser } from '../browser/lib/browsers.js';
import { TestEnvironment } from '../browser/lib/environment.js';
import { API_PAGE, SELECTED, answer, inPage } from '../browser/lib/harness.js';
import { EXTENSION_VERSION, HOST, REPO } from '../browser/lib/paths.js';
import { startServer } from '../browser/lib/server.js';

let server = null;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.close();
});

function install(environment, kind) {
  return execFileSync(path.join(REPO, 'packaging', 'install'), ['--host', HOST, '--browser', kind], {
    encoding: 'utf8',
    env: { ...process.env, HOME: environment.home, ZOLVANE_BROWSER_PATH: '' },
  });
}

for (const kind of SELECTED) {
  test(`${kind}: the browser finds the host the installer put in its HOME`, { timeout: 120_000 }, async () => {
    const environment = new TestEnvironment(`zolvane-installed-${kind}`);
    let session = null;
    try {
      session = await launchBrowser(kind, environment, { userProfile: true });
      const page = await session.open(`${server.origin}${API_PAGE}`);
      await page.waitForFunction(() => window.zolvaneLoaded === true);
      const missing = await inPage(page, (z) => z.available());
      assert.equal(missing.value.host, false, 'no host before the install');

      const output = install(environment, kind);
      assert.match(output, new RegExp(`${kind}: wrote ${environment.home}`));
      assert.deepEqual(await inPage(page, (z) => z.available()), { value: { extension: true, extensionVersion: EXTENSION_VERSION, host: true } });
      const versions = inPage(page, (z) => z.info());
      await answer(await session.waitForPrompt(), 'once');
      const { value: info } = await versions;
      assert.equal(info.host_version, process.env.ZOLVANE_VERSION);
    } finally {
      await session?.close().catch(() => {});
      environment.remove();
    }
  });
}
