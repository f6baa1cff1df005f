// The worker's checks of a signing request's CAdES form and time-stamping service: what the
// host is given for each page's text, and what is refused. The browser tests check that a
// refusal reaches the page before anything reaches the host.

import assert from 'node:assert/strict';
import { test } from 'node:test';

// The extension's texts, as their keys: the browser's i18n is not here.
globalThis.chrome = { i18n: { getMessage: (key) => key } };
const { checkedRequest, serviceAddress } = await import('../../../extension/lib/requests.js');

test('a service address is given to the host written the one way the URL standard writes it', () => {
  const cases = [
    ['http://127.0.0.1:8080/', 'http://127.0.0.1:8080/'],
    ['https://tsa.example.org/tsp?policy=1', 'https://tsa.example.org/tsp?policy=1'],
    ['HTTP://TSA.Example.ORG:80', 'http://tsa.example.org/'],
    ['https://tsa.example.org:443/a/../tsp', 'https://tsa.example.org/tsp'],
    ['http://[::1]:9000/tsp', 'http://[::1]:9000/tsp'],
    ['http://%74sa.example.org/', 'http://tsa.example.org/'],
    // What another parser could read as user "127.0.0.1:80\" at evil.example is given as the
    // URL standard reads it, the address the prompt shows and the list is compared with.
    ['http://127.0.0.1:80\\@evil.example/', 'http://127.0.0.1/@evil.example/'],
    ['http://@tsa.example.org/', 'http://tsa.example.org/'],
    // 2048 characters, the most the host takes.
    [`https://tsa.example.org/${'a'.repeat(2024)}`, `https://tsa.example.org/${'a'.repeat(2024)}`],
  ];
  for (const [given, sent] of cases) assert.equal(serviceAddress(given), sent, given.slice(0, 60));
});

test('a service address that is not an absolute http(s) URL with a host, or carries credentials or a fragment, is refused', () => {
  const refused = [
    '', 'tsa.example.org', '//tsa.example.org/', '/tsp', 'ftp://tsa.example.org/', 'file:///etc/passwd', 'javascript:alert(1)',
    'http:tsa.example.org', 'http:/tsa.example.org', 'http:///tsa.example.org/', 'http:\\\\tsa.example.org', 'http://',
    'http://user:secret@tsa.example.org/', 'http://user@tsa.example.org/', 'http://:secret@tsa.example.org/',
    'http://tsa.example.org/#', 'http://tsa.example.org/tsp#part', ' http://tsa.example.org/', 'http://tsa.example.org/\n',
    'http://tsa.example.org/a b', 'http://тса.рф/', 'http://tsa.example.org:99999/', 'http://[::1/',
    `https://tsa.example.org/${'a'.repeat(2025)}`,
    // Short enough as given, too long as written out ("{" becomes "%7B").
    `https://tsa.example.org/${'{'.repeat(1000)}`,
    42, null, { href: 'http://tsa.example.org/' },
  ];
  for (const value of refused) assert.equal(serviceAddress(value), null, JSON.stringify(value).slice(0, 60));
});

test('format and tsp become the host\'s cades_type and tsp_url for every signing request, and nothing else takes them', () => {
  // Each type's members and how many documents it carries (sent in parts, not as a member).
  const signing = {
    sign: [{ container: 'bob' }, 1],
    'attached-sign': [{ container: 'bob' }, 1],
    'add-sign': [{ container: 'bob', signature: 'YWJj' }, 1],
    'add-attached-sign': [{ container: 'bob' }, 1],
    'sign-hash': [{ container: 'bob', data: 'A'.repeat(64) }, 0],
  };
  for (const [type, [members, documents]] of Object.entries(signing)) {
    const checked = (extra) => checkedRequest(type, { ...members, ...extra }, documents);
    assert.deepEqual(checked({}), { type, ...members }, `${type}: no form asked, none sent`);
    assert.deepEqual(checked({ format: 'BES' }), { type, ...members, cades_type: 'BES' }, type);
    for (const format of ['T', 'XLT1']) {
      assert.deepEqual(checked({ format, tsp: 'HTTP://127.0.0.1:8080' }),
        { type, ...members, cades_type: format, tsp_url: 'http://127.0.0.1:8080/' }, `${type} ${format}`);
      assert.deepEqual(checked({ format }), { type, ...members, cades_type: format },
        `${type} ${format}: the administrator's service is for the worker to add`);
    }
  }
  const refusals = [
    ['sign', { format: 'bes' }, /member_must_be/],
    ['sign', { format: 'CAdES-T' }, /member_must_be/],
    ['sign', { format: 5 }, /member_must_be/],
    ['sign', { format: 'T', tsp: 'ftp://127.0.0.1/' }, /member_must_be/],
    ['sign', { format: 'T', tsp: 'http://u:p@127.0.0.1/' }, /member_must_be/],
    ['sign', { tsp: 'http://127.0.0.1/' }, /error_tsp_without_long_term/],
    ['sign-hash', { format: 'BES', tsp: 'http://127.0.0.1/' }, /error_tsp_without_long_term/],
    ['simple-sign', { format: 'T' }, /member_not_accepted/],
    ['sign', { cades_type: 'T', tsp_url: 'http://127.0.0.1/' }, /member_not_accepted/],
    ['verify-sign', { format: 'T' }, /member_not_accepted/],
  ];
  const base = {
    sign: signing.sign, 'sign-hash': signing['sign-hash'], 'simple-sign': signing.sign, 'verify-sign': [{ signature: 'YWJj' }, 1],
  };
  for (const [type, extra, message] of refusals) {
    const [members, documents] = base[type];
    assert.throws(() => checkedRequest(type, { ...members, ...extra }, documents),
      (error) => error.code === 'ERR_BAD_REQUEST' && message.test(error.message), `${type} ${JSON.stringify(extra)}`);
  }
});

test('assemble is a boolean member of an attached signing only', () => {
  for (const assemble of [true, false]) {
    assert.deepEqual(checkedRequest('attached-sign', { container: 'bob', assemble }, 1), { type: 'attached-sign', container: 'bob', assemble });
  }
  const refusals = [
    ['attached-sign', 'true', /member_must_be/],
    ['attached-sign', 1, /member_must_be/],
    ['attached-sign', null, /member_must_be/],
    ['sign', true, /member_not_accepted/],
    ['add-attached-sign', true, /member_not_accepted/],
    ['add-sign', true, /member_not_accepted/],
  ];
  for (const [type, assemble, message] of refusals) {
    const members = { container: 'bob', ...(type === 'add-sign' ? { signature: 'YWJj' } : {}), assemble };
    assert.throws(() => checkedRequest(type, members, 1),
      (error) => error.code === 'ERR_BAD_REQUEST' && message.test(error.message), `${type} ${JSON.stringify(assemble)}`);
  }
});
