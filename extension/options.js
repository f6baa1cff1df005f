// The options page: the person's grants, each removable; the administrator's, read-only; and
// the record of signatures, clearable.

import './options-update.js';

const api = globalThis.browser ?? globalThis.chrome;
const byId = (element) => document.getElementById(element);

const WHAT = { list: 'list your keys and see the software\'s versions', sign: 'sign with the key' };
const ALLOWED_BY = { prompt: 'your click', user: 'your "Always"', administrator: 'your administrator' };

function cells(values) {
  const row = document.createElement('tr');
  for (const value of values) {
    const cell = document.createElement('td');
    cell.append(value);
    row.append(cell);
  }
  return row;
}

function grantRow(grant, removable) {
  const until = grant.expires === undefined ? 'until removed' : `until ${new Date(grant.expires).toLocaleString()}`;
  const values = [grant.origin, WHAT[grant.kind], grant.container ?? '', until];
  if (removable) {
    const button = document.createElement('button');
    button.textContent = 'Remove';
    button.dataset.grant = grant.id;
    button.addEventListener('click', async () => {
      renderGrants(await api.runtime.sendMessage({ kind: 'grants-remove', grant: grant.id }));
    });
    values.push(button);
  }
  const row = cells(values);
  row.dataset.origin = grant.origin;
  row.dataset.kind = grant.kind;
  if (grant.container !== undefined) row.dataset.container = grant.container;
  return row;
}

function renderGrants({ user, managed }) {
  byId('user').replaceChildren(...user.map((g) => grantRow(g, true)));
  byId('user-none').hidden = user.length > 0;
  byId('managed').replaceChildren(...managed.map((g) => grantRow(g, false)));
  byId('managed-none').hidden = managed.length > 0;
}

function renderSignatures(list) {
  byId('signatures').replaceChildren(...list.toReversed().map((s) => cells([
    new Date(s.time).toLocaleString(), s.origin, s.container, s.operation,
    s.size === undefined ? '' : `${s.size} bytes`, s.hashPrefix, ALLOWED_BY[s.allowedBy] ?? s.allowedBy,
  ])));
  byId('signatures-none').hidden = list.length > 0;
}

byId('clear-signatures').addEventListener('click', async () => {
  renderSignatures(await api.runtime.sendMessage({ kind: 'signatures-clear' }));
});

renderGrants(await api.runtime.sendMessage({ kind: 'grants-list' }));
renderSignatures(await api.runtime.sendMessage({ kind: 'signatures-list' }));
document.body.dataset.ready = 'true';
