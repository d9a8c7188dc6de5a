// Debian's Chromium driven by playwright-core (never a downloaded browser), with every console
// error and uncaught page error collected so a test can insist there were none.
import { chromium } from 'playwright-core';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { buildDir } from './service_under_test.js';

export const kChromium = '/usr/bin/chromium';

export function launchBrowser() {
  return chromium.launch({
    executablePath: kChromium,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
      '--disable-background-networking', '--disable-component-update'],
  });
}

// A fresh context per test: its own localStorage, so tests cannot leak a workspace mode.
export async function openPage(browser, { initScript } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  const errors = [];
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    // Browsers ask for a favicon on their own; the page declares none.
    if (/favicon/i.test(message.text()) || /favicon/i.test(message.location().url || '')) return;
    errors.push(`console: ${message.text()} (${message.location().url || 'page'})`);
  });
  page.on('pageerror', (error) => errors.push(`page: ${error.message}`));
  const requests = [];
  page.on('request', (r) => requests.push({ method: r.method(), url: r.url(), headers: r.headers(), postData: r.postData() }));
  return { context, page, errors, requests };
}

export function artifactDir() {
  return process.env.RAVO_ARTIFACT_DIR || path.join(buildDir(), 'page-artifacts');
}

export async function screenshot(page, name) {
  const dir = artifactDir();
  await mkdir(dir, { recursive: true });
  // The header stays at the top of the window; from the top it is drawn where it belongs.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(dir, `${name}.png`), fullPage: true });
}

// Loads the page and waits until it has opened its first view.
export async function openWorkspace(page, url) {
  await page.goto(url);
  await page.waitForSelector('body[data-ready="yes"]');
}

// The page's own fixed sentences, read from the module it shows them from.
export function pageMessages(page) {
  return page.evaluate(async () => ({ ...(await import('/assets/messages.js')) }));
}
