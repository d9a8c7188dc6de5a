// Starts the workspace: checks the session, wires the views and tabs, opens the view the stored
// workspace mode asks for, and exposes the helpers a test or the desktop window's scripts use.
import { request, waitForJob, uploadBytes, runJob, sessionToken, setViewFaultHandler } from './api.js';
import { makeSineWav, wavPeaks } from './audio.js';
import { $, showError, showStatus, quietly } from './dom.js';
import { loadMode, saveMode } from './workspace_mode.js';
import { initStudio, refresh as refreshStudio } from './studio.js';
import { initSongs, refreshLibrary } from './songs.js';
import { initCues } from './cues.js';
import { initLive, refreshDevices } from './live.js';
import { initTakes } from './takes.js';
import { initExports } from './exports.js';
import { initCompanion, refreshCompanion } from './companion.js';
import { initMicrophone, refreshMicrophones } from './microphone.js';
import { initIntegrations, downloadIntegration } from './integrations.js';
import { initAreas, ravoRender } from './areas.js';
import * as text from './messages.js';

Object.assign(window, { request, waitForJob, uploadBytes, runJob, makeSineWav, wavPeaks });
Object.assign(window, { downloadIntegration });  // the desktop window fetches the second package with it
Object.assign(window, { ravoRender });  // the desktop window's self-check draws made-up states with these

const kViews = { studio: '#studioView', songs: '#songsView', companion: '#companionView' };
const kViewForMode = { studio: 'studio', play: 'songs' };
const opened = new Set();

function showView(name) {
  for (const [view, selector] of Object.entries(kViews)) $(selector).hidden = view !== name;
  document.querySelectorAll('.tabs [role=tab]').forEach((tab) => tab.setAttribute('aria-selected', String(tab.dataset.view === name)));
  document.body.dataset.view = name;
  // Each view fetches what it shows the first time it opens; later, replies keep it current.
  if (name === 'studio') refreshStudio();
  if (name === 'songs') {
    refreshLibrary();
    if (!opened.has(name)) refreshDevices();
  }
  if (name === 'companion') {
    refreshCompanion();
    refreshMicrophones();
  }
  opened.add(name);
}

async function chooseTab(tab) {
  showView(tab.dataset.view);
  if (!tab.dataset.mode) return;
  try {
    await saveMode(tab.dataset.mode);
  } catch (error) {
    showError(error);
  }
}

async function start() {
  if (!sessionToken) {
    // Without the token every request would be refused; say how to get in instead of trying.
    document.body.dataset.view = 'none';
    $('.tabs').hidden = true;
    $('#noSession').hidden = false;
    $('#noSessionMessage').textContent = text.kNoToken;
    return;
  }
  setViewFaultHandler(showError);
  initStudio();
  initSongs();
  initCues();
  initLive();
  initTakes();
  initExports();
  initCompanion();
  initMicrophone();
  initIntegrations();
  initAreas();
  document.querySelectorAll('.tabs [role=tab]').forEach((tab) => tab.addEventListener('click', () => chooseTab(tab)));
  showStatus(text.kReady);
  const mode = await loadMode();
  showView(kViewForMode[mode]);
  // The other engine's state is read too, so that tones and songs are known in every view.
  if (mode === 'studio') quietly(() => request('song/state'));
  else quietly(() => request('studio/state'));
  document.body.dataset.ready = 'yes';
}

start();
