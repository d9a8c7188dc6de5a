// The companion view's microphone panel: the inputs a voice can be heard from, the one chosen for
// voice commands, its level as a bar, and the level test. While the view is open and the
// microphone is in use, the companion's state is read a few times a second to keep the bar moving.
import { request, onReply, sleep } from './api.js';
import { $, el, guarded, quietly, showError } from './dom.js';
import * as text from './messages.js';

// About three readings a second: the service measures 0.1 s peaks, and a bar that moved faster
// would tell the eye nothing more while loading the service.
const kVoicePollMilliseconds = 300;
// The bar spans -60 dBFS to 0 dBFS: quieter than -60 is silence to the ear, so the service's
// floor (-90) shows an empty bar beside its number.
const kMeterFloorDb = -60;
// Above -3 dBFS a voice is close to clipping: the bar turns red.
const kMeterHotDb = -3;

let inputs = [];         // the inventory last listed
let chosenInput = null;  // the voice input the service keeps, {uid, channel}, or null
let inputShown = '';     // the chosen input the selects were last set to
let voiceState = 'off';
let following = false;

// The voice state inside a reply: bare from voice and studio/voice, under "voice" elsewhere.
export function voiceFrom(path, reply) {
  const voice = path === 'voice' || path === 'studio/voice' ? reply : reply && reply.voice;
  return voice && typeof voice === 'object' && typeof voice.state === 'string' ? voice : null;
}

const viewOpen = () => !$('#companionView').hidden && document.visibilityState === 'visible';
const microphoneInUse = () => voiceState !== 'off';

// Reads the companion's state while someone could watch the bar; every reply is drawn by the
// reply listeners, so the loop only asks. It ends when the microphone closes or the view hides.
async function follow() {
  if (following || !microphoneInUse() || !viewOpen()) return;
  following = true;
  try {
    while (microphoneInUse() && viewOpen()) {
      await sleep(kVoicePollMilliseconds);
      if (!viewOpen()) break;
      await request('companion/state');
    }
  } catch (error) {
    showError(error);
  } finally {
    following = false;
  }
}

function deviceName(uid) {
  const device = inputs.find((i) => i.uid === uid);
  return device ? device.name || device.uid : uid;
}

function showLevel(db) {
  const meter = $('#voiceLevel');
  const fill = meter.firstElementChild;
  if (typeof db !== 'number' || !Number.isFinite(db)) {
    fill.style.width = '0%';
    meter.dataset.empty = 'yes';
    meter.dataset.hot = 'no';
    meter.removeAttribute('aria-valuenow');
    $('#voiceLevelText').textContent = text.kNoLevel;
    return;
  }
  const fraction = Math.min(1, Math.max(0, (db - kMeterFloorDb) / -kMeterFloorDb));
  fill.style.width = `${(fraction * 100).toFixed(1)}%`;
  meter.dataset.empty = 'no';
  meter.dataset.hot = db > kMeterHotDb ? 'yes' : 'no';
  meter.setAttribute('aria-valuenow', String(db));
  $('#voiceLevelText').textContent = `${db.toFixed(1)} ${text.kDecibels}`;
}

function showTestButtons() {
  const testing = voiceState === 'testing';
  $('#voiceLevelTest').disabled = testing;
  $('#voiceLevelTestStop').disabled = !testing;
  $('#voiceLevelHint').textContent = testing ? text.kLevelTestRunning : '';
}

// The channel list follows the device: its own channels, and the saved channel even when the
// device no longer offers it, so the selects always show what the service keeps.
function fillChannels(preferred) {
  const select = $('#voiceInputChannel');
  const uid = $('#voiceInputDevice').value;
  const device = inputs.find((i) => i.uid === uid);
  const saved = chosenInput && chosenInput.uid === uid ? chosenInput.channel : 0;
  const own = device && Number.isInteger(device.channels) ? device.channels : 0;
  const count = uid === '' ? 0 : Math.max(own, saved, 1);
  const keep = preferred ?? Number(select.value);
  select.replaceChildren(...Array.from({ length: count }, (_, i) => el('option', { value: String(i + 1) }, String(i + 1))));
  if (count) select.value = String(keep >= 1 && keep <= count ? keep : 1);
}

// The device list is the inventory, plus the saved input when it is not connected now.
function fillDevices() {
  const select = $('#voiceInputDevice');
  const keep = select.value;
  const options = inputs.map((i) => el('option', { value: i.uid }, i.name || i.uid));
  if (chosenInput && !inputs.some((i) => i.uid === chosenInput.uid)) {
    options.push(el('option', { value: chosenInput.uid }, `${chosenInput.uid} (${text.kMicrophoneAbsent})`));
  }
  select.replaceChildren(...(options.length ? options : [el('option', { value: '' }, text.kNoMicrophoneToChoose)]));
  const values = options.map((o) => o.value);
  if (values.includes(keep)) select.value = keep;
  else if (chosenInput) select.value = chosenInput.uid;
  fillChannels();
  $('#voiceInputSave').disabled = select.value === '';
}

