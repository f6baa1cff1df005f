// The extension's worker: serves pages through their content scripts, answers the consent
// prompt and the options page. A page's origin is taken from the browser's sender record.

import { api } from './lib/browser.js';
import { handlePromptMessage } from './lib/consent.js';
import { availability, serve } from './lib/service.js';
import { forget, listSites } from './lib/sites.js';
import { startUpdateSchedule } from './lib/update-schedule.js';

// A document arrives in Base64 parts, joined into one text: Chromium holds at most 2^29 - 24
// characters in a string, so documents up to 384 MB (512,000,000 Base64 characters) are taken.
const DOCUMENT_MAX_CHARS = 512_000_000;

function senderOrigin(sender) {
  if (typeof sender.origin === 'string' && sender.origin !== 'null') return sender.origin;
  try {
    return new URL(sender.url).origin;
  } catch {
    return 'null';
  }
}

function errorReply(id, error) {
  return { id, kind: 'error', code: String(error?.code ?? 'ERR_INTERNAL'), message: String(error?.message ?? error) };
}

function servePage(port) {
  const origin = senderOrigin(port.sender);
  const open = new Map(); // request id -> { type, members, parts, chars }
  let connected = true;
  port.onDisconnect.addListener(() => {
    connected = false;
    open.clear();
  });
  const send = (message) => {
    if (connected) port.postMessage(message);
  };

  async function run(id, work) {
    try {
      send({ id, kind: 'result', value: await work() });
    } catch (error) {
      send(errorReply(id, error));
    }
  }

  port.onMessage.addListener((message) => {
    const id = message?.id;
    if (typeof id !== 'string' && typeof id !== 'number') return;
    switch (message.kind) {
      case 'available':
        run(id, () => availability(origin));
        return;
      case 'begin':
        open.set(id, { type: message.type, members: message.members, parts: [], chars: 0 });
        return;
      case 'part': {
        const request = open.get(id);
        if (request === undefined || typeof message.text !== 'string') return;
        request.chars += message.text.length;
        if (request.chars > DOCUMENT_MAX_CHARS) {
          open.delete(id);
          send({ id, kind: 'error', code: 'ERR_BAD_REQUEST', message: 'member "data" is larger than the extension can hold' });
          return;
        }
        request.parts.push(message.text);
        return;
      }
      case 'end': {
        const request = open.get(id);
        if (request === undefined) return;
        open.delete(id);
        const { members } = request;
        const withData = request.parts.length > 0 && members !== null && typeof members === 'object' && !Array.isArray(members)
          ? { ...members, data: request.parts.join('') }
          : members;
        const progress = (p) => send({ id, kind: 'progress', ...p });
        run(id, () => serve(origin, request.type, withData, progress));
        return;
      }
      default:
        send({ id, kind: 'error', code: 'ERR_BAD_REQUEST', message: 'unknown message' });
    }
  });
}

api.runtime.onConnect.addListener((port) => {
  const sender = port.sender ?? {};
  if (port.name !== 'zolvane-page' || sender.id !== api.runtime.id || sender.tab === undefined || sender.frameId !== 0) {
    port.disconnect();
    return;
  }
  servePage(port);
});

function fromOptionsPage(sender) {
  return sender.id === api.runtime.id && typeof sender.url === 'string'
    && sender.url.startsWith(api.runtime.getURL('options.html'));
}

api.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message === null || typeof message !== 'object') return false;
  const answer = message.kind?.startsWith('prompt-')
    ? handlePromptMessage(message, sender)
    : fromOptionsPage(sender) && message.kind === 'sites-list' ? listSites()
      : fromOptionsPage(sender) && message.kind === 'sites-forget' ? forget(String(message.origin)).then(listSites)
        : undefined;
  if (answer === undefined) return false;
  Promise.resolve(answer).then(sendResponse, (error) => sendResponse({ error: String(error) }));
  return true;
});

startUpdateSchedule();
