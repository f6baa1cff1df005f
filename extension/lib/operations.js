// What each request that needs consent asks to do, as a person reads it: the message key of its
// name, and of a long-term signature's form, in the prompt and in the record of signatures.

import { text } from './browser.js';

const OPERATIONS = {
  sign: 'op_sign',
  'attached-sign': 'op_attached_sign',
  'add-sign': 'op_add_sign',
  'add-attached-sign': 'op_add_sign',
  'simple-sign': 'op_simple_sign',
  'sign-hash': 'op_sign_hash',
  containers: 'op_containers',
  info: 'op_info',
};

// The name of `type` in the browser's language; a type without one (a record written by another
// version) shows as itself.
export const operationText = (type) => (Object.hasOwn(OPERATIONS, type) ? text(OPERATIONS[type]) : String(type));

const FORMATS = { T: 'format_t', XLT1: 'format_xlt1' };

// The name of a long-term signature's form ('T', 'XLT1') as a person reads it.
export const formatText = (format) => (Object.hasOwn(FORMATS, format) ? text(FORMATS[format]) : String(format));
