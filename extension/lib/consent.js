// The consent prompt: an extension page in its own window that shows what a site asks for and
// returns the person's answer ('once', 'always' or 'deny') and, when asked, the PIN they typed.
// Closing the window is a refusal.

import { api } from './browser.js';

const prompts = new Map(); // prompt id -> { details, resolve, windowId }

function settle(id, answer) {
  const prompt = prompts.get(id);
  if (prompt === undefined) return false;
  prompts.delete(id);
  prompt.resolve(answer);
  return true;
}

// details: { origin, operation, container, subject, size, hashPrefix, askPin }
export async function askConsent(details) {
  const id = crypto.randomUUID();
  const answer = new Promise((resolve) => prompts.set(id, { details, resolve, windowId: null }));
  const url = api.runtime.getURL(`prompt.html#${id}`);
  try {
    const window = await api.windows.create({ url, type: 'popup', width: 520, height: 620, focused: true });
    const prompt = prompts.get(id);
    if (prompt !== undefined) prompt.windowId = window.id;
  } catch {
    await api.tabs.create({ url }); // no window management (e.g. on Android): a tab does as well
  }
  return answer;
}

api.windows?.onRemoved.addListener((windowId) => {
  for (const [id, prompt] of prompts) {
    if (prompt.windowId === windowId) settle(id, { decision: 'deny' });
  }
});

function fromPromptPage(sender) {
  return sender.id === api.runtime.id && typeof sender.url === 'string'
    && sender.url.startsWith(api.runtime.getURL('prompt.html'));
}

// The prompt page fetches its details and posts the answer through runtime messages.
export function handlePromptMessage(message, sender) {
  if (!fromPromptPage(sender)) return undefined;
  const prompt = prompts.get(message.id);
  if (message.kind === 'prompt-details') return prompt === undefined ? null : prompt.details;
  if (message.kind === 'prompt-alive') return prompt !== undefined;
  if (message.kind === 'prompt-answer') {
    const decision = ['once', 'always'].includes(message.decision) ? message.decision : 'deny';
    const pin = typeof message.pin === 'string' && prompt?.details.askPin ? message.pin : undefined;
    const windowId = prompt?.windowId;
    const settled = settle(message.id, { decision, pin });
    if (settled && windowId != null) api.windows.remove(windowId).catch(() => {});
    return settled;
  }
  return undefined;
}
