// The example page as a person uses it, in each of its languages: list the certificates, choose
// several files, sign them all after one prompt with the PIN typed there, download each
// signature, verify a file with it; and a time-stamped signature with the service typed in. Chromium's run leaves a screenshot (in
// ZOLVANE_SCREENSHOT_DIR when set, e.g. docs/).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { TEXTS } from '../../examples/texts.js';
import { answer, browserTest } from './lib/harness.js';
import { startDevcspService } from './lib/services.js';

const shown = (language, key, ...values) => TEXTS[language][key].replace(/\{(\d)\}/g, (_, n) => String(values[Number(n) - 1]));

browserTest('the example page signs several files at once and verifies one with its downloaded signature, in both languages', async ({ kind, page, session, environment }) => {
  await page.setViewport?.({ width: 900, height: 1000 });
  await page.waitForFunction(() => document.getElementById('status').className === 'ok');
  const files = [['contract.txt', 'Contract no. 17: the parties agree.\n'], ['annex.txt', 'Annex 1: прайс-лист.\n']]
    .map(([name, content]) => {
      const file = path.join(environment.tmp, name);
      fs.writeFileSync(file, content);
      return file;
    });

  await page.click('#load-keys');
  await answer(await session.waitForPrompt(), 'once');
  await page.waitForFunction(() => !document.getElementById('key').disabled);
  const options = await page.$$eval('#key option', (list) => list.map((o) => [o.value, o.textContent]));
  const alice = options.find(([, label]) => label.startsWith('CN=Alice Example (alice)'));
  assert.ok(alice, JSON.stringify(options));
  await page.select('#key', alice[0]);

  // Russian first, so the screenshot shows the page as it opened, in English.
  for (const language of ['ru', 'en']) {
    await page.select('#language', language);
    await (await page.$('#sign-file')).uploadFile(...files);
    await page.click('#sign');
    const prompt = await session.waitForPrompt();
    assert.deepEqual(await prompt.$$eval('#document-list .name', (names) => names.map((n) => n.textContent)),
      ['contract.txt', 'annex.txt'], `${language}: the prompt lists both files`);
    await prompt.type('#pin', '1234');
    await answer(prompt, 'once');
    await page.waitForFunction(() => !document.getElementById('signed').hidden, { timeout: 30_000 });
    assert.equal(await page.$eval('#sign-result', (e) => e.textContent), shown(language, 'signedBy', 'CN=Alice Example', 2, 2));
    const rows = await page.$$eval('#signed tbody tr', (list) => list.map((r) => [r.cells[0].textContent, r.querySelector('a')?.download]));
    assert.deepEqual(rows, [['contract.txt', 'contract.txt.sig'], ['annex.txt', 'annex.txt.sig']]);
    assert.equal(await page.$eval('#signed a', (a) => a.textContent), shown(language, 'download', 'contract.txt.sig'));

    const signatures = await page.$$eval('#signed a', (links) => Promise.all(links.map(async (a) => Array.from(new Uint8Array(await (await fetch(a.href)).arrayBuffer())))));
    const signatureFiles = signatures.map((bytes, index) => {
      assert.equal(bytes[0], 0x30, 'a DER signature was downloaded');
      const file = `${files[index]}.${language}.sig`;
      fs.writeFileSync(file, Buffer.from(bytes));
      return file;
    });
    // Each file verifies with its own signature, and not with the other's.
    for (const [file, signature, valid] of [[files[1], signatureFiles[1], true], [files[0], signatureFiles[1], false]]) {
      await (await page.$('#verify-file')).uploadFile(file);
      await (await page.$('#verify-signature')).uploadFile(signature);
      await page.$eval('#signers', (table) => { table.hidden = true; });
      await page.click('#verify');
      await page.waitForFunction(() => !document.getElementById('signers').hidden, { timeout: 30_000 });
      const signers = await page.$$eval('#signers tbody tr', (list) => list.map((r) => Array.from(r.cells, (c) => c.textContent)));
      assert.equal(signers.length, 1);
      assert.deepEqual(signers[0].slice(0, 3).map((cell, index) => (index === 1 ? cell === shown(language, 'valid') : cell)),
        ['1', valid, 'CN=Alice Example']);
      assert.equal(await page.$eval('#verify-result', (e) => e.textContent), shown(language, valid ? 'allValid' : 'notAllValid'));
    }
  }
  assert.match((await page.$$eval('#signers tbody td', (cells) => cells.map((c) => c.textContent)))[3], /^\d{4}-\d{2}-\d{2} to \d{4}-\d{2}-\d{2}$/);

  if (kind === 'chromium') {
    const dir = process.env.ZOLVANE_SCREENSHOT_DIR ?? environment.root;
    const file = path.join(dir, 'sign-page.png');
    await page.screenshot({ path: file, fullPage: true });
    assert.ok(fs.statSync(file).size > 10_000, 'the screenshot holds the page');
  }
}, { page: '/examples/sign.html', timeout: 180_000 });

