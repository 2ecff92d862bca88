// An open book as the reader sees it: chapters in reading order, contents, and each chapter
// rendered to clean markup whose images, fonts and styles come from the book itself as blob
// URLs. Links inside the book become "#pw:<chapter>:<fragment>" so the reader can follow them,
// and links to the web or to mail "#pw-web:<address>": every link in a chapter is a place in the
// chapter's own document, so a link's host is never looked up before a click, and a click that
// the reader does not take goes nowhere.
import { openEpub } from './epub.js';
import { sanitizeDocument, sanitizeCss, defaultResolver, isSafeDataImage } from './sanitize.js';
import { resolveHref, resolveFromRoot, isExternalHref, schemeOf } from './paths.js';
import { importsOf, forMedia } from './css.js';
import { liveEntries } from './book-model/contents.js';
import { capText } from './text-caps.js';
import { bookParts, sliceMarkup, linkPartsToTargets } from './slices.js';

// The chapters cut in parts that were rendered last, whole and cut: the reader and the search
// may each be in one. Each costs about twice its markup in memory.
const KEPT_SLICED = 2;

// Reader chapters over a book's own: a long chapter is several reader chapters (see slices.js).
// `renderWhole(chapter)` gives a book chapter rendered whole, its links made with `first`.
class Parts {
  constructor(sizes, renderWhole) {
    const { parts, first } = bookParts(sizes);
    this.list = parts;
    this.first = first;
    this.renderWhole = renderWhole;
    this.sliced = new Map();
  }

  async render(index) {
    const part = this.list[index];
    if (!part) throw new Error(`no chapter ${index}`);
    if (part.count === 1) return this.renderWhole(part.chapter);
    let held = this.sliced.get(part.chapter);
    if (!held) {
      held = (async () => {
        const whole = await this.renderWhole(part.chapter);
        const html = linkPartsToTargets(
          sliceMarkup(whole.html, part.count),
          this.first[part.chapter],
          LINK_PREFIX,
        );
        return { whole, html };
      })();
      this.sliced.set(part.chapter, held);
      if (this.sliced.size > KEPT_SLICED) this.sliced.delete(this.sliced.keys().next().value);
    }
    try {
      const { whole, html } = await held;
      return { ...whole, html: html[part.slice] };
    } catch (error) {
      this.sliced.delete(part.chapter);
      throw error;
    }
  }

  clear() {
    this.sliced.clear();
  }
}

// A book's sheets import one another at most this deep, and a chapter takes at most this many.
const MAX_IMPORT_DEPTH = 8;
const MAX_SHEETS = 64;

export const LINK_PREFIX = '#pw:';
export const WEB_PREFIX = '#pw-web:';

export function parseBookLink(href) {
  if (typeof href !== 'string' || !href.startsWith(LINK_PREFIX)) return null;
  const rest = href.slice(LINK_PREFIX.length);
  const colon = rest.indexOf(':');
  const chapter = Number(rest.slice(0, colon));
  if (colon < 0 || !Number.isInteger(chapter) || chapter < 0) return null;
  let fragment = rest.slice(colon + 1);
  try {
    fragment = decodeURIComponent(fragment);
  } catch {
    // keep it as written
  }
  return { chapter, fragment };
}

function bookLink(chapter, fragment) {
  return `${LINK_PREFIX}${chapter}:${encodeURIComponent(fragment || '')}`;
}

// The web or mail address that a chapter link stands for, or null.
export function parseWebLink(href) {
  if (typeof href !== 'string' || !href.startsWith(WEB_PREFIX)) return null;
  try {
    return decodeURIComponent(href.slice(WEB_PREFIX.length));
  } catch {
    return null;
  }
}

function webLink(url) {
  const safe = defaultResolver.link(url);
  return safe && isExternalHref(safe) ? `${WEB_PREFIX}${encodeURIComponent(safe.trim())}` : null;
}

function safeDataResource(url) {
  return (
    isSafeDataImage(url) ||
    /^data:(font\/|application\/(x-)?font|application\/vnd\.ms-opentype)/i.test(url.trim())
  );
}

