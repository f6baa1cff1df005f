// Throughput and memory of the page API in a real browser, against the host alone on the same
// bytes in the same run. For each browser: hash(), sign() and attachedSign() of one document
// from a page (a File read from disk), and sign() with a key that has a PIN, the same requests
// sent to the host by zolvane-call with the browser's message limit, and the peak resident
// memory of the browser's extension process and of the page's process while the File is signed,
// over their idle size; then whether a larger File signs, and the same peaks while it is tried:
// once in the same browser after those calls, once in a browser of its own. The earlier calls
// leave garbage that the browser has not yet collected when the large File starts (Chromium's
// worker takes it back by itself within about 20 s of idle), which the first figure counts and
// the second does not.
//
//   node bench/browser/throughput.js          (ZOLVANE_BUILD_DIR: the build to use, default build/)
//   ZOLVANE_BENCH_SIZE=100000000 ZOLVANE_BENCH_LARGE_SIZE=1073741824 ZOLVANE_BROWSER=firefox
//
// sign() waits for the consent prompt; its figure is the time until the prompt shows its request
// plus the time from the click to the result, both moments taken in the prompt itself, so the
// person's part (reading, and the buttons' wait before they take a click) is left out.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { BROWSERS, launchBrowser } from '../../tests/browser/lib/browsers.js';
import { TestEnvironment } from '../../tests/browser/lib/environment.js';
import { BUILD_DIR } from '../../tests/browser/lib/paths.js';
import { startServer } from '../../tests/browser/lib/server.js';
import { testDocument } from '../../tests/browser/pages/document.js';
import { pageProcess, sampleMemory } from './memory.js';

const SIZE = Number(process.env.ZOLVANE_BENCH_SIZE ?? 100_000_000);
const LARGE_SIZE = Number(process.env.ZOLVANE_BENCH_LARGE_SIZE ?? 1024 * 1024 * 1024);
const CALL = path.join(BUILD_DIR, 'tools', 'zolvane-call');
// The extension's message limit to the host in each browser (extension/lib/browser.js).
const MESSAGE_LIMIT = { chromium: 8 * 1024 * 1024, firefox: 1024 * 1024 };
// [label, page API function, host request, key]: the key without a PIN lets the host hash a
// signing's document into its message while the prompt waits; one with a PIN (given by the page,
// so the prompt asks for none) can be opened only once the PIN comes, after the prompt.
const BOB = { container: 'bob' };
const OPERATIONS = [
  ['hash()', 'hash', 'hash', undefined],
  ['sign()', 'sign', 'sign', BOB],
  ['attachedSign()', 'attachedSign', 'attached-sign', BOB],
  ['sign(), a key with a PIN', 'sign', 'sign', { container: 'alice', pin: '1234' }],
];
const API_PAGE = '/bench/browser/page.html';

const seconds = (ms) => (ms / 1000).toFixed(2);

function writeDocument(file, size) {
  fs.writeFileSync(file, testDocument(size));
}

// The large file's bytes need not match testDocument: only its size matters.
function writeZeros(file, size) {
  fs.writeFileSync(file, '');
  fs.truncateSync(file, size);
}

function hostAlone(environment, kind, type, key, file) {
  const started = performance.now();
  execFileSync(CALL, ['--host', environment.launcher, '--max-message', String(MESSAGE_LIMIT[kind]), '--data-file', file,
    '--save-text', path.join(environment.tmp, 'host-reply'), JSON.stringify({ type, ...key })],
  { stdio: 'ignore', env: { ...process.env, TMPDIR: environment.tmp } });
  return performance.now() - started;
}

// Picks `file` in a file input of the page, as a person would; window.picked is its File.
async function pick(page, file) {
  await page.evaluate(() => {
    document.getElementById('bench-file')?.remove();
    const input = Object.assign(document.createElement('input'), { type: 'file', id: 'bench-file' });
    document.body.append(input);
  });
  await (await page.$('#bench-file')).uploadFile(file);
  await page.waitForFunction(() => document.getElementById('bench-file').files.length === 1);
}

// Runs operation `name` on the picked File; answers the prompt when one opens. Resolves with
// { ms, code? }: ms leaves out the person's part, from the moment the prompt showed its request
// (its own "prompt-shown" mark) to the moment its button was clicked, taken in the prompt, so
// that neither how often the prompt is looked for nor how long the driver takes to click counts.
async function fromPage(page, session, name, key = BOB) {
  const started = Date.now();
  const call = page.evaluate((operation, options) => window.zolvane[operation](document.getElementById('bench-file').files[0], options)
    .then((value) => ({ length: value.length }), (error) => ({ code: error.code, message: error.message })), name, key);
  if (name === 'hash') {
    const result = await call;
    return { ms: Date.now() - started, ...result };
  }
  let outcome = null;
  call.then((result) => { outcome = result; });
  let prompt = null;
  while (prompt === null && outcome === null) {
    prompt = await session.waitForPrompt({ timeout: 1_000 }).catch(() => null);
  }
  if (prompt === null) return { ms: Date.now() - started, ...outcome }; // refused before any prompt
  const shown = await prompt.waitForFunction(() => {
    const [mark] = performance.getEntriesByName('prompt-shown');
    return mark === undefined ? false : performance.timeOrigin + mark.startTime;
  }, { timeout: 10_000 }).then((handle) => handle.jsonValue());
  await prompt.waitForSelector('#once:enabled', { timeout: 10_000 });
  // The click is the page's own, after the time is taken: the prompt closes once answered.
  const clicked = await prompt.evaluate(() => {
    setTimeout(() => document.getElementById('once').click(), 0);
    return Date.now();
  });
  const result = await call;
  return { ms: shown - started + (Date.now() - clicked), ...result };
}

