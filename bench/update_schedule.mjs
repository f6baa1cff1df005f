#!/usr/bin/env node
// Simulates the extension's update schedule (extension/lib/update-timing.js, the very code the
// worker runs) for many installations over a few working days, and prints what the update
// server sees: the expected and the peak requests, an outage of the server in the morning rush,
// and how long a release takes to reach the machines. With a million installations it checks
// the peak against the figure README's "Publishing an update" gives.
//
//   node bench/update_schedule.mjs [--installations N] [--days D] [--seed S] [--no-readme-check]
//
// The model, all in one time zone (the worst case: a whole country's fleet in one):
//   office  60%  the browser runs on every day from about 08:45 (sd 30 min) to 18:00 (sd 45 min)
//   evening 25%  on 4 days of 5, from about 19:30 (sd 90 min) for 1 to 4 hours
//   always  15%  the browser never closes
// Three days of warm-up come first (every installation starts without a plan); then D days are
// measured. On the second measured day the server fails every request from 09:00 to 11:00; on
// the third a release is published at 12:00.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { nextCheckAt, OUTCOMES, startupCheckAt } from '../extension/lib/update-timing.js';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const WARM_UP_DAYS = 3;
const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function options(argv) {
  const settings = { installations: 1_000_000, days: 5, seed: 20270102, readmeCheck: true };
  for (let i = 0; i < argv.length; i += 1) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (name === '--no-readme-check') settings.readmeCheck = false;
    else if (['--installations', '--days', '--seed'].includes(name) && /^\d+$/.test(value ?? '')) {
      settings[name.slice(2)] = Number(value);
      i += 1;
    } else {
      console.error(`usage: update_schedule.mjs [--installations N] [--days D (3 or more)] [--seed S] [--no-readme-check]\nbad argument: ${name}`);
      process.exit(2);
    }
  }
  if (settings.days < 3 || settings.installations < 1) {
    console.error('update_schedule.mjs: --days must be 3 or more and --installations positive');
    process.exit(2);
  }
  return settings;
}

// A small seeded generator, so that every run of the same settings gives the same figures.
function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function normal(random, mean, sd, least, most) {
  const u = 1 - random();
  const v = random();
  const z = Math.sqrt(-2 * Math.log(u)) * Math.cos(2 * Math.PI * v);
  return Math.min(most, Math.max(least, mean + sd * z));
}

// The times the browser of one installation runs, as [start, end) in milliseconds.
function sessions(random, totalDays) {
  const kind = random();
  const list = [];
  if (kind < 0.15) return [[random() * DAY, totalDays * DAY]];
  for (let day = 0; day < totalDays; day += 1) {
    const base = day * DAY;
    if (kind < 0.75) {
      list.push([base + normal(random, 8.75 * HOUR, 0.5 * HOUR, 7 * HOUR, 11 * HOUR),
        base + normal(random, 18 * HOUR, 0.75 * HOUR, 15 * HOUR, 21 * HOUR)]);
    } else if (random() < 0.8) {
      const start = base + normal(random, 19.5 * HOUR, 1.5 * HOUR, 16 * HOUR, 23 * HOUR);
      list.push([start, start + (1 + 3 * random()) * HOUR]);
    }
  }
  return list;
}

