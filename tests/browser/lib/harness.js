// Declares one node:test test per browser. Each run gets its own environment (HOME, profile,
// devcsp state, TMPDIR, leak reports), its own browser, and at the end the check that every
// host process that ended gave back every provider object.
//
//   browserTest('info answers', async ({ session, environment, server, api }) => { ... });
//
// ZOLVANE_BROWSER=chromium (or firefox) limits the run to one browser.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BROWSERS, BrowserSession, launchBrowser } from './browsers.js';
import { TestEnvironment } from './environment.js';
import { startServer } from './server.js';

const only = process.env.ZOLVANE_BROWSER;
export const SELECTED = only ? BROWSERS.filter((b) => b === only) : BROWSERS;
if (SELECTED.length === 0) throw new Error(`ZOLVANE_BROWSER=${only} is not one of ${BROWSERS.join(', ')}`);

let server = null;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.close();
});

// Every host process that ended wrote a report; every count in it must be zero.
export function assertNoLeaks(environment) {
  for (const [pid, counts] of Object.entries(environment.leakReports())) {
    for (const [kind, count] of Object.entries(counts)) {
      assert.equal(count, 0, `host ${pid} left ${count} ${kind}`);
    }
  }
}

export const answer = (prompt, button) => BrowserSession.answer(prompt, button);

export const API_PAGE = '/tests/browser/pages/api.html';

const SIGNING_TYPES = ['sign', 'attached-sign', 'add-sign', 'add-attached-sign', 'simple-sign', 'sign-hash'];

// Nothing reached the host of a recording but the key list, pings, and documents held for
// signing that were dropped before their last piece (each told to the host once, with its
// digest asked for at most once); returns those documents' sessions.
export function assertNothingSigned(environment) {
  const types = environment.recordedTypes();
  assert.deepEqual(types.filter((t) => !['containers', 'ping', 'chunk', 'chunk-digest', 'chunk-cancel'].includes(t)), [], `${types}`);
  const sessions = environment.recordedSessions();
  for (const session of sessions) {
    assert.ok(SIGNING_TYPES.includes(session.finalType), JSON.stringify(session));
    assert.equal(session.completed, false, `a session was completed: ${JSON.stringify(session)}`);
    assert.equal(session.cancelled, true, `a session was left open: ${JSON.stringify(session)}`);
    assert.deepEqual(session.indices, session.indices.map((_, i) => i), 'each piece once, in order');
    assert.deepEqual(session.pins, [], 'no PIN went with a dropped document');
  }
  return sessions;
}

// options: keys (make the standard devcsp keys, default true), record (copy the frames the
// browser sends), settings (other values of the extension's tunables), secure (open the first
// page over https), timeout (ms), page (path opened first),
// browsers (a subset of the browsers), prepare(environment, server) (runs, and is awaited, before
// the browser starts; what it resolves with reaches the body as `prepared`, and its stop(), if
// any, is awaited when the test ends), addressSpaceKiB (the host's address-space limit, half of
// which is its chunk budget), launch (options for launchBrowser: extensionDir, hostPath).
export function browserTest(name, body, options = {}) {
  for (const kind of SELECTED.filter((b) => options.browsers?.includes(b) ?? true)) {
    test(`${kind}: ${name}`, { timeout: options.timeout ?? 120_000 }, async () => {
      const environment = new TestEnvironment(`zolvane-${kind}`);
      let session = null;
      let prepared;
      try {
        if (options.keys !== false) environment.standardKeys();
        environment.writeLauncher({ record: options.record === true, addressSpaceKiB: options.addressSpaceKiB });
        prepared = await options.prepare?.(environment, server);
        const launch = typeof options.launch === 'function' ? options.launch(kind, environment) : options.launch;
        session = await launchBrowser(kind, environment, { settings: options.settings, ...launch });
        const page = await session.open(`${options.secure ? server.secureOrigin : server.origin}${options.page ?? API_PAGE}`);
        if (options.page === undefined) await page.waitForFunction(() => window.zolvaneLoaded === true);
        await body({ kind, session, environment, server, page, prepared });
        await session.close();
        session = null;
        await waitForHostsToEnd(environment);
        assertNoLeaks(environment);
      } finally {
        await session?.close().catch(() => {});
        try {
          await prepared?.stop?.();
        } finally {
          environment.remove();
        }
      }
    });
  }
}

// The browser closes its hosts' input when it ends; each host then exits and writes its report.
export async function waitForHostsToEnd(environment, timeoutMs = 5_000) {
  const deadline = Date.now() + timeoutMs;
  while (environment.hostProcesses().length > 0) {
    if (Date.now() > deadline) assert.fail(`hosts still running ${timeoutMs} ms after the port closed: ${environment.hostProcesses()}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Runs `expression` (a function of the page, with `zolvane` the page API) and returns
// { value } or { code, message } of its rejection.
export function inPage(page, fn, ...args) {
  return page.evaluate(async (source, ...rest) => {
    // eslint-disable-next-line no-new-func
    const run = new Function(`return (${source})`)();
    try {
      return { value: await run(window.zolvane, ...rest) };
    } catch (error) {
      return { code: error.code ?? 'NO_CODE', message: String(error.message) };
    }
  }, fn.toString(), ...args);
}

// The options page as a person reaches it: from a prompt, here one of another site (localhost)
// asking for the key list. close() closes the options page and denies that prompt.
export async function openOptionsPage(session, server) {
  const other = await session.open(`${server.localhostOrigin}${API_PAGE}`);
  await other.waitForFunction(() => window.zolvaneLoaded === true);
  const listing = inPage(other, (z) => z.containers());
  // A test that fails before close() closes the browser under this request: the test then
  // reports its own failure, not this one's. close() still awaits the request itself.
  listing.catch(() => {});
  const prompt = await session.waitForPrompt();
  await prompt.click('#manage');
  const options = await session.waitForExtensionPage('options.html', () => document.body?.dataset.ready === 'true');
  return {
    options,
    // [origin, kind, container] of each grant the page lists in `section` ('user' or 'managed').
    grants: (section = 'user') => options.$$eval(`#${section} tr`, (rows) => rows.map((r) => [r.dataset.origin, r.dataset.kind, r.dataset.container ?? null])),
    close: async () => {
      await options.close();
      await answer(prompt, 'deny');
      assert.equal((await listing).code, 'ERR_USER_DENIED');
      await other.close();
    },
  };
}

// Resolves with `promise`'s value, or fails the test after `ms` (a request that should have
// been refused at once, not held behind a prompt).
export function within(promise, ms, what) {
  let timer;
  return Promise.race([promise, new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  })]).finally(() => clearTimeout(timer));
}

// Resolves once `condition()` holds, checked every 50 ms; fails the test after `ms`.
export function until(condition, ms, what) {
  return within((async () => {
    while (!(await condition())) await new Promise((resolve) => setTimeout(resolve, 50));
  })(), ms, what);
}