// A chapter's language: its own, or failing that the book's, marked as only assumed (the
// reader then lets it hyphenate and choose glyphs, but not change how quotations are marked).
function chapterLanguage(own, book) {
  if (own) return { lang: own, langAssumed: false };
  return { lang: book || '', langAssumed: Boolean(book) };
}

// Whether cleaned chapter markup holds anything to see: words, or a picture, a drawing, a video.
function hasContent(html) {
  return (
    /<(img|svg|video|audio|picture|math)\b/i.test(html) ||
    /[^\s]/.test(html.replace(/<[^>]*>/g, ''))
  );
}

// Gives each chapter the title of the last contents entry that points into it.
function chapterTitles(count, toc, fallback) {
  const titles = new Array(count).fill('');
  const walk = (entries) => {
    for (const entry of entries) {
      if (entry.chapter >= 0 && !titles[entry.chapter]) titles[entry.chapter] = entry.label;
      walk(entry.children);
    }
  };
  walk(toc);
  let last = '';
  return titles.map((title, index) => {
    if (title) last = title;
    return title || last || fallback(index);
  });
}

class EpubBook {
  constructor(epub) {
    this.epub = epub;
    this.urls = new Map();
    this.loading = new Map();
    this.language = epub.metadata.language;
    // A chapter that names no language of its own is taken to be in the book's language, but only
    // when the package names just one: a book listing several says nothing about any chapter.
    this.chapterLanguage = epub.metadata.languages.length === 1 ? epub.metadata.languages[0] : '';
    this.direction = epub.direction;
    this.parts = new Parts(
      epub.spine.map((item) => item.size),
      (chapter) => this.#renderWhole(chapter),
    );
    const partOf = (path) => {
      const chapter = path ? epub.spineIndexOf(path) : -1;
      return chapter >= 0 ? this.parts.first[chapter] : -1;
    };
    this.partOf = partOf;
    const mapEntries = (entries) =>
      entries.map((entry) => ({
        label: entry.label,
        chapter: partOf(entry.path),
        fragment: entry.fragment,
        children: mapEntries(entry.children),
      }));
    this.toc = mapEntries(epub.toc);
    const titles = chapterTitles(this.parts.list.length, this.toc, (i) => `Section ${i + 1}`);
    this.chapters = this.parts.list.map((part, index) => {
      const item = epub.spine[part.chapter];
      return {
        title: titles[index],
        weight: Math.max(1, item.size / part.count),
        linear: item.linear,
      };
    });
  }

  // A blob URL for a file of the book, made once per open book.
  async #url(path) {
    if (this.urls.has(path)) return this.urls.get(path);
    if (!this.loading.has(path)) {
      this.loading.set(
        path,
        (async () => {
          if (!this.#listed(path)) return null;
          try {
            const bytes = await this.epub.readResource(path);
            const url = URL.createObjectURL(
              new Blob([bytes], { type: this.epub.mediaTypeOf(path) }),
            );
            this.urls.set(path, url);
            return url;
          } catch {
            return null;
          }
        })(),
      );
    }
    return this.loading.get(path);
  }

