// The page API as a site adopts it: the typed example (checked against zolvane.d.ts by tsc)
// runs here, the module exports what the declarations declare, and a call's AbortSignal
// closes its prompt and stops its document on the way.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { answer, browserTest, inPage } from './lib/harness.js';
import { EXTENSION_DIR, EXTENSION_VERSION } from './lib/paths.js';

const PAGE_DIR = path.join(EXTENSION_DIR, 'page');
const DECLARATIONS = fs.readFileSync(path.join(PAGE_DIR, 'zolvane.d.ts'), 'utf8');
const PACKAGE = JSON.parse(fs.readFileSync(path.join(PAGE_DIR, 'package.json'), 'utf8'));
const declaredExports = [...DECLARATIONS.matchAll(/^export declare (?:const|function|class) (\w+)/gm)].map((m) => m[1]);
const declaredCodes = [...DECLARATIONS.matchAll(/^ {2}(ERR_\w+): '(\w+)';$/gm)].map((m) => [m[1], m[2]]);
// GOST R 34.11-2012 (256 bits) of "abc", as the host gives it.
const ABC_HASH = '4E2919CF137ED41EC4FB6270C61826CC4FFFB660341E0AF3688CD0626D23B481';

async function closed(session, prompt, timeoutMs = 5_000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (prompt.isClosed() || !(await session.browser.pages()).includes(prompt)) return true;
    // Firefox's pages stay listed a while after their window goes; one gone answers nothing.
    if (!(await prompt.evaluate(() => true).catch(() => false))) return true;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return false;
}

browserTest('the typed example runs: versions, every form of a document, misuses refused, a File signed and verified', async ({ page, session }) => {
  const exported = await page.evaluate(() => ({
    names: Object.keys(window.zolvane).sort(),
    codes: Object.entries(window.zolvane.codes).sort(),
  }));
  assert.deepEqual(exported.names, [...new Set(declaredExports)].sort(), 'zolvane.js exports what zolvane.d.ts declares');
  assert.deepEqual(exported.codes, declaredCodes.sort(), 'codes are the declared ones, each its own name');

  assert.deepEqual(await page.evaluate(() => window.typedExample.ready()),
    { ready: true, api: PACKAGE.version, extensionVersion: EXTENSION_VERSION, error: null });
  assert.deepEqual(await page.evaluate(() => window.typedExample.hashesOfEveryForm()), Array(7).fill(ABC_HASH));
  assert.deepEqual(await page.evaluate(() => Promise.all(window.typedExample.misuses())), Array(5).fill('fix the call'));

  const signing = page.evaluate(async () => {
    const file = new File([window.testDocument(7 * 1024 * 1024)], 'contract.pdf');
    const { signers, progress } = await window.typedExample.signAndVerify(file, 'alice');
    return { signers: signers.map((s) => [s.valid, s.subject]), sent: progress.at(-1)?.sent, total: progress.at(-1)?.total };
  });
  const prompt = await session.waitForPrompt();
  assert.equal(await prompt.$eval('#size', (e) => e.textContent), '7.0 MiB (7340032 bytes)');
  await prompt.type('#pin', '1234');
  await answer(prompt, 'once');
  const signed = await signing;
  assert.deepEqual(signed.signers, [[true, 'CN=Alice Example']]);
  assert.ok(signed.total > 0 && signed.sent === signed.total, JSON.stringify(signed));
}, { settings: { RESULT_PART_CHARS: 512 } }); // the signature comes back in parts, as a long one does

