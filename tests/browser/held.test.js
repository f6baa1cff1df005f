// A document held in the host for the person's decision, on the paths that do not go straight
// through: a part that cannot be read mid-way, a document the extension asks the page for again,
// and a prompt answered after the host has let the document go or has ended.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { answer, assertNothingSigned, browserTest, inPage, until, within } from './lib/harness.js';
import { TestEnvironment } from './lib/environment.js';
import { testDocument } from './pages/document.js';

// Small parts, so a document of a few hundred kB goes in many of them.
const SMALL_PARTS = { PART_CHARS_CHROMIUM: 40_000, PART_CHARS_FIREFOX: 40_000 };
const FILE_BYTES = 300_000;

// A file on disk for the page to pick, and a server on 127.0.0.1 that removes it (/remove) or
// cuts it short (/truncate), so the page changes it at the moment it chooses: from its progress
// callback, by a synchronous request, before it reads or posts another part.
async function pickableFile(environment) {
  const file = path.join(environment.root, 'picked.bin');
  fs.writeFileSync(file, testDocument(FILE_BYTES));
  const server = http.createServer((request, response) => {
    if (request.url === '/remove') fs.rmSync(file);
    else fs.truncateSync(file, FILE_BYTES / 3);
    response.writeHead(200, { 'access-control-allow-origin': '*', 'content-type': 'text/plain' }).end('changed');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    file,
    changeUrl: (change) => `http://127.0.0.1:${server.address().port}/${change}`,
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// Firefox sends a File's parts as Blob slices, which the extension's worker reads; a Blob of
// the page's own class, and every Blob in Chromium, is read by the page: in each, a part read
// after the file changed fails, as does one that comes back short.
for (const { change, reader } of [
  { change: 'remove', reader: 'file' }, { change: 'truncate', reader: 'file' }, { change: 'truncate', reader: 'page-blob' },
]) {
  browserTest(`a File changed on disk while it is sent (${change}, read as ${reader}) rejects with ERR_READ_FAILED, nothing is signed, and the page signs again`, async ({ page, session, environment, prepared }) => {
    await page.evaluate(() => document.body.append(Object.assign(document.createElement('input'), { type: 'file', id: 'picked' })));
    await (await page.$('#picked')).uploadFile(prepared.file);
    const failed = await inPage(page, (z, changeUrl, readBy) => {
      const [file] = document.getElementById('picked').files;
      class PageBlob extends Blob {}
      let changed = false;
      return z.sign(readBy === 'file' ? file : new PageBlob([file]), {
        container: 'bob',
        onProgress: () => {
          if (changed) return;
          changed = true;
          const request = new XMLHttpRequest();
          request.open('GET', changeUrl, false);
          request.send();
        },
      });
    }, prepared.changeUrl(change), reader);
    assert.equal(failed.code, 'ERR_READ_FAILED', JSON.stringify(failed));
    assert.notEqual(fs.existsSync(prepared.file) && fs.statSync(prepared.file).size, FILE_BYTES, 'the file changed mid-way');
    // The parts the host took before the failure are dropped: the session is cancelled, and the
    // host answered that it was.
    await until(() => environment.recordedSessions().some((s) => s.cancelled), 10_000, 'the session\'s cancel');
    const [held, ...others] = assertNothingSigned(environment);
    assert.deepEqual(others, []);
    assert.ok(held.indices.length > 0 && held.indices.length < Math.ceil(FILE_BYTES / 30_000), `parts taken: ${held.indices}`);
    assert.ok(held.sizes.every((size) => size === 40_000), `only whole parts reached the host: ${held.sizes}`);
    await until(() => TestEnvironment.readFrames(environment.replies).length === environment.recordedTypes().length, 10_000, 'the host\'s replies');
    const cancelled = TestEnvironment.readFrames(environment.replies).at(-1).message;
    assert.deepEqual([cancelled.success, cancelled.session_id], [true, held.id], JSON.stringify(cancelled));

    const again = inPage(page, async (z, size) => {
      const file = new File([window.testDocument(size)], 'again.bin');
      const signature = await z.sign(file, { container: 'bob' });
      return (await z.verify(file, signature)).map((s) => s.valid);
    }, FILE_BYTES);
    await answer(await session.waitForPrompt(), 'once');
    assert.deepEqual((await again).value, [true]);
  }, { record: true, settings: SMALL_PARTS, prepare: pickableFile });
}

// In Firefox a File's parts go as Blob slices both times; Chromium's page reads them again.
browserTest('a File sent again, for a PIN the host asked for under a grant, is signed whole', async ({ page, session, environment }) => {
  const signFile = () => inPage(page, async (z, size) => {
    const file = new File([window.testDocument(size)], 'contract.pdf');
    const signature = await z.sign(file, { container: 'alice' });
    const [signer] = await z.verify(file, signature);
    const [other] = await z.verify(new File([window.testDocument(size + 1)], 'other.pdf'), signature);
    return [signer.valid, signer.subject, other.valid];
  }, FILE_BYTES);
  const first = signFile();
  let prompt = await session.waitForPrompt();
  await prompt.type('#pin', '1234');
  await answer(prompt, 'always');
  assert.deepEqual((await first).value, [true, 'CN=Alice Example', false]);
  // The grant signs without a prompt, the host refuses for want of a PIN, the prompt asks for
  // it, and the page sends the File again.
  const second = signFile();
  prompt = await session.waitForPrompt();
  assert.equal(await prompt.$eval('#pin-row', (e) => e.hidden), false);
  await prompt.type('#pin', '1234');
  await answer(prompt, 'once');
  assert.deepEqual((await second).value, [true, 'CN=Alice Example', false]);
  const sessions = environment.recordedSessions().filter((s) => s.finalType === 'sign');
  const parts = Math.ceil(FILE_BYTES / 30_000);
  assert.deepEqual(sessions.map((s) => [s.completed, s.indices, s.pins]),
    [[true, [...Array(parts + 1).keys()], [parts]], [true, [...Array(parts + 1).keys()], []], [true, [...Array(parts + 1).keys()], [parts]]]);
  assert.deepEqual(sessions[2].sizes, sessions[1].sizes, 'the same document, sent whole again');
}, { secure: true, record: true, settings: SMALL_PARTS });

// The host keeps a held document 2 seconds here instead of 5 minutes.
const IDLE_SECONDS = 2;

// What a late answer gets, the same one document as sign() and as the one of signMany(): a
// rejection, or one entry with the error; each is reduced to a code or the signatures' validity.
const LATE_CALLS = [
  {
    name: 'sign',
    call: async (z, text) => {
      const signature = await z.sign({ text }, { container: 'bob' });
      return (await z.verify({ text }, signature)).map((s) => s.valid);
    },
  },
  {
    name: 'signMany',
    call: async (z, text) => {
      const [entry] = await z.signMany([{ text }], { container: 'bob' });
      if (entry.error !== undefined) return entry.error.code;
      return (await z.verify({ text }, entry.signature)).map((s) => s.valid);
    },
  },
];

for (const { name, call } of LATE_CALLS) {
  browserTest(`a prompt answered after the host let the document go gets a clear error, nothing signed; the next call signs (${name})`, async ({ page, session, environment }) => {
    const signText = () => inPage(page, call, 'договор № 17');
    const late = signText();
    const prompt = await session.waitForPrompt();
    // Longer than the host keeps a document idle: it drops it when the next piece comes.
    await new Promise((resolve) => setTimeout(resolve, (IDLE_SECONDS + 2) * 1000));
    await answer(prompt, 'always');
    const refused = await within(late, 20_000, 'the late answer');
    assert.equal(refused.code ?? refused.value, 'ERR_DOCUMENT_EXPIRED', JSON.stringify(refused));
    const replies = TestEnvironment.readFrames(environment.replies).map((f) => f.message);
    assert.deepEqual(replies.filter((r) => r.chunks_processed === true), [], 'the host signed nothing');
    const [held] = environment.recordedSessions();
    assert.equal(held.cancelled, true, 'what the last piece began in the host is dropped');
    // The grant signs the next call at once, well within the host's time.
    assert.deepEqual((await within(signText(), 20_000, 'the signing under the grant')).value, [true]);
  }, {
    secure: true,
    record: true,
    prepare: (environment) => {
      environment.writeLauncher({ record: true, env: { ZOLVANE_CHUNK_IDLE_SECONDS: String(IDLE_SECONDS) } });
    },
  });
}

// The processes of the recording launcher that runs `host`: its shell, and the shell's children
// (the host and the two tee's copying the frames). Killed together, they end as a host started
// by the browser itself does: the browser's pipes close and its process is gone.
function recordingPipeline(host) {
  const parentOf = (pid) => Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1]);
  const shell = parentOf(host);
  const children = fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map(Number).filter((pid) => {
    try {
      return parentOf(pid) === shell;
    } catch {
      return false; // ended while we looked
    }
  });
  assert.ok(children.includes(host) && children.length === 3, `the launcher's processes: ${children}`);
  return [...children, shell];
}

// The host process a held document lives in ends (is killed) while the prompt waits: the
// person's yes must not go to the next host process, which holds nothing of the document.
// Firefox only for now: in Chromium, with another browser running beside it on two cores, the
// page's own tab was gone after the kill (the page's call lost with "Target closed"), which is
// not yet understood.
browserTest('a prompt answered after the host ended gets ERR_HOST_DISCONNECTED, nothing signed; the next call signs', async ({ page, session, environment }) => {
  const signText = () => inPage(page, async (z) => {
    const signature = await z.sign({ text: 'акт № 3' }, { container: 'bob' });
    return (await z.verify({ text: 'акт № 3' }, signature)).map((s) => s.valid);
  });
  const orphaned = signText();
  const prompt = await session.waitForPrompt();
  const [host, ...others] = environment.hostProcesses();
  assert.deepEqual(others, [], 'one host process, the site\'s');
  const pipeline = recordingPipeline(host);
  for (const pid of pipeline) process.kill(pid, 'SIGKILL');
  await until(() => pipeline.every((pid) => !fs.existsSync(`/proc/${pid}`)), 10_000, 'the host\'s end');
  await answer(prompt, 'once');
  const refused = await within(orphaned, 20_000, 'the answer after the host ended');
  assert.equal(refused.code, 'ERR_HOST_DISCONNECTED', JSON.stringify(refused));
  const again = signText();
  await answer(await session.waitForPrompt(), 'once');
  assert.deepEqual((await again).value, [true]);
  const sessions = environment.recordedSessions().filter((s) => s.finalType === 'sign');
  assert.equal(sessions.length, 2, 'the killed host\'s document was not sent on to the next one');
  assert.deepEqual(sessions.map((s) => s.completed), [false, true]);
}, { record: true, browsers: ['firefox'] });
