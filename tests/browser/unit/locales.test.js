// The extension's two languages hold the same texts: the same keys, each with the same
// placeholders, none empty; every key the extension names has a message and every message is
// named somewhere. Keys are named in the code as data-i18n="key" (pages), __MSG_key__
// (manifests) and, in the modules that show texts, string literals of the key's form
// (text('key'), tables of keys); a plural family by its base (countText('size_bytes', n) names
// size_bytes_one, _few, _many, _other). The host client's messages are its keys with "client_".

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { TEXTS } from '../../../examples/texts.js';
import { HOST_CLIENT_TEXTS } from '../../../extension/lib/host-client.js';
import { EXTENSION_DIR, REPO } from '../lib/paths.js';

const LANGUAGES = ['en', 'ru'];
const PLURALS = ['one', 'few', 'many', 'other'];
const messages = Object.fromEntries(LANGUAGES.map((language) => [language,
  JSON.parse(fs.readFileSync(path.join(EXTENSION_DIR, '_locales', language, 'messages.json'), 'utf8'))]));

function sourceFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === '_locales' ? [] : sourceFiles(file);
    return /\.(?:js|html|json)$/.test(entry.name) ? [file] : [];
  });
}

// The keys the extension names, with the file naming each.
function namedKeys() {
  const named = new Map();
  const patterns = [/data-i18n="([^"]+)"/g, /__MSG_([A-Za-z0-9_]+)__/g];
  const literals = /'([a-z][a-z0-9]*(?:_[a-z0-9]+)*)'/g;
  for (const file of sourceFiles(EXTENSION_DIR)) {
    const source = fs.readFileSync(file, 'utf8');
    const showsTexts = /import \{[^}]*\b(?:text|countText|sizeText|localise)\b[^}]*\} from '[./]*(?:lib\/)?(?:browser|i18n)\.js'/.test(source);
    for (const pattern of showsTexts ? [...patterns, literals] : patterns) {
      for (const [, key] of source.matchAll(pattern)) {
        const family = PLURALS.map((form) => `${key}_${form}`);
        for (const name of family.every((k) => Object.hasOwn(messages.en, k)) ? family : [key]) {
          named.set(name, path.relative(EXTENSION_DIR, file));
        }
      }
    }
  }
  for (const key of Object.keys(HOST_CLIENT_TEXTS)) named.set(`client_${key}`, 'lib/host-client.js');
  return named;
}

// "$NAME$" names in a message, in order of first use.
const usedPlaceholders = (message) => [...new Set(Array.from(message.matchAll(/\$([A-Za-z0-9_]+)\$/g), ([, name]) => name.toLowerCase()))];

test('both languages have the same keys and placeholders, every placeholder declared and used, no message empty', () => {
  assert.deepEqual(Object.keys(messages.ru).sort(), Object.keys(messages.en).sort());
  for (const [key, english] of Object.entries(messages.en)) {
    const declared = english.placeholders ?? {};
    assert.deepEqual(messages.ru[key].placeholders ?? {}, declared, `${key}: placeholders`);
    for (const language of LANGUAGES) {
      const { message } = messages[language][key];
      assert.ok(typeof message === 'string' && message.trim() !== '', `${language} ${key}: empty`);
      assert.deepEqual(usedPlaceholders(message).sort(), Object.keys(declared).sort(), `${language} ${key}: placeholders used`);
    }
    const numbers = Object.values(declared).map((p) => p.content).sort();
    assert.deepEqual(numbers, numbers.map((_, i) => `$${i + 1}`), `${key}: placeholders are $1..$n`);
  }
});

test('the host client\'s English messages are the extension\'s English messages', () => {
  for (const [key, english] of Object.entries(HOST_CLIENT_TEXTS)) {
    const { message, placeholders = {} } = messages.en[`client_${key}`];
    const filled = message.replace(/\$([A-Za-z0-9_]+)\$/g, (_, name) => `{${placeholders[name.toLowerCase()].content.slice(1)}}`);
    assert.equal(filled, english, key);
  }
});

test('every key the extension names has a message, and every message is named', () => {
  const named = namedKeys();
  const keys = new Set(Object.keys(messages.en));
  // Literals of a key's form that are not keys: none may look like a missing one.
  const missing = [...named].filter(([key]) => !keys.has(key) && key.includes('_'));
  assert.deepEqual(missing, [], 'named without a message');
  assert.deepEqual([...keys].filter((key) => !named.has(key)), [], 'messages nothing names');
});

test('the example page has every text in both languages, with the same values, and names only those', () => {
  assert.deepEqual(Object.keys(TEXTS.ru).sort(), Object.keys(TEXTS.en).sort());
  const values = (message) => Array.from(message.matchAll(/\{(\d)\}/g), ([, n]) => n).sort();
  for (const [key, english] of Object.entries(TEXTS.en)) {
    assert.ok(english.trim() !== '' && TEXTS.ru[key].trim() !== '', `${key}: empty`);
    assert.deepEqual(values(TEXTS.ru[key]), values(english), `${key}: values`);
  }
  const source = ['sign.html', 'sign.js'].map((file) => fs.readFileSync(path.join(REPO, 'examples', file), 'utf8')).join('\n');
  const named = new Set(Array.from(source.matchAll(/data-text="([^"]+)"|\btext\('([A-Za-z]+)'/g), ([, a, b]) => a ?? b));
  assert.deepEqual([...named].filter((key) => !Object.hasOwn(TEXTS.en, key)), [], 'named without a text');
  assert.deepEqual(Object.keys(TEXTS.en).filter((key) => !named.has(key)), [], 'texts nothing names');
});
