// The page's exports in a real browser against the real service from the build's bundle: the
// setup file, practice audio saved as WAV files, and the desktop window's report of how a save
// ended. Downloads are caught with playwright's download event and read from the saved file.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { startService, stopService, call, buildDir } from './service_under_test.js';
import { launchBrowser, openPage, openWorkspace, pageMessages } from './browser.js';

// A job or a download the page waits for; generous for a loaded 2-core machine, never a measurement.
const kUiTimeoutMs = 60000;
const kSongName = 'Night Drive: take *one*?';
const kTones = ['Glass Clean', 'Brown Lead'];
// Characters a saved file name must never hold: path separators, and what other systems refuse.
const kUnsafeInFileName = /[\u0000-\u001f/\\:*?"<>|]/;

// The bytes of an API path, fetched from outside the page with the page's session header.
function serviceBytes(service, apiPath) {
  return new Promise((resolve, reject) => {
    http.get(new URL('/' + apiPath, service.origin), { headers: { 'X-Session': service.token } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => (res.statusCode === 200 ? resolve(Buffer.concat(chunks)) : reject(new Error(`${apiPath}: ${res.statusCode}`))));
    }).on('error', reject);
  });
}

// Clicks and returns the download the click started: its suggested name and the saved bytes.
async function downloadFrom(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: kUiTimeoutMs }), click()]);
  return { name: download.suggestedFilename(), bytes: await readFile(await download.path()) };
}

// The version the build's bundle declares, or undefined when it declares none.
async function bundleVersion() {
  try {
    const info = JSON.parse(await readFile(path.join(buildDir(), 'resources', 'info.json'), 'utf8'));
    return typeof info.short_version === 'string' && info.short_version ? info.short_version : undefined;
  } catch {
    return undefined;
  }
}

const exportTexts = (page) => page.evaluate(async () => ({ ...(await import('/assets/exports.js')) }));

const isTakeAudio = (url) => url.pathname === '/songs/take-audio';

const isWav = (bytes) => bytes.length > 44 && bytes.toString('latin1', 0, 4) === 'RIFF' && bytes.toString('latin1', 8, 12) === 'WAVE';