// Signs `file` with what the page's controls say and waits for the result line to change.
async function signOnPage(page, file) {
  await page.$eval('#sign-result', (e) => { e.textContent = ''; });
  await (await page.$('#sign-file')).uploadFile(file);
  await page.click('#sign');
}

browserTest('the example page makes a time-stamped signature with the service typed in and shows its form when it verifies it', async ({ page, session, environment }) => {
  await page.waitForFunction(() => document.getElementById('status').className === 'ok');
  const file = path.join(environment.tmp, 'filing.txt');
  fs.writeFileSync(file, 'Tax filing 2026.\n');
  await page.click('#load-keys');
  await answer(await session.waitForPrompt(), 'once');
  await page.waitForFunction(() => !document.getElementById('key').disabled);
  const alice = (await page.$$eval('#key option', (list) => list.map((o) => [o.value, o.textContent])))
    .find(([, label]) => label.startsWith('CN=Alice Example (alice)'));
  await page.select('#key', alice[0]);
  assert.equal(await page.$eval('#tsp', (input) => input.disabled), true, 'a basic signature names no service');
  await page.select('#format', 'T');

  // No administrator has set a service here, and none is typed in.
  await signOnPage(page, file);
  await page.waitForFunction((expected) => document.getElementById('sign-result').textContent === expected, {},
    shown('en', 'noTimestampService'));

  const tsa = await startDevcspService(environment, 'tsa', 'Test CA');
  try {
    await page.type('#tsp', tsa.url);
    await signOnPage(page, file);
    const prompt = await session.waitForPrompt();
    await prompt.type('#pin', '1234');
    await answer(prompt, 'once');
    await page.waitForFunction(() => !document.getElementById('signed').hidden, { timeout: 30_000 });
    assert.equal(await page.$eval('#sign-result', (e) => e.textContent), shown('en', 'signedBy', 'CN=Alice Example', 1, 1));
  } finally {
    await tsa.stop();
  }
  const [bytes] = await page.$$eval('#signed a', (links) => Promise.all(links.map(async (a) => Array.from(new Uint8Array(await (await fetch(a.href)).arrayBuffer())))));
  const signature = `${file}.sig`;
  fs.writeFileSync(signature, Buffer.from(bytes));
  await (await page.$('#verify-file')).uploadFile(file);
  await (await page.$('#verify-signature')).uploadFile(signature);
  await page.click('#verify');
  await page.waitForFunction(() => !document.getElementById('signers').hidden, { timeout: 30_000 });
  const [cells] = await page.$$eval('#signers tbody tr', (list) => list.map((r) => Array.from(r.cells, (c) => c.textContent)));
  assert.equal(cells[1], shown('en', 'valid'));
  const stamp = /^T, time-stamped (\S+)$/.exec(cells[4]);
  assert.ok(stamp, cells[4]);
  assert.ok(Math.abs(Date.parse(stamp[1]) - Date.now()) < 10 * 60_000, `the time-stamp is of now: ${stamp[1]}`);
}, { page: '/examples/sign.html', timeout: 180_000 });
