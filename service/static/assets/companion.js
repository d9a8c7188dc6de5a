// The companion view: the voice companion's state and its listening switch, the MIDI controller.
import { request, onReply } from './api.js';
import { $, guarded, quietly } from './dom.js';
import * as text from './messages.js';

function showVoice(voice) {
  if (voice && typeof voice === 'object' && voice.state) $('#voiceState').textContent = voice.state;
}

function showCompanion(state) {
  showVoice(state.voice);
  if (state.midi && typeof state.midi === 'object') {
    $('#midiState').textContent = state.midi.connected ? text.kMidiConnected : text.kMidiDisconnected;
  }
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
    showVoice(reply.voice);
    if (reply.error) {
      message.textContent = reply.error;
      throw new Error(reply.error);
    }
  });
}

export async function refreshCompanion() {
  await quietly(() => request('companion/state'));
}

export function initCompanion() {
  $('#voiceLabel').textContent = text.kVoiceStateLabel;
  onReply((path, reply) => {
    if (path === 'companion/state') showCompanion(reply);
  });
  $('#voiceResume').addEventListener('click', (e) => voice(e.currentTarget, 'companion/voice/resume'));
  $('#voiceStop').addEventListener('click', (e) => voice(e.currentTarget, 'companion/voice/stop'));
}
