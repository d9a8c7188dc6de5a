// What leaves this computer: Ravo Tone collects no usage statistics and offers no remote access
// (the service answers only on the loopback address); the one thing that may reach out, the
// desktop app's automatic update check, is off unless the guitarist turns it on.
import { $, el } from './dom.js';
import { kUpdateEvent } from './updates.js';

// How a fresh installation starts. There is no switch for the first two: they do not exist.
export const kPrivacyDefaults = Object.freeze({ usage_statistics: false, remote_access: false, automatic_update_checks: false });
const kLoopbackHosts = Object.freeze(['127.0.0.1', 'localhost', '[::1]']);

const kTitle = 'Privacy';
const kStatement =
  'Nothing leaves this computer: your tones, songs, takes and voice stay here. Automatic update ' +
  'checks, when you turn them on, only ask whether a newer version exists.';
const kLabels = Object.freeze({
  usage_statistics: 'Usage statistics',
  remote_access: 'Remote access',
  automatic_update_checks: 'Automatic update checks',
});
const kOn = 'On';
const kOff = 'Off';
const kNotes = Object.freeze({
  usage_statistics: 'None are collected.',
  remote_access: 'The workspace answers only on this computer.',
  automatic_update_checks: 'Set under Updates.',
});

// settings: {host: the workspace's host name, automatic: the update state's "automatic"}.
export function privacySettings(settings) {
  return {
    usage_statistics: kPrivacyDefaults.usage_statistics,
    remote_access: !kLoopbackHosts.includes(settings.host),
    automatic_update_checks: settings.automatic === true,
  };
}

export function renderPrivacy(settings) {
  const list = $('#privacyList');
  if (!list) return false;
  const now = privacySettings(settings);
  list.replaceChildren(...Object.keys(kLabels).map((key) =>
    el('li', { 'data-setting': key, 'data-on': now[key] ? 'yes' : 'no' },
      el('span', { class: 'name' }, kLabels[key]),
      el('span', { class: 'pill', 'data-on': now[key] ? 'bad' : 'no' }, now[key] ? kOn : kOff),
      el('span', { class: 'hint' }, kNotes[key]))));
  return true;
}

export function initPrivacy() {
  $('#companionView .grid').append(el('article', { class: 'panel', id: 'privacyPanel' },
    el('h2', {}, kTitle), el('p', { id: 'privacyStatement' }, kStatement), el('ul', { id: 'privacyList', class: 'plain list' })));
  let automatic = kPrivacyDefaults.automatic_update_checks;
  const draw = () => renderPrivacy({ host: location.hostname, automatic });
  window.addEventListener(kUpdateEvent, (event) => {
    if (event.detail && typeof event.detail.automatic === 'boolean') automatic = event.detail.automatic;
    draw();
  });
  draw();
}
