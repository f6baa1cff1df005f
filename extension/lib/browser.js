// The WebExtension namespace of whichever browser runs the extension, and what differs.

import { PART_CHARS_CHROMIUM, PART_CHARS_FIREFOX } from './settings.js';

export const api = globalThis.browser ?? globalThis.chrome;

// Only Firefox offers runtime.getBrowserInfo.
export const isFirefox = typeof globalThis.browser?.runtime?.getBrowserInfo === 'function';

export const HOST_NAME = 'org.zolvane.host';

// The largest message sent to the host in one piece; longer requests go as chunks. Firefox's
// time to deliver a message grows with the square of its size, so its pieces are small (1 MiB
// was fastest, 16 MiB took twice as long); Chromium's is linear, and 8 MiB pieces are as fast
// as 64 MiB ones while they keep the memory of each message small and report progress often.
export const MESSAGE_LIMIT = isFirefox ? 1024 * 1024 : 8 * 1024 * 1024;
// A page's document comes in parts of this many Base64 characters, one chunk to the host each.
export const PART_CHARS = isFirefox ? PART_CHARS_FIREFOX : PART_CHARS_CHROMIUM;
// Whether a page may give a File's parts as Blobs. Firefox passes a Blob between its processes
// by reference, while each message of text it carries from a content script stays in the page's
// process until a full collection, about a minute later (a 1 GiB File left 1.4 GB there).
// Chromium's messages are JSON, which has no Blob.
export const BLOB_PARTS = isFirefox;

// The text `key` of the extension's messages in the browser's language, its placeholders
// filled from `substitutions`; a key without a message shows as itself, so it is seen, not blank.
export function text(key, ...substitutions) {
  return api.i18n.getMessage(key, substitutions.map(String)) || key;
}
