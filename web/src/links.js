// Links that leave the book. Web pages go to the user's browser and mail addresses to the mail
// program, handed over by the host when the page runs in it; no other kind of address leaves.
import { hostBridge } from './bridge.js';

const OUTSIDE = new Set(['http:', 'https:', 'mailto:']);
// Longer than any real address; a book that writes one this long is not to be trusted with it.
export const MAX_LINK_LENGTH = 8192;
const MAX_REASON_LENGTH = 300;

// The address as it will be handed on, or null when it is not one that may leave.
export function outsideUrl(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed || trimmed.length > MAX_LINK_LENGTH) return null;
  let url;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  return OUTSIDE.has(url.protocol) ? url.href : null;
}

// Hands `text` on if it is an address that may leave. Resolves to null when it was handed on
// or was not one to hand on, and to the reason when it could not be opened.
export async function openOutside(text) {
  const url = outsideUrl(text);
  if (!url) return null;
  const host = hostBridge();
  if (!host) {
    // In a plain browser, a new tab is the browser itself.
    window.open(url, '_blank', 'noopener');
    return null;
  }
  let result;
  try {
    result = await host.call('open_link', url);
  } catch (error) {
    return reasonOf(error?.message ?? error, 'the window refused to open it');
  }
  if (!result || typeof result !== 'object') return 'the window gave no answer';
  if (Object.hasOwn(result, 'error')) return reasonOf(result.error, 'no program took it');
  return null;
}

function reasonOf(value, fallback) {
  const text = String(value ?? '').trim();
  return text ? text.slice(0, MAX_REASON_LENGTH) : fallback;
}
