// A client for one native-messaging port to the zolvane host, for any extension to copy.
//
//   const client = new HostClient({ connect: () => chrome.runtime.connectNative('org.zolvane.host'),
//                                   messageLimit: 4 * 1024 * 1024 });
//   const reply = await client.request({ type: 'hash', data: base64 }, { onProgress });
//
// The host answers one request at a time, so requests are sent strictly in order. A request
// whose message would pass `messageLimit` UTF-8 bytes goes as "chunk" messages; a reply that
// arrives in chunks is completed with "get-chunk". Failures reject with a HostError whose `code`
// is the host's own code, or ERR_HOST_NOT_FOUND / ERR_HOST_DISCONNECTED when the port goes away
// (the next request connects again), ERR_REQUEST_TOO_LARGE when a request cannot be cut, or
// ERR_ABORTED when the request's signal aborted it before the rest was sent. With `whole`, a
// request (a piece its caller cut itself) goes as one message whatever `messageLimit` says.
// The messages of the client's own failures come from `text` (English by default).

// Both browsers refuse a message to the host above this size.
export const HOST_MESSAGE_MAX = 64 * 1024 * 1024;

export class HostError extends Error {
  constructor(code, message = code) {
    super(message);
    this.name = 'HostError';
    this.code = code;
  }
}

// The client's own failure messages in English, by the key an extension's translations use;
// {1}, {2} take the values.
export const HOST_CLIENT_TEXTS = {
  host_closed: 'the connection to the host was closed',
  host_not_installed: 'the zolvane host is not installed for this browser ({1})',
  host_ended: 'the zolvane host ended the connection',
  host_ended_because: 'the zolvane host ended the connection ({1})',
  host_send_failed: 'the message could not be sent: {1}',
  host_bad_reply: 'the host sent something that is not a reply',
  request_too_large: 'the request is too large and has no data to cut',
  request_aborted: 'the request was given up before it was sent',
  request_members_too_large: 'the members beside "data" do not fit in one message',
  reply_no_session: 'the host sent a chunked reply without its session',
  reply_chunk_misplaced: 'chunk {1} of the reply came back as {2}',
  reply_chunk_last: 'chunk {1} of {2} disagrees about being the last',
  reply_not_json: 'the joined chunks of the reply are not JSON',
  session_host_gone: 'the host that held the earlier pieces of the document is gone',
  session_extra_piece: 'the document has more pieces than it announced',
  session_pieces_missing: 'the document\'s pieces have not all been sent',
  session_not_held: 'only a document held before its last piece has a digest',
  session_bad_digest: 'the host\'s digest does not describe the pieces sent',
  session_not_finished: 'the host\'s reply to the last piece does not end the document\'s session',
  session_expired: 'the document waited in the host longer than the host keeps one for an answer; nothing was signed: sign it again',
};

const englishText = (key, ...values) => HOST_CLIENT_TEXTS[key].replace(/\{(\d)\}/g, (_, n) => String(values[Number(n) - 1]));

const encoder = new TextEncoder();

// Bytes of `text` once written as a JSON string (without its quotes), in UTF-8.
function jsonStringSize(text) {
  if (SAFE_ASCII.test(text)) return text.length;
  return encoder.encode(JSON.stringify(text)).length - 2;
}

// Printable ASCII that JSON writes as it is: no quote, no backslash.
const SAFE_ASCII = /^[\x20\x21\x23-\x5b\x5d-\x7e]*$/;

function codePointJsonSize(codePoint) {
  if (codePoint === 0x22 || codePoint === 0x5c) return 2;
  if (codePoint < 0x20) return [0x08, 0x09, 0x0a, 0x0c, 0x0d].includes(codePoint) ? 2 : 6;
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint >= 0xd800 && codePoint <= 0xdfff) return 6; // a lone surrogate is escaped
  if (codePoint < 0x10000) return 3;
  return 4;
}

// The end index of the longest piece of `text` from `start` whose JSON form fits `budget`
// bytes, never inside a surrogate pair. At least one code point, so every cut advances.
export function pieceEnd(text, start, budget) {
  const fast = text.slice(start, start + budget);
  if (SAFE_ASCII.test(fast)) return start + fast.length;
  let end = start;
  let used = 0;
  while (end < text.length) {
    const codePoint = text.codePointAt(end);
    const size = codePointJsonSize(codePoint);
    if (used + size > budget && end > start) break;
    used += size;
    end += codePoint > 0xffff ? 2 : 1;
  }
  return end;
}

function messageSize(message) {
  return encoder.encode(JSON.stringify(message)).length;
}

