// Long-term signatures from a page: CAdES-T and X Long Type 1 made by the host with devcsp's
// time-stamping authority and revocation responder on 127.0.0.1, verified by the page; the
// prompt showing the form and the service's host; the host contacting a service the
// administrator did not approve only after the person saw it; bad forms and addresses refused
// before anything reaches the host; and the host's codes for a service it cannot use.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { answer, browserTest, inPage, openOptionsPage, within } from './lib/harness.js';
import { startDevcspService, startRelay, unreachableUrl } from './lib/services.js';

const TSA_SUBJECT = 'CN=Test CA tsa';

// What the prompt shows of a long-term signature.
const shownService = (prompt) => prompt.evaluate(() => ({
  format: document.getElementById('format').textContent,
  service: document.getElementById('service').textContent,
  rows: !document.getElementById('format').hidden && !document.getElementById('service').hidden,
  unapproved: !document.getElementById('service-unapproved').hidden,
  always: !document.getElementById('service-always').hidden,
}));

// A time-stamp's time (UTC, without a zone) within a few minutes of now.
function assertRecent(time) {
  assert.match(time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d/);
  assert.ok(Math.abs(Date.parse(`${time}Z`) - Date.now()) < 5 * 60_000, `${time} is now`);
}

// A call left waiting while the test looks at its prompt. Should the test fail meanwhile, the
// browser closes under the call, and the test reports its own failure rather than the call's.
function waiting(promise) {
  promise.catch(() => {});
  return promise;
}
const calling = (page, fn, ...args) => waiting(inPage(page, fn, ...args));

const signBob = (page, options) => calling(page, (z, o) => z.sign({ text: 'contract #7' }, { container: 'bob', ...o }), options);

// Runs `body(services)` with devcsp's time-stamping authority behind a counting relay, and
// stops both however it ends.
async function withTimestamps(environment, body) {
  const tsa = await startDevcspService(environment, 'tsa', 'Test CA');
  const relay = await startRelay(tsa.url);
  try {
    await body({ tsa, relay });
  } finally {
    await relay.close();
    await tsa.stop();
  }
}

browserTest('a CAdES-T signature: the prompt shows the form and the service before it is asked, verify() shows the time-stamp', async ({ page, session, environment }) => {
  await withTimestamps(environment, async ({ relay }) => {
    const signing = waiting(page.evaluate((url) => window.typedExample.signLongTerm({ text: 'contract #7' }, 'bob', 'T', url), relay.url));
    const prompt = await session.waitForPrompt();
    assert.deepEqual(await shownService(prompt), {
      format: 'CAdES-T (with a time-stamp)', service: relay.host, rows: true, unapproved: true, always: false,
    });
    assert.equal(relay.requests(), 0, 'nothing is asked of the service before the person allows it');
    await answer(prompt, 'once');
    const { signature, stamps } = await signing;
    assert.ok(relay.requests() > 0, 'the service was asked for the time-stamp');
    assert.equal(stamps.length, 1);
    const [stamp] = stamps;
    assert.deepEqual([stamp.form, stamp.tsa, stamp.valid, stamp.proofs], ['T', TSA_SUBJECT, true, undefined]);
    assertRecent(stamp.time);
    const { value: other } = await inPage(page, (z, s) => z.verify({ text: 'contract #8' }, s), signature);
    assert.equal(other[0].valid, false, 'the signature holds for its own document only');
  });
});

