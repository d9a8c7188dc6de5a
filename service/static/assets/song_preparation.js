// The library's preparation list: for each song, the speed its practice track was prepared at and
// whether that still matches its settings. A song is played from its prepared track, so a speed
// that was never prepared cannot be heard yet.
import { onReply } from './api.js';
import { $, el } from './dom.js';

const kHeading = 'Prepared tracks';
const kPreparedAt = (percent) => `prepared at ${percent} %`;
const kWaitsFor = (percent) => `${percent} % not prepared yet: apply the settings again`;
const kPreparing = 'preparing…';
const kNotPrepared = 'not prepared';
const kNoSongs = 'No songs yet.';

const percent = (speed) => Math.round(speed * 100);

// The preparation state of one song, given the song engine's latest job.
export function preparationOf(song, job) {
  if (job && job.state === 'pending' && job.song !== undefined && String(job.song) === String(song.id)) return { state: 'preparing', text: kPreparing };
  if (typeof song.prepared_speed !== 'number') return { state: 'unprepared', text: kNotPrepared };
  const wanted = song.settings && typeof song.settings.speed === 'number' ? song.settings.speed : song.prepared_speed;
  if (Math.abs(wanted - song.prepared_speed) > 1e-6) return { state: 'stale', text: kWaitsFor(percent(wanted)) };
  return { state: 'prepared', text: kPreparedAt(percent(song.prepared_speed)) };
}

// songs: song/state's songs; job: its job (or null).
export function renderSongPreparation(songs, job) {
  const list = $('#songPreparation');
  if (!list) return false;
  const rows = (Array.isArray(songs) ? songs : []).filter((s) => s && s.id !== undefined).map((song) => {
    const { state, text } = preparationOf(song, job);
    return el('li', { 'data-song': song.id, 'data-state': state },
      el('span', { class: 'name' }, song.name),
      el('span', { class: 'pill', 'data-on': state === 'prepared' ? 'yes' : state === 'stale' || state === 'unprepared' ? 'bad' : 'no' }, text));
  });
  list.replaceChildren(...(rows.length ? rows : [el('li', { class: 'hint' }, kNoSongs)]));
  return true;
}

export function initSongPreparation() {
  $('#songList').after(el('h3', {}, kHeading), el('ul', { id: 'songPreparation', class: 'plain list' }));
  onReply((path, reply) => {
    if (path === 'song/state' && Array.isArray(reply.songs)) renderSongPreparation(reply.songs, reply.job);
  });
}
