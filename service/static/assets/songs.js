// The songs view: the library, creating a song from uploaded files, the chosen song's facts,
// practice settings and offline render. The cue editor, live playing and takes have their own
// modules and follow the chosen song through the "ravo:song" event.
import { request, runJob, onReply, uploadBytes, kUploadChunkBytes } from './api.js';
import { $, el, guarded, quietly, showStatus, formatSeconds } from './dom.js';
import { confirmThen, toneNames } from './studio.js';
import * as text from './messages.js';

let library = [];
let song = null;
let activeJobs = 0;

export const currentSong = () => song;

export function songJob(path, body) {
  activeJobs++;
  $('#songProgress').hidden = false;
  return runJob('song', path, body).finally(() => {
    if (--activeJobs === 0) $('#songProgress').hidden = true;
  });
}

function showLibrary(songs) {
  library = songs.filter((s) => s && s.id !== undefined);
  const items = library.map((s) =>
    el('li', { 'data-song': s.id, class: song && song.id === s.id ? 'chosen' : '' },
      el('button', { type: 'button', class: 'link', onclick: () => guarded(null, () => chooseSong(s.id)) }, s.name),
      el('span', { class: 'hint' }, `${s.bpm} ${text.kBpm} · ${formatSeconds(s.seconds)}`)),
  );
  $('#songList').replaceChildren(...(items.length ? items : [el('li', { class: 'hint' }, text.kNoSongs)]));
  if (song && !library.some((s) => s.id === song.id)) showSong(null);
}

export async function chooseSong(id) {
  const reply = await request(`songs/get?song=${encodeURIComponent(id)}`);
  showSong(reply.song);
}

// Reloads the chosen song after anything that changed it.
export async function reloadSong() {
  if (song) await chooseSong(song.id);
}

function showSong(next) {
  song = next || null;
  $('#songDetail').hidden = !song;
  document.querySelectorAll('#songList li[data-song]').forEach((li) => li.classList.toggle('chosen', Boolean(song) && li.dataset.song === String(song.id)));
  if (song) {
    $('#songTitle').textContent = song.name;
    const facts = [`${song.bpm} ${text.kBpm}`, formatSeconds(song.seconds)];
    if (typeof song.prepared_speed === 'number') facts.push(`${text.kPreparedAt} ${Math.round(song.prepared_speed * 100)} %`);
    if (song.has_dry) facts.push(text.kHasDry);
    if (typeof song.takes === 'number') facts.push(`${song.takes} ${text.kTakesCount}`);
    $('#songFacts').textContent = facts.join(' · ');
    fillSettings(song.settings || {});
  }
  document.dispatchEvent(new CustomEvent('ravo:song', { detail: song }));
}

function fillSettings(settings) {
  const speed = typeof settings.speed === 'number' ? settings.speed : 1;
  $('#setSpeed').value = String(speed);
  showSpeed();
  $('#setCountIn').value = String(settings.count_in_beats ?? 0);
  // A count-in the list does not offer (an older song's) shows as none rather than a blank box.
  if ($('#setCountIn').selectedIndex < 0) $('#setCountIn').value = '0';
  // Times are any seconds within the song: a song lasts as long as its audio does (150.272 s
  // for an MP3, say), so the fields take any fraction and only the song's length bounds them.
  for (const selector of kTimeFields) {
    if (typeof song.seconds === 'number') $(selector).max = String(song.seconds);
    else $(selector).removeAttribute('max');
  }
  const range = settings.range;
  $('#setRangeOn').checked = Boolean(range);
  $('#setRangeStart').value = range ? String(range.start ?? 0) : '0';
  $('#setRangeEnd').value = range && range.end !== null && range.end !== undefined ? String(range.end) : String(song.seconds ?? '');
  const loop = settings.loop;
  $('#setLoopOn').checked = Boolean(loop);
  $('#setLoopStart').value = loop ? String(loop.start) : '0';
  $('#setLoopEnd').value = loop ? String(loop.end) : String(song.seconds ?? '');
  $('#setLoopRepeats').value = loop ? String(loop.repeats) : '2';
  $('#slotTones').replaceChildren(...(Array.isArray(settings.tones) ? settings.tones : []).map(slotItem));
  for (const span of kSpans) span.fields.forEach((selector) => $(selector).removeAttribute('aria-invalid'));
  showRangeInPlay();
}

// The song engine plays the loop instead of the range while a loop is set. The range keeps its
// values for when the loop comes off, but is drawn as not in play, so it is never taken for
// what will sound.
function showRangeInPlay() {
  const overridden = $('#setLoopOn').checked;
  $('#rangeFields').dataset.ignored = overridden ? 'yes' : 'no';
  $('#rangeNotPlayed').hidden = !overridden;
}

function showSpeed() {
  $('#setSpeedValue').textContent = `${Math.round(Number($('#setSpeed').value) * 100)} %`;
}

function slotItem(name = '') {
  const select = el('select', { class: 'slot-tone', 'aria-label': text.kSlot });
  fillSlotSelect(select, name);
  const remove = el('button', { type: 'button', class: 'quiet', onclick: () => item.remove(), 'aria-label': text.kLabelRemoveSlot }, '×');
  const item = el('li', {}, select, remove);
  return item;
}

function fillSlotSelect(select, wanted) {
  const names = toneNames();
  if (wanted && !names.includes(wanted)) names.unshift(wanted);
  select.replaceChildren(...names.map((n) => el('option', { value: n }, n)));
  if (wanted) select.value = wanted;
}

