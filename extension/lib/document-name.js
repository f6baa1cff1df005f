// A document's name as the prompt shows it. It is the page's text, so it is bounded, and
// nothing in it may move, hide or break the text around it: control and format characters
// (bidi overrides, isolates and marks, zero-width characters), lone surrogates and line or
// paragraph separators each show as U+FFFD.

const SHOWN_MAX = 120;
const HIDDEN = /[\p{Cc}\p{Cf}\p{Cs}\p{Zl}\p{Zp}]/gu;

export function shownName(name) {
  if (typeof name !== 'string' || name === '') return undefined;
  const points = Array.from(name.replace(HIDDEN, '\ufffd'));
  return points.length <= SHOWN_MAX ? points.join('') : `${points.slice(0, SHOWN_MAX - 1).join('')}…`;
}
