// Session diagnostics: what the service and the desktop window report about this session, in one
// small table. It is drawn from the state replies the page reads anyway (and the update state the
// desktop window publishes), so it shows only what is known; Refresh asks for them again.
import { request, onReply } from './api.js';
import { $, el, guarded } from './dom.js';
import { voiceFrom } from './microphone.js';
import { kUpdateEvent } from './updates.js';

const kTitle = 'Diagnostics';
const kRefresh = 'Refresh';
const kUnknown = 'not known yet';
const kLabels = Object.freeze({
  version: 'Ravo Tone version',
  plugin: 'Amp plug-in',
  readiness: 'Readiness check',
  studio: 'Tone host',
  song: 'Song player',
  voice: 'Voice input',
  midi: 'MIDI bridge',
  microphones: 'Microphones listed',
  songs: 'Songs',
  tones: 'Saved tones',
  problem: 'Sound system',
});
const kInstalled = 'installed';
const kMissing = 'not installed';
const kConnected = 'connected';
const kDisconnected = 'not connected';
const kPlaying = 'playing';
const kStopped = 'stopped';
const kOpen = 'open';
const kClosed = 'closed';
const kSoundSystemOk = 'no problem reported';

// The latest of each state the page has read: {version, studio, song, companion, microphones}.
const facts = { version: null, studio: null, song: null, companion: null, microphones: null };
export const diagnosticsFacts = () => ({ ...facts });

const known = (value, words) => (value === null || value === undefined ? kUnknown : words(value));

// Rows of [key, label, value] for the facts given; a fact not read yet says so.
export function diagnosticRows(given) {
  const studio = given.studio || null;
  const readiness = studio && studio.readiness ? studio.readiness : null;
  const plugin = readiness && readiness.plugin ? readiness.plugin : null;
  const live = given.song && given.song.live ? given.song.live : null;
  const voice = given.companion && given.companion.voice ? given.companion.voice : null;
  const midi = given.companion && given.companion.midi ? given.companion.midi : null;
  const inputs = given.microphones && Array.isArray(given.microphones.inputs) ? given.microphones.inputs : null;
  const problem = readiness ? readiness.problem || kSoundSystemOk : null;
  const rows = [
    ['version', typeof given.version === 'string' && given.version ? given.version : kUnknown],
    ['plugin', known(plugin, (p) => (p.installed ? `${kInstalled}${p.version !== undefined && p.version !== null ? ` (${p.version})` : ''}` : kMissing))],
    ['readiness', known(readiness, (r) => `${r.status ?? kUnknown}, ${r.checks ?? 0}`)],
    ['studio', known(studio, (s) => (s.connected ? kConnected : kDisconnected))],
    ['song', known(live, (l) => `${l.playing ? kPlaying : kStopped}${l.message ? ` · ${l.message}` : ''}`)],
    ['voice', known(voice, (v) => `${v.state}${v.message ? ` · ${v.message}` : ''}`)],
    ['midi', known(midi, (m) => (m.connected ? kOpen : kClosed))],
    ['microphones', known(inputs, (list) => String(list.length))],
    ['songs', known(given.song && Array.isArray(given.song.songs) ? given.song.songs : null, (list) => String(list.length))],
    ['tones', known(studio && Array.isArray(studio.tones) ? studio.tones : null, (list) => String(list.length))],
    ['problem', known(problem, (p) => p)],
  ];
  return rows.map(([key, value]) => ({ key, label: kLabels[key], value }));
}

export function renderDiagnostics(given) {
  const table = $('#diagnosticsFacts');
  if (!table) return false;
  table.replaceChildren(...diagnosticRows(given).flatMap((row) =>
    [el('dt', {}, row.label), el('dd', { 'data-key': row.key }, row.value)]));
  return true;
}

export async function refreshDiagnostics() {
  // Each reply lands in `facts` through the reply listener below.
  await Promise.allSettled([request('studio/state'), request('song/state'), request('companion/state')]);
  renderDiagnostics(facts);
}

export function initDiagnostics() {
  $('#companionView .grid').append(el('article', { class: 'panel', id: 'diagnosticsPanel' },
    el('div', { class: 'row spread' }, el('h2', {}, kTitle),
      el('button', { type: 'button', id: 'diagnosticsRefresh', class: 'quiet', onclick: (e) => guarded(e.currentTarget, refreshDiagnostics) }, kRefresh)),
    el('dl', { id: 'diagnosticsFacts', class: 'facts' })));
  onReply((path, reply) => {
    if (path === 'studio/state') facts.studio = reply;
    else if (path === 'studio/readiness' && facts.studio) facts.studio = { ...facts.studio, readiness: reply };
    else if (path === 'song/state') facts.song = reply;
    else if (path === 'companion/microphones') facts.microphones = reply;
    if (path === 'companion/state') facts.companion = reply;
    else {
      const voice = voiceFrom(path, reply);
      if (voice && facts.companion) facts.companion = { ...facts.companion, voice };
    }
    renderDiagnostics(facts);
  });
  window.addEventListener(kUpdateEvent, (event) => {
    if (event.detail && typeof event.detail.version === 'string' && event.detail.version !== 'unknown') facts.version = event.detail.version;
    renderDiagnostics(facts);
  });
  renderDiagnostics(facts);
}
