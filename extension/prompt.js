// The consent prompt page: renders the request the worker describes (consent.js gives its
// shape) and sends back the answer. Its allowing buttons take clicks only PROMPT_ARM_MS after
// the prompt is visible and focused, so a page cannot time a person's click onto them.

import { api, text } from './lib/browser.js';
import { countText, localise, sizeText } from './lib/i18n.js';
import { formatText } from './lib/operations.js';
import { PROMPT_ARM_MS } from './lib/settings.js';

const id = window.location.hash.slice(1);
const byId = (element) => document.getElementById(element);

function show(element, value) {
  byId(element).textContent = value;
}

function showRow(className, visible) {
  for (const element of document.getElementsByClassName(className)) element.hidden = !visible;
}

function renderSite(site) {
  show('domain', site.domain);
  byId('unicode-domain').hidden = site.unicodeDomain === undefined;
  if (site.unicodeDomain !== undefined) show('unicode-domain', `(${site.unicodeDomain})`);
  show('origin', `${site.scheme}://${site.host}${site.port === '' ? '' : `:${site.port}`}`);
  byId('unicode').hidden = site.unicode === undefined;
  if (site.unicode !== undefined) show('unicode', `(${site.unicode})`);
}

// Each document of a request of several: its number, its name (the page's text, isolated so it
// cannot reorder what follows it), its size and the first digits of its hash.
function renderDocuments(documents) {
  const total = documents.reduce((sum, entry) => sum + entry.size, 0);
  show('documents-total', text('prompt_documents_total', countText('documents_count', documents.length), sizeText(total)));
  byId('document-list').replaceChildren(...documents.map((entry) => {
    const item = document.createElement('li');
    const name = document.createElement('bdi');
    name.className = entry.name === undefined ? 'name unnamed' : 'name';
    name.textContent = entry.name ?? text('prompt_document_unnamed');
    const size = document.createElement('span');
    size.className = 'size';
    size.textContent = sizeText(entry.size);
    const hash = document.createElement('code');
    hash.className = 'hash';
    hash.textContent = `${entry.hashPrefix}…`;
    item.append(name, size, hash);
    return item;
  }));
}

// A long-term signature's form, and the host of the service that will be asked to time-stamp it.
function renderTimestamp(timestamp, offerAlways) {
  showRow('timestamp', timestamp !== undefined);
  if (timestamp === undefined) return;
  show('format', formatText(timestamp.format));
  show('service', timestamp.host);
  byId('service-unapproved').hidden = timestamp.approved;
  byId('service-always').hidden = timestamp.approved || !offerAlways;
}

function renderRequest(details) {
  renderSite(details.site);
  show('operation', details.operation.text);
  showRow('key', details.key !== undefined);
  if (details.key !== undefined) {
    show('container', details.key.container);
    show('subject', details.key.subject);
  }
  const size = details.document?.size;
  showRow('document', size !== undefined);
  if (size !== undefined) show('size', sizeText(size));
  const hashPrefix = details.document?.hashPrefix;
  showRow('hash', hashPrefix !== undefined);
  if (hashPrefix !== undefined) show('hash', `${hashPrefix}…`);
  showRow('documents', details.documents !== undefined);
  if (details.documents !== undefined) renderDocuments(details.documents);
  renderTimestamp(details.timestamp, details.offerAlways);
  byId('pin-row').hidden = !details.askPin;
  byId('pin-retry').hidden = !details.pinRetry;
  byId('always').hidden = !details.offerAlways;
  byId('remember-row').hidden = !details.offerAlways;
  byId('no-always').hidden = details.offerAlways;
  show('always', text(details.key === undefined ? 'prompt_always_site' : 'prompt_always_key'));
  if (details.askPin) byId('pin').focus();
}

const allowing = [byId('once'), byId('always')];
let armTimer;
function rearm() {
  clearTimeout(armTimer);
  for (const button of allowing) button.disabled = true;
  if (document.visibilityState === 'visible' && document.hasFocus()) {
    armTimer = setTimeout(() => {
      for (const button of allowing) button.disabled = false;
    }, PROMPT_ARM_MS);
  }
}

localise(document);
const details = await api.runtime.sendMessage({ kind: 'prompt-details', id });
if (details === null || details === undefined) {
  byId('answer').hidden = true;
  byId('details').hidden = true;
  byId('missing').hidden = false;
} else {
  renderRequest(details);
  // When the person can first read the request: the throughput benchmark measures up to it.
  performance.mark('prompt-shown');
  window.addEventListener('focus', rearm);
  window.addEventListener('blur', rearm);
  document.addEventListener('visibilitychange', rearm);
  rearm();
}

// Chromium stops an extension's worker after 30 s without events, and the request waiting
// for this answer would go with it: a message now and then keeps it.
setInterval(() => api.runtime.sendMessage({ kind: 'prompt-alive', id }).catch(() => {}), 20_000);

byId('manage').addEventListener('click', (event) => {
  event.preventDefault();
  api.runtime.openOptionsPage();
});

byId('answer').addEventListener('submit', async (event) => {
  event.preventDefault();
  if (event.submitter?.disabled) return;
  const decision = event.submitter?.value ?? 'deny';
  const pin = byId('pin').value;
  byId('pin').value = '';
  await api.runtime.sendMessage({
    kind: 'prompt-answer', id, decision, remember: byId('remember').value, pin: decision === 'deny' ? undefined : pin,
  });
  window.close();
});
