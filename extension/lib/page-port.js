// One page's connection (through its content script). Every message is hostile until checked.
//
//   page → { id, kind: 'begin', type, members, documents: [{ chars, name? }, ...] }
//   page ← { id, kind: 'ready', partChars, blobs? }     the request is under way; send the parts
//   page → { id, kind: 'part', document, text }         document i's next part: `partChars`
//                                                       Base64 characters, the last one the rest;
//                                                       with `blobs`, text may instead be a Blob
//                                                       of the bytes those characters encode
//   page ← { id, kind: 'part-taken', document, parts }  the host has that many of the document's
//   page ← { id, kind: 'resend', document }             send that document again from its start
//   page ← progress, result-part, result or error; page → { id, kind: 'abort' }
//
// An attached signing whose "begin" says `assemble: true` among its members (a page kit that
// builds the attached message itself) is answered with the detached signature of the same
// signer, its "result" (or "document-result") marked `detached: true`: the document does not
// come back from the host.
//
// A request of several documents to sign alike (signMany) says `many: true` in its "begin";
// each document's entry goes back as soon as it is signed or fails, a long signature after its
// "result-part"s: { id, kind: 'document-result', document, value | parts: true | error }; its
// "result" or "error" comes after them all, also after an "abort", which stops it between
// documents: what was signed by then is still told.
//
// Documents are announced by their Base64 length, sent one after another and forwarded to the
// host part by part as they come, never joined. The worker holds a bounded amount for each page:
// REQUESTS_PER_PAGE requests not yet answered, PARTS_IN_FLIGHT_MAX parts of a request that the
// host has not yet taken, PAGE_BUFFER_MAX_CHARS of them for the page (ALL_PAGES_BUFFER_MAX_CHARS
// for all pages), and it drops a request whose next part is late. A request id is the page's
// own: one in use on this connection is refused. "abort" ends a request the page gave up: its
// prompt closes as a refusal and its documents' sessions in the host are dropped. A long text
// result goes back in "result-part"s before its "result".

import { BLOB_PARTS, PART_CHARS, text } from './browser.js';
import { isBase64Piece, RequestError } from './requests.js';
import { answeredDetached, availability, serve } from './service.js';
import {
  ALL_PAGES_BUFFER_MAX_CHARS, DOCUMENTS_PER_REQUEST, PAGE_BUFFER_MAX_CHARS, PARTS_IN_FLIGHT_MAX, REQUESTS_PER_PAGE,
  RESULT_PART_CHARS, UNFINISHED_REQUEST_MS,
} from './settings.js';

const ID_MAX = 128;
const NAME_MAX = 1024;
let allPagesChars = 0;

function errorReply(id, error) {
  return { id, kind: 'error', code: String(error?.code ?? 'ERR_INTERNAL'), message: String(error?.message ?? error) };
}

// The documents a "begin" announces, or null when they are not what a page may announce.
function announced(documents) {
  if (documents === undefined) return [];
  if (!Array.isArray(documents)) return null;
  const valid = documents.every((d) => d !== null && typeof d === 'object' && Number.isSafeInteger(d.chars) && d.chars > 0
    && (d.name === undefined || (typeof d.name === 'string' && d.name.length <= NAME_MAX)));
  return valid ? documents.map(({ chars, name }) => ({ chars, name })) : null;
}

