// The options page: the remembered sites, each removable; the administrator's, read-only.

import './options-update.js';

const api = globalThis.browser ?? globalThis.chrome;

function render({ user, managed }) {
  const userList = document.getElementById('user');
  userList.replaceChildren(...user.map((origin) => {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.textContent = 'Remove';
    button.dataset.origin = origin;
    button.addEventListener('click', async () => {
      render(await api.runtime.sendMessage({ kind: 'sites-forget', origin }));
    });
    item.append(`${origin} `, button);
    return item;
  }));
  document.getElementById('user-none').hidden = user.length > 0;
  document.getElementById('managed').replaceChildren(...managed.map((origin) => {
    const item = document.createElement('li');
    item.textContent = origin;
    return item;
  }));
  document.getElementById('managed-none').hidden = managed.length > 0;
}

render(await api.runtime.sendMessage({ kind: 'sites-list' }));
