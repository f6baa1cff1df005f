// A private world for one test: a temporary directory with HOME, a devcsp state (DEVCSP_HOME),
// TMPDIR, per-process leak reports, and the host manifest for one browser pointing at a small
// launcher that gives the host this environment.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CHROMIUM_ID, DEVCSP, GECKO_ID, HOST, HOST_NAME } from './paths.js';

export class TestEnvironment {
  constructor(label = 'zolvane-browser') {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), `${label}-`));
    this.home = this.dir('home');
    this.devcspHome = this.dir('devcsp');
    this.tmp = this.dir('tmp');
    this.leaks = this.dir('leaks');
    this.frames = path.join(this.root, 'frames.log');
    this.replies = path.join(this.root, 'replies.log');
    this.launcher = path.join(this.root, 'host-launcher');
  }

  dir(name) {
    const dir = path.join(this.root, name);
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    return dir;
  }

  // Runs the devcsp admin tool on this test's state; returns its standard output.
  devcsp(...args) {
    return execFileSync(DEVCSP, ['--home', this.devcspHome, ...args], { encoding: 'utf8' });
  }

  // A CA and keys: alice (PIN 1234, certificate in MY), bob (no PIN).
  standardKeys() {
    this.devcsp('ca', 'create', 'Test CA');
    this.devcsp('container', 'create', 'alice', '--pin', '1234', '--cert-from', 'Test CA', '--my', '--subject', 'Alice Example');
    this.devcsp('container', 'create', 'bob', '--cert-from', 'Test CA', '--my', '--subject', 'Bob Example');
    return this;
  }

  // The launcher the browser starts: the real host (or `host`) with this test's environment
  // and `env`. With `record`, every byte the browser sends is also copied to frames.log, and
  // every byte the host answers to replies.log (tests that record use keys without a PIN).
  // `addressSpaceKiB` limits the host's address space (ulimit -v), and so its chunk budget
  // (half of it).
  writeLauncher({ record = false, host = HOST, env = {}, addressSpaceKiB } = {}) {
    const quote = (s) => `'${s.replaceAll("'", "'\\''")}'`;
    this.host = host;
    const lines = [
      '#!/bin/sh',
      `export DEVCSP_HOME=${quote(this.devcspHome)} TMPDIR=${quote(this.tmp)}`,
      `export DEVCSP_LEAKS=${quote(this.leaks)}/leaks.$$`,
      ...Object.entries(env).map(([name, value]) => `export ${name}=${quote(value)}`),
      ...(addressSpaceKiB === undefined ? [] : [`ulimit -v ${Number(addressSpaceKiB)}`]),
      record
        ? `tee -a ${quote(this.frames)} | ${quote(host)} "$@" | tee -a ${quote(this.replies)}`
        : `exec ${quote(host)} "$@"`,
    ];
    fs.writeFileSync(this.launcher, `${lines.join('\n')}\n`, { mode: 0o755 });
    return this.launcher;
  }

  // The host manifest in the place `browser` reads it, allowing only the reference extension.
  installHostManifest(browser, { profileDir, hostPath = this.launcher } = {}) {
    const manifest = { name: HOST_NAME, description: 'zolvane host (browser test)', path: hostPath, type: 'stdio' };
    let dir;
    if (browser === 'chromium') {
      manifest.allowed_origins = [`chrome-extension://${CHROMIUM_ID}/`];
      dir = path.join(profileDir, 'NativeMessagingHosts');
    } else {
      manifest.allowed_extensions = [GECKO_ID];
      dir = path.join(this.home, '.mozilla', 'native-messaging-hosts');
    }
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `${HOST_NAME}.json`), JSON.stringify(manifest, null, 2));
  }

  // The frames in a recording, as { size, message }. A recording read while its copy is still
  // being written may end in part of a frame, which is left out until it is whole.
  static readFrames(file) {
    if (!fs.existsSync(file)) return [];
    const bytes = fs.readFileSync(file);
    const frames = [];
    for (let offset = 0; offset + 4 <= bytes.length;) {
      const size = bytes.readUInt32LE(offset);
      if (offset + 4 + size > bytes.length) break;
      frames.push({ size, message: JSON.parse(bytes.subarray(offset + 4, offset + 4 + size).toString('utf8')) });
      offset += 4 + size;
    }
    return frames;
  }

  // Types of the requests the browser sent to a recording launcher, in order.
  recordedTypes() {
    return TestEnvironment.readFrames(this.frames).map((f) => f.message.type);
  }

  // The chunked requests in a recording, in the order they began: { id, finalType, total,
  // indices (of the pieces in the order sent), sizes (their "data" lengths), pins (the indices
  // of those carrying "pin"), digests, cancelled, completed (every index sent) }.
  recordedSessions() {
    const sessions = new Map();
    for (const { message } of TestEnvironment.readFrames(this.frames)) {
      if (!['chunk', 'chunk-digest', 'chunk-cancel'].includes(message.type)) continue;
      if (!sessions.has(message.session_id)) {
        sessions.set(message.session_id, {
          id: message.session_id, finalType: message.final_type, total: message.total_chunks,
          indices: [], sizes: [], pins: [], digests: 0, cancelled: false, completed: false,
        });
      }
      const session = sessions.get(message.session_id);
      if (message.type === 'chunk-digest') session.digests += 1;
      else if (message.type === 'chunk-cancel') session.cancelled = true;
      else {
        session.indices.push(message.chunk_index);
        session.sizes.push(message.data.length);
        if (message.pin !== undefined) session.pins.push(message.chunk_index);
        session.completed = new Set(session.indices).size === session.total;
      }
    }
    return [...sessions.values()];
  }

  // Sizes of the frames the host wrote to the browser.
  replySizes() {
    return TestEnvironment.readFrames(this.replies).map((f) => f.size);
  }

  // { pid: { kind: count } } of every host process that has ended.
  leakReports() {
    const reports = {};
    for (const name of fs.readdirSync(this.leaks)) {
      const counts = {};
      for (const line of fs.readFileSync(path.join(this.leaks, name), 'utf8').trim().split('\n')) {
        const [kind, count] = line.split(' ');
        counts[kind] = Number(count);
      }
      reports[name.replace('leaks.', '')] = counts;
    }
    return reports;
  }

  // Process ids of the hosts that run with this test's devcsp state, also those whose
  // executable an update has replaced since they started.
  hostProcesses() {
    const marker = `DEVCSP_HOME=${this.devcspHome}`;
    const host = this.host ?? HOST;
    const pids = [];
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        if (![host, `${host} (deleted)`].includes(fs.readlinkSync(`/proc/${entry}/exe`))) continue;
        const environment = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
        if (environment.includes(marker)) pids.push(Number(entry));
      } catch {
        // The process ended while we looked.
      }
    }
    return pids;
  }

  remove() {
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}
