// The companion view: listening, typed commands and their answers, the companion's identity, and
// its MIDI connection with the program each tone sends. The microphone has its own panel
// (microphone.js).
import { request, onReply } from './api.js';
import { $, el, guarded, quietly } from './dom.js';
import { voiceFrom } from './microphone.js';
import * as text from './messages.js';

let identityShown = false;  // the form is filled from the service once, then belongs to the guitarist
let mappingShown = '';      // the tones and programs the mapping table was last drawn for

// The state word, and why the microphone last failed to open while that is still the news.
function showVoice(voice) {
  const state = $('#voiceState');
  state.textContent = voice.state;
  state.dataset.state = voice.state;
  $('#voiceMessage').textContent = typeof voice.message === 'string' ? voice.message : '';
}

function showIdentity(identity, force = false) {
  if (!identity || typeof identity !== 'object') return;
  $('#identityExample').textContent = identity.name;
  if (identityShown && !force) return;
  identityShown = true;
  $('#identityName').value = identity.name;
  $('#identityCharacter').value = identity.character;
  $('#identityStyle').value = identity.style;
}

// A command heard through the microphone carries a marker; a typed one does not.
function showLastCommand(last) {
  const shown = $('#lastCommand');
  if (!last || typeof last !== 'object') {
    shown.textContent = '—';
    return;
  }
  const parts = [`“${last.heard}” — ${last.answer}`];
  if (last.spoken === true) parts.push(el('span', { class: 'spoken', title: text.kSpokenTitle }, text.kSpokenMarker));
  shown.replaceChildren(...parts);
}

// One row per saved tone; a tone without a number of its own sends its place in the library.
async function showMapping(midi) {
  const tones = ((await quietly(() => request('studio/tones'))) || {}).tones || [];
  const programs = (midi && midi.programs) || {};
  const key = JSON.stringify([tones.map((t) => t.name), programs]);
  if (key === mappingShown) return;
  mappingShown = key;
  const rows = tones.map((tone, index) =>
    el('tr', { 'data-tone': tone.name },
      el('td', {}, tone.name),
      el('td', {}, el('input', {
        type: 'number', min: 0, max: 127, 'aria-label': `${text.kMidiProgramFor} ${tone.name}`,
        value: tone.name in programs ? programs[tone.name] : index,
      }))));
  $('#midiMapping tbody').replaceChildren(...(rows.length ? rows : [el('tr', {}, el('td', { colspan: 2 }, text.kNoTonesToMap))]));
}

function showMidi(midi) {
  if (!midi || typeof midi !== 'object') return;
  $('#midiState').textContent = midi.connected
    ? `${text.kMidiConnected}${midi.destination ? ` → ${midi.destination}` : ` (${text.kMidiPortNamed} “${midi.port}”)`}`
    : text.kMidiDisconnected;
  if (document.activeElement !== $('#midiChannel')) $('#midiChannel').value = midi.channel;
}

function showCompanion(state) {
  showMidi(state.midi);
  showIdentity(state.identity);
  showLastCommand(state.last_command);
}

// The voice switch may answer with a sentence (say, why listening cannot start) beside its state;
// that sentence is shown as it is, in the view and on the status line.
async function voice(button, path) {
  const message = $('#companionMessage');
  message.textContent = '';
  await guarded(button, async () => {
    let reply;
    try {
      reply = await request(path, {});
    } catch (error) {
      message.textContent = error.message;
      throw error;
    }
    if (reply.error) {
      message.textContent = reply.error;
      throw new Error(reply.error);
    }
  });
}

// What a command did, beside its answer: the studio's restore and the MIDI message.
function describeCommand(reply) {
  const parts = [];
  if (reply.studio && reply.studio.error) parts.push(`${text.kStudioNotChanged}: ${reply.studio.error}`);
  else if (reply.studio) parts.push(text.kStudioRestoring);
  if (reply.midi_sent) parts.push(`${text.kMidiProgramSent} ${reply.midi_program}`);
  else if (reply.midi_error) parts.push(reply.midi_error);
  return parts.join(' · ');
}

async function sendCommand(event) {
  event.preventDefault();
  const answer = $('#companionAnswer');
  const said = $('#companionCommandText').value;
  await guarded($('#companionCommandSend'), async () => {
    let reply;
    try {
      reply = await request('companion/command', { text: said });
    } catch (error) {
      answer.textContent = error.message;
      answer.dataset.kind = 'error';
      answer.dataset.said = said;
      throw error;
    }
    const did = describeCommand(reply);
    answer.textContent = did ? `${reply.answer} (${did})` : reply.answer;
    answer.dataset.kind = 'answer';
    answer.dataset.said = said;
    await refreshCompanion();
  });
}

async function saveIdentity(event) {
  event.preventDefault();
  await guarded($('#identitySave'), async () => {
    const reply = await request('companion/identity', {
      name: $('#identityName').value, character: $('#identityCharacter').value, style: $('#identityStyle').value,
    });
    showIdentity(reply.identity, true);
    showMidi(reply.midi);
    if (reply.error) throw new Error(reply.error);
  });
}

async function refreshDestinations(button) {
  await guarded(button, async () => {
    const reply = await request('companion/midi/destinations');
    const select = $('#midiDestination');
    const chosen = select.value;
    select.replaceChildren(el('option', { value: '' }, text.kMidiAnyProgram),
      ...reply.destinations.map((name) => el('option', { value: name }, name)));
    if (reply.destinations.includes(chosen)) select.value = chosen;
  });
}

async function connectMidi(button) {
  await guarded(button, async () => {
    const destination = $('#midiDestination').value;
    const reply = await request('companion/midi/connect', destination ? { destination } : {});
    showMidi(reply.midi);
    if (reply.error) throw new Error(reply.error);
  });
}

async function disconnectMidi(button) {
  await guarded(button, async () => showMidi((await request('companion/midi/disconnect', {})).midi));
}

async function saveMapping(button) {
  await guarded(button, async () => {
    const programs = {};
    for (const row of document.querySelectorAll('#midiMapping tr[data-tone]')) {
      programs[row.dataset.tone] = Number(row.querySelector('input').value);
    }
    const reply = await request('companion/midi/mapping', { channel: Number($('#midiChannel').value), programs });
    showMidi(reply.midi);
    await showMapping(reply.midi);
  });
}

export async function refreshCompanion() {
  const state = await quietly(() => request('companion/state'));
  if (state) await showMapping(state.midi);
}

export function initCompanion() {
  $('#voiceLabel').textContent = text.kVoiceStateLabel;
  onReply((path, reply) => {
    if (path === 'companion/state') showCompanion(reply);
    const voiceNow = voiceFrom(path, reply);
    if (voiceNow) showVoice(voiceNow);
  });
  $('#voiceResume').addEventListener('click', (e) => voice(e.currentTarget, 'companion/voice/resume'));
  $('#voiceStop').addEventListener('click', (e) => voice(e.currentTarget, 'companion/voice/stop'));
  $('#companionCommandForm').addEventListener('submit', sendCommand);
  $('#identityForm').addEventListener('submit', saveIdentity);
  $('#midiRefresh').addEventListener('click', (e) => refreshDestinations(e.currentTarget));
  $('#midiConnect').addEventListener('click', (e) => connectMidi(e.currentTarget));
  $('#midiDisconnect').addEventListener('click', (e) => disconnectMidi(e.currentTarget));
  $('#midiSaveMapping').addEventListener('click', (e) => saveMapping(e.currentTarget));
}
