// Studio smoke check, run inside the workspace page as the body of an async function with no
// arguments (the desktop application hands it to its web view's async-call API; the page tests run
// it in Chromium). It uses only the page's globals: request() and the document. It never starts
// hardware audio and never opens a microphone: every sound is rendered offline.

const kPollAttempts = 100;
const kPollMilliseconds = 150;
const kTimedOutPrefix = 'Readiness timed out: ';
const kSongName = 'Packaged app test';
const kSongBpm = 100;
// The test clip: 2 s of a 220 Hz sine at amplitude 1600 (about -26 dBFS), 48 kHz, 16-bit mono.
const kClipSeconds = 2;
const kClipRate = 48000;
const kClipFrequency = 220;
const kClipAmplitude = 1600;
const kGainPercent = 70;
const kCueTime = 1;
const kEditedCueTime = 1.1;
const kEditedLabel = 'Verse';
const kEditedNote = 'Palm-mute the low E';
const kSpeed = 0.7;
const kNoReply = 'The service sent no usable reply.';
const kNotConnected = 'The tone host did not report a connection.';
const kGainNotShown = 'The page does not show the gain the amp reports.';
const kNoSong = 'The new song is missing from the service.';
const kCueNotSaved = 'The cue was not saved where it was placed.';
const kCueNotMoved = 'The cue edit did not reach the song.';
const kSettingsNotSaved = 'The practice settings did not reach the song.';
const kNoTake = 'The render made no take.';
const kTakeNotArchived = 'The archived take is still listed with the takes.';
const kTakeNotRestored = 'The restored take is missing from the takes.';
const kNotDisconnected = 'The tone host is still connected.';
const kUploadShort = 'The upload lost bytes on the way.';
const kPageNotStarted = 'The workspace page did not start.';
// The window reports its page loaded before the page's modules have all run.
const kPageStartAttempts = 60;
const kPageStartMilliseconds = 100;

let stage = 'initial state';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const check = (condition, sentence) => {
  if (!condition) throw new Error(sentence);
};
const jobId = (reply) => {
  check(reply && reply.job !== undefined && reply.job !== null, kNoReply);
  // A job refused at once arrives already failed, with the service's sentence.
  if (typeof reply.job === 'object' && reply.job.state === 'failed') throw new Error(reply.job.error || kNoReply);
  return typeof reply.job === 'object' ? reply.job.id : reply.job;
};

// Asks `path` until `done(reply)` holds; the last reply is returned.
async function poll(path, done) {
  for (let attempt = 0; attempt < kPollAttempts; attempt++) {
    const reply = await request(path);
    if (done(reply)) return reply;
    await sleep(kPollMilliseconds);
  }
  throw new Error(kTimedOutPrefix + path);
}

// Waits for a job of the given engine state and returns it; a failed job fails the stage with the
// service's own sentence.
async function finished(statePath, id, extra = () => true) {
  const state = await poll(statePath, (s) => s.job && s.job.id === id && s.job.state !== 'pending' && (s.job.state === 'failed' || extra(s)));
  if (state.job.state === 'failed') throw new Error(state.job.error || kNoReply);
  return state;
}

async function songAction(path, body) {
  const id = jobId(await request(path, body));
  const state = await finished('song/state', id);
  return state.job.result || {};
}

// The clip comes from the page's own WAV writer; the upload stage then checks every byte arrived.
function wavBase64() {
  const bytes = window.makeSineWav(kClipSeconds, kClipRate, kClipFrequency, kClipAmplitude);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return { data: btoa(binary), size: bytes.length };
}