export function simulate({ installations, days, seed }) {
  const random = mulberry32(seed);
  const totalDays = WARM_UP_DAYS + days;
  const measuredFrom = WARM_UP_DAYS * DAY;
  const outage = [measuredFrom + DAY + 9 * HOUR, measuredFrom + DAY + 11 * HOUR];
  const releaseAt = measuredFrom + 2 * DAY + 12 * HOUR;
  const perMinute = new Uint32Array(totalDays * 24 * 60); // manifest requests
  const downloads = new Uint32Array(totalDays * 24 * 60); // release downloads
  const reached = []; // ms from the release to each installation's update
  let notReached = 0;
  let checks = 0;

  for (let n = 0; n < installations; n += 1) {
    const state = { offset: random(), failures: 0, nextAt: undefined, updated: false };
    for (const [start, end] of sessions(random, totalDays)) {
      let at = startupCheckAt(start, state.nextAt, HOUR, random);
      while (at < end && at < totalDays * DAY) {
        const minute = Math.floor(at / MINUTE);
        perMinute[minute] += 1;
        if (at >= measuredFrom) checks += 1;
        let outcome = OUTCOMES.UP_TO_DATE;
        if (at >= outage[0] && at < outage[1]) {
          outcome = OUTCOMES.FAILED;
        } else if (at >= releaseAt && !state.updated) {
          outcome = OUTCOMES.UPDATED;
          state.updated = true;
          downloads[minute] += 1;
          reached.push(at - releaseAt);
        }
        state.failures = outcome === OUTCOMES.FAILED ? state.failures + 1 : 0;
        state.nextAt = nextCheckAt({ now: at, outcome, failures: state.failures, offset: state.offset, periodHours: 24, hourMs: HOUR, random });
        at = state.nextAt;
      }
    }
    if (!state.updated) notReached += 1;
  }

  const dayPeak = (day) => {
    let peak = 0;
    let minuteOfPeak = 0;
    for (let m = day * 1440; m < (day + 1) * 1440; m += 1) {
      if (perMinute[m] > peak) [peak, minuteOfPeak] = [perMinute[m], m];
    }
    return { peak, at: minuteOfPeak % 1440 };
  };
  const measuredDays = Array.from({ length: days }, (_, i) => ({ day: i + 1, ...dayPeak(WARM_UP_DAYS + i) }));
  reached.sort((a, b) => a - b);
  const quantile = (q) => (reached.length === 0 ? NaN : reached[Math.min(reached.length - 1, Math.floor(q * reached.length))]);
  return {
    installations,
    expectedPerSecond: checks / (days * DAY / 1000),
    measuredDays,
    normalPeak: Math.max(...measuredDays.filter((d) => d.day !== 2).map((d) => d.peak)),
    outagePeak: measuredDays[1].peak,
    downloadPeak: Math.max(...downloads),
    reachedHours: { p50: quantile(0.5) / HOUR, p90: quantile(0.9) / HOUR, p99: quantile(0.99) / HOUR, max: quantile(1) / HOUR },
    notReached,
  };
}

// The peak a minute README promises for a million installations.
function readmeFigure() {
  const readme = fs.readFileSync(path.join(REPO, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('\n## Publishing an update\n'));
  const match = /peak of at most ([\d,]+) requests a minute for a million installations/.exec(section);
  return match ? Number(match[1].replaceAll(',', '')) : null;
}

const clock = (minute) => `${String(Math.floor(minute / 60)).padStart(2, '0')}:${String(minute % 60).padStart(2, '0')}`;
const round = (x) => Math.round(x).toLocaleString('en');

function main() {
  const settings = options(process.argv.slice(2));
  const r = simulate(settings);
  console.log(`update schedule: ${round(r.installations)} installations, ${settings.days} working days after ${WARM_UP_DAYS} of warm-up`);
  console.log(`  expected: ${r.expectedPerSecond.toFixed(1)} manifest requests a second (${round(r.expectedPerSecond * 60)} a minute)`);
  for (const d of r.measuredDays) {
    const note = d.day === 2 ? ' (server down 09:00-11:00)' : d.day === 3 ? ' (release at 12:00)' : '';
    console.log(`  day ${d.day}: peak ${round(d.peak)} a minute (${(d.peak / 60).toFixed(0)} a second) at ${clock(d.at)}${note}`);
  }
  console.log(`  peak ${round(r.normalPeak)} a minute on ordinary days, ${round(r.outagePeak)} on the day of the outage; release downloads peak ${round(r.downloadPeak)} a minute`);
  const h = r.reachedHours;
  console.log(`  release reached: half the installations in ${h.p50.toFixed(1)} h, 90% in ${h.p90.toFixed(1)} h, 99% in ${h.p99.toFixed(1)} h, all that ran in ${h.max.toFixed(1)} h; ${round(r.notReached)} not yet by the end`);
  if (!settings.readmeCheck) return;
  const figure = readmeFigure();
  if (figure === null) {
    console.error('README.md names no "peak of at most N requests a minute for a million installations"');
    process.exit(1);
  }
  const scaled = figure * settings.installations / 1_000_000;
  const worst = Math.max(r.normalPeak, r.outagePeak);
  // The figure must hold, and not by so much that it says little.
  const ok = worst <= scaled && worst >= 0.8 * scaled;
  console.log(`  README: at most ${round(scaled)} a minute for ${round(settings.installations)}: ${ok ? 'holds' : 'DOES NOT MATCH'} (simulated ${round(worst)})`);
  if (!ok) process.exit(1);
}

main();
