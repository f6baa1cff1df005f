// The options page's section on the host's updates: its version, the last check and its
// outcome, the next check. All of it is what the worker's schedule stored.

import { POLICY_KEY, STATE_KEY } from './lib/update-keys.js';
import { UPDATE_TEXTS as T } from './lib/update-texts.js';

const api = globalThis.browser ?? globalThis.chrome;

function row(label, value, id) {
  const term = document.createElement('dt');
  term.textContent = label;
  const detail = document.createElement('dd');
  detail.id = id;
  detail.textContent = value;
  return [term, detail];
}

function outcomeText(last) {
  const describe = T.outcomes[last?.outcome];
  return describe === undefined ? T.never : describe(last);
}

async function render() {
  const values = await api.storage.local.get([STATE_KEY, POLICY_KEY]);
  const state = values[STATE_KEY] ?? {};
  const enabled = values[POLICY_KEY]?.enabled !== false;
  const last = state.last;
  const next = !enabled ? T.turnedOff : Number.isFinite(state.nextAt) ? T.time(state.nextAt) : T.notPlanned;
  const list = document.createElement('dl');
  list.append(
    ...row(T.version, state.hostVersion ?? T.unknownVersion, 'update-version'),
    ...row(T.lastCheck, last === undefined ? T.never : T.time(last.at), 'update-last'),
    ...row(T.outcome, outcomeText(last), 'update-outcome'),
    ...row(T.nextCheck, next, 'update-next'),
  );
  const section = document.getElementById('update');
  section.dataset.outcome = last?.outcome ?? '';
  section.dataset.enabled = String(enabled);
  const heading = document.createElement('h2');
  heading.textContent = T.heading;
  section.replaceChildren(heading, list);
}

api.storage.onChanged.addListener((changes, area) => {
  if (area === 'local' && (STATE_KEY in changes || POLICY_KEY in changes)) render();
});
await render();
