// A book being edited: its metadata and its chapters as plain values. Every operation returns
// a new book and leaves the old one as it was, so undo only has to keep the old value.
import { newId } from '../importer.js';
import { openStoredBook } from '../book.js';
import { sanitizeDocument } from '../sanitize.js';
import { splitTextChapters, textChapterHtml } from '../text.js';
import { textOfHtml } from './normalize.js';
import { storedChapter, storedHtml, storedBlocks, mergeEdit } from './chapter.js';
import { packageOf, resourcesOf } from './source.js';
import { contentsOf, relabelled, withEntry, inChapterOrder, contentsPaths } from './contents.js';
import { parseNodes, writeNodes, walkNodes } from './tree.js';

export class EditError extends Error {}

// A chapter this long is no longer a chapter; it also keeps one autosave from growing without end.
export const MAX_CHAPTER_CHARS = 32 * 1024 * 1024;
export const MAX_COVER_BYTES = 16 * 1024 * 1024;

export function splitAuthors(text) {
  return String(text ?? '')
    .split(/\n|;/)
    .map((name) => name.replace(/\s+/g, ' ').trim())
    .filter(Boolean);
}

// Where a book's files go when it has no package of its own to follow.
export const DEFAULT_ROOT = 'OEBPS/';

export function makeChapter(title = '', html = '', path = null) {
  return {
    id: newId(),
    title: String(title).trim() || 'Untitled chapter',
    path,
    html: storedBlocks(html, path),
  };
}

// A file name for a new chapter that no chapter or file of the book has yet.
function freePath(book, extra = []) {
  const root = book.package?.root ?? DEFAULT_ROOT;
  const taken = new Set([
    ...book.chapters.map((c) => c.path),
    ...(book.resources || []).map((r) => r.path),
    // A deleted chapter's contents entries wait for its undo; a new chapter must not take them.
    ...contentsPaths(book.toc),
    ...extra,
  ]);
  for (let n = book.chapters.length + 1; ; n++) {
    const path = `${root}text/chapter-${n}.xhtml`;
    if (!taken.has(path)) return path;
  }
}

// Gives every chapter a path of its own (books made in the page have none at first).
function withPaths(book) {
  const seen = new Set();
  const chapters = [];
  for (const chapter of book.chapters) {
    let { path } = chapter;
    if (!path || seen.has(path)) path = freePath({ ...book, chapters }, [...seen]);
    seen.add(path);
    chapters.push(path === chapter.path ? chapter : { ...chapter, path });
  }
  return { ...book, chapters };
}

export function newBook({
  title = 'Untitled book',
  authors = [],
  language = '',
  description = '',
  chapters,
} = {}) {
  return withPaths({
    title,
    authors,
    language,
    description,
    chapters: chapters?.length ? chapters : [makeChapter('Chapter 1', '')],
    resources: [],
    package: null,
  });
}

// A new book from pasted text: the same chapter finding as an imported text file.
export function bookFromText(text, fallbackTitle = 'Pasted text') {
  const parsed = splitTextChapters(String(text ?? ''), fallbackTitle);
  const chapters = parsed.chapters.map((chapter) =>
    makeChapter(chapter.title, textChapterHtml(chapter)),
  );
  return newBook({
    title: parsed.title || fallbackTitle,
    authors: parsed.author ? [parsed.author] : [],
    chapters,
  });
}

export function setMetadata(book, change) {
  const next = { ...book };
  if ('title' in change) next.title = String(change.title).replace(/\s+/g, ' ').trim();
  if ('authors' in change)
    next.authors = Array.isArray(change.authors)
      ? change.authors.map((a) => String(a).trim()).filter(Boolean)
      : splitAuthors(change.authors);
  if ('language' in change) next.language = String(change.language).trim();
  if ('description' in change) next.description = String(change.description).trim();
  return next;
}

export function addChapter(
  book,
  at = book.chapters.length,
  title = `Chapter ${book.chapters.length + 1}`,
  html = '',
) {
  const index = Math.max(0, Math.min(book.chapters.length, at));
  const chapters = book.chapters.slice();
  chapters.splice(index, 0, makeChapter(title, html, freePath(book)));
  const next = { ...book, chapters };
  if (book.toc) next.toc = withEntry(book.toc, chapters, index, chapters[index].title);
  return { book: next, index };
}