describe('exports from the workspace page', () => {
  let service;
  let browser;
  let songId;
  let takeId;

  before(async () => {
    service = await startService();
    browser = await launchBrowser();
    // Two tones, a song with a cue, and one rendered take, made through the page's own helpers.
    const { context, page } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      ({ songId, takeId } = await page.evaluate(async ({ songName, tones }) => {
        await window.runJob('studio', 'studio/connect', {});
        for (const [i, name] of tones.entries()) {
          await window.runJob('studio', 'studio/command', { command: `gain ${30 + 50 * i}` });
          await window.runJob('studio', 'studio/tones/save', { name });
        }
        const upload = await window.uploadBytes('riff.wav', window.makeSineWav(2, 48000, 196, 12000));
        const created = await window.runJob('song', 'songs/create', { name: songName, bpm: 96, backing: upload });
        const song = created.song.id;
        await window.runJob('song', 'songs/cue', { song, time: 0.5, label: 'Verse', note: 'Palm-mute', tone: tones[0] });
        await window.runJob('song', 'songs/settings', { song, tones });
        const rendered = await window.runJob('song', 'songs/render', { song });
        await window.runJob('studio', 'studio/disconnect', {});
        return { songId: song, takeId: rendered.take.id };
      }, { songName: kSongName, tones: kTones }));
    } finally {
      await context.close();
    }
  });

  after(async () => {
    if (browser) await browser.close();
    await stopService(service);
  });

  it('saves the setup as ravo-tone-setup.json with the build version, the tones and the songs', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      assert.equal(await page.isVisible('#exportSetup'), true);
      const saved = await downloadFrom(page, () => page.click('#exportSetup'));
      assert.equal(saved.name, 'ravo-tone-setup.json');
      const text = saved.bytes.toString('utf8');
      assert.match(text, /^\{\n {2}"/, 'the file is pretty-printed for a person to read');
      const setup = JSON.parse(text);

      const version = await bundleVersion();
      if (version === undefined) assert.equal('version' in setup, false, 'a build without a version must not invent one');
      else assert.equal(setup.version, version);

      const tones = (await call(service, 'studio/tones')).json.tones;
      assert.deepEqual(setup.tones.map((t) => t.name), kTones);
      assert.deepEqual(setup.tones, tones.map(({ name, saved_at, controls }) => ({ name, saved_at, controls })));
      const songs = (await call(service, 'song/state')).json.songs;
      assert.equal(setup.songs.length, 1);
      const [song] = songs;
      assert.deepEqual(
        { id: setup.songs[0].id, name: setup.songs[0].name, bpm: setup.songs[0].bpm, cues: setup.songs[0].cues, settings: setup.songs[0].settings, takes: setup.songs[0].takes },
        { id: song.id, name: song.name, bpm: song.bpm, cues: song.cues, settings: song.settings, takes: 1 },
      );
      assert.equal(setup.songs[0].cues[0].label, 'Verse');
      assert.equal(await page.getAttribute('#exportSetup', 'aria-busy'), null);
      assert.equal(await page.isDisabled('#exportSetup'), false);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('saves a take as a WAV file equal to the service\'s audio, busy while it fetches', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const texts = await exportTexts(page);
      const { kLabelListen } = await pageMessages(page);
      await page.click('#tabSongs');
      await page.locator(`#songList li[data-song="${songId}"] button`).click();
      const item = page.locator(`#takeList li[data-take="${takeId}"]`);
      await item.waitFor({ timeout: kUiTimeoutMs });
      const takeAudio = (stream) => `songs/take-audio?song=${songId}&take=${takeId}&stream=${stream}`;

      // The take's row saves the mix at once; after Listen, every stream's player saves its own.
      const cases = [
        { what: 'the take row', stream: 'mix', button: () => item.locator('.row button.save-wav') },
        { what: 'the guitar stream\'s player', stream: 'guitar', button: () => item.locator('figure').nth(1).locator('button.save-wav') },
        { what: 'the backing stream\'s player', stream: 'backing', button: () => item.locator('figure').nth(3).locator('button.save-wav') },
      ];
      for (const c of cases) {
        if (c.stream !== 'mix' && await item.locator('figure').count() === 0) {
          await item.locator('button', { hasText: kLabelListen }).click();
          await page.waitForFunction((id) => document.querySelectorAll(`#takeList li[data-take="${id}"] figure button.save-wav`).length === 4, takeId, { timeout: kUiTimeoutMs });
        }
        // The audio is held back until the button has been seen busy.
        let release;
        const held = new Promise((resolve) => { release = resolve; });
        await page.route(isTakeAudio, async (route) => { await held; await route.continue(); });
        const button = c.button();
        const label = await button.textContent();
        const download = downloadFrom(page, () => button.click());
        await page.waitForFunction((el) => el.disabled && el.getAttribute('aria-busy') === 'true', await button.elementHandle(), { timeout: kUiTimeoutMs });
        assert.equal(await button.textContent(), texts.kLabelPreparing, c.what);
        release();
        const saved = await download;
        await page.unroute(isTakeAudio);

        assert.ok(saved.name.endsWith('.wav'), `${c.what}: ${saved.name}`);
        assert.doesNotMatch(saved.name, kUnsafeInFileName, c.what);
        assert.ok(saved.name.includes('Night Drive'), `${c.what}: ${saved.name}`);
        assert.ok(isWav(saved.bytes), `${c.what}: not a RIFF/WAVE file`);
        assert.ok(saved.bytes.equals(await serviceBytes(service, takeAudio(c.stream))), `${c.what}: the bytes differ from the ${c.stream} stream`);
        await page.waitForFunction((el) => !el.disabled && !el.hasAttribute('aria-busy'), await button.elementHandle());
        assert.equal(await button.textContent(), label, c.what);
      }
      // The names tell the streams apart.
      const names = await item.locator('button.save-wav').evaluateAll((buttons) => buttons.map((b) => b.dataset.file));
      assert.equal(new Set(names).size, 4, names.join(', '));

      // The desktop window's report lands beside the takes, where the export started.
      await page.evaluate(() => window.ravoDownloadResult('saved'));
      assert.equal(await page.textContent('#takeExportStatus'), texts.kResultTexts.saved);
      assert.equal(await page.isVisible('#takeExportStatus'), true);

      // A refused fetch is told in the service's words, and nothing is downloaded.
      const refusal = 'There is no such take.';
      await page.route(isTakeAudio, (route) => route.fulfill({ status: 404, contentType: 'application/json', body: JSON.stringify({ error: refusal }) }));
      let downloads = 0;
      page.on('download', () => { downloads++; });
      await item.locator('.row button.save-wav').click();
      await page.waitForFunction((wanted) => document.querySelector('#takeExportStatus').textContent === wanted, refusal, { timeout: kUiTimeoutMs });
      assert.equal(await page.getAttribute('#takeExportStatus', 'data-kind'), 'error');
      assert.equal(downloads, 0);
      assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
    } finally {
      await context.close();
    }
  });

  it('shows the desktop window\'s report of a save plainly, and ignores anything else', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      // Nothing has been reported yet: the line takes no room.
      assert.equal(await page.isVisible('#exportStatus'), false);
      const cases = [
        { status: 'saved', shown: 'Saved.', kind: 'info' },
        { status: 'failed', shown: 'The file could not be saved.', kind: 'error' },
        { status: 'canceled', shown: 'Save canceled.', kind: 'info' },
      ];
      for (const c of cases) {
        await page.evaluate((status) => window.ravoDownloadResult(status), c.status);
        assert.equal(await page.textContent('#exportStatus'), c.shown, c.status);
        assert.equal(await page.getAttribute('#exportStatus', 'data-kind'), c.kind, c.status);
        assert.equal(await page.isVisible('#exportStatus'), true, c.status);
      }
      // The desktop window only ever sends those three words; another one changes nothing.
      await page.evaluate(() => window.ravoDownloadResult('bogus'));
      assert.equal(await page.textContent('#exportStatus'), 'Save canceled.');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
