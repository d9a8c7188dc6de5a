// The cue editor: the backing track's waveform, where a click adds a cue at that moment, with
// every cue drawn as a marker and listed for editing. Times are seconds of the original track.
import { request } from './api.js';
import { drawWaveform } from './audio.js';
import { $, el, guarded, quietly, formatSeconds } from './dom.js';
import { currentSong, songJob, reloadSong } from './songs.js';
import { toneNames } from './studio.js';
import * as text from './messages.js';

// Peaks asked of the service: enough for a wide window, small enough to draw at once.
const kWaveformPoints = 800;
// Cue times are kept to the hundredth of a second; finer clicks mean nothing to a player.
const kTimeStep = 0.01;

let waveform = { song: null, peaks: [], seconds: 0 };
let highlighted = -1;

const roundTime = (t) => Math.round(t / kTimeStep) * kTimeStep;

async function loadWaveform(song) {
  const reply = await request(`songs/waveform?song=${encodeURIComponent(song.id)}&points=${kWaveformPoints}`);
  waveform = { song: song.id, peaks: Array.isArray(reply.peaks) ? reply.peaks : [], seconds: reply.seconds || song.seconds || 0 };
}

function cueSeconds() {
  const song = currentSong();
  return waveform.seconds || (song && song.seconds) || 0;
}

function draw() {
  const song = currentSong();
  const seconds = cueSeconds();
  const cues = song && Array.isArray(song.cues) ? song.cues : [];
  drawWaveform($('#cueWave'), waveform.peaks, {
    markers: seconds > 0 ? cues.map((c) => c.time / seconds) : [],
    selected: highlighted,
  });
}

function showCues(song) {
  // Rows are drawn anew, so no row is under the pointer until it moves again.
  highlighted = -1;
  const cues = song && Array.isArray(song.cues) ? song.cues : [];
  const rows = cues.map((cue, index) => cueRow(song, cue, index));
  $('#cueList').replaceChildren(...(rows.length ? rows : [el('li', { class: 'hint' }, text.kNoCues)]));
  draw();
}

// A cue may switch to any saved tone; the song gives it a slot when it is prepared.
function toneOptions(song, current) {
  const names = [...new Set([...((song.settings && song.settings.tones) || []), ...toneNames()])];
  if (current && !names.includes(current)) names.push(current);
  return [el('option', { value: '' }, text.kNoToneChange), ...names.map((n) => el('option', { value: n }, n))];
}

function cueRow(song, cue, index) {
  // Any time: a cue placed by a script or an assistant need not sit on a hundredth, and a step
  // rule would have the browser refuse the whole row.
  const time = el('input', { type: 'number', min: 0, max: cueSeconds() || null, step: 'any', value: String(cue.time), class: 'time', 'aria-label': text.kLabelCueTime });
  const label = el('input', { value: cue.label || '', maxlength: 80, class: 'label', 'aria-label': text.kLabelCueLabel });
  const note = el('input', { value: cue.note || '', maxlength: 200, class: 'note', 'aria-label': text.kLabelCueNote });
  const tone = el('select', { class: 'tone', 'aria-label': text.kLabelCueTone }, ...toneOptions(song, cue.tone));
  tone.value = cue.tone || '';
  const save = el('button', { type: 'submit' }, text.kLabelSave);
  const remove = el('button', { type: 'button', class: 'quiet', onclick: (e) => guarded(e.currentTarget, async () => {
    await songJob('songs/cue/remove', { song: song.id, cue: cue.id });
    await reloadSong();
  }) }, text.kLabelRemove);
  // The service judges the time and answers with a sentence; the browser's bubble says less.
  const form = el('form', { class: 'cue', novalidate: true }, el('span', { class: 'clock' }, formatSeconds(cue.time)), time, label, note, tone, save, remove);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    // Only what changed is sent, so an edit never rewrites fields someone else just changed.
    const body = { song: song.id, cue: cue.id };
    // The time goes only when it was typed, so saving a label never moves the cue.
    if (time.value !== '' && time.value !== String(cue.time)) body.time = Number(time.value);
    if (label.value !== (cue.label || '')) body.label = label.value;
    if (note.value !== (cue.note || '')) body.note = note.value;
    if (tone.value !== (cue.tone || '')) body.tone = tone.value || null;
    guarded(save, async () => {
      await songJob('songs/cue/edit', body);
      await reloadSong();
    });
  });
  const item = el('li', { 'data-cue': cue.id }, form);
  item.addEventListener('mouseenter', () => { highlighted = index; draw(); });
  item.addEventListener('mouseleave', () => { highlighted = -1; draw(); });
  return item;
}

async function addCueAt(event) {
  const song = currentSong();
  const seconds = cueSeconds();
  if (!song || !(seconds > 0)) return;
  const canvas = event.currentTarget;
  const box = canvas.getBoundingClientRect();
  const fraction = Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
  const time = Math.min(roundTime(fraction * seconds), seconds);
  const count = Array.isArray(song.cues) ? song.cues.length : 0;
  await guarded(null, async () => {
    await songJob('songs/cue', { song: song.id, time, label: `${text.kCueLabelPrefix} ${count + 1}`, note: '' });
    await reloadSong();
  });
}

export function initCues() {
  document.addEventListener('ravo:song', async (event) => {
    const song = event.detail;
    if (!song) {
      waveform = { song: null, peaks: [], seconds: 0 };
      return;
    }
    if (waveform.song !== song.id) {
      highlighted = -1;
      await quietly(() => loadWaveform(song));
    }
    showCues(currentSong());
  });
  document.addEventListener('ravo:tones', () => {
    if (currentSong()) showCues(currentSong());
  });
  $('#cueWave').addEventListener('click', addCueAt);
  window.addEventListener('resize', draw);
}
