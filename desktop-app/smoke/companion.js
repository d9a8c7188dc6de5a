// The companion smoke test, run inside the workspace page as the body of an async function with
// `readOnly` bound (1 or 0). The full form opens the MIDI bridge and talks to the companion; the read-only
// form only looks at what the page draws. Neither opens a microphone or audio hardware.
let stage = 'load';
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const check = (condition, message) => {
  if (!condition) throw new Error(message);
};

const base = { microphone_accessed: false, hardware_audio_started: false };
try {
  // The page's modules may still be starting when its load has finished.
  let state = null;
  for (let i = 0; i < 60 && state === null; i += 1) {
    try {
      if (document.body.dataset.ready === 'yes') state = await request('companion/state');
    } catch (error) {
      // not answered yet: asked again below
    }
    if (state === null) await pause(100);
  }
  check(state !== null, 'Companion did not load');
  const initialVoice = state.voice.state;

  stage = 'microphone inventory';
  const microphones = await request('companion/microphones');
  check(microphones.microphone_accessed === false, 'The microphone list reports microphone access.');
  check(Array.isArray(microphones.inputs), 'The microphone list has no device array.');
  document.querySelector(".tabs [data-view='companion']").click();
  check(document.getElementById('microphonePanel') !== null && document.getElementById('microphoneRefresh') !== null,
        'The page shows no microphone readiness controls.');

  if (readOnly) {
    // Everything below reads the service (GET only) or draws made-up states with the page's own
    // drawing functions; nothing opens a device or changes the guitarist's data. Each stage then
    // looks at what the page drew.
    const render = window.ravoRender;
    const shown = (selector) => document.querySelector(selector);
    const textOf = (selector) => (shown(selector) ? shown(selector).textContent : '');
    const flags = {};

    stage = 'workspace preference bridge';
    const bridge = window.RavoNativeWorkspace;
    check(bridge && typeof bridge.getItem === 'function' && typeof bridge.setItem === 'function',
          'The desktop window offers no workspace preference bridge.');
    const modeKey = 'ravo.workspace.v1';
    check(await bridge.setItem(modeKey, 'studio') === true, 'Saving the studio mode was not confirmed.');
    check(await bridge.getItem(modeKey) === 'studio', 'The studio mode did not read back.');
    let refused = false;
    try {
      await bridge.setItem(modeKey, 'invalid');
    } catch (error) {
      refused = true;
    }
    check(refused, 'An invalid workspace mode was accepted.');
    check(await bridge.getItem(modeKey) === 'studio', 'A refused mode changed the stored one.');
    check(await bridge.setItem(modeKey, 'play') === true && await bridge.getItem(modeKey) === 'play',
          'The play mode was not stored.');
    flags.workspace_preference_bridge = true;

    stage = 'AI home cards';
    check(render && typeof render.homeCards === 'function', 'The page has no drawing functions for its guide areas.');
    check(render.homeCards({ voice: { state: 'listening' }, midi: { connected: true, destination: 'Smoke Synth' } }),
          'The page has no home cards.');
    const cards = [...document.querySelectorAll('#homeCards [data-card]')].map((c) => c.dataset.card);
    check(['voice', 'midi', 'assistant'].every((name) => cards.includes(name)), 'A home card is missing: ' + cards.join(', '));
    check(textOf('#homeCards [data-card="midi"] .status').includes('Smoke Synth'), 'The MIDI card does not show its destination.');
    check(shown('#homeCards [data-card="voice"] .status').dataset.on === 'yes', 'The voice card does not show listening.');
    render.homeCards(state);
    check(shown('#homeCards').dataset.voice === state.voice.state, 'The home cards do not show the service\'s voice state.');
    check(shown('#homeCards [data-card="midi"] .status').dataset.on === (state.midi.connected ? 'yes' : 'no'),
          'The MIDI card does not show the service\'s MIDI state.');
    flags.ai_home_cards = true;

    stage = 'simplified playing screen';
    const smokeSong = {
      id: 'smoke-song', name: 'Smoke Blues', bpm: 96, seconds: 180, prepared_speed: 0.5, latency_seconds: 0,
      settings: { speed: 0.5, tones: ['Clean', 'Crunch'] },
      cues: [{ id: 'c1', time: 10, label: 'Verse', tone: 'Clean' }, { id: 'c2', time: 30, label: 'Solo', tone: 'Crunch' },
             { id: 'c3', time: 60, label: 'Outro', tone: null }],
    };
    // 50 s into the half-speed track is 25 s into the song: past the verse, before the solo.
    check(render.playingScreen(smokeSong, { playing: true, position_seconds: 50 }), 'The page has no playing screen.');
    check(shown('#playingScreenOpen') !== null, 'The live panel cannot open the playing screen.');
    check(textOf('#playingScreen .playing-song') === 'Smoke Blues', 'The playing screen does not name the song.');
    check(textOf('#playingScreen .playing-position') === '0:25.00', 'The playing screen shows the wrong position: ' + textOf('#playingScreen .playing-position'));
    check(textOf('#playingScreen .playing-tone') === 'Clean', 'The playing screen shows the wrong tone.');
    check(textOf('#playingScreen .playing-next').includes('Solo') && textOf('#playingScreen .playing-next').includes('Crunch'),
          'The playing screen does not show the next cue.');
    render.playingScreen(null, null);
    flags.simplified_playing_screen = true;

    stage = 'native update controls';
    check(shown('#updatePanel') !== null, 'The page has no update controls.');
    const offered = {
      state: 'available', message: 'Ravo Tone 9.9.9 is available. Update when your session is finished.', version: '1.0.0',
      available_version: '9.9.9', last_checked: '2025-01-02T03:04:05Z', last_error: '', automatic: false, configured: true,
      checking: false, reviewing: false, restart_required: false, rollback_ready: false,
    };
    window.dispatchEvent(new CustomEvent('ravo-update-state', { detail: offered }));
    check(textOf('#updateMessage') === offered.message, 'The update controls do not show the published message.');
    check(textOf('#updateAvailable') === '9.9.9' && textOf('#updateVersion') === '1.0.0', 'The update controls do not show the versions.');
    check(shown('#updateReview').disabled === false && shown('#updateCheck').disabled === false,
          'The update controls do not offer a check and the review of an offered version.');
    check(shown('#updateAutomatic').checked === false, 'Automatic update checks show as on.');
    const updates = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ravoUpdates;
    check(updates && typeof updates.postMessage === 'function', 'The desktop window offers no update handler.');
    const published = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(null), 5000);
      window.addEventListener('ravo-update-state', (event) => {
        clearTimeout(timer);
        resolve(event.detail);
      }, { once: true });
      updates.postMessage({ action: 'state' });
    });
    check(published && Object.keys(published).length === 12, 'The desktop window did not publish its update state.');
    check(textOf('#updateMessage') === published.message && shown('#updatePanel').dataset.state === published.state,
          'The update controls do not show the published state.');
    check(shown('#updateCheck').disabled === !(published.configured && !published.checking),
          'The check button does not follow the published state.');
    flags.native_update_controls = true;

    stage = 'interrupted setup recovery rendering';
    check(render.setupRecovery({
      voice: { state: 'reconnecting', input: { uid: 'smoke-mic', channel: 2 } }, inputs: [],
      midi: { connected: false, destination: 'Smoke Synth', channel: 3, programs: { Clean: 1 } },
      songImport: { name: 'Smoke Import', stage: 'uploading' },
    }), 'The page has no unfinished-setup panel.');
    const unfinished = [...document.querySelectorAll('#setupRecoveryList [data-area]')];
    check(unfinished.map((item) => item.dataset.area).join() === 'voice,midi,import', 'The unfinished setups are not all shown.');
    check(unfinished[0].textContent.includes('smoke-mic') && unfinished[1].textContent.includes('Smoke Synth') &&
          unfinished[2].textContent.includes('Smoke Import'), 'An unfinished setup does not say what was kept.');
    check(unfinished.every((item) => item.querySelector('.resume') && item.querySelector('.resume').textContent !== ''),
          'An unfinished setup does not say how to carry on.');
    render.setupRecovery({ voice: { state: 'off', input: null }, inputs: [], midi: { connected: false } });
    check(shown('#setupRecovery').hidden === true, 'Nothing unfinished still shows the unfinished-setup panel.');
    flags.interrupted_setup_recovery = true;

    stage = 'read-only setup backup inspection';
    check(shown('#backupInspectFile') !== null, 'The page offers no way to pick a setup file.');
    const smokeSetup = render.parseSetup(JSON.stringify({
      format: 'ravo-tone-setup', version: '7.7.7', exported_at: 0,
      tones: [{ name: 'Smoke Clean', saved_at: 0, controls: {} }, { name: 'Smoke Lead', saved_at: 0, controls: {} }],
      songs: [{ id: 's1', name: 'Smoke Song', bpm: 120, seconds: 60, cues: [{}, {}], takes: 3 }],
    }));
    check(render.backupInspection(smokeSetup), 'The page has no backup inspection.');
    const backupTones = [...document.querySelectorAll('#backupInspection .backup-tones [data-name]')].map((t) => t.dataset.name);
    check(backupTones.join() === 'Smoke Clean,Smoke Lead', 'The backup\'s tones are not listed.');
    check(textOf('#backupInspection .backup-songs').includes('Smoke Song') && textOf('#backupInspection .backup-version') === '7.7.7',
          'The backup\'s songs or version are not shown.');
    render.backupInspection(render.parseSetup('{"songs": "not a list"}'));
    check(shown('#backupInspection').dataset.valid === 'no', 'A file that is not a setup was taken for one.');
    // The service's own export, read and shown the same way: what it holds must all be listed.
    const exported = await request('setup/export');
    render.backupInspection(render.parseSetup(JSON.stringify(exported)));
    check(document.querySelectorAll('#backupInspection .backup-tones [data-name]').length === exported.tones.length &&
          document.querySelectorAll('#backupInspection .backup-songs [data-name]').length === exported.songs.length,
          'The service\'s setup export is not listed in full.');
    flags.setup_backup_inspection = true;

    stage = 'read-only recovery rendering';
    check(render.recoveryPreview(smokeSetup, { tones: [{ name: 'Smoke Clean' }], songs: [] }), 'The page has no recovery preview.');
    const missing = [...document.querySelectorAll('#backupRecovery .backup-missing [data-name]')].map((r) => r.dataset.name);
    const present = [...document.querySelectorAll('#backupRecovery .backup-present [data-name]')].map((r) => r.dataset.name);
    check(missing.join() === 'Smoke Lead,Smoke Song' && present.join() === 'Smoke Clean',
          'The recovery preview does not tell what this library lacks: ' + missing.join());
    render.recoveryPreview(null);
    flags.recovery_rendering = true;

    stage = 'microphone recovery countdown';
    const step = render.reopenMilliseconds;
    check(render.voiceRecovery({ state: 'reconnecting', input: { uid: 'smoke-mic', channel: 1 } }, 2 * step + step * 0.3),
          'The page has no microphone recovery line.');
    const countdown = shown('#voiceRecovery');
    check(countdown.hidden === false && countdown.dataset.attempt === '3' && Number(countdown.dataset.nextMs) === Math.round(step * 0.7),
          'The recovery countdown is wrong: ' + countdown.textContent);
    check(countdown.textContent.includes((step * 0.7 / 1000).toFixed(1)), 'The countdown does not show the seconds left.');
    render.voiceRecovery(state.voice, 0);
    check(countdown.hidden === (state.voice.state !== 'reconnecting'), 'The countdown does not follow the service\'s voice state.');
    flags.microphone_recovery_countdown = true;

    stage = 'read-only saved microphone identity';
    check(render.savedInput({ state: 'off', input: { uid: 'smoke-absent-mic', channel: 2 } }, []), 'The page does not show the saved voice input.');
    const identity = shown('#voiceInputIdentity');
    check(identity.textContent.includes('smoke-absent-mic') && identity.textContent.includes('2') && identity.dataset.present === 'no',
          'The saved voice input of an absent microphone is not shown.');
    render.savedInput({ state: 'off', input: { uid: 'smoke-mic', channel: 1 } }, [{ uid: 'smoke-mic', name: 'Smoke Box', alive: true, channels: 2 }]);
    check(identity.textContent.includes('Smoke Box') && identity.dataset.present === 'yes', 'A connected saved input is not named.');
    render.savedInput(state.voice, microphones.inputs);
    flags.saved_microphone_identity = true;

    stage = 'voice input channel choice';
    const deviceSelect = shown('#voiceInputDevice');
    const channelSelect = shown('#voiceInputChannel');
    check(deviceSelect !== null && channelSelect !== null, 'The page has no voice input channel choice.');
    const savedInput = state.voice.input;
    const choose = (uid) => {
      deviceSelect.value = uid;
      deviceSelect.dispatchEvent(new Event('change'));
    };
    const keptDevice = deviceSelect.value;
    const keptChannel = channelSelect.value;
    for (const input of microphones.inputs) {
      choose(input.uid);
      const saved = savedInput && savedInput.uid === input.uid ? savedInput.channel : 0;
      const expected = Math.max(input.channels || 0, saved, 1);
      check(channelSelect.options.length === expected,
            `${input.uid} offers ${channelSelect.options.length} channels instead of ${expected}.`);
    }
    choose(keptDevice);
    channelSelect.value = keptChannel;
    check(deviceSelect.value !== '' || channelSelect.options.length === 0, 'Channels are offered without a device.');
    flags.voice_input_channel_choice = true;

    stage = 'secondary voice input component';
    check(render.voiceIndicator({ state: 'listening', level_db: -30 }), 'The page has no second voice indicator.');
    const indicator = shown('#voiceIndicator');
    check(indicator.dataset.state === 'listening' && indicator.dataset.level === '50', 'The voice indicator does not mirror the level.');
    const mirrored = await request('companion/state');
    check(indicator.dataset.state === mirrored.voice.state, 'The voice indicator does not follow the service\'s voice state.');
    flags.secondary_voice_input = true;

    // The microphone's failure reasons as the service words them, and the steps the page gives.
    const guidanceFor = (reason) => {
      check(render.voiceGuidance(render.voiceFailures[reason]), 'The page has no voice failure guidance.');
      const box = shown('#voiceGuidance');
      check(box.hidden === false && box.dataset.reason === reason, 'No guidance is shown for ' + reason + '.');
      const steps = [...box.querySelectorAll('li')].map((li) => li.textContent);
      check(steps.join('|') === render.voiceGuidanceSteps[reason].join('|') && steps.length > 0, 'The wrong steps are shown for ' + reason + '.');
    };

    stage = 'voice failure recovery guidance';
    guidanceFor('no-sound-server');
    guidanceFor('microphone-missing');
    flags.voice_failure_guidance = true;

    stage = 'song preparation library';
    check(render.songPreparation([
      { id: 'p1', name: 'Smoke Prepared', prepared_speed: 0.7, settings: { speed: 0.7 } },
      { id: 'p2', name: 'Smoke Stale', prepared_speed: 1, settings: { speed: 0.8 } },
      { id: 'p3', name: 'Smoke Raw', settings: { speed: 1 } },
    ], { id: 'j1', state: 'pending', song: 'p3' }), 'The page has no song preparation list.');
    const preparation = Object.fromEntries([...document.querySelectorAll('#songPreparation [data-song]')]
      .map((row) => [row.dataset.song, row]));
    check(preparation.p1 && preparation.p1.dataset.state === 'prepared' && preparation.p1.textContent.includes('70 %'),
          'A prepared song is not shown with its speed.');
    check(preparation.p2 && preparation.p2.dataset.state === 'stale' && preparation.p2.textContent.includes('80 %'),
          'A song waiting for its new speed is not shown.');
    check(preparation.p3 && preparation.p3.dataset.state === 'preparing', 'A song being prepared is not shown.');
    const songState = await request('song/state');
    check(document.querySelectorAll('#songPreparation [data-song]').length === songState.songs.length,
          'The preparation list does not follow the library.');
    flags.song_preparation_library = true;

    stage = 'voice failure recovery guidance';
    guidanceFor('channel-missing');
    guidanceFor('no-input-chosen');
    render.voiceGuidance('A reason nobody has seen before.');
    check(shown('#voiceGuidance').dataset.reason === 'other', 'An unknown failure gets no general steps.');
    render.voiceGuidance(state.voice.message ?? null);
    check(shown('#voiceGuidance').hidden === !state.voice.message, 'The guidance does not follow the service\'s voice message.');

    stage = 'microphone format help';
    check(render.formatHelp({ uid: 'smoke-mic', name: 'Smoke Box', channels: 2, sample_rate: 44100 }), 'The page has no microphone format help.');
    const format = shown('#microphoneFormat');
    check(format.textContent.includes('Smoke Box') && format.textContent.includes('44.1 kHz') && format.dataset.channels === '2',
          'The format help does not describe the microphone.');
    render.formatHelp(null);
    check(format.dataset.channels === '' && format.textContent !== '', 'The format help says nothing without a microphone.');
    flags.microphone_format_help = true;

    stage = 'session diagnostics rendering';
    check(render.diagnostics({
      version: '7.7.7',
      studio: { connected: true, tones: [{}, {}], readiness: { status: 'checked', checks: 4, plugin: { installed: false } } },
      song: { songs: [{}], live: { playing: false, message: '' } },
      companion: { voice: { state: 'listening' }, midi: { connected: false } },
      microphones: { inputs: [{}, {}, {}] },
    }), 'The page has no diagnostics.');
    const fact = (key) => textOf(`#diagnosticsFacts [data-key="${key}"]`);
    check(fact('version') === '7.7.7' && fact('tones') === '2' && fact('microphones') === '3' && fact('songs') === '1',
          'The diagnostics do not show the state given.');
    check(fact('voice').startsWith('listening') && fact('readiness').includes('4'), 'The diagnostics do not show the engines\' states.');
    await render.refreshDiagnostics();
    const studioState = await request('studio/state');
    check(fact('tones') === String(studioState.tones.length) && fact('songs') === String(songState.songs.length),
          'The diagnostics do not show the service\'s state.');
    flags.session_diagnostics = true;

    stage = 'private support report';
    check(shown('#supportReportBuild') !== null && textOf('#supportReportNote') !== '', 'The page offers no support report.');
    const token = decodeURIComponent(location.hash.slice(1));
    const leaky = { ...render.diagnosticsFacts(),
      song: { songs: [], live: { playing: false, message: `Saved to /home/guitarist/RavoTone/${token}.wav` } } };
    const leakyReport = render.supportReport(leaky);
    check(!leakyReport.includes(token) && !leakyReport.includes('/home/guitarist'), 'The support report keeps the session key or a folder.');
    shown('#supportReportBuild').click();
    let report = '';
    for (let i = 0; i < 50 && report === ''; i += 1) {
      await pause(100);
      report = shown('#supportReportText') ? shown('#supportReportText').value : '';
    }
    const toneRow = shown('#diagnosticsFacts [data-key="tones"]');
    check(report.includes(`${toneRow.previousElementSibling.textContent}: ${toneRow.textContent}`),
          'The support report was not built from the diagnostics.');
    check(!report.includes(token), 'The support report holds the session key.');
    flags.private_support_report = true;

    stage = 'private first-session checklist';
    check(render.firstSession({ plugin: true, connected: false, tone: true, song: null }), 'The page has no first-session checklist.');
    const ticks = Object.fromEntries([...document.querySelectorAll('#firstSessionList [data-item]')].map((li) => [li.dataset.item, li.dataset.done]));
    check(ticks.plugin === 'yes' && ticks.connected === 'no' && ticks.tone === 'yes' && ticks.song === '',
          'The checklist does not tick what was given.');
    render.firstSession(render.firstSessionProgress(studioState, songState));
    const toneTick = shown('#firstSessionList [data-item="tone"]').dataset.done;
    check(toneTick === (studioState.tones.length > 0 ? 'yes' : 'no'), 'The checklist does not follow the saved tones.');
    flags.first_session_checklist = true;

    stage = 'assistant setup UI';
    const assistant = shown('#assistantPanel');
    check(assistant !== null, 'The page has no assistant setup.');
    const claude = shown('#integrationClaude');
    const openai = shown('#integrationOpenai');
    check(claude && openai && assistant.contains(claude) && assistant.contains(openai) && !claude.disabled && !openai.disabled,
          'The assistant setup does not offer both downloads.');
    check(typeof window.downloadIntegration === 'function', 'The page cannot download the assistant packages.');
    flags.assistant_setup_ui = true;

    stage = 'optional usage and remote defaults';
    check(Object.values(render.privacyDefaults).every((on) => on === false), 'An optional feature is on by default.');
    check(render.privacy({ host: location.hostname, automatic: published.automatic }), 'The page has no privacy settings.');
    const privacy = [...document.querySelectorAll('#privacyList [data-setting]')];
    check(privacy.length === Object.keys(render.privacyDefaults).length && privacy.every((row) => row.dataset.on === 'no'),
          'The privacy settings do not show every option off.');
    check(textOf('#privacyStatement') !== '', 'The privacy settings do not say what leaves the computer.');
    flags.usage_and_remote_defaults_off = true;

    stage = 'Neural response help in native renderer';
    const help = shown('#neuralHelp');
    check(help !== null && help.textContent.includes(render.ampPluginName), 'The page has no help on the neural response.');
    render.neuralHelp({ plugin: { installed: true, version: 65792 } });
    check(textOf('#neuralHelpStatus').includes('1.1.0'), 'The help does not name the installed plug-in\'s version.');
    const readiness = await request('studio/readiness');
    render.neuralHelp(readiness);
    const pluginKnown = readiness.plugin && typeof readiness.plugin === 'object';
    check(shown('#neuralHelpStatus').dataset.installed === (pluginKnown ? String(readiness.plugin.installed === true) : ''),
          'The help does not follow the readiness check.');
    help.open = true;
    check(help.getBoundingClientRect().height > 0 && shown('#neuralHelpStatus').getBoundingClientRect().height > 0,
          'The help is not drawn in this window.');
    help.open = false;
    flags.neural_response_help = true;

    return {
      ...base,
      ...flags,
      status: 'passed',
      scope: 'read_only_renderer',
      midi_bridge_opened: false,
      live_connection_validated: false,
    };
  }

  stage = 'MIDI connection';
  const connected = await request('companion/midi/connect', {});
  check(connected.midi && connected.midi.connected === true, connected.error || 'The MIDI bridge did not open.');

  stage = 'identity';
  await request('companion/identity', { name: 'Riff', character: 'spark', style: 'playful' });
  // The page redraws the companion from every state it reads.
  await request('companion/state');
  const identityShown = ['Riff', 'spark', 'playful'].every((text) => document.body.innerText.includes(text) ||
    [...document.querySelectorAll('input, select')].some((field) => field.value === text));
  check(identityShown, 'The page does not show the companion\'s identity.');

  stage = 'local help';
  const answer = await request('companion/command', { text: 'who are you' });
  check(typeof answer.answer === 'string' && answer.answer.includes('Riff'), 'The companion did not answer with its name.');
  check(answer.midi_sent === false, 'Asking who the companion is sent a MIDI message.');

  stage = 'disconnect';
  const disconnected = await request('companion/midi/disconnect', {});
  check(disconnected.midi && disconnected.midi.connected === false, 'The MIDI bridge did not close.');
  const after = await request('companion/state');
  check(!['listening', 'testing', 'starting', 'reconnecting'].includes(after.voice.state),
        'The companion is still using the microphone: ' + after.voice.state);

  return {
    ...base,
    status: 'passed',
    midi_bridge_opened: true,
    initial_voice_state: initialVoice,
    microphone_permission: microphones.permission,
    lid_closed: microphones.lid_closed,
    menu_bar_available: true,
    page_title: document.title,
    identity_shown: identityShown,
    local_help_answered: true,
  };
} catch (error) {
  return { ...base, status: 'failed', stage, error: String(error && error.message ? error.message : error) };
}
