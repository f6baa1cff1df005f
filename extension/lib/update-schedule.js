// The host's self-update, asked by the worker itself on the schedule of update-timing.js and
// never on a page's behalf. A browser alarm carries the plan, so a suspended worker still
// checks; the plan, the last outcome and the administrator's last known settings live in
// storage.local, where the options page reads them. The settings come from presets.js, which
// reads managed storage at start-up and on change; a check never waits for them (Chromium may
// leave managed storage pending for a minute after start) and follows the settings last read.
//
// A check asks a host process of its own for "info"; a host that says it cannot replace itself
// is not asked to. Otherwise it asks for "update" and closes the process. After an update the
// next host process started is the new program: the sites' running hosts keep the old one
// until they are closed for being idle.

import { api } from './browser.js';
import { newHostClient } from './ports.js';
import { onPresets } from './presets.js';
import { UPDATE_HOUR_MS } from './settings.js';
import { POLICY_KEY, STATE_KEY } from './update-keys.js';
import {
  nextCheckAt, OUTCOMES, policyOf, replanned, SCHEDULE, startupCheckAt,
} from './update-timing.js';

export const ALARM = 'zolvane-host-update';

// One change of the stored state at a time.
let queue = Promise.resolve();
function serially(work) {
  const run = queue.then(work);
  queue = run.catch((error) => console.error('zolvane update schedule:', error));
  return run;
}

async function stored() {
  const values = await api.storage.local.get([STATE_KEY, POLICY_KEY]);
  let state = values[STATE_KEY];
  if (state === null || typeof state !== 'object' || !(state.offset >= 0 && state.offset < 1)) {
    state = { offset: Math.random(), failures: 0 };
    await api.storage.local.set({ [STATE_KEY]: state });
  }
  return { state, policy: values[POLICY_KEY] ?? policyOf({}) };
}

async function plan(state, when) {
  await api.storage.local.set({ [STATE_KEY]: { ...state, nextAt: when } });
  await api.alarms.create(ALARM, { when });
}

// The browser has started (or the extension was installed, or its alarm is gone): a due check
// comes shortly; one planned for later keeps its time.
function armAtStart() {
  return serially(async () => {
    const { state, policy } = await stored();
    if (!policy.enabled) {
      await api.alarms.clear(ALARM);
      return;
    }
    await plan(state, startupCheckAt(Date.now(), state.nextAt, UPDATE_HOUR_MS));
  });
}

async function ensureArmed() {
  if ((await api.alarms.get(ALARM)) === undefined) await armAtStart();
}

function adoptPolicy(managed) {
  return serially(async () => {
    const policy = policyOf(managed);
    const { state, policy: before } = await stored();
    if (before.enabled === policy.enabled && before.periodHours === policy.periodHours) return;
    await api.storage.local.set({ [POLICY_KEY]: policy });
    if (!policy.enabled) {
      await api.alarms.clear(ALARM);
      await api.storage.local.set({ [STATE_KEY]: { ...state, nextAt: undefined } });
      return;
    }
    const now = Date.now();
    const nextAt = replanned(state.nextAt, {
      now, outcome: state.last?.outcome, offset: state.offset, periodHours: policy.periodHours, hourMs: UPDATE_HOUR_MS,
    });
    await plan(state, startupCheckAt(now, nextAt, UPDATE_HOUR_MS));
  });
}

function hostCode(error) {
  return typeof error?.code === 'string' ? error.code : 'ERR_INTERNAL';
}

// One exchange with a host process of the check's own; the process ends with it.
async function askHost() {
  const client = newHostClient();
  let version;
  try {
    const info = await client.request({ type: 'info' });
    version = typeof info.data?.host_version === 'string' ? info.data.host_version : undefined;
    if (info.data?.self_update === false) return { outcome: OUTCOMES.NOT_SELF_UPDATING, version };
    const reply = await client.request({ type: 'update' });
    if (reply.updated === true) {
      return { outcome: OUTCOMES.UPDATED, version: String(reply.version), previous: String(reply.previous_version) };
    }
    return { outcome: OUTCOMES.UP_TO_DATE, version: String(reply.version ?? version) };
  } catch (error) {
    const code = hostCode(error);
    const outcome = code === 'ERR_REPLACE_FAILED' ? OUTCOMES.CANNOT_REPLACE : OUTCOMES.FAILED;
    return { outcome, code, message: String(error?.message ?? error), version };
  } finally {
    client.close();
  }
}

let checking = false;

function check() {
  if (checking) return Promise.resolve();
  checking = true;
  return serially(async () => {
    const { state, policy } = await stored();
    if (!policy.enabled) return;
    // Should the worker end during the check, the alarm still brings the next attempt.
    const started = Date.now();
    await plan({ ...state, checkingSince: started }, started + SCHEDULE.retryHours[0] * UPDATE_HOUR_MS);
    const result = await askHost();
    const now = Date.now();
    const failures = result.outcome === OUTCOMES.FAILED ? (state.failures ?? 0) + 1 : 0;
    const nextAt = nextCheckAt({
      now, outcome: result.outcome, failures, offset: state.offset, periodHours: policy.periodHours, hourMs: UPDATE_HOUR_MS,
    });
    const hostVersion = result.version ?? state.hostVersion;
    await plan({ ...state, checkingSince: undefined, failures, hostVersion, last: { at: now, ...result } }, nextAt);
  }).finally(() => {
    checking = false;
  });
}

// Called once each time the worker starts. The listeners are registered before anything is
// awaited, so the event that woke the worker reaches them.
export function startUpdateSchedule() {
  api.alarms.onAlarm.addListener((alarm) => {
    if (alarm.name === ALARM) check();
  });
  api.runtime.onStartup.addListener(() => {
    armAtStart();
  });
  onPresets(adoptPolicy);
  ensureArmed().catch((error) => console.error('zolvane update schedule:', error));
}
