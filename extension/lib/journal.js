// The record of signatures made through the extension, for the person to read on the options
// page: { time, origin, container, operation, size?, hashPrefix, format?, service?, allowedBy:
// 'prompt' | 'user' | 'administrator' } (a click in the prompt, or a grant of the person or the
// administrator; a long-term signature's form and the address of its time-stamping service).
// Only in the extension's local storage, the newest JOURNAL_MAX kept, clearable by the person.

import { JOURNAL_MAX } from './settings.js';
import { readStored, updateStored } from './store.js';

const KEY = 'signatures';

export function recordSignature(entry) {
  return updateStored(KEY, [], (list) => [...list, { time: Date.now(), ...entry }].slice(-JOURNAL_MAX));
}

export const listSignatures = () => readStored(KEY, []);

export const clearSignatures = () => updateStored(KEY, [], () => []);
