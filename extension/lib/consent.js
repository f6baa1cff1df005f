// The consent prompt: an extension page in its own window that shows a described request and
// returns the person's answer: { decision: 'once' | 'always' | 'deny', pin?, expires? }.
// One prompt per site at a time (another request of the site is refused while it is open),
// and a site's next prompt no sooner than PROMPT_INTERVAL_MS after its last one closed.
// Closing the window or tab, or the page that asked going away, is a refusal.
//
// details: { site (site-name.js), operation: { type, text }, key?: { container, subject },
//            document?: { size?, hashPrefix }, askPin, pinRetry, offerAlways,
//            timestamp?: { format: 'T' | 'XLT1', host, approved } }
// timestamp: the time-stamping service of a long-term signature, by the host (and port) it is
// reached at, and whether the administrator approved it.

import { api, text } from './browser.js';
import { RequestError } from './requests.js';
import { PROMPT_INTERVAL_MS } from './settings.js';

const DAY_MS = 24 * 60 * 60 * 1000;
// How long "Always" holds, as the prompt offers it.
export const REMEMBER_CHOICES = { forever: null, day: DAY_MS, month: 30 * DAY_MS };
const DENY = { decision: 'deny' };

const prompts = new Map(); // prompt id -> { details, resolve, windowId, tabId }
const busyOrigins = new Set();
const lastClosed = new Map(); // origin -> when its last prompt closed

function closeView(prompt) {
  if (prompt.windowId != null) api.windows.remove(prompt.windowId).catch(() => {});
  else if (prompt.tabId != null) api.tabs.remove(prompt.tabId).catch(() => {});
}

function settle(id, answer, { close = false } = {}) {
  const prompt = prompts.get(id);
  if (prompt === undefined) return false;
  prompts.delete(id);
  prompt.resolve(answer);
  if (close) closeView(prompt);
  return true;
}

function delay(ms, signal) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener('abort', () => {
      clearTimeout(timer);
      resolve();
    }, { once: true });
  });
}

async function openPrompt(details, signal) {
  const id = crypto.randomUUID();
  const answer = new Promise((resolve) => prompts.set(id, { details, resolve, windowId: null, tabId: null }));
  signal?.addEventListener('abort', () => settle(id, DENY, { close: true }), { once: true });
  const url = api.runtime.getURL(`prompt.html#${id}`);
  let view = {};
  try {
    const window = await api.windows.create({ url, type: 'popup', width: 520, height: 640, focused: true });
    view = { windowId: window.id };
  } catch {
    const tab = await api.tabs.create({ url }); // no window management (e.g. on Android): a tab does as well
    view = { tabId: tab.id };
  }
  const prompt = prompts.get(id);
  if (prompt === undefined) closeView(view); // answered or cancelled while it opened
  else Object.assign(prompt, view);
  return answer;
}

export async function askConsent(details, { signal } = {}) {
  const { origin } = details.site;
  if (busyOrigins.has(origin)) {
    throw new RequestError('ERR_PROMPT_PENDING', text('error_prompt_pending'));
  }
  busyOrigins.add(origin);
  try {
    const wait = (lastClosed.get(origin) ?? 0) + PROMPT_INTERVAL_MS - Date.now();
    if (wait > 0) await delay(wait, signal);
    if (signal?.aborted) return DENY;
    return await openPrompt(details, signal);
  } finally {
    busyOrigins.delete(origin);
    lastClosed.set(origin, Date.now());
  }
}

api.windows?.onRemoved.addListener((windowId) => {
  for (const [id, prompt] of prompts) {
    if (prompt.windowId === windowId) settle(id, DENY);
  }
});

api.tabs?.onRemoved.addListener((tabId) => {
  for (const [id, prompt] of prompts) {
    if (prompt.tabId === tabId) settle(id, DENY);
  }
});

function fromPromptPage(sender) {
  return sender.id === api.runtime.id && typeof sender.url === 'string'
    && sender.url.startsWith(api.runtime.getURL('prompt.html'));
}

function answerOf(message, details) {
  const decision = ['once', 'always'].includes(message.decision) ? message.decision : 'deny';
  if (decision === 'deny') return DENY;
  const answer = { decision: decision === 'always' && details.offerAlways ? 'always' : 'once' };
  if (details.askPin && typeof message.pin === 'string' && message.pin !== '') answer.pin = message.pin;
  const lasting = Object.hasOwn(REMEMBER_CHOICES, message.remember) ? REMEMBER_CHOICES[message.remember] : null;
  if (answer.decision === 'always' && lasting !== null) answer.expires = Date.now() + lasting;
  return answer;
}

// The prompt page fetches its details and posts the answer through runtime messages.
export function handlePromptMessage(message, sender) {
  if (!fromPromptPage(sender)) return undefined;
  const prompt = prompts.get(message.id);
  if (message.kind === 'prompt-details') return prompt === undefined ? null : prompt.details;
  if (message.kind === 'prompt-alive') return prompt !== undefined;
  if (message.kind === 'prompt-answer') {
    return prompt !== undefined && settle(message.id, answerOf(message, prompt.details), { close: true });
  }
  return undefined;
}
