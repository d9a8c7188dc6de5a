// The studio view: readiness, the tone host connection, the amp's controls, saved tones, and
// rendering or comparing tones by ear. Everything shown comes from studio/state and
// studio/readiness replies, whoever asked for them.
import { request, runJob, onReply, uploadFile } from './api.js';
import { audioFigure, releaseFigures } from './audio.js';
import { $, el, guarded, quietly, showStatus } from './dom.js';
import { saveWavButton, renderFileDescription, compareFileDescription } from './exports.js';
import * as text from './messages.js';

export const kRoles = ['gain', 'bass', 'treble', 'reverb', 'delay'];
// Results kept on screen per list; older players are released with their blob URLs.
const kResultsKept = 3;
// A delete button asks once more for this long (3 s) before it deletes.
const kConfirmMilliseconds = 3000;
// Readiness is polled until the probe finishes: 150 ms apart, for at most 60 s.
const kReadinessPollMilliseconds = 150;
const kReadinessPolls = 400;

let tones = [];
let activeJobs = 0;

export function studioJob(path, body) {
  activeJobs++;
  $('#studioProgress').hidden = false;
  return runJob('studio', path, body).finally(() => {
    if (--activeJobs === 0) $('#studioProgress').hidden = true;
  });
}

function showState(state) {
  const pending = state.job && state.job.state === 'pending' ? state.job.kind : '';
  const connection = $('#connectionState');
  if (pending === 'studio connect') connection.textContent = text.kConnecting;
  else if (pending === 'studio disconnect') connection.textContent = text.kDisconnecting;
  else connection.textContent = state.connected ? text.kConnected : text.kDisconnected;
  connection.dataset.on = state.connected ? 'yes' : 'no';
  $('#connect').disabled = Boolean(state.connected);
  $('#disconnect').disabled = !state.connected;

  const gain = state.gain_percent;
  $('#nativeGain').textContent = typeof gain === 'number' ? `${Math.round(gain)} %` : text.kNoGain;

  const controls = state.status && state.status.controls;
  for (const role of kRoles) {
    const slider = $(`#role-${role}`);
    // A control the guitarist is holding is not pulled back by an older reply.
    if (!slider || slider.dataset.held === 'yes') continue;
    const value = controls && typeof controls[role] === 'number' ? Math.round(controls[role] * 100) : null;
    slider.disabled = value === null;
    if (value !== null) slider.value = String(value);
    $(`#role-${role}-value`).textContent = value === null ? text.kNoGain : `${value} %`;
  }
  if (Array.isArray(state.tones)) showTones(state.tones);
  if (state.readiness && typeof state.readiness === 'object') showReadiness(state.readiness);
}

const kReadinessWords = {
  unchecked: text.kReadinessUnchecked,
  checking: text.kReadinessChecking,
  checked: text.kReadinessChecked,
  failed: text.kReadinessFailed,
};

function showReadiness(readiness) {
  const status = $('#readinessStatus');
  status.textContent = kReadinessWords[readiness.status] || readiness.status || text.kReadinessUnchecked;
  status.dataset.on = readiness.status === 'checked' ? 'yes' : readiness.status === 'failed' ? 'bad' : 'no';
  const plugin = readiness.plugin;
  if (plugin && typeof plugin === 'object') {
    const version = plugin.version === undefined || plugin.version === null ? '' : ` (${versionText(plugin.version)})`;
    $('#readinessPlugin').textContent = (plugin.installed ? text.kPluginInstalled : text.kPluginMissing) + version;
  } else {
    $('#readinessPlugin').textContent = text.kNoGain;
  }
  $('#readinessChecks').textContent = String(readiness.checks ?? 0);
  const devices = Array.isArray(readiness.devices) ? readiness.devices : [];
  // When the probe could not look (no sound server, say) its own sentence says why.
  const empty = readiness.problem || (readiness.status === 'checked' ? text.kNoDevices : '');
  $('#readinessDevices').replaceChildren(
    ...(devices.length ? devices.map((d) => el('li', {}, deviceName(d))) : empty ? [el('li', { class: 'hint' }, empty)] : []),
  );
  if (readiness.status === 'failed' && readiness.error) showStatus(readiness.error, 'error');
}

// The plug-in reports its version packed as major·65536 + minor·256 + patch.
function versionText(version) {
  if (typeof version !== 'number') return String(version);
  return `${Math.floor(version / 65536)}.${Math.floor(version / 256) % 256}.${version % 256}`;
}

function deviceName(device) {
  if (typeof device === 'string') return device;
  const channels = [];
  if (Array.isArray(device.input_names)) channels.push(`${device.input_names.length} ${text.kInputs}`);
  if (Array.isArray(device.output_names)) channels.push(`${device.output_names.length} ${text.kOutputs}`);
  return `${device.name || device.uid || device.id}${channels.length ? ` — ${channels.join(', ')}` : ''}`;
}

