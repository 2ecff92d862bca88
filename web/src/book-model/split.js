// Splitting a chapter in two, and joining the two parts again (the undo). The new part is a
// file of its own beside the old one; every link in the book that led to a place that moved
// now leads to the new file, so links, anchors and footnote references keep their targets.
import { newId } from '../importer.js';
import { resolveHref, isExternalHref, dirOf } from '../paths.js';
import { EditError } from './model.js';
import { mergeEdit, relativePath } from './chapter.js';
import { parseNodes, writeNodes, walkNodes, attrOf, textOfNodes } from './tree.js';
import { movedEntries, withEntry, contentsPaths } from './contents.js';

const LINK_ATTRS = new Set(['href', 'xlink:href']);
const HEADING = /^h[1-6]$/;

// The address of `to` as written in a file at `from`, each step of the path escaped.
function hrefOf(from, to, fragment) {
  if (fragment && to === from) return `#${fragment}`;
  const file = relativePath(from, to).split('/').map(encodeURIComponent).join('/');
  return fragment ? `${file}#${fragment}` : file;
}

// Markup written for the file at `writtenAt`, rewritten for the file at `nowAt`: `move` takes
// a target ({ path, fragment }) and gives where it is now. Addresses whose target stays where
// it was, read from where they are now, are left as written. Returns the markup unchanged
// (the same string) when no address changed.
export function movedLinks(html, writtenAt, nowAt, move) {
  const nodes = parseNodes(html);
  let changed = false;
  for (const node of walkNodes(nodes)) {
    for (const pair of node.attrs) {
      if (!LINK_ATTRS.has(pair[0].toLowerCase()) || isExternalHref(pair[1])) continue;
      const target = resolveHref(writtenAt, pair[1]);
      if (!target) continue;
      const now = move(target) || target;
      // A file named from a file in the same folder still names it.
      const samePlace =
        !pair[1].trim().startsWith('#') && dirOf(writtenAt) === dirOf(nowAt) && now.path !== nowAt;
      if (now === target && (writtenAt === nowAt || samePlace)) continue;
      const hash = pair[1].indexOf('#');
      // The fragment as it was written, so that its escapes stay as they were.
      const fragment = !now.fragment
        ? ''
        : hash >= 0 && now.fragment === target.fragment
          ? pair[1].slice(hash + 1)
          : encodeURIComponent(now.fragment);
      const value = hrefOf(nowAt, now.path, fragment);
      if (value === pair[1]) continue;
      pair[1] = value;
      changed = true;
    }
  }
  return changed ? writeNodes(nodes) : html;
}

function idsOf(html) {
  const ids = new Set();
  for (const node of walkNodes(parseNodes(html))) {
    const id = attrOf(node, 'id');
    if (id) ids.add(id);
  }
  return ids;
}

// A file name beside `path` that no chapter or file of the book has.
function pathBeside(book, path) {
  const stem =
    path
      .slice(dirOf(path).length)
      .replace(/\.[^.]*$/, '')
      .replace(/[^A-Za-z0-9_-]+/g, '-') || 'chapter';
  const taken = new Set([
    ...book.chapters.map((c) => c.path),
    ...(book.resources || []).map((r) => r.path),
    ...contentsPaths(book.toc),
  ]);
  for (let n = 2; ; n++) {
    const candidate = `${dirOf(path)}${stem}-${n}.xhtml`;
    if (!taken.has(candidate)) return candidate;
  }
}

// Splits chapter `index` where the editor's markup does: `before` stays in the chapter, `after`
// becomes a new chapter right after it. Both are the editor's markup (see mergeEdit), so every
// block the reader did not change keeps its stored markup. The new part is titled by its first
// heading, or after the chapter. Returns { book, index } with the new part's index.
export function splitChapter(book, index, before, after, urls) {
  const chapter = book.chapters[index];
  if (!chapter) throw new EditError(`there is no chapter ${index + 1}`);
  const oldPath = chapter.path;
  if (!oldPath) throw new EditError('the chapter has no file of its own');
  const first = mergeEdit(chapter, before, urls);
  const second = mergeEdit(chapter, after, urls);
  if (!first.trim()) throw new EditError('nothing comes before the place to split');
  if (!second.trim()) throw new EditError('nothing comes after the place to split');
  const secondNodes = parseNodes(second);
  const newPath = pathBeside(book, oldPath);
  const moved = idsOf(second);
  const move = (target) =>
    target.path === oldPath && target.fragment && moved.has(target.fragment)
      ? { path: newPath, fragment: target.fragment }
      : null;
  const heading = secondNodes.find((node) => node.text === undefined && HEADING.test(node.name));
  const title =
    (heading && textOfNodes(heading.children).replace(/\s+/g, ' ').trim()) ||
    `${chapter.title} (continued)`;
  const part = {
    ...chapter,
    id: newId(),
    title,
    path: newPath,
    html: movedLinks(second, oldPath, newPath, move),
  };
  // The new part follows the chapter's rendition, but a page spread was the chapter's own.
  if (chapter.itemref) part.itemref = chapter.itemref.filter((p) => !p.startsWith('page-spread-'));
  const chapters = book.chapters.map((c, i) => {
    if (i === index) return { ...c, html: movedLinks(first, oldPath, oldPath, move) };
    const html = movedLinks(c.html, c.path, c.path, move);
    return html === c.html ? c : { ...c, html };
  });
  chapters.splice(index + 1, 0, part);
  const next = { ...book, chapters };
  if (book.toc) {
    // Entries of headings that moved follow them; a part no entry leads to gets one.
    const toc = movedEntries(book.toc, move);
    next.toc = contentsPaths(toc).includes(newPath)
      ? toc
      : withEntry(toc, chapters, index + 1, title);
  }
  return { book: next, index: index + 1 };
}

// The undo of a split: the part `secondId` goes back into the end of chapter `firstId`, and
// every link to it leads into that chapter again. Where either part is gone, nothing changes.
export function joinChapters(book, firstId, secondId) {
  const index = book.chapters.findIndex((c) => c.id === firstId);
  const part = book.chapters.find((c) => c.id === secondId);
  if (index < 0 || !part) return book;
  const { path } = book.chapters[index];
  const move = (target) => (target.path === part.path ? { path, fragment: target.fragment } : null);
  const chapters = [];
  for (const c of book.chapters) {
    if (c === part) continue;
    if (c.id === firstId) {
      const html = [
        movedLinks(c.html, path, path, move),
        movedLinks(part.html, part.path, path, move),
      ]
        .filter(Boolean)
        .join('\n');
      chapters.push({ ...c, html });
      continue;
    }
    const html = movedLinks(c.html, c.path, c.path, move);
    chapters.push(html === c.html ? c : { ...c, html });
  }
  if (!book.toc) return { ...book, chapters };
  // The entry that led to the part's start goes with it; those into it lead into the chapter.
  const dropStart = (entries) =>
    entries.flatMap((entry) =>
      entry.path === part.path && !entry.fragment
        ? dropStart(entry.children)
        : [{ ...entry, children: dropStart(entry.children) }],
    );
  return { ...book, chapters, toc: movedEntries(dropStart(book.toc), move) };
}
