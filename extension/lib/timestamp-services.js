// Which time-stamping service a CAdES-T or X Long Type 1 signature uses, and whether the
// administrator approved it. Administrators preset, in managed storage (read through
// presets.js): "timestamp_service", the service used when the page names none, and
// "allowed_timestamp_services", the services a page may name with no more than the usual
// consent. A page may name another service, but the host contacts it only after the person
// has seen it in the prompt: a signing grant covers it only when it names that service
// (service.js). Addresses are compared as serviceAddress() writes them.

import { text } from './browser.js';
import { managedPresets, presetsLoaded, presetsRead } from './presets.js';
import { LONG_TERM_FORMATS, RequestError, serviceAddress } from './requests.js';

function presetServices() {
  const stored = managedPresets();
  const allowed = Array.isArray(stored.allowed_timestamp_services) ? stored.allowed_timestamp_services : [];
  return { fallback: serviceAddress(stored.timestamp_service), allowed: allowed.map(serviceAddress).filter((url) => url !== null) };
}

function untilAborted(promise, signal) {
  if (signal === undefined) return promise;
  return Promise.race([promise, new Promise((resolve) => signal.addEventListener('abort', resolve, { once: true }))]);
}

// The service of a checked signing request (requests.js): null for CAdES-BES, else
// { format, url, host, approved }. A long-term request without "tsp_url" gets the
// administrator's service, and fails with ERR_NO_TIMESTAMP_SERVICE where there is none; it
// waits for the first read of the presets, since only they can say.
export async function timestampServiceOf(request, signal) {
  if (!LONG_TERM_FORMATS.includes(request.cades_type)) return null;
  await (request.tsp_url === undefined ? untilAborted(presetsLoaded, signal) : presetsRead);
  const { fallback, allowed } = presetServices();
  if (request.tsp_url === undefined) {
    if (fallback === null) throw new RequestError('ERR_NO_TIMESTAMP_SERVICE', text('error_no_timestamp_service'));
    request.tsp_url = fallback;
  }
  const url = request.tsp_url;
  return { format: request.cades_type, url, host: new URL(url).host, approved: url === fallback || allowed.includes(url) };
}
