// Starts Debian's Chromium or Firefox ESR headless with the reference extension loaded, in a
// test environment's HOME and a profile of its own, driven by puppeteer-core (CDP for
// Chromium, WebDriver BiDi for Firefox).
//
//   const session = await launchBrowser('firefox', environment);
//   const page = await session.open(`${server.origin}/tests/browser/pages/api.html`);
//   await session.close();

import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { CHROMIUM, CHROMIUM_ID, EXTENSION_DIR, FIREFOX, GECKO_ID, GECKO_UUID } from './paths.js';

export const BROWSERS = ['chromium', 'firefox'];

// A copy of the extension as the given browser loads it. `settings` ({ IDLE_CLOSE_MS: 1000 })
// gives tunables of lib/settings.js other values (the only change a test makes to the extension).
export function prepareExtension(browser, targetDir, { settings = {} } = {}) {
  fs.cpSync(EXTENSION_DIR, targetDir, { recursive: true });
  if (browser === 'firefox') fs.copyFileSync(path.join(targetDir, 'manifest.firefox.json'), path.join(targetDir, 'manifest.json'));
  const file = path.join(targetDir, 'lib', 'settings.js');
  let text = fs.readFileSync(file, 'utf8');
  for (const [name, value] of Object.entries(settings)) {
    const changed = text.replace(new RegExp(`export const ${name} = [\\d_]+;`), `export const ${name} = ${value};`);
    if (changed === text) throw new Error(`settings.js no longer holds ${name}`);
    text = changed;
  }
  fs.writeFileSync(file, text);
  return targetDir;
}

// Preferences that keep Firefox off the network (only 127.0.0.1 is used) and allow an
// unsigned extension with a fixed internal UUID.
const FIREFOX_PREFS = {
  'xpinstall.signatures.required': false,
  'extensions.autoDisableScopes': 0,
  'extensions.webextensions.uuids': JSON.stringify({ [GECKO_ID]: GECKO_UUID }),
  'network.proxy.type': 0,
  'network.dns.disableIPv6': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'browser.safebrowsing.provider.mozilla.updateURL': '',
  'extensions.getAddons.cache.enabled': false,
  'extensions.update.enabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.enabled': false,
  'app.normandy.enabled': false,
  'browser.region.network.url': '',
  'services.settings.server': 'http://127.0.0.1:9/',
  'dom.popup_maximum': 0,
};

// A page's address as the page itself knows it; '' when it does not answer in time.
async function pageUrl(page) {
  if (page.url() !== 'about:blank') return page.url();
  const timeout = new Promise((resolve) => setTimeout(resolve, 500, ''));
  return Promise.race([page.evaluate(() => window.location.href).catch(() => ''), timeout]);
}

export class BrowserSession {
  constructor(kind, browser, extensionOrigin) {
    this.kind = kind;
    this.browser = browser;
    this.extensionOrigin = extensionOrigin;
    this.seenPages = new WeakSet();
  }

  async open(url) {
    const page = await this.browser.newPage().catch(async (error) => {
      // Firefox opens the tab in the window focused last; when that is a prompt closing at
      // that moment, its driver fails to make the tab. Once that window is gone the tab opens
      // in the browser's own window.
      if (!String(error?.message).includes('browsingContext.create')) throw error;
      await new Promise((resolve) => setTimeout(resolve, 500));
      return this.browser.newPage();
    });
    await page.goto(url, { waitUntil: 'load' });
    return page;
  }

