// The workspace page in a real browser against the real service started from the build's bundle:
// the studio smoke script, the session rule, the workspace mode stores, job failures as the
// service words them, the studio's players, the cue editor, takes, the companion's microphone, and
// live playing and listening on a private JACK server.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { call } from './service_under_test.js';
import { startServiceAndBrowser, stopServiceAndBrowser } from './running_service.js';
import { openPage, openWorkspace, pageMessages, screenshot } from './browser.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const kModeKey = 'ravo.workspace.v1';
// A job or a redraw the page waits for; generous for a loaded 2-core machine, never a measurement.
const kUiTimeoutMs = 60000;

// Runs the smoke script the way the desktop window does: as the body of an async function.
function runSmokeScript(page, body) {
  return page.evaluate((source) => {
    const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
    return new AsyncFunction(source)();
  }, body);
}

// Reads a running job's record from outside the page, as the truth the page must match.
async function latestJob(service, statePath) {
  const reply = await call(service, statePath);
  assert.equal(reply.status, 200, reply.raw);
  return reply.json.job;
}

// Counts the canvas pixels of a colour close to rgb (within 40 per channel) in one column.
function columnHasColour(page, selector, fraction, rgb) {
  return page.evaluate(({ selector, fraction, rgb }) => {
    const canvas = document.querySelector(selector);
    const x = Math.min(canvas.width - 1, Math.round(fraction * canvas.width));
    const data = canvas.getContext('2d').getImageData(Math.max(0, x - 2), 0, 5, canvas.height).data;
    let hits = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - rgb[0]) < 40 && Math.abs(data[i + 1] - rgb[1]) < 40 && Math.abs(data[i + 2] - rgb[2]) < 40) hits++;
    }
    return hits;
  }, { selector, fraction, rgb });
}

// How much of a small waveform canvas is drawn in the wave colour: a silent or blank one is 0.
function waveCoverage(page, figureSelector) {
  return page.evaluate((selector) => {
    const canvas = document.querySelector(`${selector} canvas`);
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let lit = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i + 2] > 150 && data[i + 1] > 120) lit++;
    return lit / (data.length / 4);
  }, figureSelector);
}

const kMarkerRgb = [0xf0, 0xb5, 0x4a];

// The microphone meter's span, as the page draws it: -60 dBFS is an empty bar, 0 dBFS a full one.
const kMeterFloorDb = -60;

// Opens the companion view and waits until its microphone inventory has been drawn.
async function openMicrophonePanel(page, service) {
  await openWorkspace(page, service.url);
  await page.click('#tabCompanion');
  await page.waitForSelector('#microphoneList[data-listed="yes"]', { timeout: kUiTimeoutMs });
}

// The microphone rows as the guitarist reads them.
function microphoneRows(page) {
  return page.$$eval('#microphoneList li[data-uid]', (rows) => rows.map((row) => ({
    uid: row.dataset.uid,
    name: row.querySelector('.name').textContent,
    channels: row.querySelector('.channels').textContent,
    presence: row.querySelector('.presence').textContent,
  })));
}

// What those rows must say for the service's inventory ("alive" may come as 1/0 or a boolean).
function expectedRows(inputs, text) {
  return inputs.map((input) => ({
    uid: input.uid,
    name: input.name,
    channels: `${input.channels} ${text.kChannels}`,
    presence: input.alive === true || input.alive === 1 ? text.kMicrophonePresent : text.kMicrophoneAbsent,
  }));
}

// The readiness pills for the probe's permission word and lid state (null: nothing to say).
function expectedReadiness(report, text) {
  return {
    permission: text.kPermissionWords[report.permission] ?? `${text.kPermissionOther} ${report.permission}`,
    lid: report.lid_closed === true ? text.kLidClosed : report.lid_closed === false ? text.kLidOpen : '',
  };
}

async function shownReadiness(page) {
  return { permission: await page.textContent('#microphonePermission'), lid: await page.textContent('#microphoneLid') };
}

// Waits until the level bar is drawn filled to the share of its width that `db` stands for.
function waitForBar(page, db) {
  const expected = db === null ? 0 : Math.min(1, Math.max(0, (db - kMeterFloorDb) / -kMeterFloorDb));
  return page.waitForFunction((share) => {
    const meter = document.querySelector('#voiceLevel');
    const drawn = meter.querySelector('.fill').getBoundingClientRect().width / meter.clientWidth;
    return Math.abs(drawn - share) < 0.02;
  }, expected, { timeout: kUiTimeoutMs });
}

const waitForText = (page, selector, wanted) => page.waitForFunction(({ selector, wanted }) =>
  document.querySelector(selector).textContent === wanted, { selector, wanted }, { timeout: kUiTimeoutMs });

const countRequests = (requests, apiPath) => requests.filter((r) => new URL(r.url).pathname === `/${apiPath}`).length;

