// Turns a chosen or dropped file into a book record, its stored file and its cover. Every
// failure becomes an ImportError naming the file, so one bad file never stops the others.
import { openEpub } from './epub.js';
import { decodeText, splitTextChapters, textChapterHtml } from './text.js';
import { markdownChapters } from './markdown.js';
import { sanitizeDocument } from './sanitize.js';
import { decodeEntities } from './markup.js';
import { capText, cappedBook } from './text-caps.js';

export class ImportError extends Error {}

// Larger files are refused before reading: no book needs this much, and reading a huge
// file whole could exhaust the page's memory.
export const MAX_FILE_BYTES = 400 * 1024 * 1024;
const MAX_TEXT_BYTES = 64 * 1024 * 1024;

export function kindOf(name, type = '') {
  const ext = /\.([a-z0-9]+)$/i.exec(name)?.[1]?.toLowerCase() || '';
  if (ext === 'epub' || type === 'application/epub+zip') return 'epub';
  if (ext === 'txt' || ext === 'text' || type === 'text/plain') return 'text';
  if (ext === 'md' || ext === 'markdown' || ext === 'mdown' || type === 'text/markdown')
    return 'markdown';
  if (ext === 'html' || ext === 'htm' || ext === 'xhtml' || type === 'text/html') return 'html';
  return null;
}

function baseName(name) {
  return (
    name
      .replace(/\.[^.]*$/, '')
      .replace(/[_]+/g, ' ')
      .trim() || name
  );
}

// Always a UUID: the sync and the backup take no other name for a book.
export function newId() {
  if (globalThis.crypto?.randomUUID) return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

async function readAll(file, onProgress) {
  if (!file.stream) return new Uint8Array(await file.arrayBuffer());
  const reader = file.stream().getReader();
  const out = new Uint8Array(file.size);
  let filled = 0;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    if (filled + value.length > out.length)
      throw new ImportError('the file changed while it was read');
    out.set(value, filled);
    filled += value.length;
    onProgress?.(filled / Math.max(1, file.size));
  }
  return filled === out.length ? out : out.subarray(0, filled);
}

function htmlBook(source, fallbackTitle) {
  const title = /<title[^>]*>([\s\S]*?)<\/title>/i.exec(source)?.[1];
  const author = /<meta\s+name=["']author["']\s+content=["']([^"']*)["']/i.exec(source)?.[1];
  const doc = sanitizeDocument(source);
  // Split long documents at their top-level headings so that each chapter stays light.
  const level =
    (doc.html.match(/<h1[\s>]/g) || []).length > 1
      ? 1
      : (doc.html.match(/<h2[\s>]/g) || []).length > 1
        ? 2
        : 0;
  let parts = [doc.html];
  if (level)
    parts = doc.html
      .split(new RegExp(`(?=<h${level}[\\s>])`))
      .filter((part) => part.replace(/<[^>]*>/g, '').trim());
  const chapters = parts.map((html, index) => {
    const heading = new RegExp(`<h${level || 1}[^>]*>([\\s\\S]*?)</h${level || 1}>`).exec(
      html,
    )?.[1];
    const label = heading
      ? decodeEntities(heading.replace(/<[^>]*>/g, ''))
          .replace(/\s+/g, ' ')
          .trim()
      : '';
    return { title: label || (index === 0 ? 'Start' : `Part ${index + 1}`), html };
  });
  return {
    title: title
      ? decodeEntities(title).replace(/\s+/g, ' ').trim() || fallbackTitle
      : fallbackTitle,
    author: author ? decodeEntities(author) : '',
    language: doc.lang,
    styles: doc.styles,
    chapters,
  };
}

// Returns { book, file, cover } for the library. onProgress gets fractions 0..1.
export async function importFile(file, { onProgress } = {}) {
  const kind = kindOf(file.name, file.type);
  if (!kind)
    throw new ImportError(
      `${file.name}: this kind of file is not supported (use EPUB, text, Markdown or HTML)`,
    );
  if (file.size > MAX_FILE_BYTES || (kind !== 'epub' && file.size > MAX_TEXT_BYTES)) {
    throw new ImportError(`${file.name}: the file is too large to import`);
  }
  if (file.size === 0) throw new ImportError(`${file.name}: the file is empty`);
  try {
    const bytes = await readAll(file, (f) => onProgress?.(f * 0.6));
    const id = newId();
    const now = Date.now();
    const base = {
      id,
      addedAt: now,
      openedAt: 0,
      size: file.size,
      fileName: capText(file.name),
      format: kind,
      place: null,
      progress: 0,
      chapterTitle: '',
      bookmarks: [],
    };
    if (kind === 'epub') {
      const epub = await openEpub(bytes);
      onProgress?.(0.85);
      let cover = null;
      try {
        const found = await epub.readCover();
        if (found) cover = new Blob([found.bytes], { type: found.type });
      } catch {
        // A damaged cover only costs the cover: the shelf draws one instead.
      }
      onProgress?.(1);
      return {
        book: cappedBook({
          ...base,
          title: epub.metadata.title || baseName(file.name),
          author: epub.metadata.author,
          language: epub.metadata.language,
          ...(epub.metadata.titleDir ? { titleDir: epub.metadata.titleDir } : {}),
        }),
        file: { kind: 'epub', blob: new Blob([bytes], { type: 'application/epub+zip' }) },
        cover,
      };
    }
    const { text } = decodeText(bytes);
    onProgress?.(0.8);
    let doc;
    if (kind === 'text') {
      const parsed = splitTextChapters(text, baseName(file.name));
      doc = {
        title: parsed.title,
        author: parsed.author,
        language: '',
        styles: [],
        chapters: parsed.chapters.map((chapter) => ({
          title: chapter.title,
          html: textChapterHtml(chapter),
        })),
      };
    } else if (kind === 'markdown') {
      const parsed = markdownChapters(text, baseName(file.name));
      doc = {
        title: parsed.title,
        author: '',
        language: '',
        styles: [],
        chapters: parsed.chapters,
      };
    } else {
      doc = htmlBook(text, baseName(file.name));
    }
    if (!doc.chapters.some((chapter) => chapter.html.replace(/<[^>]*>/g, '').trim())) {
      throw new ImportError(`${file.name}: the file has no text to read`);
    }
    onProgress?.(1);
    return {
      book: cappedBook({ ...base, title: doc.title, author: doc.author, language: doc.language }),
      file: {
        kind: 'doc',
        chapters: doc.chapters.map((chapter) => ({ ...chapter, title: capText(chapter.title) })),
        styles: doc.styles,
      },
      cover: null,
    };
  } catch (error) {
    if (error instanceof ImportError) throw error;
    throw new ImportError(`${file.name}: ${error.message || 'could not be read'}`);
  }
}