function showTones(list) {
  tones = list.filter((t) => t && typeof t.name === 'string');
  const items = tones.map(toneItem);
  $('#toneList').replaceChildren(...(items.length ? items : [el('li', { class: 'hint' }, text.kNoTones)]));
  fillToneSelect($('#renderTone'), [{ value: '', label: text.kCurrentSound }]);
  fillToneSelect($('#compareA'), []);
  fillToneSelect($('#compareB'), [], 1);
  document.dispatchEvent(new CustomEvent('ravo:tones', { detail: tones.map((t) => t.name) }));
}

export const toneNames = () => tones.map((t) => t.name);

function fillToneSelect(select, extra, defaultIndex = 0) {
  const previous = select.value;
  const options = [...extra, ...tones.map((t) => ({ value: t.name, label: t.name }))];
  select.replaceChildren(...options.map((o) => el('option', { value: o.value }, o.label)));
  if (options.some((o) => o.value === previous) && previous !== '') select.value = previous;
  else if (options.length > defaultIndex) select.selectedIndex = defaultIndex;
}

// Tones carry their save time in seconds since 1970, as a number or as digits.
// The service gives times in milliseconds since 1970.
function savedWhen(savedAt) {
  const milliseconds = Number(savedAt);
  if (savedAt === null || savedAt === undefined || savedAt === '' || !Number.isFinite(milliseconds)) return savedAt ? String(savedAt) : '';
  return new Date(milliseconds).toLocaleString();
}

function toneItem(tone) {
  const when = savedWhen(tone.saved_at);
  const name = el('span', { class: 'name' }, tone.name);
  const item = el('li', { 'data-tone': tone.name }, name, el('span', { class: 'hint' }, when));
  const restore = el('button', { type: 'button', onclick: (e) => guarded(e.currentTarget, () => studioJob('studio/tones/restore', { name: tone.name })) }, text.kLabelRestore);
  const rename = el('button', { type: 'button', class: 'quiet', onclick: () => startRename(item, tone.name) }, text.kLabelRename);
  const remove = el('button', { type: 'button', class: 'quiet', onclick: (e) => confirmThen(e.currentTarget, () => request('studio/tones/delete', { name: tone.name })) }, text.kLabelDelete);
  item.append(el('span', { class: 'actions' }, restore, rename, remove));
  return item;
}

// A second click within kConfirmMilliseconds carries out a destructive action.
export function confirmThen(button, action) {
  if (button.dataset.armed === 'yes') {
    delete button.dataset.armed;
    return guarded(button, action);
  }
  const label = button.textContent;
  button.dataset.armed = 'yes';
  button.textContent = text.kConfirmDelete;
  setTimeout(() => {
    if (!button.isConnected) return;
    delete button.dataset.armed;
    button.textContent = label;
  }, kConfirmMilliseconds);
  return undefined;
}

function startRename(item, oldName) {
  const input = el('input', { value: oldName, maxlength: 80, 'aria-label': text.kLabelNewName });
  const form = el('form', { class: 'row rename' }, input, el('button', { type: 'submit' }, text.kLabelRename),
    el('button', { type: 'button', class: 'quiet', onclick: () => showTones(tones) }, text.kLabelCancel));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const newName = input.value.trim();
    if (!newName) return showStatus(text.kEnterNewToneName, 'error');
    guarded(form.querySelector('button'), () => request('studio/tones/rename', { name: oldName, new_name: newName }));
  });
  item.replaceChildren(form);
  input.focus();
  input.select();
}

function buildRoleControls() {
  const box = $('#roleControls');
  for (const role of kRoles) {
    const slider = el('input', { type: 'range', id: `role-${role}`, min: 0, max: 100, step: 1, value: 0, disabled: true, 'aria-label': text.kRoleLabels[role] });
    const readout = el('output', { id: `role-${role}-value` }, text.kNoGain);
    slider.addEventListener('pointerdown', () => { slider.dataset.held = 'yes'; });
    slider.addEventListener('input', () => { readout.textContent = `${slider.value} %`; });
    slider.addEventListener('change', () => {
      delete slider.dataset.held;
      sendRole(role, Number(slider.value));
    });
    box.append(el('label', { class: 'control' }, el('span', {}, text.kRoleLabels[role]), slider, readout));
  }
}

// Moving a slider fast sends only its latest value once the previous command finished.
const pendingRoles = new Map();
let sendingRoles = false;
async function sendRole(role, value) {
  pendingRoles.set(role, value);
  if (sendingRoles) return;
  sendingRoles = true;
  try {
    while (pendingRoles.size) {
      const [nextRole, nextValue] = pendingRoles.entries().next().value;
      pendingRoles.delete(nextRole);
      await guarded(null, () => studioJob('studio/command', { command: `${nextRole} ${nextValue}` }));
    }
  } finally {
    sendingRoles = false;
    await refresh();
  }
}

