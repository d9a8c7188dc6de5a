// The workspace mode ("play" opens the songs, "studio" the studio) is remembered by the desktop
// window when it offers RavoNativeWorkspace (a plain browser's storage is wiped with the profile),
// and in localStorage otherwise.
import * as text from './messages.js';

export const kModeKey = 'ravo.workspace.v1';
export const kModes = ['play', 'studio'];
export const kDefaultMode = 'studio';

const native = () => window.RavoNativeWorkspace;

export async function loadMode() {
  let stored = null;
  try {
    stored = native() ? await native().getItem(kModeKey) : localStorage.getItem(kModeKey);
  } catch {
    stored = null;
  }
  return kModes.includes(stored) ? stored : kDefaultMode;
}

// Throws kModeNotSaved when the store refuses.
export async function saveMode(mode) {
  if (!kModes.includes(mode)) return;
  try {
    if (native()) {
      const saved = await native().setItem(kModeKey, mode);
      if (saved !== true) throw new Error(text.kModeNotSaved);
    } else {
      localStorage.setItem(kModeKey, mode);
    }
  } catch {
    throw new Error(text.kModeNotSaved);
  }
}