try {
  stage = 'initial state';
  for (let attempt = 0; attempt < kPageStartAttempts && document.body.dataset.ready !== 'yes'; attempt++) {
    await sleep(kPageStartMilliseconds);
  }
  check(typeof window.request === 'function', kPageNotStarted);
  const studio = await request('studio/state');
  const songs = await request('song/state');
  check(typeof studio.connected === 'boolean' && Array.isArray(songs.songs), kNoReply);
  const startedDisconnected = studio.connected === false;
  let songHardwareOff = songs.hardware_audio_started === false && studio.hardware_audio_started === false;

  stage = 'readiness';
  jobId(await request('studio/readiness', {}));
  const readiness = await poll('studio/readiness', (r) => r.status === 'checked' || r.status === 'failed');
  if (readiness.status === 'failed') throw new Error(readiness.error || kNoReply);
  check(typeof readiness.checks === 'number' && readiness.checks > 0, kNoReply);

  stage = 'connect';
  const connectJob = jobId(await request('studio/connect', {}));
  const connected = await finished('studio/state', connectJob, (s) => s.connected === true);
  check(connected.connected === true, kNotConnected);

  stage = 'gain';
  const gainJob = jobId(await request('studio/command', { command: `gain ${kGainPercent}` }));
  const gainShown = () => {
    const shown = document.querySelector('#nativeGain');
    return Boolean(shown) && shown.textContent.trim() === `${kGainPercent} %`;
  };
  const gained = await finished('studio/state', gainJob, (s) => Math.round(s.gain_percent) === kGainPercent && gainShown());
  check(gainShown(), kGainNotShown);
  const gainSet = gained.gain_percent;

  stage = 'upload';
  const clip = wavBase64();
  const upload = (await request('uploads/start', { name: 'smoke.wav' })).upload;
  check(upload !== undefined && upload !== null, kNoReply);
  const sent = await request('uploads/chunk', { upload, offset: 0, data: clip.data });
  check(sent.bytes === clip.size, kUploadShort);
  const done = await request('uploads/finish', { upload });
  check(done.bytes === clip.size, kUploadShort);

  stage = 'song create';
  const created = await songAction('songs/create', { name: kSongName, bpm: kSongBpm, backing: done.upload || upload });
  const song = created.song && created.song.id;
  check(song !== undefined && song !== null, kNoSong);
  check(Math.abs(created.song.seconds - kClipSeconds) < 0.01, kNoSong);

  stage = 'song cue';
  const cued = await songAction('songs/cue', { song, time: kCueTime, label: 'Intro', note: '' });
  const cueId = cued.cue && cued.cue.id !== undefined ? cued.cue.id : null;
  check(cueId !== null && Math.abs(cued.cue.time - kCueTime) < 1e-6, kCueNotSaved);

  stage = 'song edit_cue';
  await songAction('songs/cue/edit', { song, cue: cueId, time: kEditedCueTime, label: kEditedLabel, note: kEditedNote });
  const edited = (await request(`songs/get?song=${encodeURIComponent(song)}`)).song.cues.find((c) => c.id === cueId);
  check(edited && edited.label === kEditedLabel && edited.note === kEditedNote && Math.abs(edited.time - kEditedCueTime) < 1e-6, kCueNotMoved);

  stage = 'song settings';
  await songAction('songs/settings', { song, speed: kSpeed, count_in_beats: 0, range: { start: 0, end: kClipSeconds } });
  const settled = (await request(`songs/get?song=${encodeURIComponent(song)}`)).song;
  check(Math.abs(settled.settings.speed - kSpeed) < 1e-6 && settled.settings.count_in_beats === 0, kSettingsNotSaved);
  check(settled.settings.range && settled.settings.range.start === 0, kSettingsNotSaved);

  stage = 'song render';
  const rendered = await songAction('songs/render', { song });
  const take = rendered.take;
  check(take && take.id !== undefined, kNoTake);
  const afterRender = await request('song/state');
  songHardwareOff = songHardwareOff && afterRender.hardware_audio_started === false;

  stage = 'song archive_take';
  await songAction('songs/takes/archive', { song, take: take.id });
  const archived = await request(`songs/takes?song=${encodeURIComponent(song)}`);
  check(!archived.takes.some((t) => t.id === take.id) && archived.archived.some((t) => t.id === take.id), kTakeNotArchived);

  stage = 'song archive_take';
  await songAction('songs/takes/restore', { song, take: take.id });
  const restored = await request(`songs/takes?song=${encodeURIComponent(song)}`);
  const takeRestored = restored.takes.some((t) => t.id === take.id) && !restored.archived.some((t) => t.id === take.id);
  check(takeRestored, kTakeNotRestored);

  stage = 'disconnect';
  const disconnectJob = jobId(await request('studio/disconnect', {}));
  const disconnected = await finished('studio/state', disconnectJob, (s) => s.connected === false);
  check(disconnected.connected === false, kNotDisconnected);

  return {
    status: 'passed',
    take_complete: take.complete === true,
    edited_cue_time: edited.time,
    take_restored: takeRestored,
    engine: 'WKWebView',
    packaged_runtime: true,
    started_disconnected: startedDisconnected,
    song_hardware_off: songHardwareOff,
    readiness_checks: readiness.checks,
    gain_set: gainSet,
    hardware_audio_started: false,
    microphone_accessed: false,
  };
} catch (error) {
  return {
    status: 'failed',
    stage,
    error: error && error.message ? error.message : String(error),
    hardware_audio_started: false,
    microphone_accessed: false,
  };
}