describe('workspace page on the running service', () => {
  let world;
  let service;
  let browser;

  before(async () => ({ service, browser } = (world = await startServiceAndBrowser())));
  after(() => stopServiceAndBrowser(world));

  it('runs the studio smoke script to a pass and shows its results in every view', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      // The desktop application runs the same script in its window in the studio smoke mode.
      const body = await readFile(path.join(here, '../../../desktop-app/smoke/studio.js'), 'utf8');
      const result = await runSmokeScript(page, body);
      assert.equal(result.status, 'passed', JSON.stringify(result));
      assert.equal(result.take_complete, true);
      assert.ok(Math.abs(result.edited_cue_time - 1.1) < 1e-6, `cue time ${result.edited_cue_time}`);
      assert.equal(result.take_restored, true);
      assert.equal(result.gain_set, 70);
      assert.equal(result.started_disconnected, true);
      assert.equal(result.song_hardware_off, true);
      assert.ok(Number.isInteger(result.readiness_checks) && result.readiness_checks >= 1, `checks ${result.readiness_checks}`);
      assert.equal(result.engine, 'WKWebView');
      assert.equal(result.packaged_runtime, true);
      assert.equal(result.hardware_audio_started, false);
      assert.equal(result.microphone_accessed, false);

      // The page followed the script's replies: the studio shows the disconnected host and the
      // finished readiness check.
      const text = await pageMessages(page);
      assert.equal(await page.textContent('#connectionState'), text.kDisconnected);
      assert.equal(await page.textContent('#nativeGain'), text.kNoGain);
      assert.equal(await page.textContent('#readinessChecks'), String(result.readiness_checks));
      await screenshot(page, 'studio');

      await page.click('#tabSongs');
      const song = page.locator('#songList li[data-song]', { hasText: 'Packaged app test' });
      await song.locator('button').click();
      await page.waitForSelector('#songDetail:not([hidden])');
      await page.waitForSelector('#cueList li[data-cue]');
      assert.equal(await page.inputValue('#cueList li[data-cue] input.time'), '1.1');
      await page.waitForSelector('#takeList li[data-take]');
      assert.equal(await page.locator('#takeList li[data-take]').count(), 1);
      assert.equal(await page.inputValue('#setSpeed'), '0.7');
      await page.locator('#takeList li[data-take] button', { hasText: text.kLabelListen }).click();
      await page.waitForFunction(() => document.querySelectorAll('#takeList figure audio[src^="blob:"]').length === 4, null, { timeout: kUiTimeoutMs });
      await screenshot(page, 'songs');

      await page.click('#tabCompanion');
      await page.waitForFunction(() => document.querySelector('#midiState').textContent !== '');
      assert.equal(await page.textContent('#voiceState'), 'off');
      await screenshot(page, 'companion');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('without a session token says how to open the workspace and calls no API', async () => {
    const { context, page, errors, requests } = await openPage(browser);
    try {
      await page.goto(service.origin + '/');
      await page.waitForSelector('#noSession:not([hidden])');
      const text = await pageMessages(page);
      assert.equal((await page.textContent('#noSessionMessage')).trim(), text.kNoToken);
      assert.equal(await page.isVisible('.tabs'), false);
      assert.equal(await page.isVisible('#studioView'), false);
      // Let any stray start-up call happen before counting.
      await page.waitForTimeout(300);
      const apiCalls = requests.filter((r) => {
        const url = new URL(r.url);
        return url.origin === service.origin && url.pathname !== '/' && !url.pathname.startsWith('/assets/');
      });
      assert.deepEqual(apiCalls, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  describe('workspace mode', () => {
    it('is kept in localStorage when the desktop bridge is absent', async () => {
      const { context, page, errors } = await openPage(browser);
      try {
        await openWorkspace(page, service.url);
        assert.equal(await page.isVisible('#studioView'), true, 'a first visit opens the studio');
        await page.click('#tabSongs');
        await page.waitForFunction((key) => localStorage.getItem(key) === 'play', kModeKey);
        await page.reload();
        await page.waitForSelector('body[data-ready="yes"]');
        assert.equal(await page.isVisible('#songsView'), true);
        assert.equal(await page.isVisible('#studioView'), false);
        await page.click('#tabStudio');
        await page.waitForFunction((key) => localStorage.getItem(key) === 'studio', kModeKey);
        // The companion is a place to visit, not a mode: it leaves the stored mode alone.
        await page.click('#tabCompanion');
        await page.waitForSelector('#companionView:not([hidden])');
        assert.equal(await page.evaluate((key) => localStorage.getItem(key), kModeKey), 'studio');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });

    it('goes through RavoNativeWorkspace when the desktop window offers it', async () => {
      const bridge = () => {
        const store = { 'ravo.workspace.v1': 'play' };
        window.bridgeCalls = [];
        window.RavoNativeWorkspace = {
          getItem: async (key) => { window.bridgeCalls.push(['get', key]); return store[key] ?? null; },
          setItem: async (key, value) => { window.bridgeCalls.push(['set', key, value]); store[key] = value; return true; },
        };
      };
      const { context, page, errors } = await openPage(browser, { initScript: bridge });
      try {
        await openWorkspace(page, service.url);
        assert.equal(await page.isVisible('#songsView'), true, 'the stored "play" opens the songs');
        await page.click('#tabStudio');
        await page.waitForFunction(() => window.bridgeCalls.some((c) => c[0] === 'set'));
        assert.deepEqual(await page.evaluate(() => window.bridgeCalls), [
          ['get', kModeKey],
          ['set', kModeKey, 'studio'],
        ]);
        assert.equal(await page.evaluate((key) => localStorage.getItem(key), kModeKey), null);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });

    it('says so when the desktop bridge refuses to store the mode', async () => {
      const refusing = () => {
        window.RavoNativeWorkspace = {
          getItem: async () => 'studio',
          setItem: async () => { throw new Error('disk full'); },
        };
      };
      const { context, page, errors } = await openPage(browser, { initScript: refusing });
      try {
        await openWorkspace(page, service.url);
        assert.equal(await page.isVisible('#studioView'), true);
        const text = await pageMessages(page);
        await page.click('#tabSongs');
        await page.waitForSelector('#status[data-kind="error"]');
        assert.equal(await page.textContent('#status'), text.kModeNotSaved);
        assert.equal(await page.isVisible('#songsView'), true, 'the view still opens');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  });

  describe('requests and jobs', () => {
    it('request() carries the session and throws the service sentence of a refusal', async () => {
      const { context, page, requests } = await openPage(browser);
      try {
        await openWorkspace(page, service.url);
        const state = await page.evaluate(() => window.request('song/state'));
        assert.ok(Array.isArray(state.songs));
        const sent = requests.find((r) => r.url.endsWith('/song/state'));
        assert.equal(sent.headers['x-session'], service.token);

        const direct = await call(service, 'songs/get?song=no-such-song');
        assert.ok(direct.status >= 400, `status ${direct.status}`);
        assert.ok(typeof direct.json.error === 'string' && direct.json.error.length > 0);
        const thrown = await page.evaluate(() => window.request('songs/get?song=no-such-song').then(() => null, (e) => e.message));
        assert.equal(thrown, direct.json.error);

        // A POST reaches the service with its JSON body: a refused name comes back as the
        // service's own sentence, the same one a direct call gets.
        const bad = { name: 'a/b' };
        const directPost = await call(service, 'studio/tones/delete', bad);
        assert.ok(directPost.status >= 400, `status ${directPost.status}`);
        const thrownPost = await page.evaluate((body) => window.request('studio/tones/delete', body).then(() => null, (e) => e.message), bad);
        assert.equal(thrownPost, directPost.json.error);
        const post = requests.find((r) => r.method === 'POST' && r.url.endsWith('/studio/tones/delete'));
        assert.equal(post.headers['content-type'], 'application/json');
      } finally {
        await context.close();
      }
    });

    it('shows a failed song job with the sentence the engine gave, unchanged', async () => {
      const { context, page, errors } = await openPage(browser);
      try {
        await openWorkspace(page, service.url);
        await page.click('#tabSongs');
        await page.fill('#songName', 'Not a track');
        await page.fill('#songBpm', '120');
        await page.setInputFiles('#songBacking', {
          name: 'notes.wav',
          mimeType: 'audio/wav',
          buffer: Buffer.from('These are my notes for the gig, not a recording.\n'.repeat(200)),
        });
        await page.click('#createSong');
        await page.waitForSelector('#status[data-kind="error"]', { timeout: kUiTimeoutMs });
        const shown = await page.textContent('#status');
        const job = await latestJob(service, 'song/state');
        assert.equal(job.state, 'failed');
        assert.ok(job.error && job.error.length > 0);
        assert.equal(shown, job.error);
        assert.equal(await page.isVisible('#songDetail'), false, 'no song was opened');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  });

  it('connects, sets the gain, saves tones, and plays renders and comparisons from the studio', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const text = await pageMessages(page);
      await page.click('#connect');
      await page.waitForFunction((word) => document.querySelector('#connectionState').textContent === word, text.kConnected, { timeout: kUiTimeoutMs });

      const sendCommand = async (command, gain) => {
        await page.fill('#commandInput', command);
        await page.click('#commandForm button[type=submit]');
        await page.waitForFunction((g) => document.querySelector('#nativeGain').textContent === g, gain, { timeout: kUiTimeoutMs });
      };
      const saveTone = async (name) => {
        await page.fill('#saveToneName', name);
        await page.click('#saveToneForm button[type=submit]');
        await page.waitForSelector(`#toneList li[data-tone="${name}"]`, { timeout: kUiTimeoutMs });
      };
      await sendCommand('gain 40', '40 %');
      assert.equal(await page.inputValue('#role-gain'), '40');
      await saveTone('Clean');
      await sendCommand('gain 90', '90 %');
      await saveTone('Crunch');

      // A slider sends its role's command when released.
      await page.locator('#role-gain').fill('55');
      await page.waitForFunction(() => document.querySelector('#nativeGain').textContent === '55 %', null, { timeout: kUiTimeoutMs });

      await page.selectOption('#renderTone', 'Crunch');
      await page.click('#renderButton');
      await page.waitForSelector('#renderResults figure audio[src^="blob:"]', { timeout: kUiTimeoutMs });
      const duration = await page.evaluate(() => new Promise((resolve) => {
        const audio = document.querySelector('#renderResults audio');
        if (audio.readyState >= 1) resolve(audio.duration);
        else audio.addEventListener('loadedmetadata', () => resolve(audio.duration));
      }));
      assert.ok(duration > 0, `rendered audio lasts ${duration} s`);
      assert.ok(await waveCoverage(page, '#renderResults figure') > 0.01, 'the render has a visible waveform');

      await page.selectOption('#compareA', 'Clean');
      await page.selectOption('#compareB', 'Crunch');
      await page.click('#compareButton');
      await page.waitForFunction(() => document.querySelectorAll('#compareResults figure audio[src^="blob:"]').length === 2, null, { timeout: kUiTimeoutMs });
      const compared = await latestJob(service, 'studio/state');
      assert.equal(compared.state, 'completed');
      // Each side is labelled with the gain the service gave it to match the other's level.
      const captions = await page.locator('#compareResults figcaption').allTextContents();
      const sideCaption = (letter, name, side) => `${letter} · ${name} · ${text.kLevelMatched} ${side.gain_db.toFixed(1)} dB`;
      assert.deepEqual(captions, [sideCaption('A', 'Clean', compared.result.a), sideCaption('B', 'Crunch', compared.result.b)]);
      assert.equal(await page.textContent('#compareGain'), compared.result.matching);
      await screenshot(page, 'studio-listen');

      // Rename one tone and delete the other (a delete asks for a second click).
      await page.locator('#toneList li[data-tone="Crunch"] button', { hasText: text.kLabelRename }).click();
      await page.fill('#toneList form.rename input', 'Lead');
      await page.click('#toneList form.rename button[type=submit]');
      await page.waitForSelector('#toneList li[data-tone="Lead"]', { timeout: kUiTimeoutMs });
      const remove = page.locator('#toneList li[data-tone="Clean"] button', { hasText: text.kLabelDelete });
      await remove.click();
      await page.locator('#toneList li[data-tone="Clean"] button', { hasText: text.kConfirmDelete }).click();
      await page.waitForSelector('#toneList li[data-tone="Clean"]', { state: 'detached', timeout: kUiTimeoutMs });
      const tones = (await call(service, 'studio/tones')).json.tones.map((t) => t.name);
      assert.deepEqual(tones, ['Lead']);

      await page.click('#disconnect');
      await page.waitForFunction((word) => document.querySelector('#connectionState').textContent === word, text.kDisconnected, { timeout: kUiTimeoutMs });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('applies practice settings, renders a take, and archives and restores it from the takes list', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const text = await pageMessages(page);
      // The song is made through the page's own helpers, as a script in the desktop window would.
      const songId = await page.evaluate(async () => {
        const upload = await window.uploadBytes('riff.wav', window.makeSineWav(3, 44100, 196, 12000), 64 * 1024);
        const result = await window.runJob('song', 'songs/create', { name: 'Takes test', bpm: 120, backing: upload });
        return result.song.id;
      });
      await page.click('#tabSongs');
      await page.locator(`#songList li[data-song="${songId}"] button`).click();
      await page.waitForFunction(() => document.querySelector('#songTitle').textContent === 'Takes test');

      await page.locator('#setSpeed').fill('0.8');
      assert.equal(await page.textContent('#setSpeedValue'), '80 %');
      await page.selectOption('#setCountIn', '4');
      await page.check('#setLoopOn');
      await page.fill('#setLoopStart', '0.5');
      await page.fill('#setLoopEnd', '2');
      await page.fill('#setLoopRepeats', '3');
      await page.click('#applySettings');
      await page.waitForFunction(() => /80 %/.test(document.querySelector('#songFacts').textContent), null, { timeout: kUiTimeoutMs });
      const settings = (await call(service, `songs/get?song=${songId}`)).json.song.settings;
      assert.equal(settings.speed, 0.8);
      assert.equal(settings.count_in_beats, 4);
      assert.deepEqual(settings.loop, { start: 0.5, end: 2, repeats: 3 });
      assert.equal(settings.range, null);

      await page.click('#renderSong');
      await page.waitForSelector('#takeList li[data-take]', { timeout: kUiTimeoutMs });
      const takes = (await call(service, `songs/takes?song=${songId}`)).json;
      assert.equal(takes.takes.length, 1);
      const take = takes.takes[0];
      assert.equal(await page.getAttribute('#takeList li[data-take]', 'data-take'), take.id);
      const item = page.locator(`#takeList li[data-take="${take.id}"]`);
      await item.locator('button', { hasText: text.kLabelListen }).click();
      await page.waitForFunction(() => document.querySelectorAll('#takeList figure audio[src^="blob:"]').length === 4, null, { timeout: kUiTimeoutMs });
      assert.deepEqual(await item.locator('figcaption').allTextContents(), Object.values(text.kStreamLabels));
      // The backing stream carries the sine, so its picture is drawn; the take has no dry guitar.
      assert.ok(await waveCoverage(page, `#takeList li[data-take="${take.id}"] figure:nth-of-type(4)`) > 0.05, 'the backing stream is drawn');

      await item.locator('button', { hasText: text.kLabelArchive }).click();
      await page.waitForSelector(`#archivedList li[data-take="${take.id}"]`, { timeout: kUiTimeoutMs });
      assert.equal(await page.locator('#takeList li[data-take]').count(), 0);
      await page.locator(`#archivedList li[data-take="${take.id}"] button`, { hasText: text.kLabelRestore }).click();
      await page.waitForSelector(`#takeList li[data-take="${take.id}"]`, { timeout: kUiTimeoutMs });
      const after = (await call(service, `songs/takes?song=${songId}`)).json;
      assert.deepEqual(after.takes.map((t) => t.id), [take.id]);
      assert.deepEqual(after.archived, []);
      await screenshot(page, 'takes');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('shows the voice companion\'s answer when listening is asked for', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      await page.click('#tabCompanion');
      await page.waitForFunction(() => document.querySelector('#midiState').textContent !== '');
      const state = (await call(service, 'companion/state')).json;
      assert.equal(await page.textContent('#voiceState'), state.voice.state);
      await page.click('#voiceResume');
      await page.waitForFunction(() => document.querySelector('#companionMessage').textContent !== '', null, { timeout: kUiTimeoutMs });
      const direct = await call(service, 'companion/voice/resume', {});
      assert.ok(direct.json.error, 'the service explains why listening does not start');
      assert.equal(await page.textContent('#companionMessage'), direct.json.error);
      assert.equal(await page.textContent('#status'), direct.json.error);
      await page.click('#voiceStop');
      await page.waitForFunction(() => document.querySelector('#companionMessage').textContent === '');
      assert.equal(await page.textContent('#voiceState'), 'off');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('takes typed commands under the identity the guitarist gives the companion', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const text = await pageMessages(page);
      await page.click('#tabCompanion');
      await page.waitForFunction(() => document.querySelector('#identityName').value !== '');
      const stored = (await call(service, 'companion/state')).json.identity;
      assert.equal(await page.inputValue('#identityName'), stored.name);

      await page.fill('#identityName', 'Nova');
      await page.fill('#identityCharacter', 'steady');
      await page.selectOption('#identityStyle', 'brief');
      await page.click('#identitySave');
      await page.waitForFunction(() => document.querySelector('#identityExample').textContent === 'Nova');
      assert.deepEqual((await call(service, 'companion/state')).json.identity,
        { name: 'Nova', character: 'steady', style: 'brief' });

      const say = async (words) => {
        await page.fill('#companionCommandText', words);
        await page.click('#companionCommandSend');
        await page.waitForFunction((w) => document.querySelector('#companionAnswer').dataset.said === w, words,
          { timeout: kUiTimeoutMs });
        return page.textContent('#companionAnswer');
      };
      assert.equal(await say('Nova, who are you?'), "I'm Nova, your steady voice companion.");
      await page.waitForFunction(() => document.querySelector('#lastCommand').textContent.includes('who are you'));
      const state = (await call(service, 'companion/state')).json;
      assert.equal(state.last_command.midi_sent, false);

      // A tone command reaches the studio's library; with the studio disconnected it says so.
      const tones = (await call(service, 'studio/tones')).json.tones.map((t) => t.name);
      const answer = await say('tone 1');
      if (tones.length === 0) {
        assert.equal(answer, 'Save a tone in the studio first.');
      } else {
        assert.ok(answer.startsWith(`Switching to ${tones[0]}.`), answer);
        assert.ok(answer.includes(`${text.kStudioNotChanged}: Connect the studio first.`), answer);
      }
      assert.equal(await say('play it like the record'), (await call(service, 'companion/command', { text: 'play it like the record' })).json.error);
      assert.equal(await page.getAttribute('#companionAnswer', 'data-kind'), 'error');
      await screenshot(page, 'companion');
      // The refused commands above answer 400, which the browser logs as a failed load.
      assert.deepEqual(errors.filter((e) => !/status of 400/.test(e)), []);
    } finally {
      await context.close();
    }
  });

  it('adds a cue where the waveform is clicked, then edits and removes it', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const text = await pageMessages(page);
      await page.click('#tabSongs');
      // Six seconds of 16-bit mono at 48 kHz is 576 044 bytes: two upload chunks.
      const wav = Buffer.from(await page.evaluate(() => Array.from(window.makeSineWav(6, 48000, 330, 8000))));
      await page.fill('#songName', 'Cue editor test');
      await page.fill('#songBpm', '90');
      await page.setInputFiles('#songBacking', { name: 'backing.wav', mimeType: 'audio/wav', buffer: wav });
      await page.click('#createSong');
      await page.waitForFunction(() => document.querySelector('#songTitle').textContent === 'Cue editor test' && !document.querySelector('#songDetail').hidden, null, { timeout: kUiTimeoutMs });
      assert.equal(await page.isVisible('#uploadProgress'), false);
      const songId = await page.getAttribute('#songList li.chosen', 'data-song');
      const waveform = (await call(service, `songs/waveform?song=${encodeURIComponent(songId)}&points=10`)).json;
      assert.ok(Math.abs(waveform.seconds - 6) < 0.01, `the uploaded track lasts ${waveform.seconds} s`);
      assert.equal(await page.textContent('#cueList'), text.kNoCues);

      const canvas = page.locator('#cueWave');
      const box = await canvas.boundingBox();
      await canvas.click({ position: { x: box.width * 0.25, y: box.height / 2 } });
      await page.waitForSelector('#cueList li[data-cue]', { timeout: kUiTimeoutMs });
      let song = (await call(service, `songs/get?song=${encodeURIComponent(songId)}`)).json.song;
      assert.equal(song.cues.length, 1);
      // One CSS pixel of the click is 6 s / width; the page keeps hundredths of a second.
      assert.ok(Math.abs(song.cues[0].time - 1.5) <= 6 / box.width + 0.01, `cue at ${song.cues[0].time} s`);
      assert.equal(song.cues[0].label, `${text.kCueLabelPrefix} 1`);
      assert.ok(await columnHasColour(page, '#cueWave', song.cues[0].time / 6, kMarkerRgb) > 10, 'a marker is drawn at the cue');
      assert.equal(await columnHasColour(page, '#cueWave', 0.75, kMarkerRgb), 0, 'no marker where there is no cue');

      const row = page.locator('#cueList li[data-cue]');
      await row.locator('input.time').fill('4.5');
      await row.locator('input.label').fill('Chorus');
      await row.locator('input.note').fill('Open up the gain');
      await row.locator('button[type=submit]').click();
      // The row is drawn again from the service's reply once the edit is done.
      await page.waitForFunction(() => document.querySelector('#cueList li[data-cue] .clock')?.textContent === '0:04.50', null, { timeout: kUiTimeoutMs });
      song = (await call(service, `songs/get?song=${encodeURIComponent(songId)}`)).json.song;
      assert.equal(song.cues.length, 1);
      assert.ok(Math.abs(song.cues[0].time - 4.5) < 1e-6);
      assert.equal(song.cues[0].label, 'Chorus');
      assert.equal(song.cues[0].note, 'Open up the gain');
      // The row under the pointer lights its marker white; away from it the marker is amber.
      await page.mouse.move(1, 1);
      assert.ok(await columnHasColour(page, '#cueWave', 0.75, kMarkerRgb) > 10, 'the marker moved with the cue');
      assert.equal(await columnHasColour(page, '#cueWave', 0.25, kMarkerRgb), 0, 'the old marker is gone');
      await screenshot(page, 'cue-editor');

      await row.locator('button', { hasText: text.kLabelRemove }).click();
      await page.waitForFunction((none) => document.querySelector('#cueList').textContent === none, text.kNoCues, { timeout: kUiTimeoutMs });
      song = (await call(service, `songs/get?song=${encodeURIComponent(songId)}`)).json.song;
      assert.deepEqual(song.cues, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  describe('the companion\'s microphone', () => {
    it('lists the microphones the service finds, with what it tells about access', async () => {
      const { context, page, errors, requests } = await openPage(browser);
      try {
        await openMicrophonePanel(page, service);
        const text = await pageMessages(page);
        const report = (await call(service, 'companion/microphones')).json;
        assert.ok(Array.isArray(report.inputs), JSON.stringify(report));
        assert.deepEqual(await microphoneRows(page), expectedRows(report.inputs, text));
        assert.deepEqual(await shownReadiness(page), expectedReadiness(report, text));
        const choices = () => page.$$eval('#voiceInputDevice option', (options) => options.map((o) => [o.value, o.textContent]));
        if (report.inputs.length === 0) {
          // Without a sound server there is nothing to choose, and the page says so.
          assert.equal(await page.textContent('#microphoneList'), text.kNoMicrophones);
          assert.deepEqual(await choices(), [['', text.kNoMicrophoneToChoose]]);
          assert.equal(await page.isDisabled('#voiceInputSave'), true);
        } else {
          assert.deepEqual(await choices(), report.inputs.map((i) => [i.uid, i.name]));
          assert.equal(await page.locator('#voiceInputChannel option').count(), report.inputs[0].channels);
        }

        // Refresh asks the service again and draws its answer.
        const asked = countRequests(requests, 'companion/microphones');
        await page.click('#microphoneRefresh');
        await page.waitForFunction(() => !document.querySelector('#microphoneRefresh').disabled, null, { timeout: kUiTimeoutMs });
        assert.equal(countRequests(requests, 'companion/microphones'), asked + 1);
        assert.deepEqual(await microphoneRows(page), expectedRows((await call(service, 'companion/microphones')).json.inputs, text));

        // The microphone is closed: the meter is empty and no level test runs.
        assert.equal(report.voice.level_db, null);
        assert.equal(await page.textContent('#voiceLevelText'), text.kNoLevel);
        assert.equal(await page.getAttribute('#voiceLevel', 'data-empty'), 'yes');
        assert.equal(await page.isDisabled('#voiceLevelTestStop'), true);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });

    it('asks for a voice input first, then keeps the one chosen', async () => {
      const { context, page, errors } = await openPage(browser);
      try {
        await openMicrophonePanel(page, service);
        const text = await pageMessages(page);
        assert.equal((await call(service, 'companion/state')).json.voice.input, null, 'no input is chosen yet');

        // Both ways of opening the microphone answer with the service's own sentence.
        await page.click('#voiceResume');
        await page.waitForFunction(() => document.querySelector('#companionMessage').textContent !== '', null, { timeout: kUiTimeoutMs });
        const resume = await call(service, 'companion/voice/resume', {});
        assert.ok(resume.json.error, resume.raw);
        assert.equal(await page.textContent('#companionMessage'), resume.json.error);
        await page.click('#voiceLevelTest');
        await page.waitForFunction(() => document.querySelector('#microphoneMessage').textContent !== '', null, { timeout: kUiTimeoutMs });
        const levelTest = await call(service, 'companion/voice/test', {});
        assert.equal(levelTest.status, 400, levelTest.raw);
        assert.equal(await page.textContent('#microphoneMessage'), levelTest.json.error);
        assert.equal(await page.textContent('#voiceState'), 'off');

        // An input the service knows of is chosen through the selects; with none listed, one is
        // saved through the API under a made-up uid, and the page must offer it all the same.
        const inputs = (await call(service, 'companion/microphones')).json.inputs;
        let uid;
        let channel;
        if (inputs.length) {
          ({ uid, channels: channel } = inputs[inputs.length - 1]);
        } else {
          uid = 'usb-voice:made-up';
          channel = 2;
          const saved = await call(service, 'companion/voice/input', { uid, channel: 3 });
          assert.equal(saved.status, 200, saved.raw);
          await openMicrophonePanel(page, service);
          await page.waitForFunction((u) => document.querySelector('#voiceInputDevice').value === u, uid, { timeout: kUiTimeoutMs });
          assert.equal(await page.inputValue('#voiceInputChannel'), '3');
          assert.equal(await page.textContent(`#voiceInputDevice option[value="${uid}"]`), `${uid} (${text.kMicrophoneAbsent})`);
        }
        await page.selectOption('#voiceInputDevice', uid);
        await page.selectOption('#voiceInputChannel', String(channel));
        await page.click('#voiceInputSave');
        const name = inputs.length ? inputs[inputs.length - 1].name : uid;
        await waitForText(page, '#microphoneMessage', `${text.kVoiceInputSaved} ${name}, ${text.kChannelWord} ${channel}.`);
        assert.deepEqual((await call(service, 'companion/state')).json.voice.input, { uid, channel });

        // A fresh page shows the saved choice.
        await openMicrophonePanel(page, service);
        await page.waitForFunction((u) => document.querySelector('#voiceInputDevice').value === u, uid, { timeout: kUiTimeoutMs });
        assert.equal(await page.inputValue('#voiceInputChannel'), String(channel));

        // Listening now opens that input. Where it cannot open (no sound server, a device that is
        // not there) the page follows the attempt to its end and shows why, in the service's words.
        assert.equal(await page.textContent('#voiceMessage'), '');
        await page.click('#voiceResume');
        await page.waitForFunction(() => {
          const state = document.querySelector('#voiceState').textContent;
          return state === 'listening' || (state === 'off' && document.querySelector('#voiceMessage').textContent !== '');
        }, null, { timeout: kUiTimeoutMs });
        const voice = (await call(service, 'voice')).json;
        assert.equal(await page.textContent('#voiceState'), voice.state);
        assert.equal(await page.textContent('#voiceMessage'), voice.message ?? '');
        await page.click('#voiceStop');
        await waitForText(page, '#voiceState', 'off');
        await waitForText(page, '#voiceLevelText', text.kNoLevel);
        // The refused requests above answer 400, which the browser logs as a failed load.
        assert.deepEqual(errors.filter((e) => !/status of 400/.test(e)), []);
      } finally {
        await context.close();
      }
    });

    it('shows present and missing inputs and offers each device\'s own channels', async () => {
      const { context, page, errors } = await openPage(browser);
      // Machines here have no sound hardware: the probe's answer is taken from the service and
      // made to list an interface, an unplugged microphone, a refused permission and a closed lid.
      const inventory = [
        { core_id: 3, name: 'Scarlett 2i2', uid: 'alsa_pcm:hw:1', alive: 1, sample_rate: 48000, channels: 2 },
        { core_id: 4, name: 'Desk mic', uid: 'alsa_pcm:hw:2', alive: 0, sample_rate: 44100, channels: 1 },
        { core_id: 5, name: 'Headset', uid: 'alsa_pcm:hw:3', alive: true, sample_rate: 16000, channels: 4 },
      ];
      await page.route('**/companion/microphones', async (route) => {
        const response = await route.fetch();
        const json = { ...(await response.json()), inputs: inventory, permission: 'denied', lid_closed: true };
        await route.fulfill({ response, json });
      });
      try {
        await openMicrophonePanel(page, service);
        const text = await pageMessages(page);
        assert.deepEqual(await microphoneRows(page), expectedRows(inventory, text));
        assert.deepEqual(await microphoneRows(page).then((rows) => rows.map((r) => r.presence)),
          [text.kMicrophonePresent, text.kMicrophoneAbsent, text.kMicrophonePresent]);
        assert.deepEqual(await shownReadiness(page), { permission: text.kPermissionWords.denied, lid: text.kLidClosed });
        assert.equal(await page.getAttribute('#microphonePermission', 'data-on'), 'bad');

        // The channel list follows the device chosen.
        const channelsOffered = () => page.$$eval('#voiceInputChannel option', (options) => options.map((o) => o.value));
        for (const device of inventory) {
          await page.selectOption('#voiceInputDevice', device.uid);
          assert.deepEqual(await channelsOffered(), Array.from({ length: device.channels }, (_, i) => String(i + 1)), device.name);
        }
        assert.equal(await page.isDisabled('#voiceInputSave'), false);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });

    it('draws the level as a bar only while the microphone is in use and the view is open', async () => {
      const { context, page, errors, requests } = await openPage(browser);
      // The service's own microphone is closed here: its state is read through the service and
      // then made to report a level, so that every position of the bar can be seen.
      let shown = null;
      await page.route('**/companion/state', async (route) => {
        const response = await route.fetch();
        const json = await response.json();
        if (shown) {
          json.voice = { ...json.voice, ...shown.voice };
          if ('last_command' in shown) json.last_command = shown.last_command;
        }
        await route.fulfill({ response, json });
      });
      const pretend = (voice, extra = {}) => {
        shown = { voice: { microphone_accessed: voice.state !== 'off', ...voice }, ...extra };
      };
      try {
        await openMicrophonePanel(page, service);
        const text = await pageMessages(page);
        const pollsWhile = async (milliseconds) => {
          const before = countRequests(requests, 'companion/state');
          await page.waitForTimeout(milliseconds);
          return countRequests(requests, 'companion/state') - before;
        };
        // With the microphone closed nothing is polled.
        await waitForText(page, '#voiceState', 'off');
        assert.equal(await pollsWhile(1500), 0);

        pretend({ state: 'listening', level_db: -30 });
        await page.evaluate(() => window.request('companion/state'));
        await waitForText(page, '#voiceLevelText', `-30.0 ${text.kDecibels}`);
        await waitForBar(page, -30);
        assert.equal(await page.getAttribute('#voiceLevel', 'data-hot'), 'no');
        assert.equal(await page.getAttribute('#voiceLevel', 'aria-valuenow'), '-30');

        // Later levels arrive by the page's own polling.
        pretend({ state: 'listening', level_db: -1.5 });
        await waitForText(page, '#voiceLevelText', `-1.5 ${text.kDecibels}`);
        await waitForBar(page, -1.5);
        assert.equal(await page.getAttribute('#voiceLevel', 'data-hot'), 'yes');
        pretend({ state: 'listening', level_db: -90 });
        await waitForText(page, '#voiceLevelText', `-90.0 ${text.kDecibels}`);
        await waitForBar(page, -90);
        assert.equal(await page.getAttribute('#voiceLevel', 'data-empty'), 'no');

        // The level test shows as such, and only its end can be asked for.
        pretend({ state: 'testing', level_db: -42.5 });
        await waitForText(page, '#voiceState', 'testing');
        await waitForText(page, '#voiceLevelText', `-42.5 ${text.kDecibels}`);
        assert.equal(await page.isDisabled('#voiceLevelTest'), true);
        assert.equal(await page.isDisabled('#voiceLevelTestStop'), false);
        assert.equal(await page.textContent('#voiceLevelHint'), text.kLevelTestRunning);

        // A command heard through the microphone carries a marker; a typed one does not.
        const heard = { heard: 'next tone', answer: 'Switching to Clean.', midi_sent: false };
        pretend({ state: 'listening', level_db: -20 }, { last_command: { ...heard, spoken: true } });
        await page.waitForSelector('#lastCommand .spoken', { timeout: kUiTimeoutMs });
        assert.equal(await page.textContent('#lastCommand'), `“${heard.heard}” — ${heard.answer}${text.kSpokenMarker}`);
        assert.equal(await page.getAttribute('#lastCommand .spoken', 'title'), text.kSpokenTitle);
        assert.equal(await page.isDisabled('#voiceLevelTest'), false);
        assert.equal(await page.isDisabled('#voiceLevelTestStop'), true);
        assert.equal(await page.textContent('#voiceLevelHint'), '');
        pretend({ state: 'listening', level_db: -20 }, { last_command: heard });
        await page.waitForSelector('#lastCommand .spoken', { state: 'detached', timeout: kUiTimeoutMs });

        // Another view hides the meter: the polling stops (one reading may still be on its way)
        // and starts again when the companion comes back.
        await page.click('#tabStudio');
        assert.ok(await pollsWhile(1500) <= 1, 'no polling while the companion view is hidden');
        pretend({ state: 'listening', level_db: -12 });
        await page.click('#tabCompanion');
        await waitForText(page, '#voiceLevelText', `-12.0 ${text.kDecibels}`);
        pretend({ state: 'listening', level_db: -6 });
        await waitForText(page, '#voiceLevelText', `-6.0 ${text.kDecibels}`);
        await waitForBar(page, -6);

        // The microphone closes: the meter empties and the polling ends.
        pretend({ state: 'off', level_db: null });
        await waitForText(page, '#voiceLevelText', text.kNoLevel);
        await waitForBar(page, null);
        assert.equal(await page.getAttribute('#voiceLevel', 'data-empty'), 'yes');
        assert.equal(await page.getAttribute('#voiceLevel', 'aria-valuenow'), null);
        assert.ok(await pollsWhile(1500) <= 1, 'no polling once the microphone is closed');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  });
});

describe('live practice on a private JACK server', () => {
  let world;
  let service;
  let browser;

  before(async () => ({ service, browser } = (world = await startServiceAndBrowser({ jack: true }))));
  after(() => stopServiceAndBrowser(world));

  it('opens the companion\'s MIDI port on the sound server and closes it again', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const text = await pageMessages(page);
      await page.click('#tabCompanion');
      await page.waitForFunction((word) => document.querySelector('#midiState').textContent === word, text.kMidiDisconnected);
      await page.click('#midiConnect');
      await page.waitForFunction((word) => document.querySelector('#midiState').textContent.startsWith(word),
        text.kMidiConnected, { timeout: kUiTimeoutMs });
      const midi = (await call(service, 'companion/state')).json.midi;
      assert.equal(midi.connected, true);
      assert.ok((await page.textContent('#midiState')).includes(midi.port));

      await page.fill('#midiChannel', '10');
      await page.click('#midiSaveMapping');
      await page.waitForFunction(() => !document.querySelector('#midiSaveMapping').disabled);
      assert.equal((await call(service, 'companion/state')).json.midi.channel, 10);

      await page.click('#midiDisconnect');
      await page.waitForFunction((word) => document.querySelector('#midiState').textContent === word, text.kMidiDisconnected,
        { timeout: kUiTimeoutMs });
      assert.equal((await call(service, 'companion/state')).json.midi.connected, false);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('starts the song on the chosen route, follows its position, and keeps the take', async () => {
    const { context, page, errors, requests } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const text = await pageMessages(page);
      const songId = await page.evaluate(async () => {
        const upload = await window.uploadBytes('groove.wav', window.makeSineWav(4, 48000, 110, 9000));
        const result = await window.runJob('song', 'songs/create', { name: 'Live test', bpm: 120, backing: upload });
        return result.song.id;
      });
      await page.click('#tabSongs');
      await page.locator(`#songList li[data-song="${songId}"] button`).click();
      await page.waitForFunction(() => document.querySelector('#songTitle').textContent === 'Live test');

      // The dummy server needs a moment before its ports show; ask again until the device is there.
      const devices = await (async () => {
        for (let i = 0; i < 50; i++) {
          await page.click('#liveDevicesRefresh');
          await page.waitForFunction(() => !document.querySelector('#liveDevicesRefresh').disabled);
          const names = await page.locator('#liveDevice option').allTextContents();
          if (names.length) return names;
          await page.waitForTimeout(200);
        }
        return [];
      })();
      const inventory = (await call(service, 'song/devices')).json.devices;
      assert.deepEqual(devices, inventory.map((d) => d.name));
      assert.equal(await page.locator('#liveInput option').count(), Math.min(2, inventory[0].input_names.length));
      assert.equal(await page.inputValue('#liveOutRight'), '1');

      await page.click('#liveStart');
      await page.waitForFunction((word) => document.querySelector('#liveState').textContent === word, text.kRecording, { timeout: kUiTimeoutMs });
      const start = requests.find((r) => r.method === 'POST' && r.url.endsWith('/song/start'));
      const startBody = JSON.parse(start.postData);
      assert.deepEqual(
        { device: startBody.device, device_uid: startBody.device_uid, input_channel: startBody.input_channel, output_channels: startBody.output_channels, record: startBody.record },
        { device: inventory[0].id, device_uid: inventory[0].uid, input_channel: 0, output_channels: [0, 1], record: true },
      );
      // The clock moves while the song plays.
      await page.waitForFunction(() => document.querySelector('#livePosition').textContent > '0:00.50', null, { timeout: kUiTimeoutMs });
      // While it records, the service measures the guitar from the take (silence on this server).
      const liveState = await page.evaluate(() => window.request('song/state'));
      assert.equal(liveState.live.recording, true);
      assert.equal(typeof liveState.live.guitar_level, 'number');
      assert.ok(liveState.live.guitar_level >= 0 && liveState.live.guitar_level <= 1);
      // Moving the monitor level while playing sends it at once.
      const monitorSent = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/song/monitor'));
      await page.locator('#liveMonitor').fill('0.5');
      assert.deepEqual(JSON.parse((await monitorSent).postData()), { level: 0.5 });
      assert.equal(await page.isDisabled('#liveStop'), false);
      // The companion now switches the song's tones, not the studio's: this song has none of its own.
      const companion = await call(service, 'companion/command', { text: 'next tone' });
      assert.equal(companion.status, 400, companion.raw);
      assert.equal(companion.json.error, 'This song plays the default sound: give it tones to switch.');
      await screenshot(page, 'live');

      // Stopping mid-song keeps what was played as a take; the page notices and lists it.
      await page.click('#liveStop');
      await page.waitForFunction((word) => document.querySelector('#liveState').textContent === word, text.kStopped, { timeout: kUiTimeoutMs });
      await page.waitForSelector('#takeList li[data-take]', { timeout: kUiTimeoutMs });
      const takes = (await call(service, `songs/takes?song=${songId}`)).json.takes;
      assert.equal(takes.length, 1);
      assert.equal(takes[0].complete, true);
      assert.ok(takes[0].frames[0] < 4 * 48000, `the take stopped early (${takes[0].frames[0]} frames)`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('listens through the chosen input of the sound server and shows its level', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openMicrophonePanel(page, service);
      const text = await pageMessages(page);
      // The dummy server needs a moment before its ports show; refresh until the device is listed.
      for (let i = 0; i < 50 && (await page.locator('#microphoneList li[data-uid]').count()) === 0; i++) {
        await page.waitForTimeout(200);
        await page.click('#microphoneRefresh');
        await page.waitForFunction(() => !document.querySelector('#microphoneRefresh').disabled, null, { timeout: kUiTimeoutMs });
      }
      const report = (await call(service, 'companion/microphones')).json;
      assert.ok(report.inputs.length >= 1, JSON.stringify(report));
      assert.deepEqual(await microphoneRows(page), expectedRows(report.inputs, text));
      assert.deepEqual(await shownReadiness(page), expectedReadiness(report, text));
      const device = report.inputs[0];

      await page.selectOption('#voiceInputDevice', device.uid);
      assert.equal(await page.locator('#voiceInputChannel option').count(), device.channels);
      await page.selectOption('#voiceInputChannel', '1');
      await page.click('#voiceInputSave');
      await waitForText(page, '#microphoneMessage', `${text.kVoiceInputSaved} ${device.name}, ${text.kChannelWord} 1.`);
      assert.deepEqual((await call(service, 'companion/state')).json.voice.input, { uid: device.uid, channel: 1 });
      assert.ok(await page.locator(`#microphoneList li.chosen[data-uid="${device.uid}"]`).count() === 1, 'the chosen device is marked');

      await page.click('#voiceResume');
      await waitForText(page, '#voiceState', 'listening');
      await page.waitForFunction((none) => document.querySelector('#voiceLevelText').textContent !== none, text.kNoLevel, { timeout: kUiTimeoutMs });
      // The dummy driver's capture is silent: the service reports its floor, and the page that.
      const voice = (await call(service, 'voice')).json;
      assert.equal(voice.microphone_accessed, true);
      assert.equal(typeof voice.level_db, 'number');
      assert.equal(Number.parseFloat(await page.textContent('#voiceLevelText')), voice.level_db);
      await waitForBar(page, voice.level_db);
      assert.equal(await page.textContent('#voiceMessage'), '');
      await screenshot(page, 'companion-microphone');

      await page.click('#voiceLevelTest');
      await waitForText(page, '#voiceState', 'testing');
      assert.equal((await call(service, 'voice')).json.state, 'testing');
      assert.equal(await page.textContent('#voiceLevelHint'), text.kLevelTestRunning);
      await page.click('#voiceLevelTestStop');
      await waitForText(page, '#voiceState', 'listening');
      assert.equal((await call(service, 'voice')).json.state, 'listening');

      await page.click('#voiceStop');
      await waitForText(page, '#voiceState', 'off');
      await waitForText(page, '#voiceLevelText', text.kNoLevel);
      assert.equal(await page.getAttribute('#voiceLevel', 'data-empty'), 'yes');
      const closed = (await call(service, 'voice')).json;
      assert.equal(closed.microphone_accessed, false);
      assert.equal(closed.level_db, null);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
