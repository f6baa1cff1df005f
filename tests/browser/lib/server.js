// A static HTTP server on loopback addresses for the test pages, the example page and the page
// API. The same port answers on 127.0.0.1 (and localhost) and on 127.0.0.2, an origin the
// extension must refuse; another port serves the same files over https (a certificate made
// for the run, which the browsers are told to accept), the only kind of origin that may be
// remembered.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { REPO } from './paths.js';

const SERVED = ['examples/', 'extension/page/', 'tests/browser/pages/', 'bench/browser/'];
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css', '.png': 'image/png' };

function handle(request, response) {
  const url = new URL(request.url, 'http://server');
  const relative = decodeURIComponent(url.pathname).replace(/^\/+/, '');
  const file = path.resolve(REPO, relative);
  const inside = SERVED.some((prefix) => file.startsWith(path.join(REPO, prefix)));
  if (!inside || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    response.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
    return;
  }
  response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
  fs.createReadStream(file).pipe(response);
}

function listen(server, host, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server.address().port));
  });
}

// A key and a self-signed certificate for 127.0.0.1, made for this run.
function testCertificate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zolvane-tls-'));
  try {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
      '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', path.join(dir, 'key.pem'),
      '-out', path.join(dir, 'cert.pem')], { stdio: 'ignore' });
    return { key: fs.readFileSync(path.join(dir, 'key.pem')), cert: fs.readFileSync(path.join(dir, 'cert.pem')) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

export async function startServer() {
  const servers = [http.createServer(handle)];
  const port = await listen(servers[0], '127.0.0.1', 0);
  const secure = https.createServer(testCertificate(), handle);
  const securePort = await listen(secure, '127.0.0.1', 0);
  servers.push(secure);
  for (const host of ['127.0.0.2', '::1']) {
    const server = http.createServer(handle);
    try {
      await listen(server, host, port);
      servers.push(server);
    } catch {
      // ::1 is missing where IPv6 is off; localhost then resolves to 127.0.0.1 alone.
    }
  }
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    localhostOrigin: `http://localhost:${port}`,
    refusedOrigin: `http://127.0.0.2:${port}`,
    secureOrigin: `https://127.0.0.1:${securePort}`,
    close: () => Promise.all(servers.map((s) => new Promise((resolve) => {
      s.closeAllConnections?.();
      s.close(resolve);
    }))),
  };
}
