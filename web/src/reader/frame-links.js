// Links in a chapter: HTML and SVG anchors (SVG's may carry only xlink:href) and image map areas.
// The frame never follows a link itself: the reader decides where each one goes, and only a
// person's click does that; one made up by markup or script goes nowhere.
import { parseBookLink, parseWebLink } from '../book.js';
import { openOutside } from '../links.js';
import { openNote } from './notes.js';

const LINK_SELECTOR = 'a[href], a[*|href], area[href]';
const XLINK = 'http://www.w3.org/1999/xlink';

function hrefOf(link) {
  return link.getAttribute('href') ?? link.getAttributeNS(XLINK, 'href') ?? '';
}

async function openAddress(reader, address) {
  const reason = await openOutside(address);
  if (reason) reader.app.toast(`Parchway could not open the link: ${reason}`, { kind: 'error' });
}

async function follow(reader, link) {
  const href = hrefOf(link);
  const place = parseBookLink(href);
  if (place) {
    if (place.chapter >= reader.book.chapters.length) return;
    // A note opens over the page; "Go to the note" in that pop-up goes to it.
    if (!link.hasAttribute('data-pw-go') && (await openNote(reader, link))) return;
    reader.history.jump(place.chapter, { fragment: place.fragment });
    return;
  }
  const address = parseWebLink(href);
  if (address) openAddress(reader, address);
}

// True when the click was on a link, which is then taken care of.
export function onLinkClick(reader, event) {
  const link = event.target.closest?.(LINK_SELECTOR);
  if (!link) return false;
  event.preventDefault();
  if (event.isTrusted) follow(reader, link);
  return true;
}

// A middle click opens an outside link as a click does, and never a window of the frame's own.
export function onLinkAuxClick(reader, event) {
  const link = event.target.closest?.(LINK_SELECTOR);
  if (!link) return;
  event.preventDefault();
  const address = parseWebLink(hrefOf(link));
  if (event.isTrusted && event.button === 1 && address) openAddress(reader, address);
}
