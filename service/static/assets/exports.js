// Files the guitarist keeps: the setup (tones and song list) as a JSON file, and practice audio
// (takes, studio renders, comparison sides) as WAV files. Each is saved through a link to an
// object the page made itself, the one kind of download the desktop window lets through; the
// window asks where to save and, for a WAV file, tells the page how it ended by calling
// window.ravoDownloadResult('saved' | 'canceled' | 'failed'). A plain browser saves on its own
// and calls nothing, so until a report comes the page claims nothing about the file.
import { request, fetchAudio } from './api.js';
import { $, el } from './dom.js';

export const kSetupFileName = 'ravo-tone-setup.json';
export const kLabelSaveWav = 'Save WAV';
export const kLabelPreparing = 'Preparing…';
export const kSaveWavTitle = 'Save this audio as a WAV file';
export const kSaveTakeTitle = 'Save the mix of this take as a WAV file';
export const kResultTexts = Object.freeze({
  saved: 'Saved.',
  canceled: 'Save canceled.',
  failed: 'The file could not be saved.',
});
// Used when nothing readable is left of a name once unsafe characters are taken out.
export const kFallbackBaseName = 'Ravo Tone audio';
const kWavExtension = '.wav';

// Long enough for "song - take - stream", short enough for every file system (255 bytes) even in
// multi-byte characters.
const kLongestBaseName = 80;
// The object URL must outlive the click until the desktop window has read the bytes, which may
// start only after its save panel is answered; a minute is ample and the memory is then given
// back.
const kKeepObjectUrlMilliseconds = 60_000;

// The status line of the place the latest practice export started from; results land there.
let resultLine = null;

// A file name from a readable description: no path separators, control characters or
// characters other systems refuse, no leading dot (a hidden file), never empty.
export function safeFileName(description, extension) {
  const cleaned = String(description ?? '')
    .normalize('NFC')
    .replace(/[\u0000-\u001f\u007f/\\:*?"<>|]+/g, '-')
    .replace(/\s+/g, ' ')
    .replace(/^[\s.-]+|[\s.]+$/g, '');
  const cut = Array.from(cleaned).slice(0, kLongestBaseName).join('').trim();
  return (cut || kFallbackBaseName) + extension;
}

export const wavFileName = (description) => safeFileName(description, kWavExtension);

// Words of the practice file names: "Song - take 1A2B3C4D - Mix", "Crunch - render",
// "Clean - compare A".
export const kTakeWord = 'take';
export const kRenderWord = 'render';
export const kCompareWord = 'compare';
// The first group of a take's identifier tells takes apart without the whole 36 characters.
const kTakeIdShown = 8;

export const takeFileDescription = (songName, takeId, streamLabel) =>
  `${songName} - ${kTakeWord} ${String(takeId).slice(0, kTakeIdShown)} - ${streamLabel}`;
export const renderFileDescription = (toneName) => `${toneName} - ${kRenderWord}`;
export const compareFileDescription = (letter, toneName) => `${toneName} - ${kCompareWord} ${letter}`;

// Hands `blob` to the browser (or the desktop window) as a download named `name`.
export function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = el('a', { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), kKeepObjectUrlMilliseconds);
}

export async function exportSetup() {
  const setup = await request('setup/export');
  saveBlob(new Blob([`${JSON.stringify(setup, null, 2)}\n`], { type: 'application/json' }), kSetupFileName);
}

// Fetches the WAV bytes at `path` (with the session, as the players do) and saves them.
export async function exportWav(path, fileName) {
  const bytes = await fetchAudio(path);
  saveBlob(new Blob([bytes], { type: 'audio/wav' }), fileName);
}

function lineNear(button) {
  const panel = button.closest('.panel');
  return (panel && panel.querySelector('.export-status')) || $('#exportStatus');
}

function say(line, message, kind = 'info') {
  if (!line) return;
  line.textContent = message;
  line.hidden = !message;  // an empty line takes no room
  line.dataset.kind = kind;
  line.classList.toggle('error', kind === 'error');
}

// Runs an export behind its button: the button shows it is busy while the bytes are fetched,
// and a failure is told on the status line beside it, in the service's own words.
async function runExport(button, action) {
  const line = lineNear(button);
  const label = button.textContent;
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  button.textContent = kLabelPreparing;
  say(line, '');
  try {
    await action();
  } catch (error) {
    say(line, error instanceof Error ? error.message : String(error), 'error');
  } finally {
    button.disabled = false;
    button.removeAttribute('aria-busy');
    button.textContent = label;
  }
}

// A button that saves the WAV file at `path` as `description`.wav.
export function saveWavButton(path, description, { label = kLabelSaveWav, title = kSaveWavTitle } = {}) {
  const fileName = wavFileName(description);
  return el('button', {
    type: 'button',
    class: 'quiet save-wav',
    title,
    'data-file': fileName,
    onclick: (event) => {
      const button = event.currentTarget;
      resultLine = lineNear(button);
      return runExport(button, () => exportWav(path, fileName));
    },
  }, label);
}

// Called by the desktop window once per WAV export; anything but its three words is ignored.
export function showDownloadResult(status) {
  if (!Object.hasOwn(kResultTexts, status)) return;
  say(resultLine || $('#exportStatus'), kResultTexts[status], status === 'failed' ? 'error' : 'info');
}

export function initExports() {
  $('#exportSetup').addEventListener('click', (event) => runExport(event.currentTarget, exportSetup));
  window.ravoDownloadResult = showDownloadResult;
}