browserTest('an aborted call rejects as AbortError, closes its prompt, stops reading its File and leaves its place free; so does a File that cannot be read; parts wait to be taken', async ({ page, session, environment }) => {
  // Aborted before the call: nothing is sent.
  assert.equal(await page.evaluate(() => {
    const stop = new AbortController();
    stop.abort();
    return window.zolvane.hash({ text: 'abc' }, { signal: stop.signal }).then(() => 'resolved', (e) => `${e.name} ${e.code}`);
  }), 'AbortError ERR_ABORTED');

  // Aborted while the prompt is open: the prompt closes, nothing is signed.
  await page.evaluate(() => {
    window.stopSigning = new AbortController();
    window.signing = window.zolvane.sign({ text: 'contract' }, { container: 'bob', signal: window.stopSigning.signal })
      .then(() => 'resolved', (e) => `${e.name} ${e.code}`);
  });
  const prompt = await session.waitForPrompt();
  await page.evaluate(() => window.stopSigning.abort());
  assert.equal(await page.evaluate(() => window.signing), 'AbortError ERR_ABORTED');
  assert.ok(await closed(session, prompt), 'the prompt closed');

  // Aborted while a File is read: the page reads no further part and the host gets nothing.
  // The second part's read waits until the test lets it go, after the abort.
  const reading = await page.evaluate(async () => {
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    let reads = 0;
    class GatedBlob extends Blob {
      slice(start, end) {
        const part = super.slice(start, end);
        reads += 1;
        if (start > 0) part.arrayBuffer = () => gate.then(() => Blob.prototype.arrayBuffer.call(part));
        return part;
      }
    }
    const stop = new AbortController();
    const hashing = window.zolvane.hash(new GatedBlob([new Uint8Array(4 * 6 * 1024 * 1024)]), { signal: stop.signal })
      .then(() => 'resolved', (e) => `${e.name} ${e.code}`);
    while (reads < 2) await new Promise((resolve) => setTimeout(resolve, 10));
    stop.abort();
    release();
    const result = await hashing;
    await new Promise((resolve) => setTimeout(resolve, 200));
    return { result, reads };
  });
  assert.deepEqual(reading, { result: 'AbortError ERR_ABORTED', reads: 2 });
  // A File that cannot be read on (changed or removed on disk) rejects, and its request is dropped.
  assert.equal(await page.evaluate(() => {
    class VanishingBlob extends Blob {
      slice(start, end) {
        const part = super.slice(start, end);
        if (start > 0) part.arrayBuffer = () => Promise.reject(new DOMException('the file changed', 'NotReadableError'));
        return part;
      }
    }
    return window.zolvane.hash(new VanishingBlob([new Uint8Array(2 * 6 * 1024 * 1024)]))
      .then(() => 'resolved', (e) => `${e.name} ${e.code}`);
  }), 'ZolvaneError ERR_READ_FAILED');
  // Parts wait for the extension to take the earlier ones: bytes are encoded without a pause, so
  // a page that did not wait would post every part before the first "part-taken" came back.
  const order = await page.evaluate(async () => {
    window.seenByPage.length = 0;
    await window.zolvane.hash(new Uint8Array(5 * 6 * 1024 * 1024));
    const messages = window.seenByPage.map((text) => JSON.parse(text).message ?? {});
    const { id } = messages.find((m) => m.kind === 'begin');
    return messages.filter((m) => m.id === id && (m.kind === 'part' || m.kind === 'part-taken')).map((m) => m.kind);
  });
  let taken = 0;
  let sent = 0;
  for (const kind of order) {
    if (kind === 'part-taken') taken += 1;
    else assert.ok(++sent - 1 - taken <= 2, `part ${sent} was posted with ${taken} taken: ${order}`);
  }
  assert.deepEqual([sent, taken], [5, 5]);
  // The worker dropped the aborted request at once: with room for one request, the next runs.
  assert.equal((await inPage(page, (z) => z.hash({ text: 'abc' }))).value, ABC_HASH);
  // The host saw the contract held for the prompt, then dropped, at most the first piece of each
  // aborted or unreadable document, dropped too, and the 30 MiB document and the last one whole:
  // nothing signed.
  const sessions = environment.recordedSessions();
  assert.deepEqual(sessions.filter((s) => s.completed).map((s) => [s.finalType, s.indices]), [['hash', [0, 1, 2, 3, 4]], ['hash', [0]]]);
  const dropped = sessions.filter((s) => !s.completed);
  assert.deepEqual(dropped[0], { ...dropped[0], finalType: 'sign', indices: [0], digests: 1, cancelled: true });
  for (const s of dropped.slice(1)) assert.deepEqual([s.finalType, s.indices, s.cancelled], ['hash', [0], true], JSON.stringify(s));
  assert.ok(dropped.length <= 3, JSON.stringify(dropped));
  assert.deepEqual(environment.recordedTypes().filter((t) => !['containers', 'chunk', 'chunk-digest', 'chunk-cancel'].includes(t)), []);
}, { record: true, settings: { REQUESTS_PER_PAGE: 1, PART_CHARS_CHROMIUM: 8_388_608, PART_CHARS_FIREFOX: 8_388_608 } });
