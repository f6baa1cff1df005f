// The prompt and the options page in each language of the extension, in a browser started in
// that language: every text is the one of that language's messages.json (none missing, none
// shown as its key), texts with values filled in, and the extension's own error messages in
// the same language; and the example page, which follows the browser's language and switches to
// the other with its own control. Chromium's runs leave screenshots of the prompt (prompt-en.png,
// prompt-ru.png; in ZOLVANE_SCREENSHOT_DIR when set, e.g. docs/).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { answer, browserTest, inPage, openOptionsPage } from './lib/harness.js';
import { EXTENSION_DIR } from './lib/paths.js';
import { TEXTS } from '../../examples/texts.js';

const messagesOf = (language) => JSON.parse(fs.readFileSync(path.join(EXTENSION_DIR, '_locales', language, 'messages.json'), 'utf8'));

// A message with its placeholders ($NAME$, numbered in their order) filled from `values`.
function filled(messages, key, ...values) {
  const { message, placeholders = {} } = messages[key];
  return message.replace(/\$([A-Za-z0-9_]+)\$/g, (_, name) => values[Number(placeholders[name.toLowerCase()].content.slice(1)) - 1]);
}

// Every data-i18n element of `page` shows its message; no text node of the page is a bare key.
async function assertPageTexts(page, messages, language) {
  const { lang, title, named, bare } = await page.evaluate((keys) => {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const texts = [];
    while (walker.nextNode()) texts.push(walker.currentNode.textContent.trim());
    return {
      lang: document.documentElement.lang,
      title: document.title,
      named: Array.from(document.querySelectorAll('[data-i18n]'), (e) => [e.dataset.i18n, e.textContent]),
      bare: texts.filter((t) => keys.includes(t)),
    };
  }, Object.keys(messages));
  assert.equal(lang, language);
  assert.ok(named.length > 10, 'the page names its texts');
  for (const [key, shown] of named) {
    assert.ok(Object.hasOwn(messages, key), `${key} has a message`);
    assert.equal(shown, messages[key].message, key);
  }
  assert.ok(named.some(([key]) => messages[key].message === title), 'the title is one of the texts');
  assert.deepEqual(bare, [], 'no text is shown as its key');
}

