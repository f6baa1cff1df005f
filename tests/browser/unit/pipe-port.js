// A runtime.Port over pipes to a real host process, framed as browsers frame native messages
// (4-byte native-endian length, UTF-8 JSON), so the host client can be tested against the real
// host in Node. Records the size of every frame in both directions.

import { spawn } from 'node:child_process';

function listeners() {
  const list = [];
  return { addListener: (fn) => list.push(fn), fire: (...args) => list.forEach((fn) => fn(...args)) };
}

export function pipePort(command, args = [], env = process.env) {
  const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const onMessage = listeners();
  const onDisconnect = listeners();
  const port = {
    onMessage, onDisconnect, child,
    sentSizes: [], receivedSizes: [],
    error: undefined,
    postMessage(message) {
      const body = Buffer.from(JSON.stringify(message), 'utf8');
      const head = Buffer.alloc(4);
      head.writeUInt32LE(body.length);
      port.sentSizes.push(body.length);
      child.stdin.write(Buffer.concat([head, body]));
    },
    disconnect() {
      child.stdin.end();
    },
  };
  child.stdin.on('error', () => {});
  let buffered = Buffer.alloc(0);
  child.stdout.on('data', (data) => {
    buffered = Buffer.concat([buffered, data]);
    while (buffered.length >= 4 && buffered.length >= 4 + buffered.readUInt32LE(0)) {
      const length = buffered.readUInt32LE(0);
      port.receivedSizes.push(length);
      const text = buffered.subarray(4, 4 + length).toString('utf8');
      buffered = buffered.subarray(4 + length);
      onMessage.fire(JSON.parse(text));
    }
  });
  child.on('exit', (code) => {
    port.error = code === 0 ? undefined : { message: `host exited with status ${code}` };
    onDisconnect.fire(port);
  });
  child.on('error', (error) => {
    port.error = { message: error.message };
  });
  return port;
}

// A port whose other end is `script(message, reply)`: a stand-in host for replies a real host
// never gives. `reply(obj)` answers; `reply.disconnect(errorText)` ends the port.
export function scriptedPort(script) {
  const onMessage = listeners();
  const onDisconnect = listeners();
  let open = true;
  const port = {
    onMessage, onDisconnect, error: undefined, sent: [],
    postMessage(message) {
      if (!open) throw new Error('Attempting to use a disconnected port object');
      port.sent.push(message);
      const reply = (obj) => queueMicrotask(() => open && onMessage.fire(obj));
      reply.disconnect = (errorText) => queueMicrotask(() => {
        if (!open) return;
        open = false;
        port.error = errorText === undefined ? undefined : { message: errorText };
        onDisconnect.fire(port);
      });
      script(message, reply);
    },
    disconnect() {
      open = false;
    },
  };
  return port;
}
