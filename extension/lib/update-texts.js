// The words the options page shows about the host's updates, in one place, in the browser's
// language.

import { text } from './browser.js';
import { timeText } from './i18n.js';

export const UPDATE_TEXTS = {
  heading: text('update_heading'),
  version: text('update_version'),
  lastCheck: text('update_last_check'),
  outcome: text('update_outcome'),
  nextCheck: text('update_next_check'),
  unknownVersion: text('update_unknown_version'),
  never: text('update_never'),
  notPlanned: text('update_not_planned'),
  turnedOff: text('update_turned_off'),
  time: timeText,
  outcomes: {
    updated: (last) => text('update_updated', last.version, last.previous),
    'up-to-date': () => text('update_up_to_date'),
    'not-self-updating': () => text('update_not_self_updating'),
    'cannot-replace': () => text('update_cannot_replace'),
    failed: (last) => text('update_failed', last.code),
  },
};
