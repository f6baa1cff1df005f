// The update schedule's rules of time, as the worker and bench/'s simulation use them.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  nextAtOffset, nextCheckAt, OUTCOMES, policyOf, replanned, SCHEDULE, startupCheckAt,
} from '../../../extension/lib/update-timing.js';

const H = 3_600_000;
const DAY = 24 * H;
const NOW = Date.UTC(2027, 0, 4, 9, 30);
const fixed = (value) => () => value;

describe('nextAtOffset', () => {
  const cases = [
    // [after, offset, period, expected]
    ['before the moment of the day', Date.UTC(2027, 0, 4, 5), 0.25, DAY, Date.UTC(2027, 0, 4, 6)],
    ['exactly at it: the next day', Date.UTC(2027, 0, 4, 6), 0.25, DAY, Date.UTC(2027, 0, 5, 6)],
    ['after it: the next day', Date.UTC(2027, 0, 4, 7), 0.25, DAY, Date.UTC(2027, 0, 5, 6)],
    ['offset 0 is midnight UTC', Date.UTC(2027, 0, 4, 23, 59), 0, DAY, Date.UTC(2027, 0, 5)],
    ['a 2-hour period', Date.UTC(2027, 0, 4, 9, 30), 0.5, 2 * H, Date.UTC(2027, 0, 4, 11)],
  ];
  for (const [name, after, offset, period, expected] of cases) {
    test(name, () => assert.equal(nextAtOffset(after, offset, period), expected));
  }
});

describe('startupCheckAt', () => {
  const [least, most] = SCHEDULE.startupDelayHours;
  test('a check that is due comes 5 to 20 minutes after start, never at once', () => {
    assert.equal(startupCheckAt(NOW, undefined, H, fixed(0)), NOW + least * H);
    assert.equal(startupCheckAt(NOW, undefined, H, fixed(0.5)), NOW + 12.5 * 60_000);
    assert.ok(startupCheckAt(NOW, undefined, H, fixed(0.999999)) < NOW + most * H);
    assert.equal(startupCheckAt(NOW, NOW - DAY, H, fixed(0)), NOW + 5 * 60_000, 'missed while the browser was closed');
    assert.equal(startupCheckAt(NOW, NOW + 60_000, H, fixed(0)), NOW + 5 * 60_000, 'due within the delay');
  });
  test('a check planned for later keeps its time', () => {
    assert.equal(startupCheckAt(NOW, NOW + 3 * H, H, fixed(0.5)), NOW + 3 * H);
  });
});

describe('nextCheckAt', () => {
  const base = { now: NOW, offset: 0.25, periodHours: 24, hourMs: H };
  test('failures in a row wait 1 hour, 4 hours, then a day each, up to a quarter longer', () => {
    const waits = [1, 2, 3, 4, 10].map((failures) => [0, 0.999].map((r) => (
      nextCheckAt({ ...base, outcome: OUTCOMES.FAILED, failures, random: fixed(r) }) - NOW) / H));
    assert.deepEqual(waits.map(([low]) => low), [1, 4, 24, 24, 24]);
    waits.forEach(([low, high]) => assert.ok(high > low && high < low * 1.25, `${low}..${high}`));
  });
  test('after a success: the installation\'s moment at least half a period on', () => {
    for (const outcome of [OUTCOMES.UP_TO_DATE, OUTCOMES.UPDATED]) {
      // 09:30 now, moment 06:00: tomorrow's, the first after 21:30.
      assert.equal(nextCheckAt({ ...base, outcome, failures: 0 }), Date.UTC(2027, 0, 5, 6));
      assert.equal(nextCheckAt({ ...base, offset: 0.5, outcome, failures: 0 }), Date.UTC(2027, 0, 5, 12),
        'today\'s moment, 2.5 h away, is skipped');
    }
  });
  test('a host that cannot replace itself is asked again after a week, at its moment', () => {
    for (const outcome of [OUTCOMES.NOT_SELF_UPDATING, OUTCOMES.CANNOT_REPLACE]) {
      assert.equal(nextCheckAt({ ...base, outcome, failures: 0 }), Date.UTC(2027, 0, 12, 6));
    }
  });
});

describe('policyOf', () => {
  const cases = [
    [undefined, { enabled: true, periodHours: 24 }],
    [{}, { enabled: true, periodHours: 24 }],
    [{ automatic_updates: false }, { enabled: false, periodHours: 24 }],
    [{ automatic_updates: 'false' }, { enabled: true, periodHours: 24 }],
    [{ update_interval_hours: 6 }, { enabled: true, periodHours: 6 }],
    [{ update_interval_hours: 1 }, { enabled: true, periodHours: 1 }],
    [{ update_interval_hours: 0 }, { enabled: true, periodHours: 24 }],
    [{ update_interval_hours: 48 }, { enabled: true, periodHours: 24 }],
    [{ update_interval_hours: 2.5 }, { enabled: true, periodHours: 24 }],
    [{ update_interval_hours: '6' }, { enabled: true, periodHours: 24 }],
  ];
  for (const [managed, expected] of cases) {
    test(JSON.stringify(managed) ?? 'no policy', () => assert.deepEqual(policyOf(managed), expected));
  }
});

describe('replanned', () => {
  const base = { now: NOW, offset: 0.5, periodHours: 2, hourMs: H };
  test('a plan after a success moves up to the next moment of a shorter period', () => {
    assert.equal(replanned(NOW + 20 * H, { ...base, outcome: OUTCOMES.UP_TO_DATE }), Date.UTC(2027, 0, 4, 11));
    assert.equal(replanned(NOW + H / 2, { ...base, outcome: OUTCOMES.UPDATED }), NOW + H / 2, 'an earlier plan stays');
  });
  test('back-off, the long wait and no plan stay as they are', () => {
    for (const outcome of [OUTCOMES.FAILED, OUTCOMES.NOT_SELF_UPDATING, OUTCOMES.CANNOT_REPLACE, undefined]) {
      assert.equal(replanned(NOW + 20 * H, { ...base, outcome }), NOW + 20 * H);
    }
    assert.equal(replanned(undefined, { ...base, outcome: OUTCOMES.UP_TO_DATE }), undefined);
  });
});
