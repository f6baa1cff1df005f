// The host's self-update as the extension's worker asks for it on its own schedule (shortened
// by the test build's hour), against releases signed with the test key on a real HTTP server,
// and that a page can never cause one.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { answer, browserTest, inPage, openOptionsPage, within } from './lib/harness.js';
import { HOST } from './lib/paths.js';
import { BUILT_VERSION, builtWithTestKey, hostOfVersion, lockDirectory, startSites } from './lib/update-site.js';

if (!builtWithTestKey()) {
  throw new Error('this build does not trust the test update key; configure it with '
    + '-DZOLVANE_UPDATE_PUBLIC_KEY=$(head -n 1 tests/data/update-test-key.pub) (scripts/test does)');
}

let sites = null;
before(async () => {
  sites = await startSites();
});
after(async () => {
  await sites?.close();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The environment's host is a private copy that updates from its own site; returns the site.
function updatingHost(environment, { record = false } = {}) {
  const site = sites.add(environment);
  environment.writeLauncher({ record, host: site.host, env: { ZOLVANE_UPDATE_URL: site.baseUrl } });
  environment.site = site;
  return site;
}

// A release that reports version 1.0.3.
function newerRelease(environment) {
  return hostOfVersion('1.0.3', path.join(environment.dir('release'), 'zolvane-host'));
}

// The options page as a person reaches it (openOptionsPage), recording every plan the worker
// stores, in order, as window.plans; window.planned() gives those made after each check (not
// those stored while one runs), each once. close() closes it and denies the prompt it came from.
async function openOptions(session, server) {
  const shown = await openOptionsPage(session, server);
  await shown.options.evaluate(async () => {
    const api = globalThis.browser ?? globalThis.chrome;
    window.plans = [];
    window.planned = () => window.plans.filter((s) => s.checkingSince === undefined && s.last !== undefined)
      .filter((s, i, all) => all.findIndex((t) => t.last.at === s.last.at) === i);
    const note = (state) => {
      if (state !== undefined) window.plans.push(state);
    };
    api.storage.onChanged.addListener((changes, area) => {
      if (area === 'local' && 'update_state' in changes) note(changes.update_state.newValue);
    });
    note((await api.storage.local.get('update_state')).update_state);
  });
  return shown;
}

// info() from the page, which the person allows once in the prompt it opens.
async function infoAllowedOnce(session, page) {
  const info = inPage(page, (z) => z.info());
  await answer(await session.waitForPrompt(), 'once');
  return info;
}

function waitForOutcome(options, outcome, timeout = 60_000) {
  return options.waitForFunction((wanted) => document.getElementById('update').dataset.outcome === wanted, { timeout }, outcome);
}

const shown = (options, id) => options.$eval(`#${id}`, (e) => e.textContent);
const plans = (options) => options.evaluate(() => window.plans);
const hours = (state, hourMs) => (state.nextAt - state.last.at) / hourMs;
// The schedule's hour in these tests: the first check comes 5 to 20 "minutes", 83 to 333 ms,
// after start, and a day passes in 24 seconds.
const HOUR_MS = 1_000;

browserTest('the worker updates the host without any page; a running host is retired at its idle close', async ({ page, session, server, environment }) => {
  const { site } = environment;
  const release = fs.readFileSync(newerRelease(environment));
  // The site may always read the versions: no later info() waits behind a prompt while the
  // site's host, kept busy below, could be closed for being idle.
  const versions = inPage(page, (z) => z.info());
  await answer(await session.waitForPrompt(), 'always');
  const { value: before } = await versions;
  assert.deepEqual([before.host_version, before.self_update], [BUILT_VERSION, true]);
  const { options, close } = await openOptions(session, server);
  // The site's host runs the old program and is kept busy, never idle long enough to be
  // closed, while the held check goes on.
  assert.match((await inPage(page, (z) => z.hash({ base64: 'YWJj' }))).value, /^[0-9A-F]{64}$/);
  environment.release();
  while (await options.$eval('#update', (e) => e.dataset.outcome) !== 'updated') {
    assert.match((await inPage(page, (z) => z.hash({ base64: 'YWJj' }))).value, /^[0-9A-F]{64}$/);
    await sleep(300);
  }
  assert.ok(site.installed().equals(release), 'the executable is not the signed release');
  assert.deepEqual(site.requests.map((r) => r.path), ['/manifest.json', '/linux/x64/host']);
  assert.equal((await inPage(page, (z) => z.info())).value.host_version, BUILT_VERSION, 'the busy host was not the old program');
  await sleep(3_000);
  assert.equal((await inPage(page, (z) => z.info())).value.host_version, '1.0.3');
  assert.equal(await shown(options, 'update-version'), '1.0.3');
  assert.match(await shown(options, 'update-outcome'), /1\.0\.3.*1\.0\.2/);
  const state = (await plans(options)).at(-1);
  assert.ok(hours(state, HOUR_MS) >= 12, `the next check ${hours(state, HOUR_MS)} hours after an update`);
  await close();
}, {
  secure: true,
  settings: { UPDATE_HOUR_MS: HOUR_MS, IDLE_CLOSE_MS: 1_500 },
  prepare: (environment) => {
    const site = updatingHost(environment);
    site.publish('1.0.3', newerRelease(environment));
    // The check starts at once and waits for the site until the test lets it go on.
    environment.release = site.hold();
  },
});

// Each case: what the site (or the host's directory) is like, what the check ends with, the
// requests the site sees and the hours until the check after the last one.
const OUTCOMES = [
  {
    name: 'a server with nothing newer gives "up to date" and nothing changes',
    prepare: (site) => site.publish(BUILT_VERSION, HOST),
    outcome: 'up-to-date',
    checks: 1,
    requests: ['/manifest.json'],
    text: /^up to date$/,
    nextHours: [12, 36],
  },
  {
    name: 'a failing server leaves the old host working and backs off: 1 hour, 4 hours, then a day',
    prepare: (site, environment) => {
      site.publish('1.0.3', newerRelease(environment));
      site.failing = true;
      // The first failure waits until the options page records the plans.
      environment.release = site.hold();
    },
    outcome: 'failed',
    checks: 3,
    requests: ['/manifest.json', '/manifest.json', '/manifest.json'],
    text: /ERR_MANIFEST_DOWNLOAD_FAILED/,
    backoffHours: [[1, 1.25], [4, 5], [24, 30]],
  },
  {
    name: 'a host that cannot replace itself is not asked to update, and not again for a week',
    prepare: (site, environment) => {
      site.publish('1.0.3', newerRelease(environment));
      environment.unlock = lockDirectory(site.appDir);
    },
    outcome: 'not-self-updating',
    checks: 1,
    requests: [],
    text: /package/,
    nextHours: [7 * 24, 8 * 24],
  },
];

for (const c of OUTCOMES) {
  browserTest(c.name, async ({ page, session, server, environment }) => {
    const { site } = environment;
    const built = site.installed();
    try {
      const { options, close } = await openOptions(session, server);
      environment.release?.();
      await options.waitForFunction((count) => window.planned().length >= count, { timeout: 60_000 }, c.checks);
      const outcomes = await options.evaluate(() => window.planned());
      assert.deepEqual(outcomes.map((s) => s.last.outcome), Array(c.checks).fill(c.outcome));
      for (const [index, [least, most]] of (c.backoffHours ?? [c.nextHours]).entries()) {
        const waited = hours(outcomes[index], HOUR_MS);
        assert.ok(waited >= least && waited <= most, `check ${index + 1}: the next one ${waited} hours later`);
      }
      const { requests } = site;
      assert.deepEqual(requests.map((r) => r.path), c.requests);
      for (let i = 1; i < requests.length; i += 1) {
        const gap = (requests[i].at - requests[i - 1].at) / HOUR_MS;
        assert.ok(gap >= c.backoffHours[i - 1][0], `retry ${i} came after ${gap} hours`);
      }
      await waitForOutcome(options, c.outcome);
      assert.match(await shown(options, 'update-outcome'), c.text);
      assert.equal(await shown(options, 'update-version'), BUILT_VERSION);
      assert.ok(site.installed().equals(built), 'the executable changed');
      const { value: info } = await infoAllowedOnce(session, page);
      assert.equal(info.host_version, BUILT_VERSION);
      assert.match((await inPage(page, (z) => z.hash({ base64: 'YWJj' }))).value, /^[0-9A-F]{64}$/);
      await close();
    } finally {
      environment.unlock?.();
    }
  }, {
    settings: { UPDATE_HOUR_MS: HOUR_MS },
    prepare: (environment) => c.prepare(updatingHost(environment), environment),
  });
}

browserTest('a page can never cause an update, whatever it sends', async ({ page, session, environment }) => {
  const { site } = environment;
  const built = site.installed();
  const answers = await page.evaluate(async () => {
    const messages = [
      { kind: 'begin', type: 'update', members: {} },
      { kind: 'begin', type: 'chunk', members: { session_id: 's', chunk_index: 0, total_chunks: 1, final_type: 'update', data: 'YWJj' } },
      { kind: 'begin', type: 'hash', members: { type: 'update' }, documents: [{ chars: 4 }] },
      { kind: 'begin', type: 'ping', members: { type: 'update' } },
      { kind: 'update' },
    ];
    return Promise.all(messages.map((message, index) => new Promise((resolve) => {
      const id = `update-${index}`;
      window.addEventListener('message', function listen(event) {
        const reply = event.data?.message;
        if (event.data?.channel === 'zolvane-extension' && reply?.id === id && !['progress', 'ready'].includes(reply.kind)) {
          window.removeEventListener('message', listen);
          resolve([message.kind, message.type, reply.kind, reply.code]);
        }
      });
      window.postMessage({ channel: 'zolvane-page', message: { id, ...message } }, location.origin);
    })));
  });
  for (const [kind, type, replyKind, code] of answers) {
    assert.deepEqual([replyKind, code], ['error', 'ERR_BAD_REQUEST'], `${kind} ${type}`);
  }
  // Asking for the version is allowed, and is all the host heard.
  assert.equal((await infoAllowedOnce(session, page)).value.host_version, BUILT_VERSION);
  assert.deepEqual(environment.recordedTypes(), ['info']);
  assert.deepEqual(site.requests, []);
  assert.ok(site.installed().equals(built), 'the executable changed');
}, {
  record: true,
  keys: false,
  prepare: (environment) => {
    updatingHost(environment, { record: true }).publish('1.0.3', newerRelease(environment));
  },
});

// Chromium reads managed storage only from system-wide policy files, which a test must not
// write; Firefox also reads a per-user file in HOME.
const POLICIES = [
  {
    name: 'an administrator who turns automatic updates off: the host is never asked',
    managed: { automatic_updates: false },
    check: async ({ options, site }) => {
      await options.waitForFunction(() => document.getElementById('update').dataset.enabled === 'false');
      // Far longer than the first check waits after start.
      await sleep(3 * HOUR_MS);
      assert.deepEqual(site.requests, []);
      assert.match(await shown(options, 'update-next'), /turned off by your administrator/);
      assert.equal(await shown(options, 'update-last'), 'none yet');
    },
  },
  {
    // The update key sits beside a grant in one file, as README shows it: both are read.
    name: 'an administrator who asks for a check every 2 hours and lets the site read the versions',
    managed: (server) => ({ grants: [{ origin: server.origin, kind: 'list' }], update_interval_hours: 2 }),
    check: async ({ options, site, page, server, grants }) => {
      await waitForOutcome(options, 'up-to-date');
      assert.deepEqual(site.requests.map((r) => r.path), ['/manifest.json']);
      const waited = hours((await plans(options)).at(-1), HOUR_MS);
      assert.ok(waited > 1 && waited <= 3, `the next check ${waited} hours later`);
      assert.deepEqual(await grants('managed'), [[server.origin, 'list', null]]);
      const { value: info } = await within(inPage(page, (z) => z.info()), 10_000, 'info() with a preset listing grant');
      assert.equal(info.host_version, BUILT_VERSION);
    },
  },
];

for (const p of POLICIES) {
  browserTest(p.name, async ({ page, session, server, environment }) => {
    const { options, grants, close } = await openOptions(session, server);
    await p.check({ options, site: environment.site, page, server, grants });
    await close();
  }, {
    browsers: ['firefox'],
    settings: { UPDATE_HOUR_MS: HOUR_MS },
    prepare: (environment, server) => {
      updatingHost(environment).publish(BUILT_VERSION, HOST);
      const dir = path.join(environment.home, '.mozilla', 'managed-storage');
      fs.mkdirSync(dir, { recursive: true });
      const data = typeof p.managed === 'function' ? p.managed(server) : p.managed;
      fs.writeFileSync(path.join(dir, 'host@zolvane.org.json'), JSON.stringify({
        name: 'host@zolvane.org', description: 'zolvane presets', type: 'storage', data,
      }));
    },
  });
}
