// Many documents, one consent: signMany's prompt lists every document, asks for the PIN once,
// signs them in order and reports each; a refusal, an abort, a wrong PIN and a grant behave as
// they do for one document, and the bounds are refused before anything is asked.

import assert from 'node:assert/strict';
import { answer, assertNothingSigned, browserTest, inPage, openOptionsPage, within } from './lib/harness.js';
import { startDevcspService, startGate, startRelay } from './lib/services.js';

// A name as a hostile page may give it: a right-to-left override that would show "exe.pdf" as
// "fdp.exe", a line break, a zero-width space, and far more text than a prompt line holds.
const HOSTILE_NAME = `report\u202Efdp.exe\nline two\u200B${'x'.repeat(300)}`;

// The documents of the first test, built in the page: their kinds and sizes differ, the File
// takes two parts, and the same list (without names) gives each its hash afterwards.
function documentsInPage() {
  return [
    new File([window.testDocument(7 * 1024 * 1024)], 'договор №17.pdf'),
    { document: { text: 'акт сверки' }, name: window.hostileName },
    new TextEncoder().encode('abc'),
    { base64: 'AAECAwQ=' },
  ];
}
const plain = (entry) => entry.document ?? entry;

async function shownDocuments(prompt) {
  return prompt.evaluate(() => ({
    total: document.getElementById('documents-total').textContent,
    operation: document.getElementById('operation').textContent,
    singleRows: ['size', 'hash'].map((id) => document.getElementById(id).closest('dd').hidden),
    items: Array.from(document.querySelectorAll('#document-list li'), (item) => ({
      name: item.querySelector('.name').textContent,
      isolated: item.querySelector('.name').tagName,
      size: item.querySelector('.size').textContent,
      hash: item.querySelector('.hash').textContent,
    })),
    scrolls: getComputedStyle(document.getElementById('document-list')).overflowY,
  }));
}

browserTest('several documents of different kinds are listed in one prompt, signed with one PIN, each verified, each recorded', async ({ page, session, server }) => {
  await page.evaluate((name) => { window.hostileName = name; }, HOSTILE_NAME);
  const signing = page.evaluate(async (source) => {
    const list = new Function(`return (${source})`)()();
    const progress = [];
    const results = await window.zolvane.signMany(list, { container: 'alice', onProgress: (p) => progress.push(p) });
    return { results, progressed: [...new Set(progress.map((p) => p.document))] };
  }, documentsInPage.toString());
  const prompt = await session.waitForPrompt();
  const shown = await shownDocuments(prompt);
  assert.equal(await prompt.$eval('#pin-row', (e) => e.hidden), false, 'the PIN is asked for');
  const hashes = await page.evaluate(async (source, plainSource) => {
    const strip = new Function(`return (${plainSource})`)();
    const list = new Function(`return (${source})`)()();
    const all = [];
    for (const entry of list) all.push(await window.zolvane.hash(strip(entry)));
    return all;
  }, documentsInPage.toString(), plain.toString());
  assert.equal(shown.operation, 'sign documents (detached signatures)');
  assert.equal(shown.total, '4 documents, 7.0 MiB (7340059 bytes) in all');
  assert.deepEqual(shown.singleRows, [true, true], 'the one-document rows are hidden');
  assert.equal(shown.scrolls, 'auto', 'a long list scrolls');
  assert.deepEqual(shown.items.map((i) => [i.size, i.hash]), [
    ['7.0 MiB (7340032 bytes)', `${hashes[0].slice(0, 16)}…`],
    ['19 bytes', `${hashes[1].slice(0, 16)}…`],
    ['3 bytes', `${hashes[2].slice(0, 16)}…`],
    ['5 bytes', `${hashes[3].slice(0, 16)}…`],
  ]);
  assert.equal(shown.items[0].name, 'договор №17.pdf', 'a File is named by its own name');
  assert.equal(shown.items[2].name, '(no name)');
  assert.deepEqual(shown.items.map((i) => i.isolated), Array(4).fill('BDI'));
  // The page's name shows bounded, with nothing that reorders, breaks or hides text.
  const hostile = shown.items[1].name;
  assert.ok(hostile.startsWith('report\uFFFDfdp.exe\uFFFDline two\uFFFDxxx'), hostile);
  assert.equal(Array.from(hostile).length, 120);
  assert.ok(hostile.endsWith('…'));
  assert.doesNotMatch(hostile, /[\u202A-\u202E\u2066-\u2069\u200B\n]/);

  await prompt.type('#pin', '1234');
  await answer(prompt, 'once');
  const { results, progressed } = await signing;
  assert.deepEqual(progressed, [0, 1, 2, 3], 'progress names each document');
  assert.equal(results.length, 4);
  for (const [index, entry] of results.entries()) assert.match(entry.signature ?? JSON.stringify(entry), /^MII/, `document ${index}`);
  const verified = await page.evaluate(async (source, plainSource, signatures) => {
    const strip = new Function(`return (${plainSource})`)();
    const list = new Function(`return (${source})`)()();
    const all = [];
    for (const [index, entry] of list.entries()) {
      const [signer] = await window.zolvane.verify(strip(entry), signatures[index]);
      // Each signature is of its own document: against the next one it does not verify.
      const [other] = await window.zolvane.verify(strip(list[(index + 1) % list.length]), signatures[index]);
      all.push([signer.valid, signer.subject, other.valid]);
    }
    return all;
  }, documentsInPage.toString(), plain.toString(), results.map((r) => r.signature));
  assert.deepEqual(verified, Array(4).fill([true, 'CN=Alice Example', false]));

  const options = await openOptionsPage(session, server);
  const rows = await options.options.$$eval('#signatures tr', (list) => list.map((r) => [r.cells[5].textContent, r.cells[4].textContent]));
  assert.deepEqual(rows.map(([hash]) => hash).sort(), hashes.map((h) => h.slice(0, 16)).sort(), 'one record per document');
  await options.close();
}, { timeout: 180_000 });