browserTest('X Long Type 1 from attachedSign, CAdES-T from signHash, cosign in a long-term form; a revoked signer gets the host\'s code', async ({ page, session, environment }) => {
  const ocsp = await startDevcspService(environment, 'ocsp', 'Test CA');
  try {
    await withTimestamps(environment, async ({ relay }) => {
      environment.devcsp('container', 'create', 'carol', '--cert-from', 'Test CA', '--my', '--subject', 'Carol Example', '--ocsp-url', ocsp.url);
      const attached = calling(page, (z, tsp) => z.attachedSign({ text: 'deed' }, { container: 'carol', format: 'XLT1', tsp }), relay.url);
      let prompt = await session.waitForPrompt();
      const shown = await shownService(prompt);
      assert.deepEqual([shown.format, shown.service], ['CAdES-X Long Type 1 (with a time-stamp and proof that the certificate was valid)', relay.host]);
      await answer(prompt, 'once');
      const { value: message } = await attached;
      const { value: signers } = await inPage(page, (z, m) => z.verifyAttached(m), message);
      assert.deepEqual(signers.map((s) => [s.valid, s.subject, s.form, s.tsa, s.timestamp_valid, s.revocation_valid]),
        [[true, 'CN=Carol Example', 'XLT1', TSA_SUBJECT, true, true]]);

      const { value: hash } = await inPage(page, (z) => z.hash({ text: 'deed' }));
      const hashSigning = calling(page, (z, h, tsp) => z.signHash(h, { container: 'carol', format: 'T', tsp }), hash, relay.url);
      prompt = await session.waitForPrompt();
      assert.equal((await shownService(prompt)).format, 'CAdES-T (with a time-stamp)');
      await answer(prompt, 'once');
      const { value: overHash } = await hashSigning;
      const { value: hashSigners } = await inPage(page, (z, h, s) => z.verifyHash(h, s), hash, overHash);
      assert.deepEqual(hashSigners.map((s) => [s.valid, s.form, s.tsa, s.timestamp_valid]), [[true, 'T', TSA_SUBJECT, true]]);
      assertRecent(hashSigners[0].timestamp_time);

      // A second signer in a long-term form beside the first, which keeps its own.
      const cosigning = calling(page, (z, m, tsp) => z.cosign(m, { container: 'bob', format: 'T', tsp }), message, relay.url);
      await answer(await session.waitForPrompt(), 'once');
      const cosigned = await cosigning;
      assert.equal(cosigned.code, undefined, cosigned.message);
      const { value: both } = await inPage(page, (z, m) => z.verifyAttached(m), cosigned.value);
      assert.deepEqual(both.map((s) => [s.subject, s.valid, s.form]).sort(),
        [['CN=Bob Example', true, 'T'], ['CN=Carol Example', true, 'XLT1']]);

      environment.devcsp('revoke', 'Test CA', '--container', 'carol');
      const revoked = calling(page, (z, tsp) => z.attachedSign({ text: 'deed' }, { container: 'carol', format: 'XLT1', tsp }), relay.url);
      await answer(await session.waitForPrompt(), 'once');
      assert.equal((await revoked).code, 'ERR_SIGNER_REVOKED');
      const { value: still } = await inPage(page, (z, m) => z.verifyAttached(m), message);
      assert.deepEqual(still.map((s) => [s.valid, s.revocation_valid]), [[true, true]], 'the proof predates the revocation');
    });
  } finally {
    await ocsp.stop();
  }
});

browserTest('a grant does not cover a service the administrator did not approve: the prompt shows it, refused it is never asked, "Always" records it', async ({ page, session, server, environment }) => {
  await withTimestamps(environment, async ({ tsa, relay }) => {
    const first = signBob(page, {});
    await answer(await session.waitForPrompt(), 'always');
    assert.match((await first).value, /^MII/);
    assert.match((await within(signBob(page, {}), 10_000, 'a granted signature')).value, /^MII/);

    const refused = signBob(page, { format: 'T', tsp: relay.url });
    let prompt = await session.waitForPrompt();
    assert.deepEqual(await shownService(prompt), {
      format: 'CAdES-T (with a time-stamp)', service: relay.host, rows: true, unapproved: true, always: true,
    });
    await answer(prompt, 'deny');
    assert.equal((await refused).code, 'ERR_USER_DENIED');
    assert.equal(relay.requests(), 0, 'the refused service heard nothing');

    const allowed = signBob(page, { format: 'T', tsp: relay.url });
    await answer(await session.waitForPrompt(), 'always');
    assert.match((await allowed).value, /^MII/);
    const asked = relay.requests();
    assert.ok(asked > 0);
    const again = await within(signBob(page, { format: 'T', tsp: relay.url }), 20_000, 'a signature under the grant naming the service');
    assert.match(again.value, /^MII/);
    assert.ok(relay.requests() > asked);

    // The grant names that one service: another one the page names is shown again.
    const elsewhere = signBob(page, { format: 'XLT1', tsp: tsa.url });
    prompt = await session.waitForPrompt();
    assert.equal((await shownService(prompt)).service, new URL(tsa.url).host);
    await answer(prompt, 'deny');
    assert.equal((await elsewhere).code, 'ERR_USER_DENIED');

    const shown = await openOptionsPage(session, server);
    const rows = await shown.options.$$eval('#user tr', (list) => list.map((r) => [r.dataset.container, r.dataset.service ?? null, r.cells[1].textContent]));
    assert.deepEqual(rows.sort(), [['bob', null, 'sign with the key'], ['bob', relay.url, `sign with the key, time-stamped by ${relay.url}`]]);
    const record = await shown.options.$$eval('#signatures tr', (list) => list.map((r) => r.cells[3].textContent));
    assert.deepEqual(record, [
      `sign a document (detached signature); CAdES-T (with a time-stamp), time-stamped by ${relay.url}`,
      `sign a document (detached signature); CAdES-T (with a time-stamp), time-stamped by ${relay.url}`,
      'sign a document (detached signature)',
      'sign a document (detached signature)',
    ]);
    // Removing the service's grant leaves the key's: the service is asked about again.
    await shown.options.click('#user tr[data-service] button');
    await shown.options.waitForFunction(() => document.querySelectorAll('#user tr').length === 1);
    await shown.close();
    const removed = signBob(page, { format: 'T', tsp: relay.url });
    await answer(await session.waitForPrompt(), 'deny');
    assert.equal((await removed).code, 'ERR_USER_DENIED');
  });
}, { secure: true });

