// Where the tests find the repository's pieces and the build's outputs.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const EXTENSION_DIR = path.join(REPO, 'extension');
// The build directory holding zolvane-host and devcsp/devcsp (scripts/test builds into build/).
export const BUILD_DIR = path.resolve(process.env.ZOLVANE_BUILD_DIR ?? path.join(REPO, 'build'));
export const HOST = path.join(BUILD_DIR, 'zolvane-host');
export const DEVCSP = path.join(BUILD_DIR, 'devcsp', 'devcsp');

export const HOST_NAME = 'org.zolvane.host';
export const CHROMIUM_ID = 'pnhhnokiipbjionnlohidecbecgncjcg';
export const GECKO_ID = 'host@zolvane.org';
// Firefox gives each extension a random internal UUID; the tests fix it to find extension pages.
export const GECKO_UUID = '6b3c3d8e-2f0a-4c51-9d36-0c0a6e2d2b17';

export const CHROMIUM = process.env.ZOLVANE_CHROMIUM ?? '/usr/lib/chromium/chromium';
export const FIREFOX = process.env.ZOLVANE_FIREFOX ?? '/usr/bin/firefox-esr';

// The version the extension's manifest gives, which available() reports to pages.
export const EXTENSION_VERSION = JSON.parse(fs.readFileSync(path.join(EXTENSION_DIR, 'manifest.json'), 'utf8')).version;
