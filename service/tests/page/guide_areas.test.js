// The workspace's guide areas (areas.js) and the desktop window's read-only companion self-check,
// in Chromium against the real service: each area drawn from the service's own state and from
// made-up states, the support report without the session key, and the self-check script run as
// the desktop window runs it, passing on the full page and failing at the stage whose area is gone.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startService, stopService, call } from './service_under_test.js';
import { launchBrowser, openPage, openWorkspace } from './browser.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..', '..');
const kSmokeScript = path.join(repo, 'desktop-app', 'smoke', 'companion.js');
const kUiTimeoutMs = 60000;

// The flags a passed read-only self-check carries, one per area it looked at.
const kAreaFlags = [
  'workspace_preference_bridge', 'ai_home_cards', 'simplified_playing_screen', 'native_update_controls',
  'interrupted_setup_recovery', 'setup_backup_inspection', 'recovery_rendering', 'microphone_recovery_countdown',
  'saved_microphone_identity', 'voice_input_channel_choice', 'secondary_voice_input', 'voice_failure_guidance',
  'song_preparation_library', 'microphone_format_help', 'session_diagnostics', 'private_support_report',
  'first_session_checklist', 'assistant_setup_ui', 'usage_and_remote_defaults_off', 'neural_response_help',
];

// Stand-ins for what the desktop window injects: the workspace-mode store (with its refusal of an
// unknown mode) and the update handler, which answers a state request by publishing the state as
// an event, never as a reply. `options` lets a case break one of them.
function desktopBridges(options) {
  const kModes = ['play', 'studio'];
  let stored = null;
  window.updateRequests = [];
  if (!options.noWorkspaceBridge) {
    window.RavoNativeWorkspace = {
      getItem: async () => (stored === 'studio' ? 'studio' : 'play'),
      setItem: async (_key, mode) => {
        if (!options.acceptsAnyMode && !kModes.includes(mode)) throw new Error('Invalid workspace preference.');
        stored = mode;
        return true;
      },
    };
  }
  const state = {
    state: 'unconfigured', message: 'Private build. Public updates have not been published.', version: '0.9.1',
    available_version: '', last_checked: '', last_error: '', automatic: false, configured: false, checking: false,
    reviewing: false, restart_required: false, rollback_ready: false,
  };
  window.webkit = { messageHandlers: { ravoUpdates: { postMessage: (body) => {
    window.updateRequests.push(body);
    if (options.silentUpdates || !body || body.action !== 'state') return;
    setTimeout(() => window.dispatchEvent(new CustomEvent('ravo-update-state', { detail: { ...state } })), 0);
  } } } };
}

// Runs the self-check as the desktop window does: its body as an async function with readOnly bound.
function runReadOnlySmoke(page, body) {
  return page.evaluate((source) => {
    const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
    return new AsyncFunction('readOnly', source)(1);
  }, body);
}

// The stand-ins as a start-up script for the page, with the options of one case.
const bridges = (options = {}) => `(${desktopBridges})(${JSON.stringify(options)});`;

const posts = (requests, origin) => requests.filter((r) => r.method === 'POST' && r.url.startsWith(origin));

