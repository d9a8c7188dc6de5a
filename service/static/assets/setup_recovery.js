// Setups the guitarist started and did not finish: a voice input that is not connected, a MIDI
// destination chosen but not open, a song whose files were being sent when the page went away or
// whose preparation failed. For each, what Ravo Tone kept and how to carry on. Nothing here
// changes anything; the panel hides when nothing is unfinished.
import { onReply } from './api.js';
import { $, el } from './dom.js';

const kTitle = 'Unfinished setup';
const kKeptLabel = 'Kept:';
const kResumeLabel = 'To carry on:';
const kVoiceArea = 'Voice input';
const kVoiceKept = (uid, channel) => `your choice of ${uid}, channel ${channel}.`;
const kVoiceResume = 'Plug the microphone in again; listening goes on by itself. Or choose another input under Microphone and press “Use this input”.';
const kMidiArea = 'MIDI connection';
const kMidiKept = (destination, tones, channel) => `${destination} as the destination, programs for ${tones} tones on channel ${channel}.`;
const kMidiResume = (destination) => `Start ${destination}, then press Connect under MIDI connection.`;
const kImportArea = 'New song';
const kImportKeptNothing = 'nothing: a song is only added once all its files have arrived and it is prepared.';
const kImportFailedKept = (error) => `nothing; the service said: ${error}`;
const kImportResume = (name) => `Choose the files for “${name}” again under New song and press Create song.`;

// The song being created, kept for this window's session so that a reload still knows about it.
const kImportKey = 'ravo.songImport.v1';

function readImport() {
  try {
    const record = JSON.parse(sessionStorage.getItem(kImportKey));
    return record && typeof record.name === 'string' ? record : null;
  } catch {
    return null;
  }
}
function writeImport(record) {
  try {
    if (record) sessionStorage.setItem(kImportKey, JSON.stringify(record));
    else sessionStorage.removeItem(kImportKey);
  } catch {
    // without storage an interrupted import is simply not remembered
  }
}

// setup: {voice: VOICE, inputs: the inventory or null when not listed, midi, songImport:
// {name, stage: "uploading" | "preparing" | "failed", error?}}. Returns the unfinished items.
export function unfinishedSetup(setup) {
  const items = [];
  const voice = setup && setup.voice;
  const input = voice && voice.input && typeof voice.input.uid === 'string' ? voice.input : null;
  const inputs = setup && Array.isArray(setup.inputs) ? setup.inputs : null;
  const absent = input && inputs !== null && !inputs.some((i) => i.uid === input.uid && (i.alive === true || i.alive === 1));
  if (input && (absent || voice.state === 'reconnecting')) {
    items.push({ area: 'voice', title: kVoiceArea, kept: kVoiceKept(input.uid, input.channel), resume: kVoiceResume });
  }
  const midi = setup && setup.midi;
  if (midi && typeof midi.destination === 'string' && midi.destination && !midi.connected) {
    const tones = midi.programs && typeof midi.programs === 'object' ? Object.keys(midi.programs).length : 0;
    items.push({ area: 'midi', title: kMidiArea, kept: kMidiKept(midi.destination, tones, midi.channel ?? 1), resume: kMidiResume(midi.destination) });
  }
  const song = setup && setup.songImport;
  if (song && (song.stage === 'uploading' || song.stage === 'failed')) {
    items.push({ area: 'import', title: kImportArea,
      kept: song.stage === 'failed' && song.error ? kImportFailedKept(song.error) : kImportKeptNothing, resume: kImportResume(song.name) });
  }
  return items;
}

export function renderSetupRecovery(setup) {
  const panel = $('#setupRecovery');
  if (!panel) return false;
  const items = unfinishedSetup(setup);
  panel.hidden = items.length === 0;
  $('#setupRecoveryList').replaceChildren(...items.map((item) =>
    el('li', { 'data-area': item.area },
      el('span', { class: 'name' }, item.title),
      el('p', { class: 'kept' }, `${kKeptLabel} ${item.kept}`),
      el('p', { class: 'resume hint' }, `${kResumeLabel} ${item.resume}`))));
  return true;
}

export function initSetupRecovery() {
  $('#companionView .grid').prepend(el('article', { class: 'panel wide', id: 'setupRecovery', hidden: true },
    el('h2', {}, kTitle), el('ul', { id: 'setupRecoveryList', class: 'plain list' })));
  const seen = { voice: null, inputs: null, midi: null };
  // An upload still running when this page was opened was cut off by the reload.
  const previous = readImport();
  let songImport = previous && previous.stage === 'preparing' ? null : previous;
  if (!songImport) writeImport(null);
  const draw = () => renderSetupRecovery({ ...seen, songImport });

  $('#createSongForm').addEventListener('submit', () => {
    // The same conditions songs.js checks before it sends anything.
    const name = $('#songName').value.trim();
    if (!name || !(Number($('#songBpm').value) > 0) || !$('#songBacking').files[0]) return;
    writeImport({ name, stage: 'uploading' });
    songImport = null;
    draw();
  });
  onReply((path, reply) => {
    if (path === 'companion/microphones') seen.inputs = Array.isArray(reply.inputs) ? reply.inputs : null;
    if (path === 'companion/state') seen.midi = reply.midi || null;
    if (reply && reply.voice && typeof reply.voice.state === 'string') seen.voice = reply.voice;
    const record = readImport();
    if (record && path === 'songs/create' && reply.job) {
      writeImport({ ...record, stage: 'preparing', job: typeof reply.job === 'object' ? reply.job.id : reply.job });
    } else if (record && record.stage === 'preparing' && path === 'song/state' && reply.job && reply.job.id === record.job) {
      if (reply.job.state === 'completed') writeImport(null);
      else if (reply.job.state === 'failed') {
        songImport = { ...record, stage: 'failed', error: reply.job.error };
        writeImport(null);
      }
    }
    draw();
  });
  draw();
}