// Chromium reads managed storage only from system-wide policy files, which a test must not
// write; Firefox also reads a per-user file in HOME.
browserTest('the administrator\'s service signs when the page names none; listed services need no more than the grant, others the prompt', async ({ page, session, prepared }) => {
  const { fallback, listed, outside } = prepared;
  const { value: signature } = await within(signBob(page, { format: 'T' }), 20_000, 'a granted signature with the default service');
  assert.ok(fallback.requests() > 0, 'the administrator\'s service was asked');
  const { value: signers } = await inPage(page, (z, s) => z.verify({ text: 'contract #7' }, s), signature);
  assert.deepEqual(signers.map((s) => [s.valid, s.form, s.tsa]), [[true, 'T', TSA_SUBJECT]]);

  // The listed service as the page spells it, which is the same address; its revocation
  // answer comes from the CA's published list.
  const spelled = listed.url.replace('http://', 'HTTP://');
  const { value: long } = await within(signBob(page, { format: 'XLT1', tsp: spelled }), 20_000, 'a listed service');
  assert.ok(listed.requests() > 0, 'the listed service was asked');
  const { value: longSigners } = await inPage(page, (z, s) => z.verify({ text: 'contract #7' }, s), long);
  assert.deepEqual(longSigners.map((s) => [s.valid, s.form, s.revocation_valid]), [[true, 'XLT1', true]]);

  const refused = signBob(page, { format: 'T', tsp: outside.url });
  let prompt = await session.waitForPrompt();
  assert.deepEqual(await shownService(prompt), {
    format: 'CAdES-T (with a time-stamp)', service: outside.host, rows: true, unapproved: true, always: false,
  });
  await answer(prompt, 'deny');
  assert.equal((await refused).code, 'ERR_USER_DENIED');
  assert.equal(outside.requests(), 0, 'the service outside the list heard nothing');
  const once = signBob(page, { format: 'T', tsp: outside.url });
  await answer(await session.waitForPrompt(), 'once');
  assert.match((await once).value, /^MII/);
  assert.ok(outside.requests() > 0);

  // Without a grant the prompt shows the administrator's service, approved.
  const alice = calling(page, (z) => z.signHash('A'.repeat(64), { container: 'alice', pin: '1234', format: 'T' }));
  prompt = await session.waitForPrompt();
  assert.deepEqual(await shownService(prompt), {
    format: 'CAdES-T (with a time-stamp)', service: fallback.host, rows: true, unapproved: false, always: false,
  });
  await answer(prompt, 'once');
  assert.match((await alice).value, /^MII/);
}, {
  browsers: ['firefox'],
  prepare: async (environment, server) => {
    environment.devcsp('crl', 'Test CA');
    const tsa = await startDevcspService(environment, 'tsa', 'Test CA');
    const relays = { fallback: await startRelay(tsa.url), listed: await startRelay(tsa.url), outside: await startRelay(tsa.url) };
    const dir = path.join(environment.home, '.mozilla', 'managed-storage');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'host@zolvane.org.json'), JSON.stringify({
      name: 'host@zolvane.org', description: 'zolvane presets', type: 'storage',
      data: {
        grants: [{ origin: server.origin, kind: 'sign', container: 'bob' }],
        timestamp_service: relays.fallback.url,
        allowed_timestamp_services: [relays.listed.url, 'not an address'],
      },
    }));
    return {
      ...relays,
      stop: async () => {
        for (const relay of Object.values(relays)) await relay.close();
        await tsa.stop();
      },
    };
  },
});