function markChosen() {
  for (const row of document.querySelectorAll('#microphoneList li[data-uid]')) {
    row.classList.toggle('chosen', Boolean(chosenInput) && row.dataset.uid === chosenInput.uid);
  }
}

function showInput(input) {
  chosenInput = input && typeof input === 'object' && typeof input.uid === 'string' ? input : null;
  const key = JSON.stringify(chosenInput);
  if (key === inputShown) return;
  // Only a change at the service moves the selects: a choice not saved yet stays on screen.
  inputShown = key;
  fillDevices();
  if (chosenInput) {
    $('#voiceInputDevice').value = chosenInput.uid;
    fillChannels(chosenInput.channel);
  }
  markChosen();
}

function showVoice(voice) {
  voiceState = voice.state;
  showLevel(voice.level_db);
  showTestButtons();
  showInput(voice.input);
  follow();
}

function permissionPill(word) {
  const pill = $('#microphonePermission');
  pill.textContent = typeof word !== 'string' ? '' : text.kPermissionWords[word] || `${text.kPermissionOther} ${word}`;
  pill.dataset.on = word === 'authorized' ? 'yes' : word === 'denied' ? 'bad' : 'no';
}

function lidPill(closed) {
  const pill = $('#microphoneLid');
  // A machine without a lid (or one that cannot be read) says nothing about it.
  pill.textContent = closed === true ? text.kLidClosed : closed === false ? text.kLidOpen : '';
  pill.dataset.on = closed === true ? 'bad' : 'no';
}

function microphoneRow(input) {
  const present = input.alive === true || input.alive === 1;
  const rate = typeof input.sample_rate === 'number' && input.sample_rate > 0 ? `${input.sample_rate / 1000} ${text.kKilohertz}` : '';
  return el('li', { 'data-uid': input.uid },
    el('span', { class: 'name' }, input.name || input.uid),
    el('span', { class: 'channels hint' }, `${input.channels} ${text.kChannels}`),
    rate && el('span', { class: 'rate hint' }, rate),
    el('span', { class: 'presence pill', 'data-on': present ? 'yes' : 'bad' }, present ? text.kMicrophonePresent : text.kMicrophoneAbsent));
}

function showMicrophones(reply) {
  inputs = Array.isArray(reply.inputs) ? reply.inputs.filter((i) => i && typeof i.uid === 'string') : [];
  permissionPill(reply.permission);
  lidPill(reply.lid_closed);
  const list = $('#microphoneList');
  list.replaceChildren(...(inputs.length ? inputs.map(microphoneRow) : [el('li', { class: 'hint' }, text.kNoMicrophones)]));
  list.dataset.listed = 'yes';
  fillDevices();
  markChosen();
}

// An action of this panel: the sentence it returns, or the service's refusal, lands on the panel's
// own line.
async function act(button, action) {
  const line = $('#microphoneMessage');
  line.textContent = '';
  await guarded(button, async () => {
    try {
      const said = await action();
      line.textContent = typeof said === 'string' ? said : '';
    } catch (error) {
      line.textContent = error.message;
      throw error;
    }
  });
  showTestButtons();
}

async function saveInput(button) {
  const uid = $('#voiceInputDevice').value;
  const channel = Number($('#voiceInputChannel').value);
  await act(button, async () => {
    const reply = await request('companion/voice/input', { uid, channel });
    const input = reply.voice && reply.voice.input;
    return input ? `${text.kVoiceInputSaved} ${deviceName(input.uid)}, ${text.kChannelWord} ${input.channel}.` : '';
  });
}

// The inventory runs a probe on the service: it is asked for when the view opens and on Refresh,
// never while polling.
export async function refreshMicrophones() {
  await quietly(() => request('companion/microphones'));
}

export function initMicrophone() {
  onReply((path, reply) => {
    if (path === 'companion/microphones') showMicrophones(reply);
    const voice = voiceFrom(path, reply);
    if (voice) showVoice(voice);
  });
  $('#microphoneRefresh').addEventListener('click', (e) => act(e.currentTarget, () => request('companion/microphones')));
  $('#voiceInputDevice').addEventListener('change', () => fillChannels());
  $('#voiceInputSave').addEventListener('click', (e) => saveInput(e.currentTarget));
  $('#voiceLevelTest').addEventListener('click', (e) => act(e.currentTarget, () => request('companion/voice/test', {})));
  $('#voiceLevelTestStop').addEventListener('click', (e) => act(e.currentTarget, () => request('companion/voice/test/stop', {})));
  // Back from another window: one reading restarts the bar if the microphone is in use.
  document.addEventListener('visibilitychange', () => {
    if (viewOpen()) request('companion/state').catch(showError);
  });
  fillDevices();
  showLevel(null);
}
