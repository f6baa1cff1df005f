// One page's connection (through its content script): requests begun with "begin", their
// document in "part"s, run at "end". Every message is hostile until checked. The worker holds a
// bounded amount for each page: REQUESTS_PER_PAGE requests not yet answered, PAGE_BUFFER_MAX_CHARS
// of their documents (ALL_PAGES_BUFFER_MAX_CHARS for all pages), and drops a request whose next
// part is late. A request id is the page's own: one in use on this connection is refused.
// "abort" ends a request the page gave up: an unfinished one is dropped, a running one has its
// prompt closed as a refusal and sends the host nothing more. A long text result goes back in
// "result-part"s before its "result". Each part taken is told ("part-taken"), so the page sends
// the next ones only as the earlier ones are taken.
// A request of several documents (signMany) says how many in its "begin" ("documents", with
// "names"), each "part" names its document's index (documents in order), and each document's
// entry goes back as a "document-result" (a long signature after its "result-part"s) as soon as
// it is signed or fails; the request's "result" (or "error") comes after them all.

import { text } from './browser.js';
import { checkedDocumentNames, withData } from './requests.js';
import { availability, serve, serveMany } from './service.js';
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
  const requests = new Map(); // id -> { type, members, names?, documents: [parts], chars, timer, running, aborted }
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
    request.documents = [];
  }

  function refuse(id, code, message) {
    release(id);
    send({ id, kind: 'error', code, message });
  }

  function expireLater(id, request) {
    clearTimeout(request.timer);
    request.timer = setTimeout(() => refuse(id, 'ERR_REQUEST_TIMEOUT', text('error_request_timeout')), UNFINISHED_REQUEST_MS);
  }

  // Sends `value` as { ...done, value }, or a long text in parts and then { ...done, parts: true }.
  function sendText(id, value, done) {
    if (typeof value !== 'string' || value.length <= RESULT_PART_CHARS) {
      send({ id, ...done, value });
      return;
    }
    for (let i = 0; i < value.length; i += RESULT_PART_CHARS) {
      send({ id, kind: 'result-part', text: value.slice(i, i + RESULT_PART_CHARS) });
    }
    send({ id, ...done, parts: true });
  }

  const sendResult = (id, value) => sendText(id, value, { kind: 'result' });

  function sendEntry(id, document, entry) {
    if (entry.signature === undefined) send({ id, kind: 'document-result', document, error: entry.error });
    else sendText(id, entry.signature, { kind: 'document-result', document });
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
    const many = message.documents !== undefined;
    if (requests.has(id)) {
      send({ id, kind: 'error', code: 'ERR_REQUEST_ID_IN_USE', message: text('error_request_id_in_use') });
      return null;
    }
    if (requests.size >= REQUESTS_PER_PAGE) {
      send({ id, kind: 'error', code: 'ERR_TOO_MANY_REQUESTS', message: text('error_too_many_requests', REQUESTS_PER_PAGE) });
      return null;
    }
    if (many) {
      try {
        checkedDocumentNames(message.type, message.documents, message.names);
      } catch (error) {
        send(errorReply(id, error));
        return null;
      }
    }
    const request = {
      type: message.type, members: message.members, names: many ? message.names : undefined,
      documents: Array.from({ length: many ? message.documents : 1 }, () => []),
      current: 0, currentChars: 0, taken: 0, chars: 0, timer: null, running: false, aborted: new AbortController(),
    };
    requests.set(id, request);
    return request;
  }

  function part(id, piece, document) {
    const request = requests.get(id);
    if (request === undefined || request.running || typeof piece !== 'string') return;
    const index = request.names === undefined ? 0 : document;
    if (!Number.isInteger(index) || index < request.current || index >= request.documents.length) {
      refuse(id, 'ERR_BAD_REQUEST', text('error_document_order'));
      return;
    }
    if (index > request.current) {
      request.current = index;
      request.currentChars = 0;
    }
    if (request.currentChars + piece.length > DOCUMENT_MAX_CHARS) {
      refuse(id, 'ERR_BAD_REQUEST', text('error_data_too_large'));
    } else if (pageChars + piece.length > PAGE_BUFFER_MAX_CHARS) {
      refuse(id, 'ERR_TOO_MUCH_DATA', text('error_too_much_data'));
    } else if (allPagesChars + piece.length > ALL_PAGES_BUFFER_MAX_CHARS) {
      refuse(id, 'ERR_EXTENSION_BUSY', text('error_extension_busy'));
    } else {
      request.chars += piece.length;
      request.currentChars += piece.length;
      pageChars += piece.length;
      allPagesChars += piece.length;
      request.documents[index].push(piece);
      request.taken += 1;
      send({ id, kind: 'part-taken', parts: request.taken });
      expireLater(id, request);
    }
  }

  function end(id) {
    const request = requests.get(id);
    if (request === undefined || request.running) return;
    clearTimeout(request.timer);
    request.running = true;
    const { type, members, names, documents } = request;
    request.documents = [];
    const onProgress = (p) => send({ id, kind: 'progress', ...p });
    const signal = AbortSignal.any([gone.signal, request.aborted.signal]);
    if (names !== undefined) {
      const onResult = (index, entry) => sendEntry(id, index, entry);
      run(id, () => serveMany(origin, type, members, documents.map((parts) => parts.join('')), names, { onProgress, onResult, signal }));
      return;
    }
    const [parts] = documents;
    run(id, () => serve(origin, type, parts.length > 0 ? withData(members, parts.join('')) : members, { onProgress, signal }));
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
        part(id, message.text, message.document);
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
