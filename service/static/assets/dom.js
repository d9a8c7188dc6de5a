// Small DOM helpers shared by the views: element building and the page's one status line.
import * as text from './messages.js';

// el('button', {class: 'x', onclick: f}, 'Label') — attributes starting with "on" become listeners,
// `true` becomes an empty attribute, false/null/undefined are left out.
export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === false || value === null || value === undefined) continue;
    if (name.startsWith('on') && typeof value === 'function') node.addEventListener(name.slice(2), value);
    else if (name === 'value') node.value = value;
    else if (name === 'checked') node.checked = Boolean(value);
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export const $ = (selector, root = document) => root.querySelector(selector);

// The status line says what the page last did or what went wrong; errors are shown exactly as
// the service worded them.
export function showStatus(message, kind = 'info') {
  const line = $('#status');
  if (!line) return;
  line.textContent = message;
  line.dataset.kind = kind;
}

export function showError(error) {
  showStatus(error instanceof Error ? error.message : String(error), 'error');
}

// Runs an action behind a button: the button is disabled while it runs, a failure lands on the
// status line. Returns the action's result, or undefined when it failed.
export async function guarded(button, action) {
  if (button) button.disabled = true;
  showStatus(text.kWorking, 'busy');
  try {
    const result = await action();
    showStatus(text.kDone, 'info');
    return result;
  } catch (error) {
    showError(error);
    return undefined;
  } finally {
    if (button) button.disabled = false;
  }
}

// Runs a background refresh: nothing is said unless it fails.
export async function quietly(action) {
  try {
    return await action();
  } catch (error) {
    showError(error);
    return undefined;
  }
}

export function formatSeconds(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '—';
  const minutes = Math.floor(seconds / 60);
  const rest = seconds - minutes * 60;
  return `${minutes}:${rest.toFixed(2).padStart(5, '0')}`;
}