export function servePage(port, origin) {
  const requests = new Map(); // id -> { documents (their sources), inFlight, timer, failure, aborted }
  const gone = new AbortController();
  let pageChars = 0;
  const send = (message) => {
    if (!gone.signal.aborted) port.postMessage(message);
  };

  function account(request, chars) {
    request.inFlight += chars;
    request.piecesInFlight += Math.sign(chars);
    pageChars += chars;
    allPagesChars += chars;
  }

  // Frees a request's place and share; its work, if still going, ends without answering.
  function release(id, request) {
    if (requests.get(id) !== request) return;
    requests.delete(id);
    clearTimeout(request.timer);
    pageChars -= request.inFlight;
    allPagesChars -= request.inFlight;
    for (const source of request.documents) source.drop();
  }

  // Ends a request with `code`: the page hears of it once its work has stopped.
  function fail(request, code, message) {
    if (request.failure !== null) return;
    request.failure = new RequestError(code, message);
    request.aborted.abort(request.failure);
    for (const source of request.documents) source.drop();
  }

  function expireLater(request) {
    clearTimeout(request.timer);
    request.timer = setTimeout(() => fail(request, 'ERR_REQUEST_TIMEOUT', text('error_request_timeout')), UNFINISHED_REQUEST_MS);
  }

  // Document `index` of `request` as service.js reads it: { parts, name, next(), taken(text),
  // restart() }, its parts queued as they come until the host has taken them. A part given as
  // a Blob is counted at once and read in turn, so the parts stay in order.
  function documentSource(id, request, index, { chars, name }) {
    const parts = Math.ceil(chars / PART_CHARS);
    let queue = [];
    let arrived = 0;
    let taken = 0;
    let waiter = null;
    let dropped = false;
    let restarts = 0;
    let reading = Promise.resolve();
    const stop = () => new RequestError('ERR_ABORTED', text('client_request_aborted'));
    const deliver = (piece) => {
      if (waiter !== null) {
        waiter.resolve(piece);
        waiter = null;
      } else {
        queue.push(piece);
      }
    };
    const read = (blob, expected) => {
      const round = restarts;
      reading = reading.then(async () => {
        const piece = new Uint8Array(await blob.arrayBuffer()).toBase64();
        if (dropped) return;
        if (round !== restarts) account(request, -expected);
        // A file changed on disk since it was picked gives fewer bytes than its slice stood for.
        else if (piece.length !== expected) throw new RangeError('short read');
        else deliver(piece);
      }).catch(() => fail(request, 'ERR_READ_FAILED', text('error_part_unreadable', index)));
    };
    return {
      parts,
      name,
      next() {
        if (dropped) return Promise.reject(stop());
        if (queue.length > 0) return Promise.resolve(queue.shift());
        expireLater(request);
        return new Promise((resolve, reject) => { waiter = { resolve, reject }; });
      },
      taken(piece) {
        account(request, -piece.length);
        taken += 1;
        send({ id, kind: 'part-taken', document: index, parts: taken });
      },
      // The page sends the document again (a PIN asked for after the host's session is over).
      restart() {
        for (const piece of queue) account(request, -piece.length);
        restarts += 1;
        queue = [];
        arrived = 0;
        taken = 0;
        send({ id, kind: 'resend', document: index });
      },
      offer(piece) {
        const last = arrived === parts - 1;
        const expected = last ? chars - PART_CHARS * (parts - 1) : PART_CHARS;
        const blob = BLOB_PARTS && piece instanceof Blob;
        const valid = blob ? piece.size > 0 && (last ? Math.ceil(piece.size / 3) * 4 : (piece.size / 3) * 4) === expected
          : typeof piece === 'string' && piece.length === expected && isBase64Piece(piece, last);
        if (arrived >= parts || !valid) return ['ERR_BAD_REQUEST', text('error_part_invalid', index)];
        if (request.piecesInFlight >= PARTS_IN_FLIGHT_MAX || pageChars + expected > PAGE_BUFFER_MAX_CHARS) {
          return ['ERR_TOO_MUCH_DATA', text('error_too_much_data')];
        }
        if (allPagesChars + expected > ALL_PAGES_BUFFER_MAX_CHARS) return ['ERR_EXTENSION_BUSY', text('error_extension_busy')];
        arrived += 1;
        account(request, expected);
        clearTimeout(request.timer);
        if (blob) read(piece, expected);
        else deliver(piece);
        return null;
      },
      drop() {
        dropped = true;
        queue = [];
        waiter?.reject(stop());
        waiter = null;
      },
    };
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

  // `marks`: what the result says of itself (`detached`: a detached signature the page makes
  // attached).
  async function run(id, request, work, marks = {}) {
    try {
      const value = await work();
      if (requests.get(id) === request) sendText(id, value, { kind: 'result', ...marks });
    } catch (error) {
      if (requests.get(id) === request) send(errorReply(id, request.failure ?? error));
    } finally {
      release(id, request);
    }
  }

  function begin(id) {
    if (requests.has(id)) {
      send({ id, kind: 'error', code: 'ERR_REQUEST_ID_IN_USE', message: text('error_request_id_in_use') });
      return null;
    }
    if (requests.size >= REQUESTS_PER_PAGE) {
      send({ id, kind: 'error', code: 'ERR_TOO_MANY_REQUESTS', message: text('error_too_many_requests', REQUESTS_PER_PAGE) });
      return null;
    }
    const request = { documents: [], inFlight: 0, piecesInFlight: 0, timer: null, failure: null, aborted: new AbortController() };
    requests.set(id, request);
    return request;
  }

  function sendEntry(id, document, entry, detached) {
    if (entry.signature === undefined) send({ id, kind: 'document-result', document, error: entry.error });
    else sendText(id, entry.signature, { kind: 'document-result', document, ...detached });
  }

  function start(id, message) {
    const documents = announced(message.documents);
    if (documents !== null && documents.length > DOCUMENTS_PER_REQUEST) {
      send({ id, kind: 'error', code: 'ERR_TOO_MANY_DOCUMENTS', message: text('error_too_many_documents', DOCUMENTS_PER_REQUEST) });
      return;
    }
    if (documents === null) {
      send({ id, kind: 'error', code: 'ERR_BAD_REQUEST', message: text('error_documents_invalid', DOCUMENTS_PER_REQUEST) });
      return;
    }
    const request = begin(id);
    if (request === null) return;
    request.many = message.many === true;
    request.documents = documents.map((document, index) => documentSource(id, request, index, document));
    const onProgress = (p) => send({ id, kind: 'progress', ...p });
    const detached = answeredDetached(message.type, message.members) ? { detached: true } : {};
    const onResult = (index, entry) => sendEntry(id, index, entry, detached);
    run(id, request, () => serve(origin, message.type, message.members,
      { documents: request.documents, many: request.many, onProgress, onResult, signal: request.aborted.signal }), request.many ? {} : detached);
    if (documents.length > 0) send({ id, kind: 'ready', partChars: PART_CHARS, ...(BLOB_PARTS ? { blobs: true } : {}) });
  }

  function part(id, message) {
    const request = requests.get(id);
    const source = Number.isInteger(message.document) ? request?.documents[message.document] : undefined;
    if (source === undefined || request.failure !== null) return;
    const refusal = source.offer(message.text);
    if (refusal !== null) fail(request, ...refusal);
  }

  // Each request has a signal of its own, aborted here when the page goes, rather than one
  // that follows the page's: a signal that follows a longer-lived one stays alive with it, and
  // with every listener the request's work put on it (its documents, their replies).
  port.onDisconnect.addListener(() => {
    gone.abort();
    for (const request of requests.values()) {
      request.aborted.abort();
      for (const source of request.documents) source.drop();
    }
  });

  port.onMessage.addListener((message) => {
    const id = message?.id;
    if (typeof id !== 'string' || id.length === 0 || id.length > ID_MAX) return;
    switch (message.kind) {
      case 'available': {
        const request = begin(id);
        if (request !== null) run(id, request, () => availability(origin));
        return;
      }
      case 'begin':
        start(id, message);
        return;
      case 'part':
        part(id, message);
        return;
      case 'abort': {
        // The page has given up: its place is free at once, and what the host holds is dropped.
        const request = requests.get(id);
        if (request === undefined) return;
        request.aborted.abort();
        for (const source of request.documents) source.drop();
        // Several documents stop between two of them and then tell which were signed.
        if (!request.many) release(id, request);
        return;
      }
      default:
        send({ id, kind: 'error', code: 'ERR_BAD_REQUEST', message: text('error_unknown_message') });
    }
  });
}