function portErrorCode(errorText) {
  return /not found|no such native application|forbidden/i.test(errorText ?? '')
    ? 'ERR_HOST_NOT_FOUND'
    : 'ERR_HOST_DISCONNECTED';
}

// A request given up by its caller sends nothing more; what the host began it drops by itself.
function stopIfAborted(signal, text) {
  if (signal?.aborted) throw new HostError('ERR_ABORTED', text('request_aborted'));
}

function failureOf(reply) {
  return new HostError(String(reply.error ?? 'ERR_UNKNOWN'), reply.message ?? String(reply.error));
}

export class HostClient {
  #connect;
  #limit;
  #text;
  #port = null;
  #waiting = []; // resolvers of the replies owed by the host, oldest first
  #queue = Promise.resolve();
  #pending = 0;
  #nextSession = 0;
  #generation = 0; // counts disconnects: a request queued before one is rejected with its error
  #lastDrop = null;

  // connect(): a new port (runtime.Port-like: postMessage, onMessage, onDisconnect, disconnect).
  // portError(port): the browser's reason for a disconnect (chrome.runtime.lastError or port.error).
  // text(key, ...values): the message of a key of HOST_CLIENT_TEXTS, e.g. in the browser's language.
  constructor({ connect, messageLimit = HOST_MESSAGE_MAX, portError = (port) => port.error?.message, text = englishText }) {
    this.#connect = connect;
    this.#text = text;
    this.#limit = Math.min(messageLimit, HOST_MESSAGE_MAX);
    this.portError = portError;
  }

  get busy() {
    return this.#pending > 0;
  }

  // Changes whenever the port goes away: a caller whose work spans several requests (a chunked
  // request it sends piece by piece) sees that the host holding its earlier pieces is gone.
  get connection() {
    return this.#generation;
  }

