// The self-update's side of a browser test: a private copy of the host (the update replaces
// the file it runs from), releases signed with the test key by the real zolvane-publish, and
// one real HTTP server on 127.0.0.1 that serves each test's site under a path of its own and
// notes every request.
//
//   const site = sites.add(environment);          // a directory and a base URL for this test
//   site.publish('1.0.3', hostOfVersion('1.0.3', file));
//   environment.writeLauncher({ host: site.host, env: { ZOLVANE_UPDATE_URL: site.baseUrl } });

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { BUILD_DIR, HOST, REPO } from './paths.js';

const PUBLISH = path.join(BUILD_DIR, 'tools', 'zolvane-publish');
const TEST_KEY = path.join(REPO, 'tests', 'data', 'update-test-key.secret');
const TEST_PUBLIC_KEY = fs.readFileSync(path.join(REPO, 'tests', 'data', 'update-test-key.pub'), 'utf8').split('\n')[0].trim();
export const BUILT_VERSION = '1.0.2';

// Whether the build's hosts trust the test key (scripts/test configures them so).
export function builtWithTestKey() {
  const cache = fs.readFileSync(path.join(BUILD_DIR, 'CMakeCache.txt'), 'utf8');
  const key = /^ZOLVANE_UPDATE_PUBLIC_KEY:\w+=([0-9a-fA-F]*)$/m.exec(cache)?.[1];
  return key?.toLowerCase() === TEST_PUBLIC_KEY.toLowerCase();
}

// A copy of the build's host at `target` that reports `version` (as long as the built one):
// the built version's text stands once in the program.
export function hostOfVersion(version, target) {
  const bytes = fs.readFileSync(HOST);
  const built = Buffer.from(`${BUILT_VERSION}\0`);
  const at = bytes.indexOf(built);
  if (at < 0 || bytes.indexOf(built, at + 1) >= 0 || version.length !== BUILT_VERSION.length) {
    throw new Error(`the host does not hold its version ${BUILT_VERSION} exactly once`);
  }
  Buffer.from(`${version}\0`).copy(bytes, at);
  fs.writeFileSync(target, bytes, { mode: 0o755 });
  return target;
}

// Makes `dir` refuse new files (as root a mode does not, so there it is made immutable);
// returns the function that gives it back, or throws when neither worked.
export function lockDirectory(dir) {
  const root = process.getuid() === 0;
  if (root) execFileSync('chattr', ['+i', dir]);
  else fs.chmodSync(dir, 0o555);
  const unlock = () => (root ? execFileSync('chattr', ['-i', dir]) : fs.chmodSync(dir, 0o755));
  try {
    fs.writeFileSync(path.join(dir, '.probe'), '');
  } catch {
    return unlock;
  }
  unlock();
  throw new Error(`${dir} still takes new files`);
}

class Site {
  constructor(environment, prefix, origin) {
    this.root = environment.dir('update-site');
    this.appDir = environment.dir('app');
    this.host = path.join(this.appDir, 'zolvane-host');
    fs.copyFileSync(HOST, this.host);
    fs.chmodSync(this.host, 0o755);
    this.prefix = prefix;
    this.baseUrl = `${origin}${prefix}/host`;
    this.failing = false;
    this.requests = []; // { path, at } of every request, oldest first
    this.gate = Promise.resolve();
  }

  // Holds every answer until the returned function is called.
  hold() {
    let release;
    this.gate = new Promise((resolve) => {
      release = resolve;
    });
    return release;
  }

  // Signs `hostPath` as release `version` and serves it.
  publish(version, hostPath) {
    execFileSync(PUBLISH, ['--key', TEST_KEY, '--version', version, '--out', this.root, `linux/x64/host=${hostPath}`]);
  }

  // The executable the browser starts, as it now stands.
  installed() {
    return fs.readFileSync(this.host);
  }

  async answer(relative, response) {
    this.requests.push({ path: relative, at: Date.now() });
    await this.gate;
    const file = path.resolve(this.root, relative.replace(/^\/+/, ''));
    if (this.failing) {
      response.writeHead(503).end('unavailable');
    } else if (!file.startsWith(`${this.root}${path.sep}`) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end('not found');
    } else {
      response.writeHead(200, { 'content-type': 'application/octet-stream' });
      fs.createReadStream(file).pipe(response);
    }
  }
}

export async function startSites() {
  const sites = new Map(); // prefix -> Site
  const server = http.createServer((request, response) => {
    const match = /^(\/s\d+)\/host(\/.*)$/.exec(new URL(request.url, 'http://site').pathname);
    const site = match && sites.get(match[1]);
    if (!site) {
      response.writeHead(404).end('no such site');
      return;
    }
    site.answer(match[2], response);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    add(environment) {
      const prefix = `/s${sites.size}`;
      const site = new Site(environment, prefix, origin);
      sites.set(prefix, site);
      return site;
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