export function renameChapter(book, index, title, { undo = false } = {}) {
  const clean = String(title ?? '')
    .replace(/\s+/g, ' ')
    .trim();
  if (!book.chapters[index]) throw new EditError(`there is no chapter ${index + 1}`);
  if (!clean) throw new EditError('a chapter needs a title');
  const old = book.chapters[index].title;
  if (clean === old) return book;
  const next = {
    ...book,
    chapters: book.chapters.map((chapter, i) =>
      i === index ? { ...chapter, title: clean } : chapter,
    ),
  };
  if (book.toc) next.toc = relabelled(book.toc, book.chapters, index, old, clean, { undo });
  return next;
}

const HEADING = /^h[1-6]$/i;
const collapsed = (text) => text.replace(/\s+/g, ' ').trim();
const textOfTree = (nodes) =>
  nodes.map((node) => (node.text !== undefined ? node.text : textOfTree(node.children))).join('');

// The words of the chapter's first heading, or null when it has none.
export function headingOf(book, index) {
  const chapter = book.chapters[index];
  if (!chapter) return null;
  for (const node of walkNodes(parseNodes(chapter.html)))
    if (HEADING.test(node.name)) return collapsed(textOfTree(node.children));
  return null;
}

// The chapter's first heading made to read `title` (after a rename, when the reader asks).
export function retitleHeading(book, index, title) {
  const chapter = book.chapters[index];
  if (!chapter) throw new EditError(`there is no chapter ${index + 1}`);
  const nodes = parseNodes(chapter.html);
  const heading = [...walkNodes(nodes)].find((node) => HEADING.test(node.name));
  if (!heading) throw new EditError('the chapter has no heading');
  heading.children = [{ text: collapsed(String(title)) }];
  const html = writeNodes(nodes);
  return { ...book, chapters: book.chapters.map((c, i) => (i === index ? { ...c, html } : c)) };
}

export function setChapterHtml(book, index, html) {
  if (!book.chapters[index]) throw new EditError(`there is no chapter ${index + 1}`);
  if (String(html).length > MAX_CHAPTER_CHARS)
    throw new EditError('the chapter is too long to keep; split it into several');
  return {
    ...book,
    chapters: book.chapters.map((chapter, i) =>
      i === index ? { ...chapter, html: storedBlocks(html, chapter.path) } : chapter,
    ),
  };
}

// The editor's markup for a chapter back into the book: only the blocks the reader changed are
// written anew (see mergeEdit). Returns the same book when nothing changed.
export function commitEdit(book, index, edited, urls) {
  const chapter = book.chapters[index];
  if (!chapter) throw new EditError(`there is no chapter ${index + 1}`);
  if (String(edited).length > MAX_CHAPTER_CHARS)
    throw new EditError('the chapter is too long to keep; split it into several');
  const html = mergeEdit(chapter, edited, urls);
  if (html === chapter.html) return book;
  return { ...book, chapters: book.chapters.map((c, i) => (i === index ? { ...c, html } : c)) };
}

// Removes a chapter; `removed` puts it back where it was (undo). A book keeps one chapter at least.
export function removeChapter(book, index) {
  if (!book.chapters[index]) throw new EditError(`there is no chapter ${index + 1}`);
  if (book.chapters.length === 1) throw new EditError('a book needs at least one chapter');
  const chapters = book.chapters.slice();
  const [chapter] = chapters.splice(index, 1);
  return { book: { ...book, chapters }, removed: { chapter, index } };
}

export function restoreChapter(book, removed) {
  if (book.chapters.some((chapter) => chapter.id === removed.chapter.id)) return book;
  const chapters = book.chapters.slice();
  chapters.splice(Math.min(removed.index, chapters.length), 0, removed.chapter);
  return { ...book, chapters };
}