  // Sends one request; resolves with the host's successful reply, rejects with a HostError.
  // onProgress({ sent, total, received }) reports UTF-8 bytes of "data" sent and of reply chunks read.
  // An aborted `signal` stops the request before its next message to the host. `whole`: sent as
  // one message up to the browsers' own limit, never cut.
  request(message, { onProgress = () => {}, signal, whole = false } = {}) {
    this.#pending += 1;
    const generation = this.#generation;
    const run = this.#queue.then(() => {
      if (generation !== this.#generation) throw this.#lastDrop;
      return this.#run(message, onProgress, signal, whole);
    });
    // The next request waits for this one to settle, not for its reply: a queue that resolved
    // with the reply would keep the last one (an attached signature of a large document) for
    // as long as the client lives.
    this.#queue = run.then(() => {}, () => {});
    return run.finally(() => {
      this.#pending -= 1;
    });
  }

  // Closes the port; the host sees its input end and exits.
  close() {
    if (this.#port === null) return;
    const port = this.#port;
    this.#dropPort(new HostError('ERR_HOST_DISCONNECTED', this.#text('host_closed')));
    port.disconnect();
  }

  async #run(message, onProgress, signal, oneMessage) {
    stopIfAborted(signal, this.#text);
    const reply = await this.#sendRequest(message, onProgress, signal, oneMessage ? HOST_MESSAGE_MAX : this.#limit);
    const whole = reply.chunked_response === true ? await this.#fetchChunks(reply, onProgress) : reply;
    if (whole.success !== true) throw failureOf(whole);
    return whole;
  }

  async #sendRequest(message, onProgress, signal, limit) {
    const data = typeof message.data === 'string' ? message.data : '';
    const total = jsonStringSize(data);
    const size = typeof message.data === 'string' ? messageSize({ ...message, data: '' }) + total : messageSize(message);
    if (size <= limit) {
      const reply = await this.#exchange(message);
      onProgress({ sent: total, total, received: 0 });
      return reply;
    }
    if (data === '' || limit === HOST_MESSAGE_MAX) {
      throw new HostError('ERR_REQUEST_TOO_LARGE', this.#text('request_too_large'));
    }
    return this.#sendPieces(message, data, total, onProgress, signal);
  }

  async #sendPieces(message, data, total, onProgress, signal) {
    const { type, data: _data, ...members } = message;
    const sessionId = `zx${Date.now().toString(36)}${(this.#nextSession++).toString(36)}`;
    const cuts = this.#cut(data, { type: 'chunk', session_id: sessionId, final_type: type, ...members });
    let sent = 0;
    let reply;
    const count = cuts.length - 1;
    for (let index = 0; index < count; index += 1) {
      stopIfAborted(signal, this.#text);
      const piece = data.slice(cuts[index], cuts[index + 1]);
      const head = index === 0 ? members : {};
      reply = await this.#exchange({
        type: 'chunk', session_id: sessionId, chunk_index: index, total_chunks: count,
        final_type: type, ...head, data: piece,
      });
      // The last piece's reply is the request's own reply; earlier ones only report progress.
      if (index < count - 1 && reply.success !== true) throw failureOf(reply);
      sent += jsonStringSize(piece);
      onProgress({ sent, total, received: 0 });
    }
    return reply;
  }

  // Cut positions of `data` so that every chunk message stays within the limit. The first
  // message also carries the request's other members, so its piece is smaller.
  #cut(data, firstHead) {
    // Room for the index and count members of any session (up to 100,000 pieces).
    const numbers = messageSize({ chunk_index: 99999, total_chunks: 100000 });
    const laterHead = { type: firstHead.type, session_id: firstHead.session_id, final_type: firstHead.final_type };
    const firstBudget = this.#limit - messageSize({ ...firstHead, data: '' }) - numbers;
    const laterBudget = this.#limit - messageSize({ ...laterHead, data: '' }) - numbers;
    if (firstBudget < 1 || laterBudget < 1) {
      throw new HostError('ERR_REQUEST_TOO_LARGE', this.#text('request_members_too_large'));
    }
    const cuts = [0];
    while (cuts.at(-1) < data.length) {
      cuts.push(pieceEnd(data, cuts.at(-1), cuts.length === 1 ? firstBudget : laterBudget));
    }
    return cuts;
  }

  async #fetchChunks(first, onProgress) {
    const { response_session_id: sessionId, total_chunks: count } = first;
    if (typeof sessionId !== 'string' || !Number.isInteger(count) || count < 1 || first.chunk_index !== 0) {
      throw new HostError('ERR_BAD_CHUNKED_REPLY', this.#text('reply_no_session'));
    }
    const parts = [first.data];
    let received = jsonStringSize(first.data);
    onProgress({ sent: 0, total: 0, received });
    for (let index = 1; index < count; index += 1) {
      const reply = await this.#exchange({ type: 'get-chunk', response_session_id: sessionId, chunk_index: index });
      if (reply.success !== true) throw failureOf(reply);
      if (reply.chunk_index !== index || typeof reply.data !== 'string') {
        throw new HostError('ERR_BAD_CHUNKED_REPLY', this.#text('reply_chunk_misplaced', index, reply.chunk_index));
      }
      if ((reply.last_chunk === true) !== (index === count - 1)) {
        throw new HostError('ERR_BAD_CHUNKED_REPLY', this.#text('reply_chunk_last', index, count));
      }
      parts.push(reply.data);
      received += jsonStringSize(reply.data);
      onProgress({ sent: 0, total: 0, received });
    }
    try {
      return JSON.parse(parts.join(''));
    } catch {
      throw new HostError('ERR_BAD_CHUNKED_REPLY', this.#text('reply_not_json'));
    }
  }

  // Posts one message and resolves with the host's next reply.
  #exchange(message) {
    const port = this.#ensurePort();
    return new Promise((resolve, reject) => {
      this.#waiting.push({ resolve, reject });
      try {
        port.postMessage(message);
      } catch (error) {
        // The port is unusable now (Chromium throws for an oversized message too): start over.
        this.#dropPort(new HostError('ERR_HOST_DISCONNECTED', this.#text('host_send_failed', error.message)));
        port.disconnect();
      }
    });
  }

  #ensurePort() {
    if (this.#port !== null) return this.#port;
    const port = this.#connect();
    this.#port = port;
    port.onMessage.addListener((reply) => {
      if (this.#port !== port) return;
      const waiter = this.#waiting.shift();
      if (waiter === undefined) return; // nothing was asked: the host is not ours to trust
      if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) {
        waiter.reject(new HostError('ERR_BAD_REPLY', this.#text('host_bad_reply')));
      } else {
        waiter.resolve(reply);
      }
    });
    port.onDisconnect.addListener(() => {
      if (this.#port !== port) return;
      const reason = this.portError(port);
      const code = portErrorCode(reason);
      const message = code === 'ERR_HOST_NOT_FOUND' ? this.#text('host_not_installed', reason)
        : reason ? this.#text('host_ended_because', reason) : this.#text('host_ended');
      this.#dropPort(new HostError(code, message));
    });
    return port;
  }

  #dropPort(error) {
    this.#port = null;
    this.#generation += 1;
    this.#lastDrop = error;
    const waiting = this.#waiting;
    this.#waiting = [];
    for (const waiter of waiting) waiter.reject(error);
  }
}
