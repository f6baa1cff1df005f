// Tunables of the extension, in one place so a test build can shorten the idle time.

// A site's host process is closed after this long without a request.
export const IDLE_CLOSE_MS = 60_000;
