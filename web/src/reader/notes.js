// Notes: a link to a note opens the note in a pop-up over the page instead of leaving the
// reader's place, and a note the chapter already points at is not shown again as body text.
// A link counts as one to a note when the book says so (epub:type "noteref", role
// "doc-noteref"), when its target is marked as a note, or when it is the usual superscript
// number before a target in another part of the book. The pop-up lives in the chapter's own
// document, outside its body, so the book's markup never reaches the reader's page and the
// chapter's text offsets stay as they are.
import { parseBookLink } from '../book.js';
import { fragmentTarget } from '../sanitize.js';

const NOTE_TYPES = new Set(['footnote', 'endnote', 'rearnote', 'note']);
const NOTE_ROLES = new Set(['doc-footnote', 'doc-endnote']);
const POPUP_ID = 'pw-note';
// Longer than any real note; a "note" longer than this is a chapter, and is better visited.
const MAX_NOTE_CHARS = 6000;

function tokens(el, name) {
  return (el.getAttribute?.(name) || '').toLowerCase().split(/\s+/).filter(Boolean);
}

export function isNoteRef(link) {
  return (
    tokens(link, 'data-epub-type').includes('noteref') ||
    tokens(link, 'role').includes('doc-noteref')
  );
}

// The element the book marks as a note, at or around `el`, or null.
export function markedNote(el) {
  for (
    let node = el;
    node && node.nodeType === 1 && node.localName !== 'body';
    node = node.parentElement
  ) {
    if (
      tokens(node, 'data-epub-type').some((t) => NOTE_TYPES.has(t)) ||
      tokens(node, 'role').some((t) => NOTE_ROLES.has(t))
    )
      return node;
  }
  return null;
}

// A link written as a note mark: a short mark in superscript, or one in brackets ("[12]") or a
// sign (*, †). A bare number in the text is as likely to be a page or a chapter.
function looksLikeNoteMark(link) {
  const text = link.textContent.trim();
  if (!text || text.length > 6) return false;
  return (
    Boolean(link.closest('sup') || link.querySelector('sup')) ||
    /^(\[[^\]]+\]|\([0-9]+\)|[*†‡§]+)$/.test(text)
  );
}

// What the pop-up shows for a link's target: the marked note around it, or else the target's
// block (a paragraph or list item) when the link reads as a note mark.
function noteFor(link, target) {
  if (!target) return null;
  const marked = markedNote(target);
  if (marked) return marked;
  if (!isNoteRef(link) && !looksLikeNoteMark(link)) return null;
  const block = target.closest('p, li, dd, aside, div, section') || target;
  return /^h[1-6]$/.test(block.localName) || block.querySelector('h1, h2, h3, h4, h5, h6')
    ? null
    : block;
}

// Hides the notes this chapter points at and that the book marks as side notes (an aside or a
// footnote), which the pop-up shows; endnote lists stay, as they are the notes' own pages.
export function hideNotes(doc, chapter) {
  const prefix = `#pw:${chapter}:`;
  for (const link of doc.body.querySelectorAll('a[href^="#pw:"]')) {
    const href = link.getAttribute('href');
    if (!href.startsWith(prefix)) continue;
    const place = parseBookLink(href);
    const target = place?.fragment ? fragmentTarget(doc, place.fragment) : null;
    const note = target && markedNote(target);
    if (!note || note.contains(link)) continue;
    if (note.localName === 'aside' || tokens(note, 'role').includes('doc-footnote'))
      note.setAttribute('data-pw-note', '');
  }
}

async function targetOf(reader, place) {
  if (place.chapter === reader.chapter) return fragmentTarget(reader.doc, place.fragment);
  const rendered = await reader.book.render(place.chapter);
  // Parsed apart from any window: already clean markup, and nothing in it loads here.
  const parsed = new DOMParser().parseFromString(
    `<!DOCTYPE html><body>${rendered.html}</body>`,
    'text/html',
  );
  return fragmentTarget(parsed, place.fragment);
}

// Opens the note `link` leads to in a pop-up. Resolves to false when the link is not one to a
// note, so it is to be followed.
export async function openNote(reader, link) {
  const place = parseBookLink(link.getAttribute('href'));
  if (!place?.fragment || place.chapter >= reader.book.chapters.length) return false;
  if (place.chapter !== reader.chapter && !isNoteRef(link) && !looksLikeNoteMark(link))
    return false;
  const doc = reader.doc;
  let target;
  try {
    target = await targetOf(reader, place);
  } catch {
    return false;
  }
  if (reader.doc !== doc) return true;
  const note = noteFor(link, target);
  if (!note || note.contains(link) || note.textContent.length > MAX_NOTE_CHARS) return false;
  showPopup(doc, note, link.getAttribute('href'));
  return true;
}

function showPopup(doc, note, href) {
  closeNote(doc);
  const body = doc.importNode(note, true);
  body.removeAttribute('data-pw-note');
  // Ids stay unique: links and fragments find the chapter's own elements, never the copy.
  for (const el of [body, ...body.querySelectorAll('[id]')]) el.removeAttribute('id');
  const popup = doc.createElement('div');
  popup.id = POPUP_ID;
  popup.setAttribute('role', 'dialog');
  popup.setAttribute('aria-label', 'Note');
  const content = doc.createElement('div');
  content.className = 'pw-note-body';
  content.append(body);
  const go = doc.createElement('a');
  go.className = 'pw-note-go';
  go.setAttribute('href', href);
  go.setAttribute('data-pw-go', '');
  go.textContent = 'Go to the note';
  popup.append(content, go);
  doc.documentElement.append(popup);
}

// The pop-up an event happened in, or null.
export function notePopupOf(target) {
  return target?.closest?.(`#${POPUP_ID}`) || null;
}

// Closes the note pop-up; true when one was open.
export function closeNote(doc) {
  const popup = doc?.getElementById(POPUP_ID);
  popup?.remove();
  return Boolean(popup);
}

// The pop-up's look, in the reader's theme, over whatever the book's styles say.
export function noteCss(theme) {
  return `
#${POPUP_ID} { all: initial; position: fixed !important; z-index: 2147483647 !important; left: 6vw; right: 6vw; bottom: 3vh;
  max-height: 45vh; overflow: auto; box-sizing: border-box; padding: 14px 18px; writing-mode: horizontal-tb;
  background: ${theme.bg} !important; color: ${theme.fg} !important; border: 1px solid ${theme.fg}; border-radius: 8px;
  box-shadow: 0 4px 24px rgba(0, 0, 0, 0.45); font: inherit; font-size: 0.9em; line-height: 1.45; display: block; }
#${POPUP_ID} * { color: inherit !important; background-color: transparent !important; }
#${POPUP_ID} .pw-note-body > * { display: block !important; margin: 0 !important; }
#${POPUP_ID} a[href] { color: ${theme.link} !important; }
#${POPUP_ID} .pw-note-go { display: inline-block; margin-top: 8px; }
[data-pw-note] { display: none !important; }`;
}