export function moveChapter(book, from, to) {
  if (!book.chapters[from]) throw new EditError(`there is no chapter ${from + 1}`);
  const target = Math.max(0, Math.min(book.chapters.length - 1, to));
  const chapters = book.chapters.slice();
  const [chapter] = chapters.splice(from, 1);
  chapters.splice(target, 0, chapter);
  return { ...book, chapters, ...(book.toc ? { toc: inChapterOrder(book.toc, chapters) } : {}) };
}

// Undo of a rename: the chapter (found by its id, wherever it is now) gets its old title back.
export function restoreTitle(book, id, title) {
  const index = book.chapters.findIndex((chapter) => chapter.id === id);
  return index < 0 ? book : renameChapter(book, index, title, { undo: true });
}

// Undo of a reorder: the chapters go back to the order of `ids`; chapters added since keep
// their place after the one they followed, and chapters deleted since stay deleted.
export function restoreOrder(book, ids) {
  const byId = new Map(book.chapters.map((chapter) => [chapter.id, chapter]));
  const ordered = ids.filter((id) => byId.has(id)).map((id) => byId.get(id));
  const known = new Set(ordered.map((chapter) => chapter.id));
  book.chapters.forEach((chapter, index) => {
    if (known.has(chapter.id)) return;
    const before = book.chapters[index - 1];
    ordered.splice(before ? ordered.indexOf(before) + 1 : 0, 0, chapter);
    known.add(chapter.id);
  });
  return {
    ...book,
    chapters: ordered,
    ...(book.toc ? { toc: inChapterOrder(book.toc, ordered) } : {}),
  };
}

// Keeps a reader's place on the same words after an edit: the chapter is followed by its id,
// the offset by the text around it. Where that text is gone, the place keeps its share of the
// chapter; where the chapter is gone, it moves to the start of the next one that survives.
const CONTEXT = 40;
export function relocatePlace(place, before, after) {
  if (!place || !after.length) return { chapter: 0, offset: 0 };
  const old = before[place.chapter];
  if (!old) return { chapter: Math.min(place.chapter, after.length - 1), offset: 0 };
  let chapter = after.findIndex((c) => c.id === old.id);
  if (chapter < 0) {
    for (let i = place.chapter + 1; i < before.length && chapter < 0; i++)
      chapter = after.findIndex((c) => c.id === before[i].id);
    return { chapter: chapter < 0 ? after.length - 1 : chapter, offset: 0 };
  }
  const oldText = old.text;
  const newText = after[chapter].text;
  const offset = Math.min(place.offset, oldText.length);
  if (oldText === newText) return { chapter, offset };
  const lead = oldText.slice(Math.max(0, offset - CONTEXT), offset);
  const tail = oldText.slice(offset, offset + CONTEXT);
  const nearest = (needle) => {
    if (needle.trim().length < 8) return -1;
    const guess = oldText.length ? (offset / oldText.length) * newText.length : 0;
    let best = -1;
    for (let at = newText.indexOf(needle); at >= 0; at = newText.indexOf(needle, at + 1)) {
      if (best < 0 || Math.abs(at - guess) < Math.abs(best - guess)) best = at;
    }
    return best;
  };
  let at = nearest(lead + tail);
  if (at >= 0) return { chapter, offset: at + lead.length };
  at = nearest(tail);
  if (at >= 0) return { chapter, offset: at };
  at = nearest(lead);
  if (at >= 0) return { chapter, offset: at + lead.length };
  return {
    chapter,
    offset: oldText.length ? Math.round((offset / oldText.length) * newText.length) : 0,
  };
}

export function chapterTexts(book) {
  return book.chapters.map((chapter) => ({ id: chapter.id, text: textOfHtml(chapter.html) }));
}

// Snapshots for undo and redo of one chapter's text. Typing is grouped: a snapshot taken
// within `mergeMs` of the last one replaces it instead of adding a step.
export class History {
  constructor(initial, { limit = 200, mergeMs = 800, now = () => Date.now() } = {}) {
    this.steps = [initial];
    this.at = 0;
    this.limit = limit;
    this.mergeMs = mergeMs;
    this.now = now;
    this.last = -Infinity;
    this.merging = false;
  }

  get current() {
    return this.steps[this.at];
  }
  get canUndo() {
    return this.at > 0;
  }
  get canRedo() {
    return this.at < this.steps.length - 1;
  }

