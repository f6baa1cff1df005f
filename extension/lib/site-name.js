// How the prompt names a site: the registrable domain first (the part a person recognises and
// a site cannot choose freely), the whole host cut from the left when long, and an
// internationalised name in Unicode beside its xn-- form.

// Second-level labels under which names are handed out as under a top-level domain (a short
// list, not the whole public suffix list: under these a name of three labels is registrable).
const SHARED_SECOND_LEVEL = new Set(['ac', 'co', 'com', 'edu', 'gov', 'mil', 'net', 'org', 'msk', 'spb', 'nov']);
const HOST_SHOWN_MAX = 64;

// RFC 3492 decoding of one label's part after "xn--"; null when it is not valid Punycode.
function decodePunycode(input) {
  const base = 36;
  const tMin = 1;
  const tMax = 26;
  const adapt = (delta, points, first) => {
    let d = first ? Math.floor(delta / 700) : delta >> 1;
    d += Math.floor(d / points);
    let k = 0;
    while (d > ((base - tMin) * tMax) >> 1) {
      d = Math.floor(d / (base - tMin));
      k += base;
    }
    return k + Math.floor(((base - tMin + 1) * d) / (d + 38));
  };
  const digit = (c) => (c >= 48 && c <= 57 ? c - 22 : c >= 65 && c <= 90 ? c - 65 : c >= 97 && c <= 122 ? c - 97 : base);
  const split = input.lastIndexOf('-');
  const output = split > 0 ? Array.from(input.slice(0, split), (c) => c.codePointAt(0)) : [];
  let n = 128;
  let i = 0;
  let bias = 72;
  for (let index = split > 0 ? split + 1 : 0; index < input.length;) {
    const old = i;
    for (let w = 1, k = base; ; k += base) {
      if (index >= input.length) return null;
      const d = digit(input.charCodeAt(index++));
      if (d >= base) return null;
      i += d * w;
      const t = k <= bias ? tMin : k >= bias + tMax ? tMax : k - bias;
      if (d < t) break;
      w *= base - t;
    }
    bias = adapt(i - old, output.length + 1, old === 0);
    n += Math.floor(i / (output.length + 1));
    i %= output.length + 1;
    if (n > 0x10ffff) return null;
    output.splice(i++, 0, n);
  }
  return String.fromCodePoint(...output);
}

export function unicodeHost(host) {
  return host.split('.').map((label) => {
    if (!label.toLowerCase().startsWith('xn--')) return label;
    return decodePunycode(label.slice(4)) ?? label;
  }).join('.');
}

function registrableDomain(host) {
  if (/^[\d.]+$/.test(host) || host.startsWith('[') || !host.includes('.')) return host;
  const labels = host.split('.');
  const take = labels.length >= 3 && labels.at(-1).length === 2 && SHARED_SECOND_LEVEL.has(labels.at(-2)) ? 3 : 2;
  return labels.slice(-take).join('.');
}

// The host cut from the left to at most `max` characters, so its end (the domain) stays.
export function cutFromLeft(text, max = HOST_SHOWN_MAX) {
  return text.length <= max ? text : `…${text.slice(text.length - max + 1)}`;
}

// { origin, scheme, host, port, domain, unicode? } of an origin the worker accepted.
export function describeSite(origin) {
  const url = new URL(origin);
  const host = url.hostname;
  const domain = registrableDomain(host);
  const site = { origin, scheme: url.protocol.slice(0, -1), host: cutFromLeft(host), port: url.port, domain };
  const unicode = unicodeHost(host);
  if (unicode !== host) {
    site.unicode = cutFromLeft(unicode);
    site.unicodeDomain = unicodeHost(domain);
  }
  return site;
}
