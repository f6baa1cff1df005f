// One page's connection (through its content script): requests begun with "begin", their
// document in "part"s, run at "end". Every message is hostile until checked. The worker holds a
// bounded amount for each page: REQUESTS_PER_PAGE requests not yet answered, PAGE_BUFFER_MAX_CHARS
// of their documents (ALL_PAGES_BUFFER_MAX_CHARS for all pages), and drops a request whose next
// part is late. A request id is the page's own: one in use on this connection is refused.
// "abort" ends a request the page gave up: an unfinished one is dropped, a running one has its
// prompt closed as a refusal and sends the host nothing more. A long text result goes back in
// "result-part"s before its "result". Each part taken is told ("part-taken"), so the page sends
// the next ones only as the earlier ones are taken.

import { text } from './browser.js';
import { availability, serve } from './service.js';
import {
  ALL_PAGES_BUFFER_MAX_CHARS, DOCUMENT_MAX_CHARS, PAGE_BUFFER_MAX_CHARS, REQUESTS_PER_PAGE, RESULT_PART_CHARS,
  UNFINISHED_REQUEST_MS,
} from './settings.js';

const ID_MAX = 128;
let allPagesChars = 0;

function errorReply(id, error) {
  return { id, kind: 'error', code: String(error?.code ?? 'ERR_INTERNAL'), message: String(error?.message ?? error) };
}

export function servePage(port, origin) {
  const requests = new Map(); // id -> { type, members, parts, chars, timer, running }
  const gone = new AbortController();
  let pageChars = 0;
  const send = (message) => {
    if (!gone.signal.aborted) port.postMessage(message);
  };

  function release(id) {
    const request = requests.get(id);
    if (request === undefined) return;
    requests.delete(id);
    clearTimeout(request.timer);
    pageChars -= request.chars;
    allPagesChars -= request.chars;
    request.parts = [];
  }

  function refuse(id, code, message) {
    release(id);
    send({ id, kind: 'error', code, message });
  }

  function expireLater(id, request) {
    clearTimeout(request.timer);
    request.timer = setTimeout(() => refuse(id, 'ERR_REQUEST_TIMEOUT', text('error_request_timeout')), UNFINISHED_REQUEST_MS);
  }

  function sendResult(id, value) {
    if (typeof value !== 'string' || value.length <= RESULT_PART_CHARS) {
      send({ id, kind: 'result', value });
      return;
    }
    for (let i = 0; i < value.length; i += RESULT_PART_CHARS) {
      send({ id, kind: 'result-part', text: value.slice(i, i + RESULT_PART_CHARS) });
    }
    send({ id, kind: 'result', parts: true });
  }

  async function run(id, work) {
    try {
      sendResult(id, await work());
    } catch (error) {
      send(errorReply(id, error));
    } finally {
      release(id);
    }
  }

  function begin(id, message) {
    if (requests.has(id)) {
      send({ id, kind: 'error', code: 'ERR_REQUEST_ID_IN_USE', message: text('error_request_id_in_use') });
      return null;
    }
    if (requests.size >= REQUESTS_PER_PAGE) {
      send({ id, kind: 'error', code: 'ERR_TOO_MANY_REQUESTS', message: text('error_too_many_requests', REQUESTS_PER_PAGE) });
      return null;
    }
    const request = {
      type: message.type, members: message.members, parts: [], chars: 0, timer: null, running: false, aborted: new AbortController(),
    };
    requests.set(id, request);
    return request;
  }

  function part(id, piece) {
    const request = requests.get(id);
    if (request === undefined || request.running || typeof piece !== 'string') return;
    if (request.chars + piece.length > DOCUMENT_MAX_CHARS) {
      refuse(id, 'ERR_BAD_REQUEST', text('error_data_too_large'));
    } else if (pageChars + piece.length > PAGE_BUFFER_MAX_CHARS) {
      refuse(id, 'ERR_TOO_MUCH_DATA', text('error_too_much_data'));
    } else if (allPagesChars + piece.length > ALL_PAGES_BUFFER_MAX_CHARS) {
      refuse(id, 'ERR_EXTENSION_BUSY', text('error_extension_busy'));
    } else {
      request.chars += piece.length;
      pageChars += piece.length;
      allPagesChars += piece.length;
      request.parts.push(piece);
      send({ id, kind: 'part-taken', parts: request.parts.length });
      expireLater(id, request);
    }
  }

  function end(id) {
    const request = requests.get(id);
    if (request === undefined || request.running) return;
    clearTimeout(request.timer);
    request.running = true;
    const { members, parts } = request;
    request.parts = [];
    const withData = parts.length > 0 && members !== null && typeof members === 'object' && !Array.isArray(members)
      ? { ...members, data: parts.join('') }
      : members;
    const onProgress = (p) => send({ id, kind: 'progress', ...p });
    const signal = AbortSignal.any([gone.signal, request.aborted.signal]);
    run(id, () => serve(origin, request.type, withData, { onProgress, signal }));
  }

  // A running request keeps its share until it ends (its prompt closes at once, its host work
  // does not), so a page that reloads cannot pile up documents beyond the bounds.
  function abort(id) {
    const request = requests.get(id);
    if (request === undefined) return;
    if (request.running) request.aborted.abort();
    else release(id);
  }

  port.onDisconnect.addListener(() => {
    gone.abort();
    for (const [id, request] of [...requests]) {
      if (!request.running) release(id);
    }
  });

  port.onMessage.addListener((message) => {
    const id = message?.id;
    if (typeof id !== 'string' || id.length === 0 || id.length > ID_MAX) return;
    switch (message.kind) {
      case 'available': {
        const request = begin(id, message);
        if (request !== null) {
          request.running = true;
          run(id, () => availability(origin));
        }
        return;
      }
      case 'begin': {
        const request = begin(id, message);
        if (request !== null) expireLater(id, request);
        return;
      }
      case 'part':
        part(id, message.text);
        return;
      case 'end':
        end(id);
        return;
      case 'abort':
        abort(id);
        return;
      default:
        send({ id, kind: 'error', code: 'ERR_BAD_REQUEST', message: text('error_unknown_message') });
    }
  });
}
