// When the extension asks the host to update itself: pure rules of time, without any browser
// interface, so that bench/ runs the same code for a million simulated installations.
//
// Each installation keeps a random offset in [0, 1): its own moment of the period (of the day,
// by default), so that machines never ask the update server all at once. After the browser
// starts, a check that is due (none yet, or its time passed while the browser was closed)
// comes a few minutes later and not on any page's path; then one about once a period, at the
// installation's moment. Failures in a row wait 1 hour, then 4, then a day each; a host that
// cannot replace itself is asked again after a week. Times are milliseconds; `hourMs` is the
// length of an hour, shortened by the test build.

export const SCHEDULE = Object.freeze({
  startupDelayHours: [5 / 60, 20 / 60],
  periodHours: 24,
  retryHours: [1, 4],
  retryJitter: 0.25,
  failureHours: 24,
  cannotReplaceHours: 7 * 24,
  intervalHours: [1, 24],
});

// Outcomes of one check.
export const OUTCOMES = Object.freeze({
  UPDATED: 'updated',
  UP_TO_DATE: 'up-to-date',
  // "info" says the host cannot install an update in place of itself (a packaged host).
  NOT_SELF_UPDATING: 'not-self-updating',
  // The host tried and could not put the release in place of its executable.
  CANNOT_REPLACE: 'cannot-replace',
  FAILED: 'failed',
});

// The administrator's settings from managed storage: `automatic_updates` (false turns the
// checks off) and `update_interval_hours` (a whole number of hours, 1 to 24, for more frequent
// checks). Values of the wrong kind are ignored.
export function policyOf(managed) {
  const enabled = managed?.automatic_updates !== false;
  const hours = managed?.update_interval_hours;
  const [least, most] = SCHEDULE.intervalHours;
  const periodHours = Number.isInteger(hours) && hours >= least && hours <= most ? hours : SCHEDULE.periodHours;
  return { enabled, periodHours };
}

// The first moment after `after` at the installation's offset within periods of `periodMs`.
export function nextAtOffset(after, offset, periodMs) {
  const moment = offset * periodMs;
  const start = Math.floor((after - moment) / periodMs) * periodMs + moment;
  return start > after ? start : start + periodMs;
}

// The check's time once the browser has started: the planned one when it is still ahead,
// otherwise a random few minutes from now.
export function startupCheckAt(now, plannedAt, hourMs, random = Math.random) {
  const [least, most] = SCHEDULE.startupDelayHours;
  const soon = now + (least + (most - least) * random()) * hourMs;
  return Number.isFinite(plannedAt) && plannedAt > soon ? plannedAt : soon;
}

// The next check after one that ended at `now` with `outcome`; `failures` counts the failed
// checks in a row, this one included.
export function nextCheckAt({ now, outcome, failures, offset, periodHours, hourMs, random = Math.random }) {
  const periodMs = periodHours * hourMs;
  if (outcome === OUTCOMES.FAILED) {
    const hours = SCHEDULE.retryHours[failures - 1] ?? SCHEDULE.failureHours;
    return now + hours * (1 + SCHEDULE.retryJitter * random()) * hourMs;
  }
  if (outcome === OUTCOMES.NOT_SELF_UPDATING || outcome === OUTCOMES.CANNOT_REPLACE) {
    return nextAtOffset(now + SCHEDULE.cannotReplaceHours * hourMs, offset, periodMs);
  }
  // Never two checks within half a period: a check soon after start-up skips the next moment.
  return nextAtOffset(now + periodMs / 2, offset, periodMs);
}

// A plan after the administrator has made checks more frequent: a check planned after a
// success comes no later than the installation's next moment of the new period. Back-off and
// the long wait of a host that cannot replace itself stay as they are.
export function replanned(plannedAt, { now, outcome, offset, periodHours, hourMs }) {
  const succeeded = outcome === OUTCOMES.UPDATED || outcome === OUTCOMES.UP_TO_DATE;
  if (!succeeded || !Number.isFinite(plannedAt)) return plannedAt;
  return Math.min(plannedAt, nextAtOffset(now, offset, periodHours * hourMs));
}