browserTest('attached signatures of several documents each carry their document; a grant signs them without a prompt', async ({ page, session }) => {
  const documents = () => [{ text: 'first' }, { document: { text: 'second' }, name: 'second.txt' }];
  const signAll = () => inPage(page, (z, source) => z.signMany(new Function(`return (${source})`)()(), { container: 'bob', attached: true }),
    documents.toString());
  const first = signAll();
  const prompt = await session.waitForPrompt();
  assert.equal(await prompt.$eval('#operation', (e) => e.textContent), 'sign documents (each signature holding its document)');
  await answer(prompt, 'always');
  const again = await within(signAll(), 30_000, 'signing under the grant');
  for (const { value } of [await first, again]) {
    const signers = await inPage(page, (z, entries) => Promise.all(entries.map((e) => z.verifyAttached(e.signature))), value);
    assert.deepEqual(signers.value.map(([s]) => [s.valid, s.subject]), Array(2).fill([true, 'CN=Bob Example']));
  }
}, { secure: true });

browserTest('too many documents, too much data together and a wrong list are refused before any prompt, nothing signed', async ({ page, environment }) => {
  const refusals = await within(page.evaluate(async () => {
    const codeOf = (call) => call.then(() => 'resolved', (e) => `${e.code}${e.results === undefined ? '' : ' with results'}`);
    const z = window.zolvane;
    return Promise.all([
      codeOf(z.signMany([{ text: '1' }, { text: '2' }, { text: '3' }, { text: '4' }], { container: 'bob' })),
      codeOf(z.signMany([], { container: 'bob' })),
      codeOf(z.signMany({ text: '1' }, { container: 'bob' })),
      codeOf(z.signMany(['a bare string'], { container: 'bob' })),
      codeOf(z.signMany([{ document: { text: '1' }, name: 17 }], { container: 'bob' })),
      codeOf(z.signMany([{ document: { text: '1' }, name: 'n'.repeat(2000) }], { container: 'bob' })),
      codeOf(z.signMany([{ text: '1' }, new Uint8Array(0)], { container: 'bob' })),
    ]);
  }), 20_000, 'the refusals');
  assert.deepEqual(refusals, ['ERR_TOO_MANY_DOCUMENTS', ...Array(6).fill('ERR_BAD_REQUEST')]);
  assert.deepEqual(environment.recordedTypes().filter((t) => !['containers', 'ping'].includes(t)), [], 'nothing reached the host');
}, { record: true, settings: { DOCUMENTS_PER_REQUEST: 3 } });

browserTest('documents that together pass the host\'s budget are refused before the prompt, and none stays held', async ({ page, environment }) => {
  // Each fits the host's 50 MB budget; the two together, held until the prompt, do not.
  const refused = await within(inPage(page, (z) => z.signMany([window.testDocument(20_000_000), window.testDocument(20_000_000)],
    { container: 'bob' })), 60_000, 'the refusal');
  assert.equal(refused.code, 'ERR_CHUNK_BUDGET_EXCEEDED');
  const sessions = assertNothingSigned(environment);
  assert.equal(sessions.length, 2);
}, { record: true, addressSpaceKiB: 100_000, timeout: 180_000 });