// A browser of its own for `environment`, its page of the page API open: { environment, session,
// page, root, pagePid }.
async function openSession(kind, environment, server) {
  environment.standardKeys();
  environment.writeLauncher();
  const session = await launchBrowser(kind, environment);
  const page = await session.open(`${server.origin}${API_PAGE}`);
  await page.waitForFunction(() => window.zolvaneLoaded === true);
  const root = session.browser.process().pid;
  return { environment, session, page, root, pagePid: await pageProcess(page, root) };
}

// sign() of the picked File, with the peaks of memory over their size just before it.
async function signSampled(kind, { session, page, root, pagePid }) {
  const sampler = sampleMemory(root, kind, pagePid);
  const result = await fromPage(page, session, 'sign');
  return { result, memory: await sampler.stop() };
}

// Runs `body` with a browser of its own, closed after.
async function inSession(kind, server, label, body) {
  const environment = new TestEnvironment(`zolvane-bench-${kind}-${label}`);
  let opened = null;
  try {
    opened = await openSession(kind, environment, server);
    return await body(opened);
  } finally {
    await opened?.session.close().catch(() => {});
    environment.remove();
  }
}

// The three calls on the document, then the large File signed in the same browser (what the
// earlier calls left in it counts: garbage its collector had not yet taken back), and the large
// File signed again in a browser of its own, idle just before.
async function measure(kind, server, documentFile, largeFile) {
  const { rows, memory, afterCalls } = await inSession(kind, server, 'calls', async (opened) => {
    const { page, session } = opened;
    await pick(page, documentFile);
    // The site's host process starts, and the worker's code warms, before anything is timed:
    // otherwise the first call measured, hash(), carries both.
    await page.evaluate(() => window.zolvane.hash({ text: 'warm-up' }));
    const measured = [];
    let sampled = null;
    for (const [label, name, type, key] of OPERATIONS) {
      const host = hostAlone(opened.environment, kind, type, key, documentFile);
      const browser = label === 'sign()' ? await signSampled(kind, opened) : { result: await fromPage(page, session, name, key) };
      if (browser.memory !== undefined) sampled = browser.memory;
      if (browser.result.code !== undefined) throw new Error(`${kind} ${label}: ${browser.result.code} ${browser.result.message}`);
      measured.push({ label, host, browser: browser.result.ms });
    }
    await pick(page, largeFile);
    return { rows: measured, memory: sampled, afterCalls: await signSampled(kind, opened) };
  });
  const alone = await inSession(kind, server, 'large', async (opened) => {
    await pick(opened.page, largeFile);
    return signSampled(kind, opened);
  });
  return { kind, rows, memory, afterCalls, alone };
}

function report(results) {
  const lines = [
    `Document of ${SIZE} bytes, a File picked from disk; host alone: zolvane-call with the browser's message limit.`,
    '',
    '| browser | call | host alone s | from the page s | page / host | / hash() from the page |',
    '|---|---|---:|---:|---:|---:|',
  ];
  for (const { kind, rows } of results) {
    const pageHash = rows.find((r) => r.label === 'hash()').browser;
    for (const { label, host, browser } of rows) {
      lines.push(`| ${kind} | ${label} | ${seconds(host)} | ${seconds(browser)} | ${(browser / host).toFixed(2)} | ${(browser / pageHash).toFixed(2)} |`);
    }
  }
  lines.push('', '| browser | File signed, bytes | calls before it in the same browser | result | extension process, MiB over idle | page process | browser main process |',
    '|---|---:|---|---|---:|---:|---:|');
  const mib = (m) => `${m.extension.toFixed(0)} | ${m.page.toFixed(0)} | ${m.main.toFixed(0)}`;
  const outcome = (result) => (result.code === undefined ? 'signed' : `${result.code}: ${result.message}`);
  for (const { kind, memory, afterCalls, alone } of results) {
    lines.push(`| ${kind} | ${SIZE} | hash() | signed | ${mib(memory)} |`);
    lines.push(`| ${kind} | ${LARGE_SIZE} | the calls above on the ${SIZE}-byte File | ${outcome(afterCalls.result)} | ${mib(afterCalls.memory)} |`);
    lines.push(`| ${kind} | ${LARGE_SIZE} | none (a browser of its own) | ${outcome(alone.result)} | ${mib(alone.memory)} |`);
  }
  return lines.join('\n');
}

const only = process.env.ZOLVANE_BROWSER;
const server = await startServer();
const work = fs.mkdtempSync(path.join(process.env.TMPDIR ?? '/tmp', 'zolvane-bench-browser-'));
try {
  const documentFile = path.join(work, 'document');
  const largeFile = path.join(work, 'large');
  writeDocument(documentFile, SIZE);
  writeZeros(largeFile, LARGE_SIZE);
  const results = [];
  for (const kind of BROWSERS.filter((b) => !only || b === only)) results.push(await measure(kind, server, documentFile, largeFile));
  console.log(report(results));
} finally {
  await server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
