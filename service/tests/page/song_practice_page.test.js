// The song practice path of the workspace page in Chromium against the real service: practice
// settings on songs whose length is no whole number of hundredths (an MP3, an odd-length WAV), the
// page's own sentence when the form cannot be sent, the song as the service holds it after a
// refusal, the range a loop overrides, a button for every tone slot the song plays, and one clock
// for the live panel and the big playing view while a slowed song plays on a private JACK server.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { call } from './service_under_test.js';
import { startServiceAndBrowser, stopServiceAndBrowser } from './running_service.js';
import { openPage, openWorkspace, pageMessages } from './browser.js';

// A job or a redraw the page waits for; generous for a loaded 2-core machine, never a measurement.
const kUiTimeoutMs = 60000;
const run = promisify(execFile);

// Writes a short sine backing track with the build's fixture tool (libsndfile, the library the
// service reads uploads with; it encodes MP3 too) and returns the file's bytes.
async function audioFile(name, seconds, rate, channels) {
  const tool = process.env.RAVO_TEST_AUDIO_FILE;
  if (!tool) throw new Error('RAVO_TEST_AUDIO_FILE must name the build\'s test_audio_file tool');
  const folder = await mkdtemp(path.join(os.tmpdir(), 'ravo-audio-'));
  try {
    const file = path.join(folder, name);
    await run(tool, [file, String(seconds), String(rate), String(channels)]);
    return await readFile(file);
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

// A song made from a backing track through the page's own form, as a guitarist makes one; the
// page opens it when it is ready. Returns its id.
async function createSong(page, name, file) {
  await page.click('#tabSongs');
  await page.fill('#songName', name);
  await page.fill('#songBpm', '100');
  await page.setInputFiles('#songBacking', file);
  await page.click('#createSong');
  await page.waitForFunction((wanted) => document.querySelector('#songTitle').textContent === wanted
    && !document.querySelector('#songDetail').hidden, name, { timeout: kUiTimeoutMs });
  return page.getAttribute('#songList li.chosen', 'data-song');
}

// A song made through the page's helpers, as a script in the desktop window would make one.
function createSongByScript(page, name, seconds) {
  return page.evaluate(async ({ name, seconds }) => {
    const upload = await window.uploadBytes(`${name}.wav`, window.makeSineWav(seconds, 48000, 196, 9000));
    return (await window.runJob('song', 'songs/create', { name, bpm: 120, backing: upload })).song.id;
  }, { name, seconds });
}

// Opens a song from the library; the form is filled again from the service's record.
async function openSong(page, id) {
  await page.click('#tabSongs');
  const read = page.waitForResponse((r) => r.url().endsWith(`/songs/get?song=${id}`), { timeout: kUiTimeoutMs });
  await page.locator(`#songList li[data-song="${id}"] button`).click();
  await read;
  await page.waitForFunction((wanted) => document.querySelector('#songList li.chosen')?.dataset.song === wanted
    && document.querySelector('#status').dataset.kind !== 'busy', id, { timeout: kUiTimeoutMs });
}

// Presses Apply settings and waits until the page has finished with whatever it did.
async function applySettings(page) {
  await page.click('#applySettings');
  await page.waitForFunction(() => document.querySelector('#status').dataset.kind !== 'busy', null, { timeout: kUiTimeoutMs });
}

const songOf = async (service, id) => (await call(service, `songs/get?song=${encodeURIComponent(id)}`)).json.song;
const settingsPosts = (requests) => requests.filter((r) => r.method === 'POST' && new URL(r.url).pathname === '/songs/settings');
const status = (page) => page.evaluate(() => ({ text: document.querySelector('#status').textContent, kind: document.querySelector('#status').dataset.kind }));
// True when a length is a whole number of hundredths of a second, as a step="0.01" field wants it.
const onHundredths = (seconds) => Math.abs(seconds * 100 - Math.round(seconds * 100)) < 1e-6;

// "m:ss.ss" as the page writes a time, back to seconds.
function shownSeconds(shown) {
  const match = /^(\d+):(\d\d\.\d\d)$/.exec(shown);
  assert.ok(match, `not a time: ${shown}`);
  return Number(match[1]) * 60 + Number(match[2]);
}

describe('song practice settings on the running service', () => {
  let world;
  let service;
  let browser;

  before(async () => ({ service, browser } = (world = await startServiceAndBrowser())));
  after(() => stopServiceAndBrowser(world));

  it('applies the range and the loop to songs of any length, an MP3 and an odd-length WAV', async () => {
    // Real songs last as long as their audio: an MP3 decodes to whole MPEG frames (150.272 s, say).
    // Each case leaves a "To (s)" field at the song's exact length, ticked or not.
    const cases = [
      { name: 'MP3 riff', file: 'riff.mp3', mimeType: 'audio/mpeg', seconds: 2.2345, rate: 44100, channels: 2, span: 'range' },
      { name: 'Odd WAV', file: 'odd.wav', mimeType: 'audio/wav', seconds: 3.2345, rate: 48000, channels: 1, span: 'loop' },
    ];
    const { context, page, errors, requests } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const text = await pageMessages(page);
      for (const c of cases) {
        const buffer = await audioFile(c.file, c.seconds, c.rate, c.channels);
        const id = await createSong(page, c.name, { name: c.file, mimeType: c.mimeType, buffer });
        const seconds = (await songOf(service, id)).seconds;
        assert.ok(Math.abs(seconds - c.seconds) < 0.01, `${c.name} lasts ${seconds} s`);
        assert.ok(!onHundredths(seconds), `${c.name} must last no whole number of hundredths (${seconds} s)`);
        for (const field of ['#setRangeEnd', '#setLoopEnd']) assert.equal(Number(await page.inputValue(field)), seconds, field);

        const sentBefore = settingsPosts(requests).length;
        if (c.span === 'range') {
          await page.check('#setRangeOn');
          await page.fill('#setRangeStart', '0.5');
        } else {
          await page.check('#setLoopOn');
          await page.fill('#setLoopStart', '0.25');
          await page.fill('#setLoopRepeats', '3');
        }
        await applySettings(page);
        assert.deepEqual(await status(page), { text: text.kDone, kind: 'info' }, c.name);
        assert.equal(settingsPosts(requests).length, sentBefore + 1, `${c.name}: one settings request`);
        const settings = (await songOf(service, id)).settings;
        const expected = c.span === 'range'
          ? { range: { start: 0.5, end: seconds }, loop: null }
          : { range: null, loop: { start: 0.25, end: seconds, repeats: 3 } };
        assert.deepEqual({ range: settings.range, loop: settings.loop }, expected, c.name);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('says in its own sentence why the settings cannot be sent, marks the field and sends nothing', async () => {
    const { context, page, errors, requests } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const text = await pageMessages(page);
      const id = await createSongByScript(page, 'Refused form', 2.5);
      const cases = [
        { tick: '#setRangeOn', field: '#setRangeEnd', value: '3.5', message: text.kRangeFieldsInvalid },
        { tick: '#setRangeOn', field: '#setRangeStart', value: '-1', message: text.kRangeFieldsInvalid },
        { tick: '#setLoopOn', field: '#setLoopStart', value: '', message: text.kLoopFieldsInvalid },
        { tick: '#setLoopOn', field: '#setLoopRepeats', value: '40', message: text.kLoopFieldsInvalid },
      ];
      for (const c of cases) {
        const label = `${c.field} = "${c.value}"`;
        await openSong(page, id);
        await page.check(c.tick);
        await page.fill(c.field, c.value);
        const sentBefore = settingsPosts(requests).length;
        await applySettings(page);
        assert.deepEqual(await status(page), { text: c.message, kind: 'error' }, label);
        assert.equal(await page.getAttribute(c.field, 'aria-invalid'), 'true', label);
        assert.equal(await page.evaluate(() => `#${document.activeElement.id}`), c.field, label);
        assert.equal(settingsPosts(requests).length, sentBefore, `${label}: nothing was sent`);
      }
      // Corrected, the same form goes through and the mark is gone.
      await page.fill('#setLoopRepeats', '2');
      await page.fill('#setLoopStart', '0.5');
      await page.fill('#setLoopEnd', '1.5');
      await applySettings(page);
      assert.deepEqual(await status(page), { text: text.kDone, kind: 'info' });
      assert.equal(await page.getAttribute('#setLoopRepeats', 'aria-invalid'), null);
      assert.deepEqual((await songOf(service, id)).settings.loop, { start: 0.5, end: 1.5, repeats: 2 });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('shows the song\'s own settings again after the service refuses a change', async () => {
    const { context, page, requests } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const id = await createSongByScript(page, 'Refused speed', 2.5);
      await openSong(page, id);
      // Half speed with a range that ends before it starts: the service refuses the whole change.
      await page.locator('#setSpeed').fill('0.5');
      assert.equal(await page.textContent('#setSpeedValue'), '50 %');
      await page.check('#setRangeOn');
      await page.fill('#setRangeStart', '2');
      await page.fill('#setRangeEnd', '1');
      await applySettings(page);
      const sent = settingsPosts(requests).at(-1);
      assert.ok(sent, 'the change was sent');
      const refusal = await call(service, 'songs/settings', JSON.parse(sent.postData));
      assert.equal(refusal.status, 400, refusal.raw);
      assert.deepEqual(await status(page), { text: refusal.json.error, kind: 'error' });

      const song = await songOf(service, id);
      assert.equal(song.settings.speed, 1);
      assert.equal(song.settings.range, null);
      // The form shows what the song will play, not what was refused.
      assert.equal(Number(await page.inputValue('#setSpeed')), song.settings.speed);
      assert.equal(await page.textContent('#setSpeedValue'), '100 %');
      assert.equal(await page.isChecked('#setRangeOn'), false);
      assert.equal(Number(await page.inputValue('#setRangeStart')), 0);
      assert.equal(Number(await page.inputValue('#setRangeEnd')), song.seconds);
    } finally {
      await context.close();
    }
  });

  it('draws the range as not played while a loop is on', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const id = await createSongByScript(page, 'Loop over range', 2.5);
      const shown = () => page.evaluate(() => ({
        ignored: document.querySelector('#rangeFields').dataset.ignored,
        note: !document.querySelector('#rangeNotPlayed').hidden,
        opacity: Number(getComputedStyle(document.querySelector('#setRangeEnd').closest('label')).opacity),
      }));
      const inPlay = { ignored: 'no', note: false, opacity: 1 };
      await openSong(page, id);
      assert.deepEqual(await shown(), inPlay, 'no loop');
      await page.check('#setRangeOn');
      await page.check('#setLoopOn');
      const overridden = await shown();
      assert.equal(overridden.ignored, 'yes');
      assert.equal(overridden.note, true);
      assert.ok(overridden.opacity < 0.6, `the range is greyed (opacity ${overridden.opacity})`);
      await page.fill('#setRangeStart', '0.5');
      await page.fill('#setLoopStart', '1');
      await page.fill('#setLoopEnd', '2');
      await applySettings(page);
      const settings = (await songOf(service, id)).settings;
      assert.ok(settings.range && settings.loop, JSON.stringify(settings));
      // A song stored with both reads back the same way.
      await openSong(page, id);
      assert.deepEqual(await shown(), overridden, 'the song as stored');
      await page.uncheck('#setLoopOn');
      assert.deepEqual(await shown(), inPlay, 'the loop taken off');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('edits a cue whose time is no whole number of hundredths without moving it', async () => {
    const { context, page, errors, requests } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const id = await createSongByScript(page, 'Exact cue', 2.5);
      // A cue placed by a script or an assistant, between two hundredths.
      await page.evaluate((song) => window.runJob('song', 'songs/cue', { song, time: 1.2345, label: 'Riff', note: '', tone: null }), id);
      await openSong(page, id);
      const row = page.locator('#cueList li[data-cue]');
      await row.locator('input.label').fill('Main riff');
      const edits = () => requests.filter((r) => r.method === 'POST' && new URL(r.url).pathname === '/songs/cue/edit').length;
      const before = edits();
      await row.locator('button[type="submit"]').click();
      await page.waitForFunction(() => document.querySelector('#status').dataset.kind !== 'busy', null, { timeout: kUiTimeoutMs });
      assert.equal(edits(), before + 1, 'one edit request');
      const [cue] = (await songOf(service, id)).cues;
      assert.deepEqual({ time: cue.time, label: cue.label }, { time: 1.2345, label: 'Main riff' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('offers a slot button for every tone the cues name and starts the big view on slot 0', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const text = await pageMessages(page);
      // No tone of its own: the cues' tones are its slots, in cue order, each once.
      const id = await createSongByScript(page, 'Cue tones', 2.5);
      await page.evaluate(async (song) => {
        for (const [time, tone] of [[0.5, 'Lead'], [1, 'Crunch'], [1.5, 'Lead'], [2, null]]) {
          await window.runJob('song', 'songs/cue', { song, time, label: 'Cue', note: '', tone });
        }
      }, id);
      await openSong(page, id);
      assert.deepEqual(await page.locator('#liveSlots button').allTextContents(), [`${text.kSlot} 1: Lead`, `${text.kSlot} 2: Crunch`]);
      // Slot 0 sounds from the start, before the first cue.
      await page.click('#playingScreenOpen');
      assert.equal(await page.textContent('#playingScreen .playing-tone'), 'Lead');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('a slowed song played live on a private JACK server', () => {
  let world;
  let service;
  let browser;

  before(async () => ({ service, browser } = (world = await startServiceAndBrowser({ jack: true }))));
  after(() => stopServiceAndBrowser(world));

  it('shows one original-track clock in the live panel and the big view, and a button per slot', async () => {
    const { context, page, errors, requests } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const text = await pageMessages(page);
      const id = await page.evaluate(async () => {
        await window.runJob('studio', 'studio/connect', {});
        for (const name of ['Clean', 'Lead']) await window.runJob('studio', 'studio/tones/save', { name });
        const upload = await window.uploadBytes('slow.wav', window.makeSineWav(4, 48000, 110, 9000));
        const song = (await window.runJob('song', 'songs/create', { name: 'Slow', bpm: 120, backing: upload })).song.id;
        await window.runJob('song', 'songs/settings', { song, speed: 0.75, tones: ['Clean'] });
        for (const [time, tone] of [[1, 'Lead'], [2, 'Clean']]) {
          await window.runJob('song', 'songs/cue', { song, time, label: 'Cue', note: '', tone });
        }
        return song;
      });
      const song = await songOf(service, id);
      assert.equal(song.prepared_speed, 0.75);
      await openSong(page, id);
      assert.deepEqual(await page.locator('#liveSlots button').allTextContents(), [`${text.kSlot} 1: Clean`, `${text.kSlot} 2: Lead`]);

      // The dummy server needs a moment before its ports show; ask again until the device is there.
      for (let i = 0; i < 50 && (await page.locator('#liveDevice option').count()) === 0; i++) {
        await page.waitForTimeout(200);
        await page.click('#liveDevicesRefresh');
        await page.waitForFunction(() => !document.querySelector('#liveDevicesRefresh').disabled);
      }
      await page.uncheck('#liveRecord');
      await page.click('#liveStart');
      await page.waitForFunction((word) => document.querySelector('#liveState').textContent === word, text.kPlaying, { timeout: kUiTimeoutMs });
      await page.click('#playingScreenOpen');

      // Both clocks are drawn from the same song/state reply; read them right after one.
      const moment = async () => page.evaluate(async () => {
        const state = await window.request('song/state');
        return {
          position: state.live.position_seconds,
          playing: state.live.playing,
          live: document.querySelector('#livePosition').textContent,
          big: document.querySelector('#playingScreen .playing-position').textContent,
        };
      });
      let seen = await moment();
      for (let i = 0; i < 100 && seen.playing && seen.position < 1; i++) {
        await page.waitForTimeout(50);
        seen = await moment();
      }
      assert.ok(seen.playing && seen.position >= 1, JSON.stringify(seen));
      assert.equal(seen.live, seen.big, 'the two clocks agree');
      // The time of the original track: prepared-track seconds less the latency, times the speed.
      const original = (seen.position - song.latency_seconds) * song.prepared_speed;
      assert.ok(Math.abs(shownSeconds(seen.live) - original) <= 0.006, `${seen.live} for ${original} s of the song`);

      // The big view covers the panel; closed, the slot buttons are in reach again.
      await page.click('#playingScreenClose');
      const toneSent = page.waitForResponse((r) => r.request().method() === 'POST' && r.url().endsWith('/song/tone'));
      await page.locator('#liveSlots button', { hasText: 'Lead' }).click();
      const tone = await toneSent;
      assert.deepEqual(JSON.parse(tone.request().postData()), { slot: 1 });
      assert.equal(tone.status(), 200);

      await page.click('#liveStop');
      await page.waitForFunction((word) => document.querySelector('#liveState').textContent === word, text.kStopped, { timeout: kUiTimeoutMs });
      assert.ok(requests.some((r) => r.url.endsWith('/song/stop')));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
