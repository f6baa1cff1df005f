// @ts-check
// A site's use of the page API, type-checked against zolvane.d.ts (tsc --noEmit, the ctest
// page_api_types) and run in both browsers (page-api.test.js): the declarations and the code
// cannot drift apart without one of the two failing.

import * as zolvane from '../../../extension/page/zolvane.js';

/** @typedef {import('../../../extension/page/zolvane.js').Signer} Signer */
/** @typedef {import('../../../extension/page/zolvane.js').Progress} Progress */
/** @typedef {import('../../../extension/page/zolvane.js').DocumentProgress} DocumentProgress */

/**
 * What a "ready" badge needs.
 * @returns {Promise<{ ready: boolean, api: string, extensionVersion: string | null, error: string | null }>}
 */
export async function ready() {
  const { extension, host, extensionVersion, error } = await zolvane.available();
  return { ready: extension && host, api: zolvane.version, extensionVersion: extensionVersion ?? null, error: error ?? null };
}

/**
 * The same three bytes in every form a document takes; each gives the same hash.
 * @returns {Promise<string[]>}
 */
export async function hashesOfEveryForm() {
  const bytes = new TextEncoder().encode('abc');
  /** @type {import('../../../extension/page/zolvane.js').DocumentInput[]} */
  const forms = [
    { text: 'abc' },
    { base64: 'YWJj' },
    bytes,
    bytes.buffer,
    new DataView(bytes.buffer),
    new Blob([bytes]),
    new File([bytes], 'abc.txt'),
  ];
  // One after another: a page may have only a few requests unanswered at once.
  const hashes = [];
  for (const form of forms) hashes.push(await zolvane.hash(form));
  return hashes;
}

/**
 * Signs a file with the person's key (the PIN typed in the prompt), then verifies it.
 * @param {Blob} file
 * @param {string} container
 * @param {AbortSignal} [signal]
 * @returns {Promise<{ signature: string, signers: Signer[], progress: Progress[] }>}
 */
export async function signAndVerify(file, container, signal) {
  /** @type {Progress[]} */
  const progress = [];
  const signature = await zolvane.sign(file, { container, signal, onProgress: (p) => progress.push(p) });
  const signers = await zolvane.verify(file, signature, { signal });
  return { signature, signers, progress };
}

/**
 * Signs the chosen files and a cover note of the page's own after one prompt, and tells for
 * each its signature or why it has none.
 * @param {File[]} files
 * @param {string} container
 * @param {AbortSignal} [signal]
 * @returns {Promise<{ signed: { name: string, signature: string | null, error: string | null }[], progressed: number[] }>}
 */
export async function signEach(files, container, signal) {
  /** @type {DocumentProgress[]} */
  const progress = [];
  const documents = [...files, { document: { text: 'cover note' }, name: 'cover.txt' }];
  const results = await zolvane.signMany(documents, { container, signal, onProgress: (p) => progress.push(p) });
  const names = [...files.map((file) => file.name), 'cover.txt'];
  const signed = results.map((entry, index) => ({
    name: names[index],
    signature: entry.signature ?? null,
    error: entry.error === undefined ? null : `${entry.error.code}: ${entry.error.message}`,
  }));
  // Every document reports its progress; the order of their first reports is not fixed, as a
  // File's parts may be read while a text's are already sent.
  return { signed, progressed: [...new Set(progress.map((p) => p.document))].sort((a, b) => a - b) };
}

/**
 * A CAdES-T or X Long Type 1 signature of a document, and what verify() tells of its time-stamp.
 * @param {import('../../../extension/page/zolvane.js').DocumentInput} document
 * @param {string} container
 * @param {'T' | 'XLT1'} format
 * @param {string} [tsp] the time-stamping service; without it, the administrator's
 * @returns {Promise<{ signature: string, stamps: { form?: string, time?: string, tsa?: string, valid: boolean, proofs?: boolean }[] }>}
 */
export async function signLongTerm(document, container, format, tsp) {
  const signature = await zolvane.sign(document, { container, format, tsp });
  const signers = await zolvane.verify(document, signature);
  const stamps = signers.map((s) => ({
    form: s.form, time: s.timestamp_time, tsa: s.tsa, valid: s.valid && s.timestamp_valid === true, proofs: s.revocation_valid,
  }));
  return { signature, stamps };
}

/**
 * What the page tells the person for a rejection, by its code.
 * @param {unknown} error
 * @returns {string}
 */
export function explain(error) {
  if (!(error instanceof zolvane.ZolvaneError)) return 'unexpected';
  if (error.name === 'AbortError') return 'cancelled';
  switch (error.code) {
    case zolvane.codes.ERR_USER_DENIED: return 'refused';
    case zolvane.codes.ERR_INVALID_PIN: return 'wrong PIN';
    case zolvane.codes.ERR_BAD_REQUEST: return 'fix the call';
    case zolvane.codes.ERR_EXTENSION_NOT_FOUND: return 'install the extension';
    default: return error.code;
  }
}

/**
 * Calls the declarations refuse; at run time each rejects too, before any prompt.
 * @returns {Promise<string>[]}
 */
export function misuses() {
  const explained = (/** @type {Promise<unknown>} */ call) => call.then(() => 'resolved', explain);
  return [
    // @ts-expect-error a bare string could be text or Base64: the page says which
    explained(zolvane.hash('YWJj')),
    // @ts-expect-error signing names the key
    explained(zolvane.sign(new Uint8Array(1), {})),
    // @ts-expect-error the signal is an AbortSignal
    explained(zolvane.hash({ text: 'abc' }, { signal: 'stop' })),
    // @ts-expect-error a document is one form, not two
    explained(zolvane.hash({ text: 'abc', base64: 'YWJj' })),
    // @ts-expect-error signMany takes a list of documents
    explained(zolvane.signMany(new Uint8Array(1), { container: 'bob' })),
    // @ts-expect-error a signature is 'BES', 'T' or 'XLT1'
    explained(zolvane.sign(new Uint8Array(1), { container: 'bob', format: 'CAdES-T' })),
  ];
}
