// A support report the guitarist can paste into a message when asking for help. It is built in the
// page from the diagnostics and never sent anywhere; the session key and anything that looks like
// a folder path (which names the user) are taken out before it is shown.
import { sessionToken } from './api.js';
import { $, el, guarded } from './dom.js';
import { diagnosticRows, diagnosticsFacts, refreshDiagnostics } from './diagnostics.js';

const kTitle = 'Support report';
const kExplanation =
  'Built on this computer and never sent: copy it into your message if you ask for help. ' +
  'It leaves out your session key and folder names.';
const kBuild = 'Build report';
const kCopy = 'Copy';
const kReportHeading = 'Ravo Tone support report';
const kMadeAt = 'Made';
const kBrowser = 'Window';
const kRemovedKey = '[session key removed]';
const kRemovedFolder = '[folder removed]';

// An absolute path not part of a URL or a word: "/home/ana/Music/take.wav", "/tmp/x".
const kFolderPath = /(?<![\w.:/])\/(?:[^\s/"'()<>]+\/)*[^\s/"'()<>]+\/?/g;

export function scrubReport(textContent, token) {
  let cleaned = String(textContent);
  if (token) cleaned = cleaned.split(token).join(kRemovedKey);
  return cleaned.replace(kFolderPath, kRemovedFolder);
}

// facts: as diagnosticsFacts() gives them; made: a Date.
export function buildSupportReport(facts, made = new Date(), token = sessionToken) {
  const lines = [kReportHeading, `${kMadeAt}: ${made.toISOString()}`, `${kBrowser}: ${navigator.userAgent}`, ''];
  for (const row of diagnosticRows(facts)) lines.push(`${row.label}: ${row.value}`);
  return scrubReport(lines.join('\n'), token);
}

export function renderSupportReport(textContent) {
  const box = $('#supportReportText');
  if (!box) return false;
  box.value = textContent;
  box.hidden = false;
  $('#supportReportCopy').disabled = false;
  return true;
}

export function initSupportReport() {
  $('#companionView .grid').append(el('article', { class: 'panel', id: 'supportPanel' },
    el('h2', {}, kTitle),
    el('p', { class: 'hint', id: 'supportReportNote' }, kExplanation),
    el('div', { class: 'row' },
      el('button', { type: 'button', id: 'supportReportBuild', onclick: (e) => guarded(e.currentTarget, async () => {
        await refreshDiagnostics();
        renderSupportReport(buildSupportReport(diagnosticsFacts()));
      }) }, kBuild),
      el('button', { type: 'button', id: 'supportReportCopy', class: 'quiet', disabled: true, onclick: (e) => guarded(e.currentTarget,
        () => navigator.clipboard.writeText($('#supportReportText').value)) }, kCopy)),
    el('textarea', { id: 'supportReportText', class: 'report', readonly: true, rows: 10, hidden: true, 'aria-label': kTitle })));
}
