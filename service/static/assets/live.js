// Live practice: choose the interface and the guitar's route, start and stop the song, switch
// tone slots, and watch the position and the guitar level while it plays.
import { request, sleep, onReply } from './api.js';
import { $, el, guarded, quietly, showStatus, formatSeconds } from './dom.js';
import { currentSong, songJob, reloadSong } from './songs.js';
import { songTime, toneSlots } from './song_model.js';
import * as text from './messages.js';

// While the song plays its state is read four times a second: enough for a smooth clock and meter.
const kLivePollMilliseconds = 250;
// The meter shows -60 dBFS to 0 dBFS; quieter than that is silence to a guitarist.
const kMeterFloorDb = -60;

const kGuitarInputs = 2;

let devices = [];
let polling = false;
let playing = false;

async function findDevices() {
  const reply = await request('song/devices');
  devices = Array.isArray(reply.devices) ? reply.devices : [];
  const select = $('#liveDevice');
  const previous = select.value;
  select.replaceChildren(...devices.map((d, i) =>
    el('option', { value: String(i), disabled: d.routing_supported === false },
      `${d.name || d.uid}${d.routing_supported === false ? ` (${text.kDeviceCannotRoute}${d.routing_reason ? `: ${d.routing_reason}` : ''})` : ''}`)));
  // The engine says why it found nothing (no sound server, say); that sentence is shown as it is.
  $('#liveDevicesMessage').textContent = devices.length ? '' : reply.problem || text.kNoLiveDevices;
  const usable = devices.findIndex((d) => d.routing_supported !== false);
  select.value = previous && devices[Number(previous)] ? previous : String(Math.max(usable, 0));
  fillChannels();
  $('#liveStart').disabled = playing || usable < 0;
}

function fillChannels() {
  const device = devices[Number($('#liveDevice').value)];
  // The song engine takes the guitar from the device's first or second input.
  const inputs = ((device && device.input_names) || []).slice(0, kGuitarInputs);
  const outputs = (device && device.output_names) || [];
  const options = (names) => names.map((n, i) => el('option', { value: String(i) }, `${i + 1}: ${n}`));
  $('#liveInput').replaceChildren(...options(inputs));
  $('#liveOutLeft').replaceChildren(...options(outputs));
  $('#liveOutRight').replaceChildren(el('option', { value: '' }, text.kNoOutput), ...options(outputs));
  if (outputs.length > 1) $('#liveOutRight').value = '1';
}

function levelToFraction(level) {
  if (typeof level !== 'number' || !Number.isFinite(level)) return 0;
  // A negative level is already in dBFS; otherwise it is a linear peak.
  const db = level < 0 ? level : 20 * Math.log10(Math.max(level, 1e-6));
  return Math.min(1, Math.max(0, (db - kMeterFloorDb) / -kMeterFloorDb));
}

function showLive(live) {
  if (!live || typeof live !== 'object') return;
  const state = $('#liveState');
  state.textContent = live.recording ? text.kRecording : live.playing ? text.kPlaying : text.kStopped;
  state.dataset.on = live.playing ? 'yes' : 'no';
  // The engine reports where it is in the prepared track; the guitarist reads original-track time,
  // the time of the cues and of the big playing view.
  $('#livePosition').textContent = formatSeconds(songTime(currentSong(), live.position_seconds));
  const meter = $('#liveMeter');
  const fraction = live.playing ? levelToFraction(live.guitar_level) : 0;
  meter.style.width = `${(fraction * 100).toFixed(1)}%`;
  meter.dataset.hot = fraction > 0.95 ? 'yes' : 'no';
  $('#liveMessage').textContent = live.message || '';
  playing = Boolean(live.playing);
  $('#liveStop').disabled = !playing;
  $('#liveStart').disabled = playing || !devices.some((d) => d.routing_supported !== false);
  if (live.playing && !polling) followPlayback();
}

// Polls song/state while the song plays; when it stops, the new take is shown.
async function followPlayback() {
  polling = true;
  try {
    for (;;) {
      const state = await request('song/state');
      if (!state.live || !state.live.playing) break;
      await sleep(kLivePollMilliseconds);
    }
    await reloadSong();
  } catch (error) {
    showStatus(error.message, 'error');
  } finally {
    polling = false;
  }
}

// One button per slot the song plays, the tones its cues name included.
function showSlots(song) {
  $('#liveSlots').replaceChildren(...toneSlots(song).map((name, slot) =>
    el('button', { type: 'button', class: 'slot', onclick: (e) => guarded(e.currentTarget, () => request('song/tone', { slot })) }, `${text.kSlot} ${slot + 1}: ${name}`)));
}

async function start(button) {
  const song = currentSong();
  if (!song) return showStatus(text.kChooseSong, 'error');
  const device = devices[Number($('#liveDevice').value)];
  if (!device) return showStatus(text.kNoLiveDevices, 'error');
  const outputs = [$('#liveOutLeft').value, $('#liveOutRight').value].filter((v) => v !== '').map(Number);
  await guarded(button, async () => {
    await songJob('song/start', {
      song: song.id,
      device: device.id,
      device_uid: device.uid,
      input_channel: Number($('#liveInput').value),
      output_channels: outputs,
      monitor_level: Number($('#liveMonitor').value),
      record: $('#liveRecord').checked,
    });
    await request('song/state');
  });
}

export function initLive() {
  onReply((path, reply) => {
    if (path === 'song/state') showLive(reply.live);
  });
  document.addEventListener('ravo:song', (event) => showSlots(event.detail));
  $('#liveDevicesRefresh').addEventListener('click', (e) => guarded(e.currentTarget, findDevices));
  $('#liveDevice').addEventListener('change', fillChannels);
  $('#liveStart').addEventListener('click', (e) => start(e.currentTarget));
  $('#liveStop').addEventListener('click', (e) => guarded(e.currentTarget, () => request('song/stop', {})));
  $('#liveMonitor').addEventListener('change', () => {
    if ($('#liveState').dataset.on === 'yes') quietly(() => request('song/monitor', { level: Number($('#liveMonitor').value) }));
  });
  $('#liveStop').disabled = true;
}

export async function refreshDevices() {
  await quietly(findDevices);
}
