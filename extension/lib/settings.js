// Tunables of the extension, in one place so a test build can give them other values.

// A site's host process is closed after this long without a request.
export const IDLE_CLOSE_MS = 60_000;

// A document arrives from the page in Base64 parts of this many characters (a multiple of 4),
// each forwarded to the host as one chunk: Firefox delivers a large message to the host slowly
// (its time grows with the square of the size), Chromium as fast at 8 MiB as at 64 MiB.
export const PART_CHARS_FIREFOX = 1_048_576;
export const PART_CHARS_CHROMIUM = 8_388_608;
// Parts of one request the page may have sent that the host has not yet taken: the page waits
// for each "part-taken", so only a page past the page API sends more.
export const PARTS_IN_FLIGHT_MAX = 4;
// Characters of parts not yet taken by the host that one page connection may have in the worker,
// and all pages together: a page cannot grow the worker until the browser kills it. The size
// of a document itself is bounded by the host's chunk budget.
export const PAGE_BUFFER_MAX_CHARS = 100_000_000;
export const ALL_PAGES_BUFFER_MAX_CHARS = 400_000_000;
// A result longer than this (an attached signature of a large document) goes to the page in
// parts of this many characters: both browsers refuse an extension message above 64 MiB.
export const RESULT_PART_CHARS = 16_777_216;
// Requests one page connection may have begun and not yet been answered.
export const REQUESTS_PER_PAGE = 4;
// Documents one request may carry (signMany). Each is held in a session of the host until the
// one prompt is answered, and a host process keeps at most 64 sessions open.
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
