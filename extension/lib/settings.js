// Tunables of the extension, in one place so a test build can shorten the idle time and the
// update schedule.

// A site's host process is closed after this long without a request.
export const IDLE_CLOSE_MS = 60_000;

// An hour of the host's update schedule (lib/update-timing.js counts in hours).
export const UPDATE_HOUR_MS = 3_600_000;
