// The chosen song's takes: each with players and waveforms for its four streams and a WAV save
// for the take and for each stream, archived takes kept apart and restorable.
import { request, onReply } from './api.js';
import { audioFigure, releaseFigures } from './audio.js';
import { $, el, guarded, quietly, formatSeconds } from './dom.js';
import { currentSong, songJob, reloadSong } from './songs.js';
import { saveWavButton, takeFileDescription, kSaveTakeTitle } from './exports.js';
import * as text from './messages.js';

export const kStreams = ['dry', 'guitar', 'mix', 'backing'];

function takeLength(take) {
  const frames = Array.isArray(take.frames) ? take.frames[0] : null;
  return typeof frames === 'number' && take.sample_rate > 0 ? formatSeconds(frames / take.sample_rate) : '';
}

function takeSummary(take) {
  const parts = [take.complete ? text.kTakeComplete : text.kTakeIncomplete, takeLength(take)].filter(Boolean);
  return el('span', { class: 'hint' }, parts.join(' · '));
}

const takeAudioPath = (song, take, stream) =>
  `songs/take-audio?song=${encodeURIComponent(song.id)}&take=${encodeURIComponent(take.id)}&stream=${stream}`;

async function listen(song, take, box, button) {
  await guarded(button, async () => {
    releaseFigures(box);
    for (const stream of kStreams) {
      const path = takeAudioPath(song, take, stream);
      const figure = await audioFigure(path, text.kStreamLabels[stream]);
      figure.append(saveWavButton(path, takeFileDescription(song.name, take.id, text.kStreamLabels[stream])));
      box.append(figure);
    }
  });
}

function takeItem(song, take) {
  const players = el('div', { class: 'results streams' });
  // The take as heard: the mix, saved without listening first.
  const save = saveWavButton(takeAudioPath(song, take, 'mix'), takeFileDescription(song.name, take.id, text.kStreamLabels.mix),
    { title: kSaveTakeTitle });
  const listenButton = el('button', { type: 'button', onclick: (e) => listen(song, take, players, e.currentTarget) }, text.kLabelListen);
  const archive = el('button', { type: 'button', class: 'quiet', onclick: (e) => guarded(e.currentTarget, async () => {
    await songJob('songs/takes/archive', { song: song.id, take: take.id });
    await reloadSong();
  }) }, text.kLabelArchive);
  const item = el('li', { 'data-take': take.id },
    el('div', { class: 'row' }, el('span', { class: 'name' }, take.id), takeSummary(take), listenButton, save, archive),
    take.error ? el('p', { class: 'hint error' }, take.error) : null,
    players);
  return item;
}

function archivedItem(song, take) {
  const restore = el('button', { type: 'button', onclick: (e) => guarded(e.currentTarget, async () => {
    await songJob('songs/takes/restore', { song: song.id, take: take.id });
    await reloadSong();
  }) }, text.kLabelRestore);
  return el('li', { 'data-take': take.id }, el('div', { class: 'row' }, el('span', { class: 'name' }, take.id), takeSummary(take), restore));
}

function showTakes(reply) {
  const song = currentSong();
  if (!song) return;
  const list = $('#takeList');
  const archived = $('#archivedList');
  list.querySelectorAll('.results').forEach(releaseFigures);
  const takes = Array.isArray(reply.takes) ? reply.takes : [];
  const old = Array.isArray(reply.archived) ? reply.archived : [];
  list.replaceChildren(...(takes.length ? takes.map((t) => takeItem(song, t)) : [el('li', { class: 'hint' }, text.kNoTakes)]));
  archived.replaceChildren(...(old.length ? old.map((t) => archivedItem(song, t)) : [el('li', { class: 'hint' }, text.kNoArchivedTakes)]));
}

export function initTakes() {
  onReply((path, reply) => {
    const song = currentSong();
    if (song && path === `songs/takes?song=${encodeURIComponent(song.id)}`) showTakes(reply);
  });
  document.addEventListener('ravo:song', (event) => {
    const song = event.detail;
    if (!song) {
      $('#takeList').replaceChildren();
      $('#archivedList').replaceChildren();
      return;
    }
    quietly(() => request(`songs/takes?song=${encodeURIComponent(song.id)}`));
  });
}
