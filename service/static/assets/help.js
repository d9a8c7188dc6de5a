// Help entries that explain the sound: what the amp plug-in's neural response is, and which
// plug-in answers in this installation (from the readiness check).
import { onReply } from './api.js';
import { $, el } from './dom.js';

export const kAmpPluginName = 'Kelvo Drissel X';
const kTitle = 'Help';
const kNeuralQuestion = 'What is the amp’s neural response?';
const kNeuralAnswer = [
  `Ravo Tone plays your guitar through the ${kAmpPluginName} amp plug-in. A neural amp plays a model ` +
    'learned from a real amplifier instead of a circuit drawn by hand, so it answers your picking and your ' +
    'guitar’s volume knob the way an amp in the room does.',
  'Ravo Tone does not change that model: it sets the plug-in’s controls (gain, bass, treble, reverb, delay, ' +
    'amp type) and saves them as tones. The same tone sounds the same in the studio, in a song and in a take.',
  `Builds for Linux carry Ravo Tone’s own stand-in for ${kAmpPluginName}: a classic amp chain (gate, drive, ` +
    'three-band tone stack, cabinet, spring reverb, delay) with the same controls and names. It sounds like an ' +
    'amp, but it is not a neural model.',
];
const kInstalled = (version) => `Installed here: ${kAmpPluginName} ${version}.`;
const kNotInstalled = `${kAmpPluginName} is not installed: the studio cannot play until it is.`;
const kNotChecked = 'Press Check readiness in the studio to see whether the plug-in is installed.';

// A component version packs major, minor and fix into one number (65,792 is 1.1.0).
export const versionText = (version) => `${(version >> 16) & 0xffff}.${(version >> 8) & 0xff}.${version & 0xff}`;

// readiness: studio/readiness (or studio/state's "readiness"), or null before it was read.
export function renderNeuralHelp(readiness) {
  const line = $('#neuralHelpStatus');
  if (!line) return false;
  const plugin = readiness && readiness.plugin && typeof readiness.plugin === 'object' ? readiness.plugin : null;
  if (!plugin) line.textContent = kNotChecked;
  else if (plugin.installed) line.textContent = kInstalled(Number.isInteger(plugin.version) ? versionText(plugin.version) : '');
  else line.textContent = kNotInstalled;
  line.dataset.installed = plugin ? String(plugin.installed === true) : '';
  return true;
}

export function initHelp() {
  $('#companionView .grid').append(el('article', { class: 'panel', id: 'helpPanel' },
    el('h2', {}, kTitle),
    el('details', { id: 'neuralHelp' },
      el('summary', {}, kNeuralQuestion),
      ...kNeuralAnswer.map((paragraph) => el('p', {}, paragraph)),
      el('p', { id: 'neuralHelpStatus', class: 'hint' }))));
  onReply((path, reply) => {
    if (path === 'studio/readiness') renderNeuralHelp(reply);
    else if (path === 'studio/state' && reply.readiness) renderNeuralHelp(reply.readiness);
  });
  renderNeuralHelp(null);
}
