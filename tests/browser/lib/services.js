// The services a long-term signature needs, on 127.0.0.1 for one test: devcsp's
// time-stamping authority and revocation responder on the test's devcsp state, and a relay
// that passes requests on to a service and counts them, so a test sees whether the host
// contacted it, or holds one of them, so a test acts while the host waits.
//
//   const tsa = await startDevcspService(environment, 'tsa', 'Test CA');
//   const relay = await startRelay(tsa.url);   // relay.url, relay.requests()
//   ...
//   await relay.close(); await tsa.stop();

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { DEVCSP } from './paths.js';

const START_MS = 10_000;

// `devcsp --home <the test's> <service> <ca> --url-file F`, once it takes requests (it writes
// its URL then). stop() ends it with SIGTERM and fails unless it then exits with status 0.
export async function startDevcspService(environment, service, ca, ...options) {
  const urlFile = path.join(environment.dir('services'), `${service}-${Date.now()}-${Math.random().toString(16).slice(2)}.url`);
  const child = spawn(DEVCSP, ['--home', environment.devcspHome, service, ca, ...options, '--url-file', urlFile],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const deadline = Date.now() + START_MS;
  for (;;) {
    if (child.exitCode !== null) assert.fail(`devcsp ${service} ended at start: ${errors}`);
    if (fs.existsSync(urlFile) && fs.statSync(urlFile).size > 0) break;
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      assert.fail(`devcsp ${service} did not start within ${START_MS} ms: ${errors}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    url: fs.readFileSync(urlFile, 'utf8').trim(),
    stop: async () => {
      child.kill('SIGTERM');
      assert.deepEqual(await exited, { code: 0, signal: null }, `devcsp ${service}: ${errors}`);
    },
  };
}

// An HTTP server at `url` (its path taken as it comes) that sends every request on to `target`
// and its answer back, counting the requests.
export async function startRelay(target) {
  let requests = 0;
  const server = http.createServer((request, response) => {
    requests += 1;
    const onward = http.request(new URL(target), { method: request.method, headers: { ...request.headers, host: new URL(target).host } },
      (answer) => {
        response.writeHead(answer.statusCode, answer.headers);
        answer.pipe(response);
      });
    onward.on('error', () => response.destroy());
    request.pipe(onward);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/tsp`,
    host: `127.0.0.1:${server.address().port}`,
    requests: () => requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// A relay like startRelay's that holds the `held`-th request (counting from 1) until release():
// the host that sent it waits, and takes no other request meanwhile.
export async function startGate(target, held) {
  let requests = 0;
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  const server = http.createServer(async (request, response) => {
    requests += 1;
    const number = requests;
    const body = [];
    for await (const piece of request) body.push(piece);
    if (number === held) await gate;
    const onward = http.request(new URL(target), { method: request.method, headers: { ...request.headers, host: new URL(target).host } },
      (answered) => {
        response.writeHead(answered.statusCode, answered.headers);
        answered.pipe(response);
      });
    onward.on('error', () => response.destroy());
    onward.end(Buffer.concat(body));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/tsp`,
    requests: () => requests,
    release,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// An address on 127.0.0.1 where nothing listens: a port taken and let go again.
export async function unreachableUrl() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}/`;
}