  #link(base, url) {
    if (isExternalHref(url)) return webLink(url);
    const target = resolveHref(base, url);
    if (!target) return null;
    const chapter = this.partOf(target.path);
    return chapter >= 0 ? bookLink(chapter, target.fragment) : null;
  }

  // The file of the book a picture, font or sheet address names. Failing the address as it is
  // written, it is read from the container's root ("/OEBPS/images/a.png", or one ".." too many),
  // as a browser would.
  // A file the archive holds but the package does not list is not the book's, and is not shown.
  #resourcePath(base, url) {
    const target = resolveHref(base, url);
    if (target && this.#listed(target.path)) return this.epub.pictureFor(target.path);
    const rooted = resolveFromRoot(base, url);
    return rooted && this.#listed(rooted.path)
      ? this.epub.pictureFor(rooted.path)
      : (target?.path ?? null);
  }

  #listed(path) {
    return this.epub.archive.has(path) && this.epub.lists(path);
  }

  // Loads the book's own sheet that `href` (from `base`) names, after the sheets it imports, as
  // the cascade has them. Nothing outside the book is loaded; a loop of imports ends at a sheet
  // already taken.
  async #loadSheet(base, href, media, loading, depth) {
    if (
      depth > MAX_IMPORT_DEPTH ||
      loading.sheets.length >= MAX_SHEETS ||
      isExternalHref(href) ||
      schemeOf(href)
    )
      return;
    const target = resolveHref(base, href);
    if (!target || loading.seen.has(target.path) || !this.#listed(target.path)) return;
    loading.seen.add(target.path);
    let text;
    try {
      text = await this.epub.archive.readText(target.path);
    } catch {
      // A damaged stylesheet only costs its styling.
      return;
    }
    for (const { url, media: inner } of importsOf(text))
      await this.#loadSheet(target.path, url, [...media, inner], loading, depth + 1);
    if (loading.sheets.length < MAX_SHEETS) loading.sheets.push({ path: target.path, text, media });
  }

  render(index) {
    return this.parts.render(index);
  }

  async #renderWhole(index) {
    const path = this.epub.spine[index].path;
    const source = await this.epub.readChapter(index);
    const wanted = new Set();
    const collectFrom = (base) => ({
      link: () => null,
      resource: (url) => {
        const target = this.#resourcePath(base, url);
        if (target) wanted.add(target);
        return null;
      },
    });
    const first = sanitizeDocument(source, { resolver: collectFrom(path) });
    const loading = { seen: new Set(), sheets: [] };
    for (const href of first.stylesheets) await this.#loadSheet(path, href, [], loading, 0);
    for (const { url, media } of first.imports)
      await this.#loadSheet(path, url, [media], loading, 1);
    const sheets = loading.sheets;
    for (const sheet of sheets) sanitizeCss(sheet.text, collectFrom(sheet.path));
    await Promise.all([...wanted].map((p) => this.#url(p)));
    const resolverFor = (base) => ({
      link: (url) => this.#link(base, url),
      resource: (url) => {
        if (safeDataResource(url)) return url;
        const target = this.#resourcePath(base, url);
        return (target && this.urls.get(target)) || null;
      },
    });
    const final = sanitizeDocument(source, { resolver: resolverFor(path), twins: true });
    const styles = sheets
      .map((sheet) =>
        forMedia(sanitizeCss(sheet.text, resolverFor(sheet.path), { twins: true }), sheet.media),
      )
      .concat(final.styles);
    if (final.malformed && !hasContent(final.html))
      throw new Error(
        'Its markup is not well-formed, so there is nothing in it that can be shown.',
      );
    return {
      html: final.html,
      styles,
      ...chapterLanguage(final.lang, this.chapterLanguage),
      dir: final.dir,
      bodyClass: final.bodyClass,
    };
  }

  // Markup for searching: the same text as render, without loading any resources.
  // A chapter's markup and styles with nothing loaded, for finding words in it.
  async plain(index) {
    // A part of a long chapter is found in as it is shown: cut the same way, at the same places.
    if (this.parts.list[index].count > 1) return this.render(index);
    index = this.parts.list[index].chapter;
    const resolver = { link: () => null, resource: () => null };
    const path = this.epub.spine[index].path;
    const doc = sanitizeDocument(await this.epub.readChapter(index), { resolver });
    const loading = { seen: new Set(), sheets: [] };
    for (const href of doc.stylesheets) await this.#loadSheet(path, href, [], loading, 0);
    const styles = loading.sheets
      .map((sheet) => forMedia(sanitizeCss(sheet.text, resolver), sheet.media))
      .concat(doc.styles);
    return { html: doc.html, styles };
  }

  close() {
    for (const url of this.urls.values()) URL.revokeObjectURL(url);
    this.urls.clear();
    this.loading.clear();
    this.parts.clear();
  }
}

