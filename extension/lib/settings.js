// Tunables of the extension, in one place so a test build can give them other values.

// A site's host process is closed after this long without a request.
export const IDLE_CLOSE_MS = 60_000;

// A document arrives in Base64 parts, joined into one text: Chromium holds at most 2^29 - 24
// characters in a string, so documents up to 384 MB (512,000,000 Base64 characters) are taken.
export const DOCUMENT_MAX_CHARS = 512_000_000;
// What one page connection may have buffered in the worker at once (unfinished and running
// requests), and all pages together: a page cannot grow the worker until the browser kills it.
export const PAGE_BUFFER_MAX_CHARS = 512_000_000;
export const ALL_PAGES_BUFFER_MAX_CHARS = 1_024_000_000;
// A result longer than this (an attached signature of a large document) goes to the page in
// parts of this many characters: both browsers refuse an extension message above 64 MiB.
export const RESULT_PART_CHARS = 16_777_216;
// Requests one page connection may have begun and not yet been answered.
export const REQUESTS_PER_PAGE = 4;
// Documents one request may carry (signMany): all are read before the one prompt lists them.
export const DOCUMENTS_PER_REQUEST = 50;
// An unfinished request whose next part does not come within this time is dropped.
export const UNFINISHED_REQUEST_MS = 60_000;

// The prompt's buttons take clicks only this long after the prompt is visible and focused.
export const PROMPT_ARM_MS = 500;
// A site's next prompt opens no sooner than this after its previous one closed.
export const PROMPT_INTERVAL_MS = 1_000;
// Wrong PINs in a row after which a site's grants for that key are dropped.
export const PIN_FAILURES_MAX = 3;
// Signatures kept in the record on the options page (the oldest go first).
export const JOURNAL_MAX = 500;

// An hour of the host's update schedule (lib/update-timing.js counts in hours).
export const UPDATE_HOUR_MS = 3_600_000;
