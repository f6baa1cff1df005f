// The options page: the person's grants, each removable; the administrator's, read-only; and
// the record of signatures, clearable.

import { api, text } from './lib/browser.js';
import { localise, sizeText, timeText } from './lib/i18n.js';
import { formatText, operationText } from './lib/operations.js';
import './options-update.js';

const byId = (element) => document.getElementById(element);

const WHAT = { list: 'grant_list', sign: 'grant_sign' };
const ALLOWED_BY = { prompt: 'allowed_by_prompt', user: 'allowed_by_user', administrator: 'allowed_by_administrator' };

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
  const until = grant.expires === undefined ? text('grant_until_removed') : text('grant_until', timeText(grant.expires));
  const what = grant.service === undefined ? text(WHAT[grant.kind]) : text('grant_sign_service', grant.service);
  const values = [grant.origin, what, grant.container ?? '', until];
  if (removable) {
    const button = document.createElement('button');
    button.textContent = text('grant_remove');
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
  if (grant.service !== undefined) row.dataset.service = grant.service;
  return row;
}

function renderGrants({ user, managed }) {
  byId('user').replaceChildren(...user.map((g) => grantRow(g, true)));
  byId('user-none').hidden = user.length > 0;
  byId('managed').replaceChildren(...managed.map((g) => grantRow(g, false)));
  byId('managed-none').hidden = managed.length > 0;
}

// The operation, and for a long-term signature its form and time-stamping service.
function operationOf(signature) {
  const operation = operationText(signature.operation);
  return signature.format === undefined ? operation
    : text('record_timestamp', operation, formatText(signature.format), String(signature.service));
}

function renderSignatures(list) {
  byId('signatures').replaceChildren(...list.toReversed().map((s) => cells([
    timeText(s.time), s.origin, s.container, operationOf(s),
    s.size === undefined ? '' : sizeText(s.size), s.hashPrefix,
    Object.hasOwn(ALLOWED_BY, s.allowedBy) ? text(ALLOWED_BY[s.allowedBy]) : s.allowedBy,
  ])));
  byId('signatures-none').hidden = list.length > 0;
}

byId('clear-signatures').addEventListener('click', async () => {
  renderSignatures(await api.runtime.sendMessage({ kind: 'signatures-clear' }));
});

localise(document);
renderGrants(await api.runtime.sendMessage({ kind: 'grants-list' }));
renderSignatures(await api.runtime.sendMessage({ kind: 'signatures-list' }));
document.body.dataset.ready = 'true';