// A book stored as chapters: an imported text, or an edited book with its own files (pictures,
// stylesheets, fonts) kept beside the chapters by path.
class DocBook {
  constructor(record, file) {
    this.file = file;
    this.language = record.language || '';
    this.direction = file.package?.direction || '';
    this.resources = new Map((file.resources || []).map((item) => [item.path, item]));
    this.parts = new Parts(
      file.chapters.map((chapter) => chapter.html.length),
      (chapter) => this.#renderWhole(chapter),
    );
    // Paths and links lead to a chapter's first part.
    this.paths = new Map();
    file.chapters.forEach((chapter, index) => {
      if (chapter.path && !this.paths.has(chapter.path))
        this.paths.set(chapter.path, this.parts.first[index]);
    });
    this.urls = new Map();
    // The book's own contents where it came with them (nested, and only the entries it has);
    // a book made here lists its chapters.
    this.toc = Array.isArray(file.toc)
      ? liveEntries(file.toc, (path) => this.paths.get(path) ?? -1).map(function strip(entry) {
          return {
            label: capText(entry.label),
            chapter: entry.chapter,
            fragment: entry.fragment,
            children: entry.children.map(strip),
          };
        })
      : file.chapters.map((chapter, index) => ({
          label: capText(chapter.title),
          chapter: this.parts.first[index],
          fragment: '',
          children: [],
        }));
    this.chapters = this.parts.list.map((part) => {
      const chapter = file.chapters[part.chapter];
      return {
        title: capText(chapter.title),
        weight: Math.max(1, chapter.html.length / part.count),
        linear: chapter.linear !== false,
      };
    });
  }

  #url(path) {
    if (this.urls.has(path)) return this.urls.get(path);
    const item = this.resources.get(path);
    const url = item?.blob ? URL.createObjectURL(item.blob) : null;
    if (url) this.urls.set(path, url);
    return url;
  }

  #resolver(index, base) {
    return {
      link: (url) => {
        if (url.startsWith('#')) return bookLink(index, url.slice(1));
        if (isExternalHref(url)) return webLink(url);
        const target = base ? resolveHref(base, url) : null;
        const chapter = target ? this.paths.get(target.path) : undefined;
        return chapter === undefined ? null : bookLink(chapter, target.fragment);
      },
      resource: (url) => {
        if (safeDataResource(url)) return url;
        const target = base ? resolveHref(base, url) : null;
        return (target && this.#url(target.path)) || null;
      },
    };
  }

  render(index) {
    return this.parts.render(index);
  }

  async #renderWhole(index) {
    const chapter = this.file.chapters[index];
    const path = chapter.path || '';
    const first = this.parts.first[index];
    const doc = sanitizeDocument(chapter.html, {
      resolver: this.#resolver(first, path),
      twins: true,
    });
    const styles = [];
    for (const href of chapter.stylesheets || []) {
      const target = resolveHref(path, href);
      const sheet = target && this.resources.get(target.path);
      if (!sheet?.blob) continue;
      try {
        styles.push(
          sanitizeCss(await sheet.blob.text(), this.#resolver(first, target.path), {
            twins: true,
          }),
        );
      } catch {
        // A damaged stylesheet only costs its styling.
      }
    }
    for (const css of chapter.styles || [])
      styles.push(sanitizeCss(css, this.#resolver(first, path), { twins: true }));
    for (const css of this.file.styles || [])
      styles.push(sanitizeCss(css, undefined, { twins: true }));
    return {
      html: doc.html,
      styles,
      ...chapterLanguage(chapter.lang, this.language),
      dir: chapter.dir || '',
      bodyClass: chapter.bodyClass || '',
    };
  }

  async plain(index) {
    const part = this.parts.list[index];
    // A part of a long chapter is found in as it is shown: cut the same way, at the same places.
    if (part.count > 1) return this.render(index);
    return { html: this.file.chapters[part.chapter].html, styles: [] };
  }

  close() {
    for (const url of this.urls.values()) URL.revokeObjectURL(url);
    this.urls.clear();
    this.parts.clear();
  }
}

// The way a book's title runs: as the package says, else as its letters go (a Hebrew title right
// to left in a shelf of left-to-right ones).
export function titleDirection(record) {
  return record?.titleDir === 'rtl' || record?.titleDir === 'ltr' ? record.titleDir : 'auto';
}

export async function openStoredBook(record, file) {
  if (!file) throw new Error('the book’s file is missing from the library');
  if (file.kind === 'epub') {
    const bytes = new Uint8Array(await file.blob.arrayBuffer());
    return new EpubBook(await openEpub(bytes));
  }
  if (file.kind === 'doc' && Array.isArray(file.chapters) && file.chapters.length)
    return new DocBook(record, file);
  throw new Error('the stored book is damaged');
}
