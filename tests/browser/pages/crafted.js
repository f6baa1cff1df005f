// Messages a page's script can post to the content script past the page API, as a hostile
// page would. Runs in the page: `send(message)` posts one; `replies(id, count)` resolves with
// the first `count` replies for `id` other than progress, readiness and parts taken.
export function craftedChannel() {
  const send = (message) => window.postMessage({ channel: 'zolvane-page', message }, window.location.origin);
  const replies = (id, count = 1) => new Promise((resolve) => {
    const seen = [];
    window.addEventListener('message', function listen(event) {
      const message = event.data?.message;
      if (event.data?.channel !== 'zolvane-extension' || message?.id !== id || ['progress', 'part-taken', 'ready'].includes(message.kind)) return;
      seen.push(message);
      if (seen.length === count) {
        window.removeEventListener('message', listen);
        resolve(seen);
      }
    });
  });
  return { send, replies };
}
