// The extension's texts beyond single messages (lib/browser.js text()): counts in the plural
// form the language asks for, numbers and times as the language writes them, and the static
// texts of an extension page, named by data-i18n attributes.

import { text } from './browser.js';

// The language the texts are in (the browser's, when the extension has it; English otherwise).
export const locale = () => text('locale');

// `base` with the suffix of the plural category of `count` (_one, _few, _many, _other: Russian
// has all four, English uses _one and _other), its placeholder filled with the count.
export function countText(base, count) {
  return text(`${base}_${new Intl.PluralRules(locale()).select(count)}`, count);
}

export const numberText = (value, options) => new Intl.NumberFormat(locale(), options).format(value);

export const timeText = (time) => new Date(time).toLocaleString(locale());

// Fills every element of `root` that names a message in data-i18n, and the page's language.
export function localise(root) {
  root.documentElement.lang = locale();
  for (const element of root.querySelectorAll('[data-i18n]')) element.textContent = text(element.dataset.i18n);
}

// "3 bytes", or "1.5 KiB (1536 bytes)" from 1 KiB on.
export function sizeText(bytes) {
  if (bytes < 1024) return countText('size_bytes', bytes);
  const units = ['unit_kib', 'unit_mib', 'unit_gib'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = numberText(value, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  return text('size_large', shown, text(units[unit]), countText('size_bytes', bytes));
}
