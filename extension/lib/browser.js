// The WebExtension namespace of whichever browser runs the extension, and what differs.

export const api = globalThis.browser ?? globalThis.chrome;

// Only Firefox offers runtime.getBrowserInfo.
export const isFirefox = typeof globalThis.browser?.runtime?.getBrowserInfo === 'function';

export const HOST_NAME = 'org.zolvane.host';

// The largest message sent to the host in one piece; longer requests go as chunks.
// Firefox's time to deliver a message grows with the square of its size, Chromium's linearly.
export const MESSAGE_LIMIT = isFirefox ? 1024 * 1024 : 64 * 1024 * 1024;