describe('guide areas on the running service', () => {
  let service;
  let browser;
  let smoke;

  before(async () => {
    service = await startService();
    browser = await launchBrowser();
    smoke = await readFile(kSmokeScript, 'utf8');
  });

  after(async () => {
    if (browser) await browser.close();
    await stopService(service);
  });

  describe('the read-only companion self-check', () => {
    it('passes with every area checked, touching no device and posting nothing', async () => {
      const { context, page, errors, requests } = await openPage(browser, { initScript: bridges() });
      try {
        await openWorkspace(page, service.url);
        const before = posts(requests, service.origin).length;
        const result = await runReadOnlySmoke(page, smoke);
        assert.equal(result.status, 'passed', JSON.stringify(result));
        assert.equal(result.scope, 'read_only_renderer');
        for (const flag of kAreaFlags) assert.equal(result[flag], true, `${flag} in ${JSON.stringify(result)}`);
        for (const flag of ['midi_bridge_opened', 'microphone_accessed', 'hardware_audio_started', 'live_connection_validated']) {
          assert.equal(result[flag], false, flag);
        }
        assert.deepEqual(posts(requests, service.origin).slice(before).map((r) => r.url), []);
        assert.ok((await page.evaluate(() => window.updateRequests)).some((r) => r.action === 'state'));
        const midi = await call(service, 'companion/state');
        assert.equal(midi.json.midi.connected, false);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });

    // Each case takes one thing away from the page (or the window) and names the stage that must fail.
    const removals = [
      { stage: 'workspace preference bridge', bridges: { noWorkspaceBridge: true } },
      { stage: 'workspace preference bridge', bridges: { acceptsAnyMode: true } },
      { stage: 'AI home cards', remove: '#homeCards' },
      { stage: 'simplified playing screen', remove: '#playingScreen' },
      { stage: 'native update controls', bridges: { silentUpdates: true } },
      { stage: 'interrupted setup recovery rendering', remove: '#setupRecovery' },
      { stage: 'read-only setup backup inspection', remove: '#backupInspection' },
      { stage: 'microphone recovery countdown', remove: '#voiceRecovery' },
      { stage: 'secondary voice input component', remove: '#voiceIndicator' },
      { stage: 'voice failure recovery guidance', remove: '#voiceGuidance' },
      { stage: 'song preparation library', remove: '#songPreparation' },
      { stage: 'session diagnostics rendering', remove: '#diagnosticsFacts' },
      { stage: 'private support report', remove: '#supportReportBuild' },
      { stage: 'private first-session checklist', remove: '#firstSessionList' },
      { stage: 'assistant setup UI', remove: '#integrationOpenai' },
      { stage: 'optional usage and remote defaults', remove: '#privacyList' },
      { stage: 'Neural response help in native renderer', remove: '#neuralHelp' },
    ];
    for (const { stage, remove, bridges: options = {} } of removals) {
      it(`fails at "${stage}" when ${remove ? `${remove} is gone` : Object.keys(options).join(', ')}`, async () => {
        const { context, page } = await openPage(browser, { initScript: bridges(options) });
        try {
          await openWorkspace(page, service.url);
          if (remove) await page.evaluate((selector) => document.querySelector(selector).remove(), remove);
          const result = await runReadOnlySmoke(page, smoke);
          assert.equal(result.status, 'failed', JSON.stringify(result));
          assert.equal(result.stage, stage, JSON.stringify(result));
          assert.equal(typeof result.error, 'string');
          assert.equal(result.microphone_accessed, false);
        } finally {
          await context.close();
        }
      });
    }
  });

  it('draws every area from the service\'s own state in a plain browser', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      await page.click('#tabCompanion');
      await page.waitForSelector('#microphoneList[data-listed="yes"]', { timeout: kUiTimeoutMs });
      const companion = (await call(service, 'companion/state')).json;
      const studio = (await call(service, 'studio/state')).json;
      const songs = (await call(service, 'song/state')).json;
      await page.waitForFunction((voice) => document.querySelector('#homeCards').dataset.voice === voice, companion.voice.state);
      assert.equal(await page.getAttribute('#homeCards', 'data-midi'), String(companion.midi.connected));
      assert.equal(await page.getAttribute('#voiceIndicator', 'data-state'), companion.voice.state);
      // No desktop window: the update panel says who checks and offers nothing to press.
      assert.match(await page.textContent('#updateMessage'), /desktop app/);
      assert.equal(await page.isDisabled('#updateCheck'), true);
      assert.equal(await page.isDisabled('#updateAutomatic'), true);
      await page.click('#diagnosticsRefresh');
      await page.waitForFunction((n) => document.querySelector('#diagnosticsFacts [data-key="tones"]').textContent === n, String(studio.tones.length));
      assert.equal(await page.textContent('#diagnosticsFacts [data-key="songs"]'), String(songs.songs.length));
      const ticks = await page.$$eval('#firstSessionList [data-item]', (items) => Object.fromEntries(items.map((i) => [i.dataset.item, i.dataset.done])));
      assert.equal(ticks.connected, studio.connected ? 'yes' : 'no');
      assert.equal(ticks.tone, studio.tones.length ? 'yes' : 'no');
      assert.equal(ticks.song, songs.songs.some((s) => typeof s.prepared_speed === 'number') ? 'yes' : 'no');
      assert.deepEqual(await page.$$eval('#privacyList [data-setting]', (rows) => rows.map((r) => r.dataset.on)), ['no', 'no', 'no']);
      const readiness = (await call(service, 'studio/readiness')).json;
      await page.evaluate(() => request('studio/readiness'));
      const pluginKnown = readiness.plugin && typeof readiness.plugin === 'object';
      assert.equal(await page.getAttribute('#neuralHelpStatus', 'data-installed'), pluginKnown ? String(readiness.plugin.installed === true) : '');
      assert.equal(await page.isHidden('#setupRecovery'), true, 'nothing is unfinished on a fresh service');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('builds the support report on the page without the session key or folder names', async () => {
    const { context, page, errors, requests } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      await page.click('#tabCompanion');
      const before = posts(requests, service.origin).length;
      await page.click('#supportReportBuild');
      await page.waitForFunction(() => document.querySelector('#supportReportText').value !== '', null, { timeout: kUiTimeoutMs });
      const report = await page.inputValue('#supportReportText');
      assert.ok(!report.includes(service.token), 'the report holds the session key');
      assert.match(report, /Saved tones: \d+/);
      assert.deepEqual(posts(requests, service.origin).slice(before), [], 'building the report sent something');
      // What a state may carry into the report, and what must come out.
      const cases = [
        { message: `token ${service.token} in a sentence`, gone: [service.token] },
        { message: `Saved in /home/ana/Music/${service.token}/take.wav`, gone: [service.token, '/home/ana', 'take.wav'] },
        { message: 'Device at /tmp/jack-0/dummy refused', gone: ['/tmp/jack-0'] },
        { message: 'See http://127.0.0.1/help for more', gone: [], kept: ['http://127.0.0.1/help'] },
      ];
      for (const { message, gone, kept = [] } of cases) {
        const text = await page.evaluate((liveMessage) => ravoRender.supportReport({
          ...ravoRender.diagnosticsFacts(), song: { songs: [], live: { playing: false, message: liveMessage } },
        }), message);
        for (const piece of gone) assert.ok(!text.includes(piece), `${piece} stayed in: ${text}`);
        for (const piece of kept) assert.ok(text.includes(piece), `${piece} was taken out of: ${text}`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('draws made-up states as a guitarist needs to read them', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const song = {
        id: 'x', name: 'Slow Blues', prepared_speed: 0.5, latency_seconds: 0.1,
        settings: { speed: 0.5, tones: ['Clean', 'Lead'] },
        cues: [{ time: 20, label: 'Solo', tone: 'Lead' }, { time: 8, label: 'Verse', tone: null }],
      };
      // Positions are of the prepared (half-speed, 0.1 s late) track; the screen speaks song time.
      const screens = [
        { position: 0, time: '0:00.00', tone: 'Clean', next: 'Verse' },
        { position: 20.1, time: '0:10.00', tone: 'Clean', next: 'Solo' },
        { position: 40.1, time: '0:20.00', tone: 'Lead', next: null },
      ];
      for (const { position, time, tone, next } of screens) {
        const drawn = await page.evaluate(({ song, position }) => {
          ravoRender.playingScreen(song, { playing: true, position_seconds: position });
          const t = (s) => document.querySelector(`#playingScreen ${s}`).textContent;
          return { time: t('.playing-position'), tone: t('.playing-tone'), next: t('.playing-next') };
        }, { song, position });
        assert.equal(drawn.time, time, `position ${position}`);
        assert.equal(drawn.tone, tone, `position ${position}`);
        if (next) assert.ok(drawn.next.startsWith(next), `${drawn.next} at ${position}`);
        else assert.ok(!/Verse|Solo/.test(drawn.next), `${drawn.next} at ${position}`);
      }

      const preparation = [
        { song: { id: 1, prepared_speed: 0.75, settings: { speed: 0.75 } }, job: null, state: 'prepared' },
        { song: { id: 1, prepared_speed: 1, settings: { speed: 0.6 } }, job: null, state: 'stale' },
        { song: { id: 1, settings: { speed: 1 } }, job: null, state: 'unprepared' },
        { song: { id: 1, prepared_speed: 1, settings: { speed: 0.6 } }, job: { state: 'pending', song: '1' }, state: 'preparing' },
        { song: { id: 1, prepared_speed: 1, settings: { speed: 0.6 } }, job: { state: 'pending', song: '2' }, state: 'stale' },
      ];
      for (const { song: s, job, state } of preparation) {
        const drawn = await page.evaluate(({ s, job }) => {
          ravoRender.songPreparation([{ name: 'Song', ...s }], job);
          return document.querySelector('#songPreparation [data-song]').dataset.state;
        }, { s, job });
        assert.equal(drawn, state, JSON.stringify({ s, job }));
      }

      const countdowns = [
        { elapsed: 0, attempt: '1', next: '1000' },
        { elapsed: 999, attempt: '1', next: '1' },
        { elapsed: 1000, attempt: '2', next: '1000' },
        { elapsed: 4250, attempt: '5', next: '750' },
      ];
      for (const { elapsed, attempt, next } of countdowns) {
        const drawn = await page.evaluate((ms) => {
          ravoRender.voiceRecovery({ state: 'reconnecting' }, ms);
          const line = document.querySelector('#voiceRecovery');
          return { attempt: line.dataset.attempt, next: line.dataset.nextMs, hidden: line.hidden };
        }, elapsed);
        assert.deepEqual(drawn, { attempt, next, hidden: false }, `after ${elapsed} ms`);
      }
      assert.equal(await page.evaluate(() => { ravoRender.voiceRecovery({ state: 'listening' }, 0); return document.querySelector('#voiceRecovery').hidden; }), true);

      const identities = [
        { input: null, inputs: [], present: '' },
        { input: { uid: 'usb-box', channel: 2 }, inputs: [], present: 'no' },
        { input: { uid: 'usb-box', channel: 2 }, inputs: [{ uid: 'usb-box', name: 'USB Box', alive: 1 }], present: 'yes' },
        { input: { uid: 'usb-box', channel: 2 }, inputs: [{ uid: 'usb-box', name: 'USB Box', alive: false }], present: 'no' },
      ];
      for (const { input, inputs, present } of identities) {
        const drawn = await page.evaluate(({ input, inputs }) => {
          ravoRender.savedInput({ state: 'off', input }, inputs);
          const line = document.querySelector('#voiceInputIdentity');
          return { present: line.dataset.present, text: line.textContent };
        }, { input, inputs });
        assert.equal(drawn.present, present, JSON.stringify({ input, inputs }));
        if (input) assert.ok(drawn.text.includes(input.uid) && drawn.text.includes(String(input.channel)), drawn.text);
      }

      const privacy = [
        { host: '127.0.0.1', automatic: false, on: ['no', 'no', 'no'] },
        { host: 'studio.example.org', automatic: false, on: ['no', 'yes', 'no'] },
        { host: '127.0.0.1', automatic: true, on: ['no', 'no', 'yes'] },
      ];
      for (const { host, automatic, on } of privacy) {
        const drawn = await page.evaluate((settings) => {
          ravoRender.privacy(settings);
          return [...document.querySelectorAll('#privacyList [data-setting]')].map((r) => r.dataset.on);
        }, { host, automatic });
        assert.deepEqual(drawn, on, JSON.stringify({ host, automatic }));
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('gives the fixing steps for each sentence the service uses for a microphone that would not open', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      // The page matches the service's sentences: they must be the ones the service is built with.
      const sources = [
        await readFile(path.join(repo, 'platform', 'include', 'ravo', 'platform', 'jack_microphone.h'), 'utf8'),
        await readFile(path.join(repo, 'service', 'src', 'voice_companion.h'), 'utf8'),
      ].join('\n');
      const failures = await page.evaluate(() => ({ ...ravoRender.voiceFailures }));
      for (const [reason, sentence] of Object.entries(failures)) {
        assert.ok(sources.includes(`"${sentence}"`), `${reason}: "${sentence}" is not the service's sentence`);
        const drawn = await page.evaluate((message) => {
          ravoRender.voiceGuidance(message);
          const box = document.querySelector('#voiceGuidance');
          return { reason: box.dataset.reason, hidden: box.hidden, steps: box.querySelectorAll('li').length };
        }, sentence);
        assert.equal(drawn.reason, reason);
        assert.equal(drawn.hidden, false);
        assert.ok(drawn.steps >= 2, `${reason} has ${drawn.steps} steps`);
      }
      const other = await page.evaluate(() => { ravoRender.voiceGuidance('Something new.'); return document.querySelector('#voiceGuidance').dataset.reason; });
      assert.equal(other, 'other');
      assert.equal(await page.evaluate(() => { ravoRender.voiceGuidance(null); return document.querySelector('#voiceGuidance').hidden; }), true);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('lists a picked setup file and what this library lacks, importing nothing', async () => {
    const { context, page, errors, requests } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      const exported = (await call(service, 'setup/export')).json;
      const setup = { ...exported, tones: [...exported.tones, { name: 'Only In The File', saved_at: 0, controls: {} }] };
      const before = posts(requests, service.origin).length;
      await page.setInputFiles('#backupInspectFile', { name: 'ravo-tone-setup.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(setup)) });
      await page.waitForSelector('#backupRecovery .backup-missing [data-name]', { timeout: kUiTimeoutMs });
      assert.deepEqual(await page.$$eval('#backupInspection .backup-tones [data-name]', (r) => r.map((x) => x.dataset.name)), setup.tones.map((t) => t.name));
      assert.deepEqual(await page.$$eval('#backupRecovery .backup-missing [data-name]', (r) => r.map((x) => x.dataset.name)), ['Only In The File']);
      await page.setInputFiles('#backupInspectFile', { name: 'notes.json', mimeType: 'application/json', buffer: Buffer.from('[1, 2]') });
      await page.waitForSelector('#backupInspection[data-valid="no"]');
      assert.equal(await page.$$eval('#backupRecovery li', (r) => r.length), 0);
      assert.deepEqual(posts(requests, service.origin).slice(before), []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('sends the update controls\' requests to the desktop window and shows only what it publishes', async () => {
    const { context, page, errors } = await openPage(browser, { initScript: bridges() });
    try {
      await openWorkspace(page, service.url);
      // What the window's "Check for Updates…" runs brings the panel up from any view.
      await page.click('#tabSongs');
      await page.evaluate(() => document.getElementById('openUpdates')?.click());
      await page.waitForSelector('#updatePanel[data-state="unconfigured"]', { state: 'visible' });
      assert.equal(await page.isDisabled('#updateCheck'), true, 'an unconfigured build offers no check');
      await page.evaluate(() => window.dispatchEvent(new CustomEvent('ravo-update-state', { detail: {
        state: 'current', message: 'You have the newest version offered for this Mac.', version: '1.0.0', available_version: '',
        last_checked: '2025-05-05T10:00:00Z', last_error: '', automatic: false, configured: true, checking: false,
        reviewing: false, restart_required: false, rollback_ready: false } })));
      assert.equal(await page.isDisabled('#updateReview'), true, 'nothing offered, nothing to review');
      await page.evaluate(() => { window.updateRequests = []; });
      await page.click('#updateCheck');
      await page.check('#updateAutomatic');
      assert.deepEqual(await page.evaluate(() => window.updateRequests), [{ action: 'check' }, { action: 'automatic', enabled: true }]);
      assert.equal(await page.textContent('#updateChecked'), '2025-05-05T10:00:00Z');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('remembers a song whose files were cut off and says how to carry on after a reload', async () => {
    const { context, page, errors } = await openPage(browser);
    try {
      await openWorkspace(page, service.url);
      await page.click('#tabSongs');
      // The upload dies after it started, as when the window is closed or the network drops.
      await page.route('**/uploads/chunk', (route) => route.abort());
      await page.fill('#songName', 'Cut Off Song');
      await page.setInputFiles('#songBacking', { name: 'backing.wav', mimeType: 'audio/wav', buffer: Buffer.alloc(1024) });
      await page.click('#createSong');
      await page.waitForSelector('#status[data-kind="error"]', { timeout: kUiTimeoutMs });
      await page.unroute('**/uploads/chunk');
      await page.reload();
      await page.waitForSelector('body[data-ready="yes"]');
      await page.click('#tabCompanion');
      await page.waitForSelector('#setupRecovery:not([hidden]) [data-area="import"]');
      assert.match(await page.textContent('#setupRecovery [data-area="import"]'), /Cut Off Song/);
      assert.deepEqual(errors.filter((e) => !/ERR_FAILED|Failed to load resource/.test(e)), []);
    } finally {
      await context.close();
    }
  });
});