browserTest('a refusal in the prompt, or an abort while it is open, signs none of the documents', async ({ page, session, environment }) => {
  const signing = inPage(page, (z) => z.signMany([{ text: 'one' }, { text: 'two' }], { container: 'bob' }));
  await answer(await session.waitForPrompt(), 'deny');
  const refused = await signing;
  assert.equal(refused.code, 'ERR_USER_DENIED');
  assert.equal(assertNothingSigned(environment).length, 2, 'both documents were held, then dropped');

  await page.evaluate(() => {
    window.stopMany = new AbortController();
    window.many = window.zolvane.signMany([{ text: 'one' }, { text: 'two' }], { container: 'bob', signal: window.stopMany.signal })
      .then(() => 'resolved', (e) => `${e.name} ${e.code} ${e.results === undefined ? 'no results' : 'results'}`);
  });
  const prompt = await session.waitForPrompt();
  await page.evaluate(() => window.stopMany.abort());
  assert.equal(await within(page.evaluate(() => window.many), 10_000, 'the aborted call'), 'AbortError ERR_ABORTED no results');
  await within((async () => {
    while (await prompt.evaluate(() => true).catch(() => false)) await new Promise((resolve) => setTimeout(resolve, 100));
  })(), 10_000, 'the prompt closing');
  assert.equal(assertNothingSigned(environment).length, 4);
}, { record: true });

browserTest('an abort stops between documents: the one being signed is finished and reported, the rest are dropped unsigned', async ({ page, session, environment }) => {
  const tsa = await startDevcspService(environment, 'tsa', 'Test CA');
  const gate = await startGate(tsa.url, 2);
  try {
    await page.evaluate((tsp) => {
      window.stopMany = new AbortController();
      const list = [{ text: 'first' }, { text: 'second, being signed at the abort' }, { text: 'third, never signed' }];
      window.many = window.zolvane.signMany(list, { container: 'bob', format: 'T', tsp, signal: window.stopMany.signal })
        .then((results) => ({ resolved: results }), (e) => ({ name: e.name, code: e.code, results: e.results }));
    }, gate.url);
    await answer(await session.waitForPrompt(), 'once');
    // The second document's time-stamp is held: the page gives up meanwhile.
    await within((async () => {
      while (gate.requests() < 2) await new Promise((resolve) => setTimeout(resolve, 50));
    })(), 30_000, 'the second time-stamp request');
    await page.evaluate(() => window.stopMany.abort());
    await new Promise((resolve) => setTimeout(resolve, 1_000));
    gate.release();
    const outcome = await within(page.evaluate(() => window.many), 30_000, 'the aborted call');
    assert.deepEqual([outcome.name, outcome.code], ['AbortError', 'ERR_ABORTED']);
    assert.deepEqual(outcome.results.map((r) => r.signature?.slice(0, 3) ?? r.error.code), ['MII', 'MII', 'ERR_ABORTED']);
    const { value: valid } = await inPage(page, (z, entries) => Promise.all([{ text: 'first' }, { text: 'second, being signed at the abort' }]
      .map((doc, index) => z.verify(doc, entries[index].signature).then(([s]) => s.valid))), outcome.results);
    assert.deepEqual(valid, [true, true]);
    assert.equal(gate.requests(), 2, 'no time-stamp was asked for the third document');
    const sessions = environment.recordedSessions().filter((s) => s.finalType === 'sign');
    assert.deepEqual(sessions.map((s) => s.completed), [true, true, false], 'two documents signed');
    assert.deepEqual([sessions[2].cancelled, sessions[2].pins], [true, []], 'the third was held, then dropped, without the PIN');
    // The call's place is free again.
    assert.equal((await inPage(page, (z) => z.hash({ text: 'abc' }))).value?.length, 64);
  } finally {
    await gate.close();
    await tsa.stop();
  }
}, { record: true, timeout: 180_000 });

browserTest('a wrong PIN stops the rest and counts once; the next call goes to the prompt, which asks for the PIN once', async ({ page, session, server }) => {
  const signAll = (pin) => inPage(page, (z, p) => z.signMany([{ text: 'a' }, { text: 'b' }, { text: 'c' }], { container: 'alice', pin: p })
    .catch((e) => { throw Object.assign(e, { message: JSON.stringify(e.results) }); }), pin);
  const first = signAll('1234');
  await answer(await session.waitForPrompt(), 'always');
  assert.equal((await first).value.length, 3);

  // Under the grant, no prompt: the wrong PIN fails the first document, and no other is tried.
  const wrong = await within(signAll('0000'), 30_000, 'the wrong PIN');
  assert.equal(wrong.code, 'ERR_INVALID_PIN');
  assert.deepEqual(JSON.parse(wrong.message).map((r) => [r.error?.code, r.error?.message === JSON.parse(wrong.message)[1].error.message]),
    [['ERR_INVALID_PIN', false], ['ERR_INVALID_PIN', true], ['ERR_INVALID_PIN', true]]);
  // Three documents, one failure: the grant (dropped after three in a row) is still there.
  const shown = await openOptionsPage(session, server);
  assert.deepEqual(await shown.grants(), [[server.secureOrigin, 'sign', 'alice']]);
  await shown.close();

  // The next call, with the right PIN from the page, still goes to the prompt, which asks for it.
  const retry = signAll('1234');
  const prompt = await session.waitForPrompt();
  assert.equal(await prompt.$eval('#pin-row', (e) => e.hidden), false);
  assert.equal(await prompt.$eval('#pin-retry', (e) => e.hidden), false);
  await prompt.type('#pin', '1234');
  await answer(prompt, 'once');
  assert.deepEqual((await retry).value.map((r) => r.signature.slice(0, 3)), ['MII', 'MII', 'MII']);
}, { secure: true });

