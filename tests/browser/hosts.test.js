// The host as the browser finds it: missing, crashing, or the extension as its packages ship it.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { browserTest, inPage } from './lib/harness.js';
import { EXTENSION_VERSION, REPO } from './lib/paths.js';

browserTest('without a host manifest pages get ERR_HOST_NOT_FOUND', async ({ page, environment }) => {
  // The browser looks for the manifest when the extension connects, so removing it now is
  // the same as never installing it.
  fs.rmSync(path.join(environment.home, '.mozilla'), { recursive: true, force: true });
  fs.rmSync(path.join(environment.root, 'profile-chromium', 'NativeMessagingHosts'), { recursive: true, force: true });
  const { value } = await inPage(page, (z) => z.available());
  assert.deepEqual(value, { extension: true, extensionVersion: EXTENSION_VERSION, host: false, error: 'ERR_HOST_NOT_FOUND' });
  assert.equal((await inPage(page, (z) => z.hash({ base64: 'YWJj' }))).code, 'ERR_HOST_NOT_FOUND');
}, { keys: false });

browserTest('a host that crashes rejects with ERR_HOST_DISCONNECTED, and the next request gets a working host', async ({ page, environment }) => {
  assert.equal((await inPage(page, (z) => z.hash({ base64: 'YWJj' }))).code, 'ERR_HOST_DISCONNECTED');
  fs.writeFileSync(path.join(environment.root, 'crash-once'), ''); // the launcher now starts the real host
  assert.equal((await inPage(page, (z) => z.hash({ base64: 'YWJj' }))).value, '4E2919CF137ED41EC4FB6270C61826CC4FFFB660341E0AF3688CD0626D23B481');
}, {
  keys: false,
  launch: (kind, environment) => {
    // Reads the first request's length, then dies, until crash-once exists.
    const crashing = path.join(environment.root, 'crashing-host');
    fs.writeFileSync(crashing, `#!/bin/sh\n[ -e '${environment.root}/crash-once' ] && exec '${environment.launcher}'\nhead -c 4 >/dev/null\nkill -SEGV $$\n`, { mode: 0o755 });
    return { hostPath: crashing };
  },
});

browserTest('the extension as extension/package ships it answers', async ({ page }) => {
  assert.deepEqual((await inPage(page, (z) => z.available())).value, { extension: true, extensionVersion: EXTENSION_VERSION, host: true });
  assert.equal((await inPage(page, (z) => z.hash({ base64: 'YWJj' }))).value.length, 64);
}, {
  keys: false,
  launch: (kind, environment) => {
    const out = environment.dir('packages');
    execFileSync(path.join(REPO, 'extension', 'package'), [out]);
    const archive = path.join(out, kind === 'chromium' ? 'zolvane-extension.zip' : 'zolvane-extension.xpi');
    const unpacked = environment.dir(`unpacked-${kind}`);
    execFileSync('python3', ['-m', 'zipfile', '-e', archive, unpacked]);
    return { extensionDir: unpacked };
  },
});
