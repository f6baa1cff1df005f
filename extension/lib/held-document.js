// A document sent to the host once, each piece as the page gives it, in one chunked request of
// the host: the worker never joins the pieces. A held document (one that is signed) keeps its
// session open before its last chunk, so the person decides on what the host already holds:
// digest() gives its size and the first digits of its GOST hash from the host's running hash,
// finish({ pin }) sends the empty last chunk, which carries the PIN, and resolves with the
// signing reply; cancel() drops the session at once (the host frees its share of the chunk
// budget). A document that is not held sends its last piece as it comes, and finish() resolves
// with the reply to it.
//
//   const document = openDocument(host, 'sign', { container: 'alice' }, { parts: 3, hold: true });
//   for (const text of pieces) await document.push(text);     // resolves once the host took it
//   const { size, hashPrefix } = await document.digest();
//   const reply = await document.finish({ pin });             // or: await document.cancel();
//
// host: { request(message, options), connection, release(), text(key, ...values) } (ports.js
// holdHost). A failure rejects with a HostError and leaves no session behind; an aborted
// `signal` cancels the document.

import { HostError } from './host-client.js';

export const HASH_PREFIX_DIGITS = 16;
const HASH_HEX = /^[0-9A-F]{64}$/;

function sessionId() {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  return `zd${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

// Bytes of a Base64 text of `chars` characters ending in `padding` '=' signs.
const decodedSize = (chars, padding) => (chars / 4) * 3 - padding;

class Document {
  #host;
  #type;
  #members;
  #parts;
  #hold;
  #id = sessionId();
  #connection;
  #pushed = 0;
  #chars = 0;
  #padding = 0;
  #lastPush = Promise.resolve();
  #finalReply = null;
  #open = true;
  #cancelled = null;

  constructor(host, type, members, { parts, hold, signal }) {
    this.#host = host;
    this.#type = type;
    this.#members = members;
    this.#parts = parts;
    this.#hold = hold;
    this.#connection = host.connection;
    signal?.addEventListener('abort', () => this.cancel(), { once: true });
    if (signal?.aborted) this.cancel();
  }

  get #total() {
    return this.#parts + (this.#hold ? 1 : 0);
  }

  #chunk(index, extra) {
    return { ...extra, type: 'chunk', session_id: this.#id, chunk_index: index, total_chunks: this.#total, final_type: this.#type };
  }

  // One message of the session; a host process that is not the one holding the earlier
  // pieces would start a session of its own, so none is sent to it.
  async #send(message, options) {
    if (!this.#open) throw new HostError('ERR_ABORTED', this.#host.text('request_aborted'));
    if (this.#host.connection !== this.#connection) throw new HostError('ERR_HOST_DISCONNECTED', this.#host.text('session_host_gone'));
    return this.#host.request(message, { whole: true, ...options });
  }

  // Sends the next piece (a Base64 text whose length is a multiple of 4 unless it is the last).
  push(text) {
    if (this.#pushed >= this.#parts) return Promise.reject(new HostError('ERR_BAD_REQUEST', this.#host.text('session_extra_piece')));
    const index = this.#pushed;
    this.#pushed += 1;
    this.#chars += text.length;
    this.#padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
    const last = index === this.#parts - 1;
    const sent = this.#send(this.#chunk(index, { ...(index === 0 ? this.#members : {}), data: text }));
    const taken = sent.then((reply) => {
      if (last && !this.#hold) this.#ended(reply);
    }, async (error) => {
      // A refused piece (the chunk budget spent, say) may leave the session open in the host.
      await this.cancel();
      throw error;
    });
    this.#lastPush = taken;
    return taken;
  }

  #ended(reply) {
    this.#open = false;
    this.#host.release();
    if (reply.chunks_processed !== true || reply.session_id !== this.#id) {
      // Not the end of this session: drop what it began. A held document's last piece that the
      // host took as the first of a session means it had dropped the held one, idle for longer
      // than it keeps one: the person took that long to answer, and must sign again.
      this.#drop();
      if (this.#hold && reply.session_id === this.#id && reply.chunks_received === 1) {
        throw new HostError('ERR_DOCUMENT_EXPIRED', this.#host.text('session_expired'));
      }
      throw new HostError('ERR_BAD_REPLY', this.#host.text('session_not_finished'));
    }
    this.#finalReply = reply;
  }

  async #allPushed() {
    if (this.#pushed < this.#parts) throw new HostError('ERR_BAD_REQUEST', this.#host.text('session_pieces_missing'));
    await this.#lastPush;
  }

  // { size, hashPrefix } of the pieces of a held document, once all of them are pushed.
  async digest() {
    await this.#allPushed();
    if (!this.#hold) throw new HostError('ERR_BAD_REQUEST', this.#host.text('session_not_held'));
    const reply = await this.#send({ type: 'chunk-digest', session_id: this.#id });
    const size = decodedSize(this.#chars, this.#padding);
    if (reply.session_id !== this.#id || reply.chunks_received !== this.#parts || reply.size !== size || !HASH_HEX.test(reply.data)) {
      await this.cancel();
      throw new HostError('ERR_BAD_REPLY', this.#host.text('session_bad_digest'));
    }
    return { size, hashPrefix: reply.data.slice(0, HASH_PREFIX_DIGITS) };
  }

  // The host's reply to the whole request. A held document sends its last chunk now, with the
  // PIN when there is one.
  async finish({ pin, onProgress } = {}) {
    await this.#allPushed();
    if (!this.#hold) return this.#finalReply;
    let reply;
    try {
      reply = await this.#send(this.#chunk(this.#parts, { data: '', ...(pin === undefined ? {} : { pin }) }), { onProgress });
    } catch (error) {
      // The host ends a session whose last piece it ran, whatever the outcome; one whose last
      // piece it refused (or never got) is dropped here.
      await this.cancel();
      throw error;
    }
    this.#ended(reply);
    return reply;
  }

  // Drops the host's session; resolves when the host has, never rejects. Nothing is sent for a
  // session that never began or is over.
  cancel() {
    if (this.#cancelled === null) {
      const begun = this.#pushed > 0 && this.#open;
      this.#open = false;
      this.#cancelled = (begun ? this.#drop() : Promise.resolve()).finally(() => this.#host.release());
    }
    return this.#cancelled;
  }

  #drop() {
    if (this.#host.connection !== this.#connection) return Promise.resolve();
    return this.#host.request({ type: 'chunk-cancel', session_id: this.#id }).then(() => {}, () => {});
  }
}

// A document of `parts` pieces for a request of `type` whose other members are `members`
// (checked; they go with the first piece). hold: keep the last chunk back for finish().
export function openDocument(host, type, members, { parts, hold, signal }) {
  return new Document(host, type, members, { parts, hold, signal });
}

// Pushes every piece a source gives: { parts, next() → Promise<text>, taken(text) }, told of
// each piece once the host has it.
export async function pushAll(document, source) {
  for (let index = 0; index < source.parts; index += 1) {
    const text = await source.next();
    await document.push(text);
    source.taken(text);
  }
}
