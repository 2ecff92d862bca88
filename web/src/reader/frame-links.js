// Links in a chapter: HTML and SVG anchors (SVG's may carry only xlink:href) and image map areas.
// The frame never follows a link itself: the reader decides where each one goes, and only a
// person's click does that; one made up by markup or script goes nowhere.
import { parseBookLink, parseWebLink } from '../book.js';
import { openOutside } from '../links.js';
import { openNote } from './notes.js';

const LINK_SELECTOR = 'a[href], a[*|href], area[href]';
const XLINK = 'http://www.w3.org/1999/xlink';

const SVG = 'http://www.w3.org/2000/svg';
const PICTURES = new Set(['img', 'video', 'picture']);
// Less than this, all ancestors together, and a link or its text is not there to be seen.
const SEEN_OPACITY = 0.1;

function alphaOf(colour) {
  if (!colour || colour === 'transparent') return 0;
  const match = /[,/]\s*([0-9.]+)(%?)\s*\)$/.exec(colour);
  if (!match || !/^(rgba|hsla)\(|\//.test(colour)) return 1;
  return Number(match[1]) / (match[2] ? 100 : 1);
}

function faded(el, view) {
  if (view.getComputedStyle(el).visibility !== 'visible') return true;
  let opacity = 1;
  for (let node = el; node && node.nodeType === 1; node = node.parentElement)
    opacity *= Number(view.getComputedStyle(node).opacity);
  return opacity < SEEN_OPACITY;
}

function clearText(el, view) {
  const style = view.getComputedStyle(el);
  return (
    alphaOf(style.color) < SEEN_OPACITY ||
    alphaOf(style.getPropertyValue('-webkit-text-fill-color') || style.color) < SEEN_OPACITY
  );
}

// Whether a click landed on what the link shows, its own text or picture, and not on the empty
// part of its box or on a link nobody can see: a book may lay a see-through link over the page.
function onLinkContent(link, event) {
  const doc = link.ownerDocument;
  const view = doc.defaultView;
  const target = event.target;
  if (!view || target.nodeType !== 1 || faded(target, view)) return false;
  if (link.localName === 'area') return true;
  if (target !== link && (PICTURES.has(target.localName) || target.namespaceURI === SVG))
    return true;
  const { clientX: x, clientY: y } = event;
  const range = doc.createRange();
  const walker = doc.createTreeWalker(link, 4 /* text nodes */);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.data.trim()) continue;
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) {
      if (x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom)
        return !clearText(node.parentElement, view) && !faded(node.parentElement, view);
    }
  }
  return false;
}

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

// True when the click was on a link's own text or picture (or made from the keyboard), which is
// then followed. A click anywhere else in a link's box goes on as a click on the page.
export function onLinkClick(reader, event) {
  const link = event.target.closest?.(LINK_SELECTOR);
  if (!link) return false;
  event.preventDefault();
  // A click from the keyboard (Enter on a focused link) has no point to judge by.
  if (event.detail !== 0 && !onLinkContent(link, event)) return false;
  if (event.isTrusted) follow(reader, link);
  return true;
}

// A link under a click the reader takes for itself (a margin's) goes nowhere either.
export function cancelLink(event) {
  if (event.target.closest?.(LINK_SELECTOR)) event.preventDefault();
}

// A middle click opens an outside link as a click does, and never a window of the frame's own.
export function onLinkAuxClick(reader, event) {
  const link = event.target.closest?.(LINK_SELECTOR);
  if (!link) return;
  event.preventDefault();
  if (!onLinkContent(link, event)) return;
  const address = parseWebLink(hrefOf(link));
  if (event.isTrusted && event.button === 1 && address) openAddress(reader, address);
}