for (const language of ['en', 'ru']) {
  const messages = messagesOf(language);
  // "3 bytes", "3 байта": the plural form the language gives 3.
  const threeBytes = filled(messages, `size_bytes_${new Intl.PluralRules(language).select(3)}`, '3');
  browserTest(`the prompt, the options page and the extension's errors speak ${language}`, async ({ kind, page, session, server, environment }) => {
    const signing = inPage(page, (z) => z.sign({ base64: 'YWJj' }, { container: 'bob' }));
    const prompt = await session.waitForPrompt();
    await assertPageTexts(prompt, messages, language);
    const shown = await prompt.evaluate(() => Object.fromEntries(['operation', 'size', 'always', 'container']
      .map((id) => [id, document.getElementById(id).textContent])));
    assert.deepEqual(shown, {
      operation: messages.op_sign.message,
      size: threeBytes,
      always: messages.prompt_always_key.message,
      container: 'bob',
    });
    if (kind === 'chromium') {
      await prompt.setViewport({ width: 520, height: 600 });
      // The picture shows the buttons armed, as a person sees them; they arm only with focus.
      await prompt.waitForSelector('#once:enabled', { timeout: 10_000 }).catch(() => {});
      const file = path.join(process.env.ZOLVANE_SCREENSHOT_DIR ?? environment.root, `prompt-${language}.png`);
      await prompt.screenshot({ path: file, fullPage: true });
      assert.ok(fs.statSync(file).size > 10_000, 'the screenshot holds the prompt');
    }
    await answer(prompt, 'always');
    assert.match((await signing).value, /^MII/);

    // A long-term signature's form and service, which the grant does not cover; "Always" adds a
    // grant for that service (which does not answer here), shown on the options page below.
    const stamping = inPage(page, (z) => z.sign({ base64: 'YWJj' }, { container: 'bob', format: 'XLT1', tsp: 'http://127.0.0.1:9/' }));
    const stampPrompt = await session.waitForPrompt();
    const stampShown = await stampPrompt.evaluate(() => ['format', 'service', 'service-unapproved', 'service-always']
      .map((id) => document.getElementById(id).textContent));
    assert.deepEqual(stampShown,
      [messages.format_xlt1.message, '127.0.0.1:9', messages.prompt_service_unapproved.message, messages.prompt_service_always.message]);
    await answer(stampPrompt, 'always');
    assert.equal((await stamping).code, 'ERR_SERVICE_UNREACHABLE');

    assert.deepEqual(await inPage(page, (z) => z.sign({ base64: 'YWJj' }, { container: 'nobody' })),
      { code: 'ERR_CONTAINER_NOT_LISTED', message: filled(messages, 'error_container_not_listed', 'nobody') });

    // Several documents: their count in the language's plural form, the total, an unnamed one.
    const many = inPage(page, (z) => z.signMany([{ text: 'a' }, { text: 'b' }, { text: 'c' }], { container: 'alice', pin: '1234' }));
    const manyPrompt = await session.waitForPrompt();
    await assertPageTexts(manyPrompt, messages, language);
    const three = filled(messages, `documents_count_${new Intl.PluralRules(language).select(3)}`, '3');
    assert.deepEqual(await manyPrompt.evaluate(() => [document.getElementById('operation').textContent,
      document.getElementById('documents-total').textContent, document.querySelector('#document-list .name').textContent]),
    [messages.op_sign_many.message, filled(messages, 'prompt_documents_total', three, threeBytes), messages.prompt_document_unnamed.message]);
    await answer(manyPrompt, 'deny');
    assert.equal((await many).code, 'ERR_USER_DENIED');

    const options = await openOptionsPage(session, server);
    await assertPageTexts(options.options, messages, language);
    const rows = await options.options.evaluate(() => ['user', 'signatures'].map((id) => Array.from(document.querySelectorAll(`#${id} tr`),
      (row) => Array.from(row.cells, (cell) => cell.textContent))));
    assert.deepEqual(rows[0].sort(), [
      [server.secureOrigin, messages.grant_sign.message, 'bob', messages.grant_until_removed.message, messages.grant_remove.message],
      [server.secureOrigin, filled(messages, 'grant_sign_service', 'http://127.0.0.1:9/'), 'bob', messages.grant_until_removed.message, messages.grant_remove.message],
    ].sort());
    assert.deepEqual(rows[1].map((cells) => cells.slice(1)),
      [[server.secureOrigin, 'bob', messages.op_sign.message, threeBytes, rows[1][0][5],
        messages.allowed_by_prompt.message]]);
    assert.deepEqual(await options.options.evaluate(() => [document.querySelector('#update h2').textContent, document.getElementById('update-last').textContent]),
      [messages.update_heading.message, messages.update_never.message], 'the update section');
    await options.close();

    const example = await session.open(`${server.origin}/examples/sign.html`);
    const exampleTexts = () => example.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      named: Array.from(document.querySelectorAll('[data-text]'), (e) => [e.dataset.text, e.textContent]),
    }));
    await example.waitForFunction(() => document.getElementById('status').className === 'ok');
    for (const shownIn of [language, language === 'ru' ? 'en' : 'ru']) {
      if (shownIn !== language) await example.select('#language', shownIn);
      const { lang, title, named } = await exampleTexts();
      assert.deepEqual([lang, title], [shownIn, TEXTS[shownIn].title]);
      assert.equal(await example.evaluate(() => document.getElementById('status').textContent), TEXTS[shownIn].ready,
        'the status, in the language shown');
      assert.ok(named.length > 10, 'the example names its texts');
      for (const [key, shown] of named) assert.equal(shown, TEXTS[shownIn][key], `example ${shownIn} ${key}`);
    }
  }, { secure: true, launch: { language } });
}
