// A chapter too long to lay out at once is read as several parts in a row. Laid out whole, a
// chapter of 40 MB held the page for over half a minute (and again at every start, since the last
// book reopens); each part here is about SLICE_CHARS of markup, which lays out in about a second,
// so laying out a part and walking its text stay bounded. Chapters up to SLICE_ABOVE stay whole,
// as they always were, so their places keep meaning what they meant. How many parts a chapter
// has follows from its size alone: the parts (and so the places) are known before any chapter
// is read, and are the same on every computer.
import { VOID } from './markup.js';

export const SLICE_ABOVE = 4 * 1024 * 1024;
export const SLICE_CHARS = 1024 * 1024;

export function sliceCount(size) {
  return size > SLICE_ABOVE ? Math.ceil(size / SLICE_CHARS) : 1;
}

// Cuts are made after the end of one of these, so that a part starts with a block of its own.
const BLOCKS = new Set([
  'p',
  'div',
  'section',
  'article',
  'aside',
  'blockquote',
  'li',
  'ul',
  'ol',
  'dl',
  'dd',
  'dt',
  'tr',
  'table',
  'pre',
  'figure',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'hr',
  'br',
]);
const FOREIGN_ROOTS = new Set(['svg', 'math']);
const TAG = /<(\/?)([A-Za-z][^\s/>]*)[^>]*?(\/?)>/g;

// Cuts cleaned chapter markup (tags whole, text and attribute values escaped: no "<" or ">"
// but those of the tags) into `count` parts, each one closing what it leaves open and opening
// again what the part before left open (without its id, which stays with the first). A part
// ends after a block where it can, after any element far past its share, and, in one unbroken
// run of text, at a space.
export function sliceMarkup(html, count) {
  if (count <= 1) return [html];
  const share = Math.ceil(html.length / count);
  const parts = [];
  const open = [];
  let foreign = 0;
  let start = 0;
  let reopen = '';
  const closing = () =>
    open
      .map((item) => `</${item.name}>`)
      .reverse()
      .join('');
  const cut = (at) => {
    parts.push(reopen + html.slice(start, at) + closing());
    reopen = open.map((item) => item.tag.replace(/\s+id="[^"]*"/, '')).join('');
    start = at;
  };
  // Text from `from` to `to` (no tag in it), cut at spaces while it runs far past the share.
  const cutText = (from, to) => {
    while (parts.length < count - 1 && !foreign && to - start > share) {
      const space = html.indexOf(' ', Math.max(from, start + share));
      if (space < 0 || space >= to) break;
      cut(space + 1);
    }
  };
  let textFrom = 0;
  TAG.lastIndex = 0;
  for (let match; parts.length < count - 1 && (match = TAG.exec(html));) {
    cutText(textFrom, match.index);
    if (parts.length >= count - 1) break;
    const [tag, isEnd, rawName, selfClosing] = match;
    const name = rawName.toLowerCase();
    const end = match.index + tag.length;
    textFrom = end;
    if (isEnd) {
      for (let i = open.length - 1; i >= 0; i--)
        if (open[i].name === name) {
          open.length = i;
          break;
        }
      if (foreign && FOREIGN_ROOTS.has(name)) foreign--;
    } else if (!selfClosing && !VOID.has(name)) {
      open.push({ name, tag });
      if (FOREIGN_ROOTS.has(name)) foreign++;
    }
    const long = end - start >= share;
    const block = (isEnd || VOID.has(name)) && BLOCKS.has(name);
    if (long && !foreign && (block || (isEnd && end - start >= 2 * share))) cut(end);
  }
  if (parts.length < count - 1 && TAG.lastIndex === 0) cutText(textFrom, html.length);
  parts.push(reopen + html.slice(start));
  while (parts.length < count) parts.push('');
  return parts;
}

// The parts of a book whose chapters have the given sizes: for each part its chapter, which
// part of that chapter it is and of how many, and for each chapter the index of its first part.
export function bookParts(sizes) {
  const parts = [];
  const first = [];
  sizes.forEach((size, chapter) => {
    first.push(parts.length);
    const count = sliceCount(size);
    for (let slice = 0; slice < count; slice++) parts.push({ chapter, slice, count });
  });
  return { parts, first };
}

// Links to a chapter that is cut in parts name its first part (they are made before the cut);
// within the chapter itself, each is pointed at the part that holds its target.
export function linkPartsToTargets(parts, firstIndex, linkPrefix) {
  const unescape = (text) =>
    text
      .replace(/&quot;/g, '"')
      .replace(/&lt;/g, '<')
      .replace(/&gt;/g, '>')
      .replace(/&amp;/g, '&');
  const holder = new Map();
  parts.forEach((html, slice) => {
    for (const [, id] of html.matchAll(/\sid="([^"]*)"/g)) {
      const raw = unescape(id);
      if (!holder.has(raw)) holder.set(raw, slice);
    }
  });
  const prefix = `${linkPrefix}${firstIndex}:`;
  return parts.map((html) =>
    html.replace(/(\shref=")([^"]*)"/g, (whole, lead, href) => {
      if (!href.startsWith(prefix)) return whole;
      const encoded = href.slice(prefix.length);
      let fragment;
      try {
        fragment = decodeURIComponent(unescape(encoded));
      } catch {
        return whole;
      }
      const slice = holder.get(fragment);
      return slice ? `${lead}${linkPrefix}${firstIndex + slice}:${encoded}"` : whole;
    }),
  );
}
