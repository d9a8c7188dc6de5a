// The update controls of the desktop window. The window's update controller publishes its state as
// a "ravo-update-state" event and takes requests through its "ravoUpdates" message handler; it
// never answers a request directly, so everything shown here comes from the latest event. It only
// learns whether a newer version exists: installing is left to the guitarist. A plain browser has
// no such controller and the panel says so.
import { $, el } from './dom.js';

export const kUpdateEvent = 'ravo-update-state';
const kTitle = 'Updates';
const kNoController = 'Updates are checked by the Ravo Tone desktop app; this browser cannot check them.';
const kWaiting = 'Asking the desktop app about updates…';
const kThisVersion = 'This version';
const kOfferedVersion = 'Newer version';
const kLastChecked = 'Last checked';
const kLastProblem = 'Last problem';
const kNothing = '—';
const kCheck = 'Check for updates';
const kReview = 'Open the download page';
const kAutomatic = 'Check automatically';
const kOpen = 'Updates';

let latest = null;

const handler = () => window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ravoUpdates;

// Sends one request to the controller; the answer is its next published state.
export function askUpdates(body) {
  const target = handler();
  if (!target) return false;
  target.postMessage(body);
  return true;
}

const text = (value) => (typeof value === 'string' && value ? value : kNothing);

// state: the controller's twelve-key state object.
export function renderUpdateState(state) {
  const panel = $('#updatePanel');
  if (!panel || !state || typeof state !== 'object') return false;
  latest = state;
  $('#updateMessage').textContent = text(state.message);
  $('#updateVersion').textContent = text(state.version);
  $('#updateAvailable').textContent = text(state.available_version);
  $('#updateChecked').textContent = text(state.last_checked);
  $('#updateError').textContent = text(state.last_error);
  const configured = state.configured === true;
  $('#updateCheck').disabled = !configured || state.checking === true;
  $('#updateReview').disabled = !configured || state.state !== 'available' || !state.available_version;
  const automatic = $('#updateAutomatic');
  automatic.checked = state.automatic === true;
  automatic.disabled = !configured;
  panel.dataset.state = typeof state.state === 'string' ? state.state : '';
  return true;
}

export const latestUpdateState = () => latest;

export function initUpdates() {
  const fact = (label, id) => [el('dt', {}, label), el('dd', { id }, kNothing)];
  const panel = el('article', { class: 'panel', id: 'updatePanel', 'data-state': '' },
    el('h2', {}, kTitle),
    el('p', { id: 'updateMessage' }, handler() ? kWaiting : kNoController),
    el('dl', { class: 'facts' },
      ...fact(kThisVersion, 'updateVersion'), ...fact(kOfferedVersion, 'updateAvailable'),
      ...fact(kLastChecked, 'updateChecked'), ...fact(kLastProblem, 'updateError')),
    el('div', { class: 'row' },
      el('button', { type: 'button', id: 'updateCheck', disabled: true, onclick: () => askUpdates({ action: 'check' }) }, kCheck),
      el('button', { type: 'button', id: 'updateReview', disabled: true, onclick: () => askUpdates({ action: 'review' }) }, kReview)),
    el('label', { class: 'check' },
      el('input', { type: 'checkbox', id: 'updateAutomatic', disabled: true,
        onchange: (event) => askUpdates({ action: 'automatic', enabled: event.currentTarget.checked }) }),
      kAutomatic));
  $('#companionView .grid').append(panel);
  // The desktop window's "Check for Updates…" clicks this, so its result is in sight.
  $('.tabs').append(el('button', { type: 'button', id: 'openUpdates', class: 'link', onclick: () => {
    $('#tabCompanion').click();
    panel.scrollIntoView({ block: 'nearest' });
  } }, kOpen));
  window.addEventListener(kUpdateEvent, (event) => renderUpdateState(event.detail));
  askUpdates({ action: 'state' });
}