browserTest('a granted key that needs a PIN the page does not give opens one prompt for the PIN, for every document', async ({ page, session }) => {
  const signAll = () => inPage(page, (z) => z.signMany([{ text: 'a' }, { text: 'b' }], { container: 'alice' }));
  const first = signAll();
  let prompt = await session.waitForPrompt();
  await prompt.type('#pin', '1234');
  await answer(prompt, 'always');
  assert.equal((await first).value.length, 2);
  const second = signAll();
  prompt = await session.waitForPrompt();
  assert.equal(await prompt.$eval('#pin-row', (e) => e.hidden), false);
  assert.equal(await prompt.$$eval('#document-list li', (items) => items.length), 2);
  await prompt.type('#pin', '1234');
  await answer(prompt, 'once');
  assert.deepEqual((await second).value.map((r) => r.signature.slice(0, 3)), ['MII', 'MII']);
}, { secure: true });

browserTest('a long-term form goes to every document: the prompt names the service once, each signature is time-stamped', async ({ page, session, environment }) => {
  const tsa = await startDevcspService(environment, 'tsa', 'Test CA');
  const relay = await startRelay(tsa.url);
  try {
    const documents = () => [{ text: 'first' }, { text: 'second' }];
    const signing = inPage(page, (z, source, tsp) => z.signMany(new Function(`return (${source})`)()(), { container: 'bob', format: 'T', tsp }),
      documents.toString(), relay.url);
    const prompt = await session.waitForPrompt();
    assert.deepEqual(await prompt.evaluate(() => [document.getElementById('service').textContent, document.querySelectorAll('#document-list li').length]),
      [relay.host, 2]);
    assert.equal(relay.requests(), 0, 'nothing is asked of the service before the person allows it');
    await answer(prompt, 'once');
    const { value: results } = await signing;
    assert.equal(relay.requests(), 2, 'one time-stamp per document');
    const { value: stamps } = await inPage(page, (z, source, entries) => Promise.all(new Function(`return (${source})`)()()
      .map((doc, index) => z.verify(doc, entries[index].signature).then(([s]) => [s.valid, s.form, s.timestamp_valid]))), documents.toString(), results);
    assert.deepEqual(stamps, Array(2).fill([true, 'T', true]));
  } finally {
    await relay.close();
    await tsa.stop();
  }
});

// The provider fails the second signing of the host process (its second message to encode), as
// it would for a token pulled out mid-way; the first and third are signed all the same. The key
// has a PIN, so no message is begun before the PIN comes with the last piece of each document.
for (const attached of [false, true]) {
  browserTest(`one document the host fails to sign does not stop the others (${attached ? 'attached' : 'detached'}): its entry has the error, the others verify`, async ({ page, session }) => {
    const documents = () => [{ text: 'first' }, { text: 'second, refused' }, { text: 'third' }];
    const signing = inPage(page, (z, source, inside) => z.signMany(new Function(`return (${source})`)()(), { container: 'alice', pin: '1234', attached: inside }),
      documents.toString(), attached);
    await answer(await session.waitForPrompt(), 'once');
    const { value: results, code } = await signing;
    assert.ok(results, code);
    assert.deepEqual(results.map((r) => r.signature?.slice(0, 3) ?? r.error.code), ['MII', 'ERR_MSG_OPEN', 'MII']);
    assert.equal(typeof results[1].error.message, 'string');
    const { value: checks } = await inPage(page, (z, source, entries, inside) => {
      const list = new Function(`return (${source})`)()();
      return Promise.all([0, 2].map(async (index) => {
        const [signer] = inside ? await z.verifyAttached(entries[index].signature) : await z.verify(list[index], entries[index].signature);
        // Against another document of the list, a detached signature does not verify.
        const [other] = inside ? [{ valid: false }] : await z.verify(list[2 - index], entries[index].signature);
        return [signer.valid, signer.subject, other.valid];
      }));
    }, documents.toString(), results, attached);
    assert.deepEqual(checks, Array(2).fill([true, 'CN=Alice Example', false]));
  }, { prepare: (environment) => { environment.writeLauncher({ env: { DEVCSP_FAULTS: 'CryptMsgOpenToEncode@2=0x80090006' } }); } });
}
