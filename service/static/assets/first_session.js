// A short checklist for a first session, ticked from what the service reports: the amp plug-in is
// found, the studio is connected, a tone is saved, a song is prepared. Kept on this computer; it
// only reads the states the page already has.
import { onReply } from './api.js';
import { $, el } from './dom.js';

const kTitle = 'First session';
const kItems = Object.freeze([
  { key: 'plugin', text: 'The amp plug-in is found (Studio → Check readiness).' },
  { key: 'connected', text: 'The studio is connected (Studio → Connect).' },
  { key: 'tone', text: 'A tone is saved (Studio → Tones).' },
  { key: 'song', text: 'A song is prepared (Songs → New song).' },
]);
const kDone = 'done';
const kToDo = 'to do';
const kUnknown = 'not checked yet';

// studio: a studio/state reply or null; song: a song/state reply or null. Each item is true,
// false, or null when the state that tells has not been read.
export function firstSessionProgress(studio, song) {
  // Until the readiness check has looked, the plug-in is neither found nor missing.
  const found = studio && studio.readiness && studio.readiness.plugin && typeof studio.readiness.plugin === 'object'
    ? studio.readiness.plugin.installed === true : null;
  return {
    plugin: found,
    connected: studio ? studio.connected === true : null,
    tone: studio && Array.isArray(studio.tones) ? studio.tones.length > 0 : null,
    song: song && Array.isArray(song.songs) ? song.songs.some((s) => s && typeof s.prepared_speed === 'number') : null,
  };
}

export function renderFirstSession(progress) {
  const list = $('#firstSessionList');
  if (!list) return false;
  list.replaceChildren(...kItems.map(({ key, text }) => {
    const done = progress ? progress[key] : null;
    const word = done === true ? kDone : done === false ? kToDo : kUnknown;
    return el('li', { 'data-item': key, 'data-done': done === true ? 'yes' : done === false ? 'no' : '' },
      el('span', { class: 'tick', 'aria-hidden': 'true' }, done === true ? '✓' : '○'),
      el('span', {}, text),
      el('span', { class: 'pill', 'data-on': done === true ? 'yes' : 'no' }, word));
  }));
  return true;
}

export function initFirstSession() {
  $('#companionView .grid').append(el('article', { class: 'panel', id: 'firstSessionPanel' },
    el('h2', {}, kTitle), el('ul', { id: 'firstSessionList', class: 'plain list checklist' })));
  let studio = null;
  let song = null;
  onReply((path, reply) => {
    if (path === 'studio/state') studio = reply;
    else if (path === 'song/state') song = reply;
    else return;
    renderFirstSession(firstSessionProgress(studio, song));
  });
  renderFirstSession(null);
}
