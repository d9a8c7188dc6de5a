// The Assistant setup panel in a real browser against the real service: each button, and the
// window's downloadIntegration call, save the bundle's package byte for byte under its own name.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { buildDir } from './service_under_test.js';
import { startServiceAndBrowser, stopServiceAndBrowser } from './running_service.js';
import { openPage, openWorkspace } from './browser.js';

function bundledPackage(name) {
  return readFile(path.join(buildDir(), 'resources', 'service', 'RavoToneService', '_internal', 'static', 'integrations', name));
}

describe('assistant setup on the running service', () => {
  let world;
  let service;
  let browser;

  before(async () => ({ service, browser } = (world = await startServiceAndBrowser())));
  after(() => stopServiceAndBrowser(world));

  const cases = [
    { how: 'the Claude button', name: 'Ravo-Tone-Setup.mcpb', start: (page) => page.click('#integrationClaude') },
    { how: 'the other assistants\' button', name: 'Ravo-Tone-OpenAI-Desktop.zip', start: (page) => page.click('#integrationOpenai') },
    {
      how: 'the desktop window\'s call',
      name: 'Ravo-Tone-OpenAI-Desktop.zip',
      start: (page) => page.evaluate(() => { downloadIntegration('openai', 'Ravo-Tone-OpenAI-Desktop.zip'); }),
    },
  ];
  for (const { how, name, start } of cases) {
    it(`downloads ${name} through ${how}`, async () => {
      const { context, page, errors } = await openPage(browser);
      try {
        await openWorkspace(page, service.url);
        await page.click('#tabCompanion');
        const [download] = await Promise.all([page.waitForEvent('download'), start(page)]);
        assert.equal(download.suggestedFilename(), name);
        assert.ok(download.url().startsWith('blob:'), download.url());
        const saved = await readFile(await download.path());
        assert.ok(saved.equals(await bundledPackage(name)), `${name} differs from the bundle's copy`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  it('refuses a client or file name it does not know, and downloads nothing', async () => {
    const { context, page } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      let downloads = 0;
      page.on('download', () => downloads++);
      for (const [client, name] of [['gemini', 'Ravo-Tone-Setup.mcpb'], ['claude', 'Ravo-Tone-OpenAI-Desktop.zip']]) {
        const refusal = await page.evaluate(([c, n]) => downloadIntegration(c, n).then(() => null, (e) => e.message), [client, name]);
        assert.ok(refusal, `${client} ${name} was accepted`);
      }
      assert.equal(downloads, 0);
    } finally {
      await context.close();
    }
  });
});