// No prompt either: the key list, which every prompt for signing asks the host for first, is
// never asked for.
browserTest('a long-term signature without a service, where the administrator set none, is refused before anything reaches the host', async ({ page, environment }) => {
  for (const call of [
    (z) => z.sign({ text: 'x' }, { container: 'bob', format: 'T' }),
    (z) => z.signHash('A'.repeat(64), { container: 'bob', format: 'XLT1' }),
  ]) {
    const result = await within(inPage(page, call), 15_000, 'the refusal');
    assert.equal(result.code, 'ERR_NO_TIMESTAMP_SERVICE', result.message);
  }
  assert.deepEqual(environment.recordedTypes(), []);
}, { record: true });

browserTest('bad forms and service addresses are refused before anything reaches the host', async ({ page, environment }) => {
  const refusals = await page.evaluate(async () => {
    const z = window.zolvane;
    const calls = [
      ['format "bes"', () => z.sign({ text: 'x' }, { container: 'bob', format: 'bes' })],
      ['format 5', () => z.signHash('A'.repeat(64), { container: 'bob', format: 5 })],
      ['tsp a number', () => z.attachedSign({ text: 'x' }, { container: 'bob', format: 'T', tsp: 8080 })],
      ['ftp:', () => z.sign({ text: 'x' }, { container: 'bob', format: 'T', tsp: 'ftp://127.0.0.1/' })],
      ['credentials', () => z.sign({ text: 'x' }, { container: 'bob', format: 'T', tsp: 'http://user:secret@127.0.0.1:9/' })],
      ['fragment', () => z.signHash('A'.repeat(64), { container: 'bob', format: 'XLT1', tsp: 'http://127.0.0.1:9/#tsp' })],
      ['relative', () => z.cosign({ base64: 'YWJj' }, { container: 'bob', format: 'T', tsp: '/tsp' })],
      ['too long', () => z.sign({ text: 'x' }, { container: 'bob', format: 'T', tsp: `http://127.0.0.1/${'a'.repeat(2100)}` })],
      ['no form for the service', () => z.sign({ text: 'x' }, { container: 'bob', tsp: 'http://127.0.0.1:9/' })],
      ['BES with a service', () => z.sign({ text: 'x' }, { container: 'bob', format: 'BES', tsp: 'http://127.0.0.1:9/' })],
    ];
    // A call that is not refused at once waits for a prompt: it is given up after a while.
    const answered = (call) => Promise.race([call(), new Promise((resolve) => setTimeout(resolve, 5_000, 'no answer'))]);
    const results = [];
    for (const [what, call] of calls) {
      results.push(await answered(call).then((value) => [what, value], (e) => [what, e.code, e.message]));
    }
    // Past the page API: the host's own member names are not a page's.
    const id = 'crafted-long-term';
    const reply = window.crafted.replies(id);
    window.crafted.send({
      id, kind: 'begin', type: 'sign', members: { container: 'bob', cades_type: 'T', tsp_url: 'http://127.0.0.1:9/' }, documents: [{ chars: 4 }],
    });
    window.crafted.send({ id, kind: 'part', document: 0, text: 'YWJj' });
    const [crafted] = await reply;
    results.push(['host names', crafted.code, crafted.message]);
    return results;
  });
  for (const [what, code, message] of refusals) assert.equal(code, 'ERR_BAD_REQUEST', `${what}: ${message}`);
  // The page API refuses what it can tell before it reads the document; the extension the rest.
  assert.deepEqual(refusals.filter(([, , message]) => message.startsWith('options.')).map(([what]) => what),
    ['format "bes"', 'format 5', 'tsp a number']);
  assert.match(refusals.find(([what]) => what === 'credentials')[2], /"tsp" must be an http: or https: address/);
  assert.match(refusals.find(([what]) => what === 'host names')[2], /"cades_type" is not accepted/);
  assert.deepEqual(environment.recordedTypes(), []);
}, { record: true });

browserTest('a service nothing answers at gives the page the host\'s ERR_SERVICE_UNREACHABLE', async ({ page, session }) => {
  const tsp = await unreachableUrl();
  const signing = signBob(page, { format: 'T', tsp });
  await answer(await session.waitForPrompt(), 'once');
  const result = await signing;
  assert.equal(result.code, 'ERR_SERVICE_UNREACHABLE', result.message);
});
