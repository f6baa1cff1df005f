// The extension's worker: serves pages through their content scripts, answers the consent
// prompt and the options page. A page's origin is taken from the browser's sender record.

import { api } from './lib/browser.js';
import { handlePromptMessage } from './lib/consent.js';
import { listGrants, removeGrant } from './lib/grants.js';
import { clearSignatures, listSignatures } from './lib/journal.js';
import { servePage } from './lib/page-port.js';
import { startUpdateSchedule } from './lib/update-schedule.js';

// The origin the browser gives the sender. An opaque origin ('null', a sandboxed page) is
// refused, not replaced by the page's address; only a browser that gives no origin at all
// falls back to the address.
function senderOrigin(sender) {
  if (typeof sender.origin === 'string') return sender.origin;
  try {
    return new URL(sender.url).origin;
  } catch {
    return 'null';
  }
}

api.runtime.onConnect.addListener((port) => {
  const sender = port.sender ?? {};
  if (port.name !== 'zolvane-page' || sender.id !== api.runtime.id || sender.tab === undefined || sender.frameId !== 0) {
    port.disconnect();
    return;
  }
  servePage(port, senderOrigin(sender));
});

function fromOptionsPage(sender) {
  return sender.id === api.runtime.id && typeof sender.url === 'string'
    && sender.url.startsWith(api.runtime.getURL('options.html'));
}

const OPTIONS_MESSAGES = {
  'grants-list': () => listGrants(),
  'grants-remove': (message) => removeGrant(String(message.grant)).then(listGrants),
  'signatures-list': () => listSignatures(),
  'signatures-clear': () => clearSignatures().then(listSignatures),
};

api.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message === null || typeof message !== 'object') return false;
  const options = fromOptionsPage(sender) && Object.hasOwn(OPTIONS_MESSAGES, message.kind) ? OPTIONS_MESSAGES[message.kind] : null;
  const answer = typeof message.kind === 'string' && message.kind.startsWith('prompt-') ? handlePromptMessage(message, sender)
    : options !== null ? options(message) : undefined;
  if (answer === undefined) return false;
  Promise.resolve(answer).then(sendResponse, (error) => sendResponse({ error: String(error) }));
  return true;
});

startUpdateSchedule();