  // `merge` is for typing; formatting and pasting are steps of their own.
  record(value, { merge = false } = {}) {
    if (value === this.steps[this.at]) return;
    const time = this.now();
    this.steps.length = this.at + 1;
    if (merge && this.merging && this.at > 0 && time - this.last < this.mergeMs) {
      this.steps[this.at] = value;
    } else {
      this.steps.push(value);
      this.at++;
      if (this.steps.length > this.limit) {
        this.steps.shift();
        this.at--;
      }
    }
    this.merging = merge;
    this.last = time;
  }

  undo() {
    if (this.canUndo) this.at--;
    this.merging = false;
    return this.current;
  }

  redo() {
    if (this.canRedo) this.at++;
    this.merging = false;
    return this.current;
  }
}

function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function dataUrl(bytes, type) {
  return `data:${type};base64,${toBase64(bytes)}`;
}

export async function blobDataUrl(blob, type = blob.type) {
  return dataUrl(new Uint8Array(await blob.arrayBuffer()), type);
}

const CHAPTER_KEYS = [
  'lang',
  'dir',
  'bodyClass',
  'stylesheets',
  'styles',
  'linear',
  'properties',
  'itemref',
  'source',
  'manifestId',
  'nav',
];

// A stored chapter as the editor holds it.
function chapterOf(stored) {
  const chapter = {
    id: stored.id || newId(),
    title: stored.title || 'Untitled chapter',
    path: stored.path || null,
    html: stored.html,
  };
  for (const key of CHAPTER_KEYS) if (stored[key] !== undefined) chapter[key] = stored[key];
  return chapter;
}

// The editable form of a stored book. A book edited before is taken as it was left; an
// imported one is read whole: each chapter with its own markup, and the book's files and
// package settings beside them.
export async function editableBook(record, file) {
  const meta = {
    title: record.title || 'Untitled book',
    authors: Array.isArray(record.authors) ? record.authors.slice() : splitAuthors(record.author),
    language: record.language || '',
    description: record.description || '',
  };
  if (file?.kind === 'doc') {
    const chapters = file.chapters.map((chapter) =>
      chapterOf({ ...chapter, html: file.edited ? chapter.html : storedHtml(chapter.html, null) }),
    );
    // Where the reader's offsets were counted: the text as stored, before the first save.
    const base = file.chapters.map((chapter, i) => ({
      id: chapters[i].id,
      text: textOfHtml(chapter.html),
    }));
    const book = withPaths({
      ...meta,
      chapters,
      resources: file.resources || [],
      package: file.package || null,
      ...(Array.isArray(file.toc) ? { toc: contentsOf(file.toc) } : {}),
    });
    return { book, base };
  }
  const opened = await openStoredBook(record, file);
  try {
    const { epub } = opened;
    if (!meta.description) meta.description = epub.metadata.description || '';
    const chapters = [];
    const base = [];
    for (let index = 0; index < epub.spine.length; index++) {
      const item = epub.spine[index];
      const source = await epub.readChapter(index);
      const kept = storedChapter(source, item.path);
      const id = newId();
      // The file as the book has it, written back byte for byte while its text is unchanged.
      const original = item.image ? null : await epub.archive.read(item.path);
      // A page that is a picture becomes a page of its own beside the picture.
      chapters.push({
        id,
        title: opened.chapters[index].title,
        path: item.image ? `${item.path}.xhtml` : item.path,
        ...kept,
        linear: item.linear,
        properties: (item.properties || []).filter((p) => p !== 'nav'),
        itemref: item.itemref || [],
        ...(original ? { source: original, manifestId: item.id } : {}),
        ...((item.properties || []).includes('nav') ? { nav: true } : {}),
      });
      base.push({
        id,
        text: textOfHtml(
          sanitizeDocument(source, { resolver: { link: () => null, resource: () => null } }).html,
        ),
      });
    }
    const book = {
      ...meta,
      chapters,
      resources: await resourcesOf(epub),
      package: await packageOf(epub),
      toc: contentsOf(epub.toc),
    };
    return { book, base };
  } finally {
    opened.close();
  }
}
