// The example page as a person uses it: list the certificates, choose a file, sign with the
// PIN typed in the prompt, download the signature, verify the file with it. Chromium's run
// leaves a screenshot (in ZOLVANE_SCREENSHOT_DIR when set, e.g. docs/).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { answer, browserTest } from './lib/harness.js';

browserTest('the example page signs a file and verifies it with the downloaded signature', async ({ kind, page, session, environment }) => {
  await page.setViewport?.({ width: 900, height: 1000 });
  await page.waitForFunction(() => document.getElementById('status').className === 'ok');
  const documentFile = path.join(environment.tmp, 'contract.txt');
  fs.writeFileSync(documentFile, 'Contract no. 17: the parties agree.\n');

  await page.click('#load-keys');
  await answer(await session.waitForPrompt(), 'once');
  await page.waitForFunction(() => !document.getElementById('key').disabled);
  const options = await page.$$eval('#key option', (list) => list.map((o) => [o.value, o.textContent]));
  const alice = options.find(([, label]) => label.startsWith('CN=Alice Example (alice)'));
  assert.ok(alice, JSON.stringify(options));
  await page.select('#key', alice[0]);
  await (await page.$('#sign-file')).uploadFile(documentFile);
  await page.click('#sign');
  const prompt = await session.waitForPrompt();
  await prompt.type('#pin', '1234');
  await answer(prompt, 'once');
  await page.waitForSelector('#signature-link', { timeout: 30_000 });
  assert.equal(await page.$eval('#signature-link', (a) => a.download), 'contract.txt.sig');
  const signature = await page.$eval('#signature-link', async (a) => {
    const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
    return Array.from(bytes);
  });
  const signatureFile = path.join(environment.tmp, 'contract.txt.sig');
  fs.writeFileSync(signatureFile, Buffer.from(signature));
  assert.equal(signature[0], 0x30, 'a DER signature was downloaded');

  await (await page.$('#verify-file')).uploadFile(documentFile);
  await (await page.$('#verify-signature')).uploadFile(signatureFile);
  await page.click('#verify');
  await page.waitForFunction(() => !document.getElementById('signers').hidden, { timeout: 30_000 });
  const rows = await page.$$eval('#signers tbody tr', (list) => list.map((r) => Array.from(r.cells, (c) => c.textContent)));
  assert.equal(rows.length, 1);
  assert.deepEqual(rows[0].slice(0, 3), ['1', 'valid', 'CN=Alice Example']);
  assert.match(rows[0][3], /^\d{4}-\d{2}-\d{2} to \d{4}-\d{2}-\d{2}$/);
  assert.equal(await page.$eval('#verify-result', (e) => e.textContent), 'Every signature is valid.');

  if (kind === 'chromium') {
    const dir = process.env.ZOLVANE_SCREENSHOT_DIR ?? environment.root;
    const file = path.join(dir, 'sign-page.png');
    await page.screenshot({ path: file, fullPage: true });
    assert.ok(fs.statSync(file).size > 10_000, 'the screenshot holds the page');
  }
}, { page: '/examples/sign.html' });
