// How the prompt names a site: the registrable domain, a long host cut from the left so its
// end stays, and internationalised names in Unicode beside their xn-- form.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { describeSite } from '../../../extension/lib/site-name.js';

test('sites are named by their registrable domain, Unicode beside punycode, long hosts cut from the left', () => {
  const long = `login.${Array.from({ length: 4 }, () => 'a'.repeat(40)).join('.')}.bank.example.com`;
  const cases = [
    ['https://sign.example.org', { host: 'sign.example.org', domain: 'example.org' }],
    ['https://a.b.bank.co.uk:8443', { host: 'a.b.bank.co.uk', port: '8443', domain: 'bank.co.uk' }],
    ['https://lk.nalog.gov.ru', { host: 'lk.nalog.gov.ru', domain: 'nalog.gov.ru' }],
    ['http://127.0.0.1:8000', { host: '127.0.0.1', port: '8000', domain: '127.0.0.1', scheme: 'http' }],
    ['http://localhost:8000', { host: 'localhost', domain: 'localhost', scheme: 'http' }],
    ['https://xn--e1afmkfd.xn--p1ai', { domain: 'xn--e1afmkfd.xn--p1ai', unicode: 'пример.рф', unicodeDomain: 'пример.рф' }],
    // A look-alike of a Latin name in Cyrillic letters shows as what it is.
    ['https://xn--80ak6aa92e.com', { unicode: 'аррӏе.com' }],
    ['https://www.xn--mnchen-3ya.de', { domain: 'xn--mnchen-3ya.de', unicode: 'www.münchen.de', unicodeDomain: 'münchen.de' }],
    [`https://${long}`, { host: `…${long.slice(long.length - 63)}`, domain: 'example.com' }],
  ];
  for (const [origin, expected] of cases) {
    const site = describeSite(origin);
    for (const [field, value] of Object.entries(expected)) assert.equal(site[field], value, `${origin}: ${field}`);
    assert.ok(site.host.length <= 64, `${origin}: the host shown is at most 64 characters`);
  }
});