  // The next page of the extension at `file` (prompt.html, options.html) the extension opens,
  // once `ready` holds in it. Firefox's WebDriver BiDi reports an extension page as
  // about:blank and may not navigate to one, so each page is asked where it is.
  async waitForExtensionPage(file, ready = () => document.readyState === 'complete', { timeout = 30_000, args = [] } = {}) {
    const prefix = `${this.extensionOrigin}/${file}`;
    const deadline = Date.now() + timeout;
    while (Date.now() < deadline) {
      for (const page of await this.browser.pages()) {
        if (this.seenPages.has(page) || !(await pageUrl(page)).startsWith(prefix)) continue;
        if (await page.waitForFunction(ready, { timeout: 5_000 }, ...args).then(() => true, () => false)) {
          this.seenPages.add(page);
          return page;
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    throw new Error(`no ${file} opened within ${timeout} ms`);
  }

  // The next consent prompt, showing its details.
  waitForPrompt(options) {
    return this.waitForExtensionPage('prompt.html', () => document.getElementById('origin')?.textContent !== ''
      || document.getElementById('missing')?.hidden === false, options);
  }

  // Clicks a button of a prompt as a person would, once it takes clicks. The prompt closes itself
  // once answered, which may end the click's own protocol exchange.
  static async answer(prompt, button) {
    await prompt.waitForSelector(`#${button}:enabled`, { timeout: 10_000 }).catch(() => {});
    await prompt.click(`#${button}`).catch((error) => {
      if (!/closed|detached|destroyed|No target/i.test(error.message)) throw error;
    });
  }

  async close() {
    await this.browser.close();
  }
}

// Chromium's interface language is its --lang switch (LANGUAGE and LANG are not enough on a
// machine without that locale); what pages see as navigator.language is --accept-lang.
async function launchChromium(environment, extensionDir, profileDir, language) {
  const browser = await puppeteer.launch({
    browser: 'chrome',
    executablePath: CHROMIUM,
    headless: true,
    pipe: true,
    acceptInsecureCerts: true,
    userDataDir: profileDir,
    ignoreDefaultArgs: ['--disable-extensions'],
    args: ['--no-sandbox', `--load-extension=${extensionDir}`, `--disable-extensions-except=${extensionDir}`,
      '--no-first-run', '--no-default-browser-check', '--disable-background-networking', `--lang=${language}`, `--accept-lang=${language}`],
    env: { ...process.env, HOME: environment.home },
  });
  const origin = `chrome-extension://${CHROMIUM_ID}`;
  // Extension pages open only once the worker runs.
  await browser.waitForTarget((t) => t.type() === 'service_worker' && t.url().startsWith(origin), { timeout: 30_000 });
  return new BrowserSession('chromium', browser, origin);
}

// Firefox speaks another language through its language pack (Debian's firefox-esr-l10n-ru, among
// the browser's own extensions), chosen by intl.locale.requested; pages see intl.accept_languages.
async function launchFirefox(environment, extensionDir, profileDir, language) {
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    headless: true,
    acceptInsecureCerts: true,
    userDataDir: profileDir,
    extraPrefsFirefox: { ...FIREFOX_PREFS, 'intl.locale.requested': language, 'intl.accept_languages': language },
    env: { ...process.env, HOME: environment.home, MOZ_HEADLESS: '1' },
  });
  await browser.installExtension(extensionDir);
  return new BrowserSession('firefox', browser, `moz-extension://${GECKO_UUID}`);
}

// Starts `kind` ('chromium' or 'firefox') for `environment` (a TestEnvironment), with the
// extension from `extensionDir` or a fresh copy of the source tree, and the host manifest
// written where that browser reads it. With `userProfile`, Chromium's profile is the one a user
// has (~/.config/chromium) and no manifest is written: the test's installer puts it there.
// `language` ('en', the default, or 'ru') is the language of the browser's interface.
export async function launchBrowser(kind, environment, { extensionDir, settings, hostPath, userProfile = false, language = 'en' } = {}) {
  const profileDir = userProfile && kind === 'chromium' ? path.join(environment.home, '.config', 'chromium')
    : environment.dir(`profile-${kind}`);
  const dir = extensionDir ?? prepareExtension(kind, path.join(environment.root, `extension-${kind}`), { settings });
  if (!userProfile) environment.installHostManifest(kind, { profileDir, hostPath: hostPath ?? environment.launcher });
  return kind === 'chromium' ? launchChromium(environment, dir, profileDir, language)
    : launchFirefox(environment, dir, profileDir, language);
}