const kTimeFields = ['#setRangeStart', '#setRangeEnd', '#setLoopStart', '#setLoopEnd'];
// The spans the form may send, each checked only while ticked. The form is left unchecked by the
// browser (novalidate): a browser that refuses a submit stops it without a word on the status
// line, showing only its own bubble on one field. The page says what is wrong instead.
const kSpans = [
  { on: '#setRangeOn', fields: ['#setRangeStart', '#setRangeEnd'], message: text.kRangeFieldsInvalid },
  { on: '#setLoopOn', fields: ['#setLoopStart', '#setLoopEnd', '#setLoopRepeats'], message: text.kLoopFieldsInvalid },
];

// Marks every field of a ticked span that is empty or breaks its own rule (min, max, step) and
// returns the first of them with the sentence for its span, or null when the form can be sent.
function refusedField() {
  let refused = null;
  for (const span of kSpans) {
    const ticked = $(span.on).checked;
    for (const selector of span.fields) {
      const input = $(selector);
      const wrong = ticked && (input.value.trim() === '' || !input.validity.valid);
      if (wrong) input.setAttribute('aria-invalid', 'true');
      else input.removeAttribute('aria-invalid');
      if (wrong && !refused) refused = { input, message: span.message };
    }
  }
  return refused;
}

const slotNames = () => [...document.querySelectorAll('#slotTones select')].map((s) => s.value).filter(Boolean);

async function applySettings(event) {
  event.preventDefault();
  if (!song) return showStatus(text.kChooseSong, 'error');
  const refused = refusedField();
  if (refused) {
    refused.input.focus();
    return showStatus(refused.message, 'error');
  }
  const number = (selector) => Number($(selector).value);
  const body = { song: song.id, speed: number('#setSpeed'), count_in_beats: Math.round(number('#setCountIn')) };
  body.range = $('#setRangeOn').checked ? { start: number('#setRangeStart'), end: number('#setRangeEnd') } : null;
  body.loop = $('#setLoopOn').checked
    ? { start: number('#setLoopStart'), end: number('#setLoopEnd'), repeats: Math.round(number('#setLoopRepeats')) }
    : null;
  const tones = slotNames();
  const before = (song.settings && song.settings.tones) || [];
  if (JSON.stringify(tones) !== JSON.stringify(before)) body.tones = tones;
  await guarded(event.submitter, async () => {
    let refusal = null;
    try {
      await songJob('songs/settings', body);
    } catch (error) {
      refusal = error;
    }
    // The form shows the song as the service holds it, after a refusal too: a refused value left
    // in a field (a speed the song does not have) would be taken for the song's setting.
    await reloadSong();
    if (refusal) throw refusal;
  });
}

async function createSong(event) {
  event.preventDefault();
  const name = $('#songName').value.trim();
  const bpm = Number($('#songBpm').value);
  const backing = $('#songBacking').files[0];
  const dry = $('#songDry').files[0];
  if (!name) return showStatus(text.kEnterSongName, 'error');
  if (!(bpm > 0)) return showStatus(text.kEnterBpm, 'error');
  if (!backing) return showStatus(text.kChooseBacking, 'error');
  const progress = $('#uploadProgress');
  await guarded(event.submitter, async () => {
    const files = [backing, dry].filter(Boolean);
    const total = files.reduce((sum, f) => sum + f.size, 0) || 1;
    let done = 0;
    progress.hidden = false;
    progress.value = 0;
    const ids = [];
    try {
      for (const file of files) {
        showStatus(`${text.kUploading} ${file.name}…`, 'busy');
        const bytes = new Uint8Array(await file.arrayBuffer());
        ids.push(await uploadBytes(file.name, bytes, kUploadChunkBytes, (sent) => { progress.value = (done + sent) / total; }));
        done += file.size;
      }
    } finally {
      progress.hidden = true;
    }
    const body = { name, bpm, backing: ids[0] };
    if (dry) body.dry = ids[1];
    const result = await songJob('songs/create', body);
    $('#createSongForm').reset();
    await request('song/state');
    if (result.song && result.song.id !== undefined) await chooseSong(result.song.id);
  });
}

async function renderSong(button) {
  if (!song) return showStatus(text.kChooseSong, 'error');
  await guarded(button, async () => {
    await songJob('songs/render', { song: song.id });
    await reloadSong();
  });
}

export async function refreshLibrary() {
  await quietly(() => request('song/state'));
}

export function initSongs() {
  onReply((path, reply) => {
    if (path === 'song/state' && Array.isArray(reply.songs)) showLibrary(reply.songs);
    else if (path === 'songs/delete' && Array.isArray(reply.songs)) showLibrary(reply.songs);
  });
  document.addEventListener('ravo:tones', () => {
    document.querySelectorAll('#slotTones select').forEach((s) => fillSlotSelect(s, s.value));
  });
  $('#createSongForm').addEventListener('submit', createSong);
  $('#settingsForm').addEventListener('submit', applySettings);
  $('#setSpeed').addEventListener('input', showSpeed);
  $('#setLoopOn').addEventListener('change', showRangeInPlay);
  $('#addSlot').addEventListener('click', () => $('#slotTones').append(slotItem(toneNames()[0] || '')));
  $('#renderSong').addEventListener('click', (e) => renderSong(e.currentTarget));
  $('#deleteSong').addEventListener('click', (e) => {
    if (song) confirmThen(e.currentTarget, () => request('songs/delete', { song: song.id }));
  });
}
