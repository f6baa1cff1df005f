// Checks shared by the unit tests: GOST hashes by openssl, and the error a promise rejects with.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// GOST R 34.11-2012 (256 bits) of `bytes` as openssl computes it, upper-case hex; the bytes are
// written under `dir`.
export function opensslHash(dir, bytes) {
  const file = path.join(dir, `doc-${process.hrtime.bigint()}`);
  fs.writeFileSync(file, bytes);
  const out = execFileSync('openssl', ['dgst', '-engine', 'gost', '-md_gost12_256', '-r', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  return out.split(' ')[0].toUpperCase();
}

export async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('expected a rejection');
}
