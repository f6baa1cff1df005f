// Attached signing without the document's return trip: the page kit asks for a detached
// signature of the same signer and puts into it the bytes it sent. What the host receives
// ("sign" in the held session, no reply fetched in chunks), what the person and the record see
// (still an attached signing), and the messages, checked by the host and by openssl with the
// content openssl prints equal to the document: for every kind of input, in every CAdES form,
// through signMany, and with a page that changes its array while it is signed. A "begin"
// without the page kit's `assemble` gets the host's attached message, as before.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { answer, browserTest, inPage, openOptionsPage } from './lib/harness.js';
import { startDevcspService, startRelay } from './lib/services.js';
import { testDocument } from './pages/document.js';

const ATTACHED_OPERATION = 'sign a document (signature with the document inside)';
const PARTS = { PART_CHARS_CHROMIUM: 1_048_576, PART_CHARS_FIREFOX: 1_048_576 };
// Three parts of 1 MiB of Base64, the last one short, and a size that is no multiple of 3.
const SIZE = 2_000_000;
const TEXT = 'Договор № 5 — signed ✓';

// The content openssl prints of an attached message it verified (its signature; the chain is
// the host's to check).
function opensslContent(environment, base64) {
  const file = path.join(environment.tmp, `message-${process.hrtime.bigint()}`);
  fs.writeFileSync(file, Buffer.from(base64, 'base64'));
  try {
    execFileSync('openssl', ['cms', '-verify', '-engine', 'gost', '-binary', '-noverify', '-inform', 'DER', '-in', file, '-out', `${file}.out`],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    return fs.readFileSync(`${file}.out`);
  } finally {
    fs.rmSync(file, { force: true });
    fs.rmSync(`${file}.out`, { force: true });
  }
}

// Each kind of input as the page makes it, and the bytes it stands for.
const INPUTS = {
  text: { bytes: () => Buffer.from(TEXT, 'utf8') },
  bytes: { bytes: () => Buffer.from(testDocument(SIZE + 7).subarray(3, SIZE + 3)) },
  file: { bytes: () => Buffer.from(testDocument(SIZE)) },
  base64: { bytes: () => Buffer.from(testDocument(SIZE - 1)) },
};
// In the page: the input of `kind` (a function's source, so the page builds its own).
function pageInput(kind, size, text) {
  switch (kind) {
    case 'text': return { text };
    case 'bytes': return window.testDocument(size + 7).subarray(3, size + 3);
    case 'file': return new File([window.testDocument(size)], 'contract.bin');
    default: return { base64: btoa(Array.from(window.testDocument(size - 1), (b) => String.fromCharCode(b)).join('')) };
  }
}

function assertMessageOf(environment, message, bytes, what) {
  assert.equal(typeof message, 'string', `${what}: ${JSON.stringify(message)}`);
  assert.ok(opensslContent(environment, message).equals(bytes), `${what}: openssl verifies it and prints the document`);
}

// The held sessions of a recording by their final request, and whether a reply was fetched in
// chunks.
function hostSaw(environment) {
  const finals = environment.recordedSessions().map((s) => s.finalType);
  return { finals, fetched: environment.recordedTypes().includes('get-chunk') };
}

browserTest('attachedSign of text, bytes, a File and Base64: the host signs detached, the page\'s message verifies, prompt and record say attached', async ({ page, session, server, environment }) => {
  for (const [kind, { bytes }] of Object.entries(INPUTS)) {
    const signing = inPage(page, async (z, source, k, n, t) => {
      const input = new Function(`return (${source})`)()(k, n, t);
      const signed = await z.attachedSign(input, { container: 'bob' });
      return { signed, signers: await z.verifyAttached(signed) };
    }, pageInput.toString(), kind, SIZE, TEXT);
    const prompt = await session.waitForPrompt();
    assert.equal(await prompt.$eval('#operation', (e) => e.textContent), ATTACHED_OPERATION, kind);
    await answer(prompt, 'once');
    const { value, code, message } = await signing;
    assert.ok(value, `${kind}: ${code} ${message}`);
    assertMessageOf(environment, value.signed, bytes(), kind);
    assert.deepEqual(value.signers.map((s) => [s.valid, s.subject]), [[true, 'CN=Bob Example']], kind);
  }
  // Each document went once, in a session that ended in "sign"; the verifications' sessions
  // end in "verify-attached-sign". Nothing came back in chunks.
  const { finals, fetched } = hostSaw(environment);
  assert.deepEqual(finals.filter((t) => t !== 'verify-attached-sign'), ['sign', 'sign', 'sign', 'sign']);
  assert.equal(fetched, false);
  const options = await openOptionsPage(session, server);
  const rows = await options.options.$$eval('#signatures tr', (list) => list.map((r) => r.cells[3].textContent));
  assert.deepEqual(rows, Array(4).fill(ATTACHED_OPERATION));
  await options.close();
}, { record: true, settings: PARTS, timeout: 240_000 });

browserTest('a "begin" without assemble gets the host\'s attached message; assemble is a boolean of attachedSign only', async ({ page, session, environment }) => {
  const crafted = (members, type = 'attached-sign') => page.evaluate(async (t, m) => {
    const { send, replies } = window.crafted;
    const id = `c${Math.random()}`;
    const answers = replies(id);
    send({ id, kind: 'begin', type: t, members: m, documents: [{ chars: 8 }] });
    send({ id, kind: 'part', document: 0, text: 'YWJjZGVm' });
    const [reply] = await answers;
    return reply;
  }, type, members);
  for (const [members, type] of [[{ container: 'bob', assemble: 'yes' }], [{ container: 'bob', assemble: 1 }], [{ container: 'bob', assemble: true }, 'sign']]) {
    const reply = await crafted(members, type);
    assert.deepEqual([reply.kind, reply.code], ['error', 'ERR_BAD_REQUEST'], JSON.stringify(members));
  }
  assert.deepEqual(hostSaw(environment).finals, [], 'nothing refused reached the host');

  for (const [members, final, detached] of [[{ container: 'bob' }, 'attached-sign', undefined], [{ container: 'bob', assemble: false }, 'attached-sign', undefined],
    [{ container: 'bob', assemble: true }, 'sign', true]]) {
    const replying = crafted(members);
    await answer(await session.waitForPrompt(), 'once');
    const reply = await replying;
    assert.equal(reply.kind, 'result', JSON.stringify(reply));
    assert.equal(reply.detached, detached, JSON.stringify(members));
    assert.equal(hostSaw(environment).finals.at(-1), final, JSON.stringify(members));
    if (detached) {
      assert.throws(() => opensslContent(environment, reply.value), 'a detached signature is no attached message');
    } else {
      assertMessageOf(environment, reply.value, Buffer.from('abcdef'), JSON.stringify(members));
    }
  }
}, { record: true });

browserTest('attachedSign in CAdES-T and X Long Type 1: the page\'s message carries the host\'s time-stamp and proofs', async ({ page, session, environment }) => {
  const ocsp = await startDevcspService(environment, 'ocsp', 'Test CA');
  const tsa = await startDevcspService(environment, 'tsa', 'Test CA');
  const relay = await startRelay(tsa.url);
  try {
    environment.devcsp('container', 'create', 'carol', '--cert-from', 'Test CA', '--my', '--subject', 'Carol Example', '--ocsp-url', ocsp.url);
    for (const [format, kind] of [['T', 'file'], ['XLT1', 'bytes'], ['XLT1', 'text']]) {
      const signing = inPage(page, async (z, source, k, n, t, f, tsp) => {
        const input = new Function(`return (${source})`)()(k, n, t);
        const signed = await z.attachedSign(input, { container: 'carol', format: f, tsp });
        return { signed, signers: await z.verifyAttached(signed) };
      }, pageInput.toString(), kind, SIZE, TEXT, format, relay.url);
      await answer(await session.waitForPrompt(), 'once');
      const { value, code, message } = await signing;
      assert.ok(value, `${format}: ${code} ${message}`);
      assertMessageOf(environment, value.signed, INPUTS[kind].bytes(), format);
      const [signer] = value.signers;
      assert.deepEqual([signer.valid, signer.form, signer.timestamp_valid], [true, format, true], format);
      if (format === 'XLT1') assert.equal(signer.revocation_valid, true);
    }
    const { finals } = hostSaw(environment);
    assert.deepEqual(finals.filter((t) => t !== 'verify-attached-sign'), ['sign', 'sign', 'sign']);
  } finally {
    await relay.close();
    await tsa.stop();
    await ocsp.stop();
  }
}, { record: true, settings: PARTS, timeout: 240_000 });

browserTest('signMany({ attached: true }) makes each message in the page; an array the page changes at the prompt does not change what is signed', async ({ page, session, environment }) => {
  const many = inPage(page, async (z, source, n, t) => {
    const build = new Function(`return (${source})`)();
    const entries = await z.signMany(['text', 'bytes', 'file', 'base64'].map((k) => build(k, n, t)), { container: 'bob', attached: true });
    return Promise.all(entries.map(async (e) => ({ ...e, signers: e.signature && await z.verifyAttached(e.signature) })));
  }, pageInput.toString(), SIZE, TEXT);
  await answer(await session.waitForPrompt(), 'once');
  const { value: entries, code, message } = await many;
  assert.ok(entries, `${code}: ${message}`);
  Object.values(INPUTS).forEach(({ bytes }, index) => {
    assertMessageOf(environment, entries[index].signature, bytes(), `document ${index}`);
    assert.equal(entries[index].signers[0].valid, true);
  });
  assert.deepEqual(hostSaw(environment).finals.filter((t) => t !== 'verify-attached-sign'), ['sign', 'sign', 'sign', 'sign']);

  // The document crossed before the prompt; the page then overwrites its array.
  const signing = inPage(page, async (z, n) => {
    window.changing = window.testDocument(n);
    return z.attachedSign(window.changing, { container: 'bob' });
  }, SIZE);
  const prompt = await session.waitForPrompt();
  await page.evaluate(() => window.changing.fill(0x55));
  await answer(prompt, 'once');
  const { value: signed } = await signing;
  assertMessageOf(environment, signed, Buffer.from(testDocument(SIZE)), 'the array as it was sent');
}, { record: true, settings: PARTS, timeout: 240_000 });

// The longest string of each engine: V8's 2^29 - 24 characters, SpiderMonkey's 2^30 - 2. Files
// (sparse: nothing of them is read but what is sent) whose Base64 is the longest that fits, and
// one group of four characters longer.
const LONGEST_TEXT = { chromium: 2 ** 29 - 24, firefox: 2 ** 30 - 2 };

browserTest('an attached message longer than the browser\'s longest string is refused before anything is sent; one that fits is not', async ({ kind, page, environment }) => {
  const fitting = Math.floor(LONGEST_TEXT[kind] / 4) * 3;
  await page.evaluate(() => {
    for (const id of ['huge', 'fits']) document.body.append(Object.assign(document.createElement('input'), { type: 'file', id }));
  });
  for (const [id, size] of [['huge', fitting + 1], ['fits', fitting]]) {
    const file = path.join(environment.tmp, `${id}.bin`);
    fs.writeFileSync(file, '');
    fs.truncateSync(file, size);
    await (await page.$(`#${id}`)).uploadFile(file);
  }
  const refused = await inPage(page, (z) => z.attachedSign(document.getElementById('huge').files[0], { container: 'bob' }));
  assert.equal(refused.code, 'ERR_RESULT_TOO_LARGE', JSON.stringify(refused));
  assert.match(refused.message, /sign it detached/);
  assert.deepEqual(environment.recordedTypes(), [], 'nothing reached the host');
  // Sent, until the page aborts at its first part taken.
  const started = await inPage(page, (z) => {
    const abort = new AbortController();
    return z.attachedSign(document.getElementById('fits').files[0], { container: 'bob', signal: abort.signal, onProgress: () => abort.abort() });
  });
  assert.equal(started.code, 'ERR_ABORTED', JSON.stringify(started));
  assert.ok(environment.recordedSessions().length > 0, 'the fitting one was sent');
}, { record: true });

browserTest('a document sent again for a PIN the prompt asks after a grant is put into the message once, as sent the second time', async ({ page, session, environment }) => {
  const signing = () => inPage(page, (z, n) => z.attachedSign(window.testDocument(n), { container: 'alice' }), SIZE);
  const first = signing();
  let prompt = await session.waitForPrompt();
  await prompt.type('#pin', '1234');
  await answer(prompt, 'always');
  assertMessageOf(environment, (await first).value, Buffer.from(testDocument(SIZE)), 'the first, from the prompt');
  // Granted, and no PIN from the page: the host refuses, the prompt asks, the page sends again.
  const second = signing();
  prompt = await session.waitForPrompt();
  await prompt.type('#pin', '1234');
  await answer(prompt, 'once');
  const { value, code, message } = await second;
  assert.ok(value, `${code}: ${message}`);
  assertMessageOf(environment, value, Buffer.from(testDocument(SIZE)), 'the second, sent twice');
  const sessions = environment.recordedSessions().filter((s) => s.finalType === 'sign');
  assert.deepEqual(sessions.map((s) => s.indices.length), [4, 4, 4], 'each sending is three parts and the last, empty one');
}, { record: true, secure: true, settings: PARTS, timeout: 180_000 });