async function checkReadiness(button) {
  await guarded(button, async () => {
    await request('studio/readiness', {});
    for (let i = 0; i < kReadinessPolls; i++) {
      const readiness = await request('studio/readiness');
      if (readiness.status === 'checked') return;
      if (readiness.status === 'failed') throw new Error(readiness.error || text.kReadinessFailed);
      await new Promise((resolve) => setTimeout(resolve, kReadinessPollMilliseconds));
    }
    throw new Error(text.kJobTookTooLong);
  });
}

async function renderTone(event) {
  event.preventDefault();
  const button = $('#renderButton');
  await guarded(button, async () => {
    const tone = $('#renderTone').value;
    const body = {};
    if (tone) body.tone = tone;
    const clip = $('#renderClip').files[0];
    if (clip) body.upload = await uploadFile(clip);
    const result = await studioJob('studio/render', body);
    const caption = `${tone || text.kCurrentSound} · ${clip ? clip.name : text.kBuiltInPhrase}${statsText(result.stats)}`;
    const path = `studio/audio?id=${encodeURIComponent(result.audio)}`;
    const figure = await audioFigure(path, caption);
    figure.append(saveWavButton(path, renderFileDescription(tone || text.kCurrentSound)));
    keepLatest($('#renderResults'), figure);
  });
}

async function compareTones(event) {
  event.preventDefault();
  const a = $('#compareA').value;
  const b = $('#compareB').value;
  if (!a || !b) return showStatus(text.kChooseTwoTones, 'error');
  await guarded($('#compareButton'), async () => {
    const body = { a, b };
    const clip = $('#compareClip').files[0];
    if (clip) body.upload = await uploadFile(clip);
    const result = await studioJob('studio/compare', body);
    const box = $('#compareResults');
    releaseFigures(box);
    // The service says how it matched the levels; each side tells the gain it was given.
    $('#compareGain').textContent = typeof result.matching === 'string' ? result.matching : '';
    const side = async (letter, name, record) => {
      const path = `studio/audio?id=${encodeURIComponent(record.audio)}`;
      const figure = await audioFigure(path, `${letter} · ${name}${gainText(record.gain_db)}`, { normalize: false });
      figure.append(saveWavButton(path, compareFileDescription(letter, name)));
      return figure;
    };
    box.append(await side('A', a, result.a), await side('B', b, result.b));
  });
}

export function gainText(gainDb) {
  return typeof gainDb === 'number' ? ` · ${text.kLevelMatched} ${gainDb.toFixed(1)} dB` : '';
}

function statsText(stats) {
  if (!stats || typeof stats !== 'object') return '';
  const numbers = Object.entries(stats).filter(([, v]) => typeof v === 'number');
  return numbers.length ? ` · ${numbers.map(([k, v]) => `${k.replace(/_/g, ' ')} ${Number.isInteger(v) ? v : v.toFixed(2)}`).join(', ')}` : '';
}

function keepLatest(box, figure) {
  box.prepend(figure);
  const figures = [...box.querySelectorAll('figure')];
  for (const old of figures.slice(kResultsKept)) {
    if (old.dataset.blobUrl) URL.revokeObjectURL(old.dataset.blobUrl);
    old.remove();
  }
}

export async function refresh() {
  await quietly(() => request('studio/state'));
}

export function initStudio() {
  buildRoleControls();
  onReply((path, reply) => {
    if (path === 'studio/state') showState(reply);
    else if (path === 'studio/readiness' && 'status' in reply) showReadiness(reply);
    else if (Array.isArray(reply.tones) && path.startsWith('studio/tones')) showTones(reply.tones);
  });
  $('#readinessCheck').addEventListener('click', (e) => checkReadiness(e.currentTarget));
  $('#connect').addEventListener('click', (e) => guarded(e.currentTarget, () => studioJob('studio/connect', {})));
  $('#disconnect').addEventListener('click', (e) => guarded(e.currentTarget, () => studioJob('studio/disconnect', {})));
  $('#commandForm').addEventListener('submit', (event) => {
    event.preventDefault();
    const command = $('#commandInput').value.trim();
    if (!command) return showStatus(text.kEnterCommand, 'error');
    guarded(event.submitter, () => studioJob('studio/command', { command }));
  });
  $('#saveToneForm').addEventListener('submit', (event) => {
    event.preventDefault();
    const name = $('#saveToneName').value.trim();
    if (!name) return showStatus(text.kEnterToneName, 'error');
    guarded(event.submitter, async () => {
      await studioJob('studio/tones/save', { name });
      $('#saveToneName').value = '';
      await request('studio/tones');
    });
  });
  $('#renderForm').addEventListener('submit', renderTone);
  $('#compareForm').addEventListener('submit', compareTones);
}
