// Help beside the voice controls: the steps that fix each reason the microphone could not be
// opened, and what the chosen microphone's format means for listening.
import { onReply } from './api.js';
import { $, el } from './dom.js';
import { voiceFrom } from './microphone.js';

// The service's own sentences for why the microphone could not be opened (the page matches on them
// and shows them unchanged beside the steps).
export const kServiceNoSoundServer = 'The audio system is not running, so the microphone cannot be opened.';
export const kServiceMicrophoneMissing = 'The chosen microphone is not connected.';
export const kServiceChannelMissing = 'The chosen microphone has no such input channel.';
export const kServiceChooseMicrophone = 'Choose the microphone for voice commands first.';

const kRefreshStep = 'Press Refresh under Microphone: the microphone should be listed as connected.';
const kListenStep = 'Press Start listening again.';
const kUseInputStep = 'Press “Use this input”, then Start listening.';
// Each reason's steps, in the order to try them.
export const kVoiceGuidance = Object.freeze({
  'no-sound-server': [
    'Start the sound system: desktops start it when you log in; on a studio machine start the JACK server.',
    kRefreshStep, kListenStep],
  'microphone-missing': [
    'Check the microphone’s cable or USB plug, and that its interface is switched on.',
    kRefreshStep,
    'If it now has another name, choose it under Voice input. ' + kUseInputStep],
  'channel-missing': [
    'Under Channel, choose one the microphone has: the list offers its own channels.',
    kUseInputStep],
  'no-input-chosen': [
    'Under Voice input, choose the microphone and the channel it is plugged into.',
    kUseInputStep],
  other: [
    kRefreshStep, kListenStep,
    'If it keeps failing, build a support report under Diagnostics and send it with your question.'],
});
const kReasonOf = Object.freeze({
  [kServiceNoSoundServer]: 'no-sound-server',
  [kServiceMicrophoneMissing]: 'microphone-missing',
  [kServiceChannelMissing]: 'channel-missing',
  [kServiceChooseMicrophone]: 'no-input-chosen',
});
const kGuidanceTitle = 'How to fix it:';

const kFormatNone = 'Choose a microphone to see its format.';
const kFormatText = (name, channels, rate) =>
  `${name} gives ${channels} input ${channels === 1 ? 'channel' : 'channels'} at ${rate}. ` +
  'Voice commands listen to one channel: choose the one the microphone is plugged into. ' +
  'Any sample rate works; Ravo Tone converts it for listening.';
const kRateUnknown = 'a rate it does not report';
const kKilohertz = 'kHz';

export const voiceFailureReason = (message) => kReasonOf[message] || 'other';

// message: the service's sentence, or null when nothing failed.
export function renderVoiceGuidance(message) {
  const box = $('#voiceGuidance');
  if (!box) return false;
  const failed = typeof message === 'string' && message !== '';
  box.hidden = !failed;
  if (!failed) {
    box.replaceChildren();
    box.dataset.reason = '';
    return true;
  }
  const reason = voiceFailureReason(message);
  box.replaceChildren(el('p', {}, kGuidanceTitle), el('ol', {}, ...kVoiceGuidance[reason].map((step) => el('li', {}, step))));
  box.dataset.reason = reason;
  return true;
}

// device: one input of companion/microphones, or null.
export function renderFormatHelp(device) {
  const line = $('#microphoneFormat');
  if (!line) return false;
  if (!device || typeof device.uid !== 'string') {
    line.textContent = kFormatNone;
    line.dataset.channels = '';
    return true;
  }
  const channels = Number.isInteger(device.channels) ? device.channels : 0;
  const rate = typeof device.sample_rate === 'number' && device.sample_rate > 0 ? `${device.sample_rate / 1000} ${kKilohertz}` : kRateUnknown;
  line.textContent = kFormatText(device.name || device.uid, channels, rate);
  line.dataset.channels = String(channels);
  line.dataset.rate = String(device.sample_rate ?? '');
  return true;
}

export function initVoiceHelp() {
  $('#voiceMessage').after(el('div', { id: 'voiceGuidance', class: 'guidance hint', hidden: true }));
  $('#voiceLevelHint').before(el('p', { id: 'microphoneFormat', class: 'hint' }));
  let inputs = [];
  const showChosen = () => renderFormatHelp(inputs.find((i) => i.uid === $('#voiceInputDevice').value) || null);
  $('#voiceInputDevice').addEventListener('change', showChosen);
  onReply((path, reply) => {
    if (path === 'companion/microphones' && Array.isArray(reply.inputs)) {
      inputs = reply.inputs.filter((i) => i && typeof i.uid === 'string');
      showChosen();
    }
    // Listening refused outright (no input chosen) comes as the reply's sentence.
    if (path === 'companion/voice/resume' && typeof reply.error === 'string') return renderVoiceGuidance(reply.error);
    const voice = voiceFrom(path, reply);
    if (voice) renderVoiceGuidance(voice.message ?? null);
  });
  renderFormatHelp(null);
}
