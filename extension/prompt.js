// The consent prompt page: shows the request the worker describes and sends back the answer.

const api = globalThis.browser ?? globalThis.chrome;
const id = window.location.hash.slice(1);

function show(element, text) {
  document.getElementById(element).textContent = text;
}

function showRow(className, visible) {
  for (const element of document.getElementsByClassName(className)) element.hidden = !visible;
}

function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  const units = ['KiB', 'MiB', 'GiB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${units[unit]} (${bytes} bytes)`;
}

const details = await api.runtime.sendMessage({ kind: 'prompt-details', id });
if (details === null || details === undefined) {
  document.getElementById('answer').hidden = true;
  document.getElementById('details').hidden = true;
  document.getElementById('missing').hidden = false;
} else {
  show('origin', details.origin);
  show('operation', details.operation);
  showRow('key', details.container !== undefined);
  if (details.container !== undefined) {
    show('container', details.container);
    show('subject', details.subject);
  }
  showRow('document', details.size !== undefined);
  if (details.size !== undefined) show('size', sizeText(details.size));
  showRow('hash', details.hashPrefix !== undefined);
  if (details.hashPrefix !== undefined) show('hash', `${details.hashPrefix}…`);
  document.getElementById('pin-row').hidden = !details.askPin;
  if (details.askPin) document.getElementById('pin').focus();
}

// Chromium stops an extension's worker after 30 s without events, and the request waiting
// for this answer would go with it: a message now and then keeps it.
setInterval(() => api.runtime.sendMessage({ kind: 'prompt-alive', id }).catch(() => {}), 20_000);

document.getElementById('manage').addEventListener('click', (event) => {
  event.preventDefault();
  api.runtime.openOptionsPage();
});

document.getElementById('answer').addEventListener('submit', async (event) => {
  event.preventDefault();
  const decision = event.submitter?.value ?? 'deny';
  const pin = document.getElementById('pin').value;
  document.getElementById('pin').value = '';
  await api.runtime.sendMessage({ kind: 'prompt-answer', id, decision, pin: decision === 'deny' ? undefined : pin });
  window.close();
});
