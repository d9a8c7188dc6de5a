// A large, plain view of the song while it plays, readable from where the guitarist stands: the
// song, where it is, the tone the cues have switched to and the next cue. The live panel opens it;
// it follows song/state replies and the chosen song.
import { onReply } from './api.js';
import { $, el, formatSeconds } from './dom.js';
import { songTime, toneSlots } from './song_model.js';

const kOpen = 'Big view';
const kClose = 'Close';
const kToneLabel = 'Tone from the cues';
const kNextLabel = 'Next cue';
const kDefaultSound = 'The amp’s default sound';
const kNoNextCue = 'No more cues';
const kNotPlaying = 'Stopped';
const kPlayingWord = 'Playing';
const kNoSong = 'Choose a song in the library.';
const kCueWord = 'Cue';

let song = null;
let live = null;

const cuesOf = (songInfo) => (Array.isArray(songInfo.cues) ? songInfo.cues : [])
  .filter((c) => c && typeof c.time === 'number')
  .sort((a, b) => a.time - b.time);

// The tone the song has reached: slot 0's at the start, then each cue that names one.
function toneAt(songInfo, time) {
  const slots = toneSlots(songInfo);
  let tone = slots.length ? slots[0] : null;
  for (const cue of cuesOf(songInfo)) {
    if (cue.time > time) break;
    if (typeof cue.tone === 'string') tone = cue.tone;
  }
  return tone;
}

// songInfo: a SONG; liveInfo: song/state's "live". Returns false when the screen is not on the page.
export function renderPlayingScreen(songInfo, liveInfo) {
  const screen = $('#playingScreen');
  if (!screen) return false;
  if (!songInfo) {
    screen.replaceChildren(el('p', { class: 'playing-song' }, kNoSong), closeButton());
    screen.dataset.song = '';
    return true;
  }
  const playing = Boolean(liveInfo && liveInfo.playing);
  const time = songTime(songInfo, liveInfo ? liveInfo.position_seconds : 0);
  const tone = toneAt(songInfo, time);
  const next = cuesOf(songInfo).find((c) => c.time > time) || null;
  const nextText = next
    ? `${next.label || kCueWord} · ${formatSeconds(next.time)}${typeof next.tone === 'string' ? ` → ${next.tone}` : ''}`
    : kNoNextCue;
  screen.replaceChildren(
    el('p', { class: 'playing-song' }, songInfo.name),
    el('p', { class: 'playing-state', 'data-on': playing ? 'yes' : 'no' }, playing ? kPlayingWord : kNotPlaying),
    el('p', { class: 'playing-position' }, formatSeconds(time)),
    el('dl', { class: 'playing-facts' },
      el('dt', {}, kToneLabel), el('dd', { class: 'playing-tone' }, tone ?? kDefaultSound),
      el('dt', {}, kNextLabel), el('dd', { class: 'playing-next' }, nextText)),
    closeButton());
  screen.dataset.song = String(songInfo.id ?? '');
  return true;
}

function closeButton() {
  return el('button', { type: 'button', id: 'playingScreenClose', onclick: () => showPlayingScreen(false) }, kClose);
}

export function showPlayingScreen(open) {
  const screen = $('#playingScreen');
  if (!screen) return;
  screen.hidden = !open;
  if (open) renderPlayingScreen(song, live);
}

export function initPlayingScreen() {
  const panel = $('#livePanel');
  panel.append(el('section', { id: 'playingScreen', class: 'playing-screen', hidden: true, 'aria-label': kOpen }));
  $('#livePanel .row').append(el('button', { type: 'button', id: 'playingScreenOpen', class: 'quiet', onclick: () => showPlayingScreen(true) }, kOpen));
  document.addEventListener('ravo:song', (event) => {
    song = event.detail || null;
    if (!$('#playingScreen').hidden) renderPlayingScreen(song, live);
  });
  onReply((path, reply) => {
    if (path !== 'song/state' || !reply.live) return;
    live = reply.live;
    if (!$('#playingScreen').hidden) renderPlayingScreen(song, live);
  });
}
