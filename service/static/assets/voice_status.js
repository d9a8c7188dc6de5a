// What the voice input is doing, in three places beside the microphone panel's own controls: a
// small indicator in the header that mirrors the state and level from any view, the saved voice
// input even while its device is absent, and the countdown while the service waits for the
// microphone to come back.
import { onReply } from './api.js';
import { $, el } from './dom.js';
import { voiceFrom } from './microphone.js';
import { kVoiceStatusWords } from './home_cards.js';

// The service tries to open a lost microphone again once a second; the countdown runs per try.
export const kReopenMilliseconds = 1000;
// Ten redraws a second make the tenths of the countdown move smoothly.
const kCountdownTickMilliseconds = 100;
// The same span as the microphone panel's bar: -60 dBFS is empty, 0 dBFS full.
const kMeterFloorDb = -60;

const kRecoveryText = (seconds, attempt) =>
  `The microphone is gone. Ravo Tone tries to open it again every second: next try in ${seconds} s (try ${attempt}). Stop listening cancels this.`;
const kNoSavedInput = 'No voice input saved yet.';
const kSavedInput = 'Saved voice input:';
const kChannelWord = 'channel';
const kConnectedNow = 'connected';
const kNotConnectedNow = 'not connected now';
const kNotListed = 'not checked yet';
const kIndicatorTitle = 'Voice input: open the companion';

let voice = null;
let inputs = null;
let reconnectingSince = null;
let ticker = null;

// voiceState: VOICE; elapsed: milliseconds since it began waiting.
export function renderVoiceRecovery(voiceState, elapsed = 0) {
  const line = $('#voiceRecovery');
  if (!line) return false;
  const waiting = Boolean(voiceState) && voiceState.state === 'reconnecting';
  line.hidden = !waiting;
  if (!waiting) {
    line.textContent = '';
    delete line.dataset.nextMs;
    return true;
  }
  const since = Math.max(0, Math.floor(elapsed));
  const nextMs = kReopenMilliseconds - (since % kReopenMilliseconds);
  const attempt = Math.floor(since / kReopenMilliseconds) + 1;
  line.textContent = kRecoveryText((nextMs / 1000).toFixed(1), attempt);
  line.dataset.nextMs = String(nextMs);
  line.dataset.attempt = String(attempt);
  return true;
}

// voiceState: VOICE; inventory: companion/microphones' inputs, or null before it was listed.
export function renderSavedInput(voiceState, inventory) {
  const line = $('#voiceInputIdentity');
  if (!line) return false;
  const input = voiceState && voiceState.input && typeof voiceState.input.uid === 'string' ? voiceState.input : null;
  if (!input) {
    line.textContent = kNoSavedInput;
    line.dataset.present = '';
    return true;
  }
  const device = Array.isArray(inventory) ? inventory.find((i) => i && i.uid === input.uid) : undefined;
  const present = Boolean(device) && (device.alive === true || device.alive === 1);
  const presence = !Array.isArray(inventory) ? kNotListed : present ? kConnectedNow : kNotConnectedNow;
  const name = device && device.name ? `${device.name} (${input.uid})` : input.uid;
  line.replaceChildren(`${kSavedInput} `, el('span', { class: 'name' }, name), `, ${kChannelWord} ${input.channel} · `,
    el('span', { class: 'pill', 'data-on': present ? 'yes' : 'bad' }, presence));
  line.dataset.present = present ? 'yes' : 'no';
  return true;
}

export function renderVoiceIndicator(voiceState) {
  const indicator = $('#voiceIndicator');
  if (!indicator) return false;
  const state = voiceState && typeof voiceState.state === 'string' ? voiceState.state : 'off';
  const db = voiceState ? voiceState.level_db : null;
  const share = typeof db === 'number' && Number.isFinite(db) ? Math.min(1, Math.max(0, (db - kMeterFloorDb) / -kMeterFloorDb)) : 0;
  indicator.dataset.state = state;
  indicator.querySelector('.word').textContent = kVoiceStatusWords[state] || state;
  indicator.querySelector('.fill').style.width = `${(share * 100).toFixed(1)}%`;
  indicator.dataset.level = String(Math.round(share * 100));
  return true;
}

function followCountdown() {
  const waiting = voice && voice.state === 'reconnecting';
  if (waiting && reconnectingSince === null) reconnectingSince = Date.now();
  if (!waiting) reconnectingSince = null;
  if (waiting && !ticker) ticker = setInterval(() => renderVoiceRecovery(voice, Date.now() - reconnectingSince), kCountdownTickMilliseconds);
  if (!waiting && ticker) {
    clearInterval(ticker);
    ticker = null;
  }
  renderVoiceRecovery(voice, waiting ? Date.now() - reconnectingSince : 0);
}

export function initVoiceStatus() {
  const indicator = el('button', { type: 'button', id: 'voiceIndicator', class: 'voice-indicator quiet', title: kIndicatorTitle,
    'data-state': 'off', onclick: () => $('#tabCompanion').click() },
  el('span', { class: 'dot' }), el('span', { class: 'word' }), el('span', { class: 'mini-meter' }, el('span', { class: 'fill' })));
  $('.top .tabs').after(indicator);
  $('#microphonePanel .row.bottom').after(
    el('p', { id: 'voiceInputIdentity', class: 'hint' }),
    el('p', { id: 'voiceRecovery', class: 'hint warn', role: 'status', hidden: true }));
  onReply((path, reply) => {
    if (path === 'companion/microphones' && Array.isArray(reply.inputs)) inputs = reply.inputs;
    const now = voiceFrom(path, reply);
    if (now) voice = now;
    if (!now && path !== 'companion/microphones') return;
    renderVoiceIndicator(voice);
    renderSavedInput(voice, inputs);
    followCountdown();
  });
  renderVoiceIndicator(null);
  renderSavedInput(null, null);
}
