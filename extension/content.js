// Relays messages between the page and the extension's worker, and nothing else: the worker
// takes the page's origin from the browser, checks every request and decides.
(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  const FROM_PAGE = 'zolvane-page';
  const TO_PAGE = 'zolvane-extension';
  let port = null;

  function worker() {
    if (port === null) {
      port = api.runtime.connect({ name: FROM_PAGE });
      port.onMessage.addListener((message) => {
        window.postMessage({ channel: TO_PAGE, message }, window.location.origin);
      });
      port.onDisconnect.addListener(() => {
        port = null;
        // Requests in flight are lost with the worker: let the page reject them.
        window.postMessage({ channel: TO_PAGE, message: { kind: 'disconnected' } }, window.location.origin);
      });
    }
    return port;
  }

  window.addEventListener('message', (event) => {
    // Only the page itself: not its frames, not other windows.
    if (event.source !== window || event.origin !== window.location.origin) return;
    const data = event.data;
    if (data === null || typeof data !== 'object' || data.channel !== FROM_PAGE) return;
    if (data.message?.kind === 'hello') {
      // Present, taking documents as announced in "begin", and answering an attached signing
      // that asks so with a detached signature for the page to make attached (page-port.js).
      const value = { documents: true, assembles: true };
      window.postMessage({ channel: TO_PAGE, message: { id: data.message.id, kind: 'result', value } }, window.location.origin);
      return;
    }
    worker().postMessage(data.message);
  });
})();
