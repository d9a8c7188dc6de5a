// Looking inside a setup file (the "ravo-tone-setup.json" the Backup panel exports) without
// importing anything: what it holds, and which of its tones and songs this library lacks. The file
// is read in the page; nothing is sent to the service and nothing in the library changes.
import { request } from './api.js';
import { $, el, quietly, formatSeconds } from './dom.js';

const kTitle = 'Look inside a backup';
const kExplanation = 'Pick a setup file to see what it holds. Nothing is imported or changed.';
const kFileLabel = 'Setup file';
const kNotASetup = 'This is not a Ravo Tone setup file.';
const kUnreadable = 'The file could not be read.';
const kVersion = 'Made by version';
const kVersionUnknown = 'not given';
const kExportedAt = 'Exported';
const kTonesHeading = 'Tones';
const kSongsHeading = 'Songs';
const kNone = 'None.';
const kNoAudio = 'The file holds no audio: backing tracks are named, takes are counted.';
const kBpm = 'BPM';
const kCues = 'cues';
const kTakes = 'takes';
const kRecoveryHeading = 'Compared with this library';
const kMissingHere = 'Not in this library';
const kAlsoHere = 'Already here';
const kAllHere = 'Everything in the file is already in this library.';
const kToneWord = 'tone';
const kSongWord = 'song';

// A setup object from the file's text, or an Error with the sentence to show.
export function parseSetup(textContent) {
  let setup;
  try {
    setup = JSON.parse(textContent);
  } catch {
    return new Error(kNotASetup);
  }
  const valid = setup && typeof setup === 'object' && !Array.isArray(setup) && Array.isArray(setup.tones) &&
    Array.isArray(setup.songs) && (setup.format === undefined || setup.format === 'ravo-tone-setup');
  return valid ? setup : new Error(kNotASetup);
}

const named = (list) => list.filter((item) => item && typeof item.name === 'string');

// setup: the file's object, or an Error. Returns false when the panel is not on the page.
export function renderBackupInspection(setup) {
  const box = $('#backupInspection');
  if (!box) return false;
  if (setup instanceof Error) {
    box.replaceChildren(el('p', { class: 'error' }, setup.message));
    box.dataset.valid = 'no';
    return true;
  }
  const tones = named(setup.tones);
  const songs = named(setup.songs);
  const exported = typeof setup.exported_at === 'number' ? new Date(setup.exported_at).toLocaleString() : '—';
  const songLine = (s) => [s.name, `${s.bpm} ${kBpm}`, formatSeconds(s.seconds),
    `${Array.isArray(s.cues) ? s.cues.length : 0} ${kCues}`, `${typeof s.takes === 'number' ? s.takes : 0} ${kTakes}`].join(' · ');
  box.replaceChildren(
    el('dl', { class: 'facts' },
      el('dt', {}, kVersion), el('dd', { class: 'backup-version' }, typeof setup.version === 'string' ? setup.version : kVersionUnknown),
      el('dt', {}, kExportedAt), el('dd', {}, exported)),
    el('h3', {}, `${kTonesHeading} (${tones.length})`),
    el('ul', { class: 'plain backup-tones' }, ...(tones.length ? tones.map((t) => el('li', { 'data-name': t.name }, t.name)) : [el('li', { class: 'hint' }, kNone)])),
    el('h3', {}, `${kSongsHeading} (${songs.length})`),
    el('ul', { class: 'plain backup-songs' }, ...(songs.length ? songs.map((s) => el('li', { 'data-name': s.name }, songLine(s))) : [el('li', { class: 'hint' }, kNone)])),
    el('p', { class: 'hint' }, kNoAudio));
  box.dataset.valid = 'yes';
  return true;
}

// Which tones and songs of the file this library lacks (by name), and which it has.
export function compareWithLibrary(setup, library) {
  const have = { tone: new Set(named(library.tones || []).map((t) => t.name)), song: new Set(named(library.songs || []).map((s) => s.name)) };
  const rows = [
    ...named(setup.tones).map((t) => ({ kind: 'tone', name: t.name, here: have.tone.has(t.name) })),
    ...named(setup.songs).map((s) => ({ kind: 'song', name: s.name, here: have.song.has(s.name) })),
  ];
  return { missing: rows.filter((r) => !r.here), present: rows.filter((r) => r.here) };
}

// library: {tones, songs} as studio/tones and song/state list them.
export function renderRecoveryPreview(setup, library) {
  const box = $('#backupRecovery');
  if (!box) return false;
  if (!setup || setup instanceof Error) {
    box.replaceChildren();
    return true;
  }
  const { missing, present } = compareWithLibrary(setup, library || {});
  const item = (r) => el('li', { 'data-kind': r.kind, 'data-name': r.name }, `${r.name} (${r.kind === 'tone' ? kToneWord : kSongWord})`);
  box.replaceChildren(
    el('h3', {}, kRecoveryHeading),
    missing.length ? el('p', {}, kMissingHere) : el('p', { class: 'hint' }, kAllHere),
    el('ul', { class: 'plain backup-missing' }, ...missing.map(item)),
    present.length ? el('p', { class: 'hint' }, kAlsoHere) : '',
    el('ul', { class: 'plain backup-present hint' }, ...present.map(item)));
  box.dataset.missing = String(missing.length);
  return true;
}

async function inspectFile(file) {
  let setup;
  try {
    setup = parseSetup(await file.text());
  } catch {
    setup = new Error(kUnreadable);
  }
  renderBackupInspection(setup);
  if (setup instanceof Error) return renderRecoveryPreview(null);
  const tones = (await quietly(() => request('studio/tones'))) || {};
  const songs = (await quietly(() => request('song/state'))) || {};
  renderRecoveryPreview(setup, { tones: tones.tones || [], songs: songs.songs || [] });
}

export function initBackupInspect() {
  const input = el('input', { type: 'file', id: 'backupInspectFile', accept: '.json,application/json',
    onchange: (event) => { const file = event.currentTarget.files[0]; if (file) inspectFile(file); } });
  $('#studioView .grid').append(el('article', { class: 'panel', id: 'backupInspectPanel' },
    el('h2', {}, kTitle),
    el('p', { class: 'hint' }, kExplanation),
    el('label', {}, kFileLabel, input),
    el('div', { id: 'backupInspection' }),
    el('div', { id: 'backupRecovery' })));
}
