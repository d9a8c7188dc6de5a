// The strip at the top of the companion view: what the voice companion, the MIDI bridge and the
// assistant packages do, each with what the service says about it now. Drawn from companion/state
// replies, whoever asked for them.
import { onReply } from './api.js';
import { $, el } from './dom.js';

const kVoiceTitle = 'Voice companion';
const kVoiceWhat = 'Say its name, then a command such as “next tone”, and it switches tones for you.';
const kMidiTitle = 'MIDI bridge';
const kMidiWhat = 'Sends a MIDI program change for each tone, so another program can follow along.';
const kAssistantTitle = 'Assistant packages';
const kAssistantWhat = 'Let an assistant application on this computer switch tones and start listening.';
const kAssistantStatus = 'Ready to download below; it talks only to Ravo Tone on this computer.';
// The voice states as a guitarist reads them; a word the service adds later is shown as it is.
export const kVoiceStatusWords = Object.freeze({
  off: 'Not listening',
  starting: 'Opening the microphone…',
  listening: 'Listening',
  testing: 'Testing the level',
  stopping: 'Stopping…',
  reconnecting: 'Waiting for the microphone',
});
const kMidiOpen = 'Open';
const kMidiOpenTo = 'Sending to';
const kMidiClosed = 'Not open';
const kUnknownStatus = 'Not known yet';

function card(name, title, what, status, on) {
  return el('li', { class: 'home-card', 'data-card': name },
    el('h3', {}, title),
    el('p', { class: 'hint' }, what),
    el('span', { class: 'pill status', 'data-on': on }, status));
}

// state: a companion/state reply, or anything shaped like it ({voice, midi}).
export function renderHomeCards(state) {
  const strip = $('#homeCards');
  if (!strip) return false;
  const voice = state && state.voice && typeof state.voice.state === 'string' ? state.voice.state : null;
  const midi = state && state.midi && typeof state.midi === 'object' ? state.midi : null;
  const voiceStatus = voice === null ? kUnknownStatus : kVoiceStatusWords[voice] || voice;
  const midiStatus = midi === null ? kUnknownStatus
    : midi.connected ? (midi.destination ? `${kMidiOpenTo} ${midi.destination}` : kMidiOpen) : kMidiClosed;
  strip.replaceChildren(
    card('voice', kVoiceTitle, kVoiceWhat, voiceStatus, voice === 'reconnecting' ? 'bad' : voice && voice !== 'off' ? 'yes' : 'no'),
    card('midi', kMidiTitle, kMidiWhat, midiStatus, midi && midi.connected ? 'yes' : 'no'),
    card('assistant', kAssistantTitle, kAssistantWhat, kAssistantStatus, 'no'));
  strip.dataset.voice = voice ?? '';
  strip.dataset.midi = midi ? String(Boolean(midi.connected)) : '';
  return true;
}

export function initHomeCards() {
  const strip = el('ul', { id: 'homeCards', class: 'plain home-cards wide' });
  $('#companionView .grid').prepend(strip);
  renderHomeCards(null);
  onReply((path, reply) => {
    if (path === 'companion/state') renderHomeCards(reply);
  });
}
