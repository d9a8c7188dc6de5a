// Assistant setup: the two packages that let an assistant application reach Ravo Tone on this
// computer, offered as downloads. The packages are static files of the service; the page fetches
// one and saves it through a link to an object it made itself, the one kind of download the
// desktop window lets through (and asks where to save).
import { $, el, guarded } from './dom.js';

// The client identifiers the desktop window and the buttons use, and each one's package.
export const kIntegrationPackages = Object.freeze({
  claude: 'Ravo-Tone-Setup.mcpb',
  openai: 'Ravo-Tone-OpenAI-Desktop.zip',
});

const kUnknownIntegration = 'There is no such assistant package.';
const kPackageUnavailable = 'The assistant package could not be fetched from the service.';
const kTitle = 'Assistant setup';
const kExplanation =
  'Let an assistant application on this computer list and switch your tones, start and stop ' +
  'listening and tell what the song player is doing. It talks only to Ravo Tone, which must be open.';
const kClaudeButton = 'Download for Claude Desktop';
const kOpenAiButton = 'Download for other assistants';
const kRegistrationHint =
  'Claude Desktop: open the .mcpb file to install it. Other assistants: unpack the .zip and add ' +
  '“python3 FOLDER/Ravo-Tone-OpenAI-Desktop/ravo_tone_mcp.py” as a local MCP server (its README shows how).';

// The object URL must outlive the click until the window has read it; a minute is ample even
// while a save dialog is open, and the package is small.
const kRevokeAfterMilliseconds = 60_000;

// Downloads the package of `client` ('claude' or 'openai') under `name`, its file name.
export async function downloadIntegration(client, name = kIntegrationPackages[client]) {
  const packageName = Object.hasOwn(kIntegrationPackages, client) ? kIntegrationPackages[client] : undefined;
  if (!packageName || name !== packageName) throw new Error(kUnknownIntegration);
  let blob;
  try {
    const response = await fetch(`${location.origin}/integrations/${encodeURIComponent(packageName)}`, { cache: 'no-store' });
    if (!response.ok) throw new Error(kPackageUnavailable);
    blob = await response.blob();
  } catch {
    throw new Error(kPackageUnavailable);
  }
  const url = URL.createObjectURL(blob);
  const link = el('a', { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), kRevokeAfterMilliseconds);
}

// Adds the panel to the companion view, beside the other things that act on Ravo Tone by voice.
export function initIntegrations() {
  const button = (id, client, label) =>
    el('button', { type: 'button', id, 'data-client': client, onclick: (event) =>
      guarded(event.currentTarget, () => downloadIntegration(client)) }, label);
  const panel = el('article', { class: 'panel', id: 'assistantPanel' },
    el('h2', {}, kTitle),
    el('p', {}, kExplanation),
    el('div', { class: 'row' },
      button('integrationClaude', 'claude', kClaudeButton),
      button('integrationOpenai', 'openai', kOpenAiButton)),
    el('p', { class: 'hint', id: 'integrationHint' }, kRegistrationHint));
  $('#companionView .grid').append(panel);
}
