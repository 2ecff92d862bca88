// EPUB 2 and 3: the container, the package document (metadata, manifest, spine), the
// contents (EPUB 3 nav or EPUB 2 NCX) and the cover. Chapters are read on demand.
import { ZipArchive, ZipError } from './zip.js';
import {
  parseXml as parseTree,
  NestingError,
  attr,
  elements,
  first,
  childElements,
  textOf,
  collapse,
} from './markup.js';
import { resolveHref, normalizePath } from './paths.js';
import { readObfuscated, obfuscationKey, deobfuscate } from './obfuscation.js';
import { capText, MAX_DESCRIPTION_CHARS } from './text-caps.js';

export class BookError extends Error {}

// The book's own XML files as trees; one nested beyond reason is refused with its name.
function parseXml(source, what) {
  try {
    return parseTree(source);
  } catch (error) {
    if (error instanceof NestingError) throw new BookError(`${what} is refused: ${error.message}`);
    throw error;
  }
}

const IMAGE_TYPES = /^image\/(png|jpeg|gif|webp|svg\+xml|avif)$/;
const CHAPTER_TYPES = new Set([
  'application/xhtml+xml',
  'text/html',
  'application/x-dtbook+xml',
  'image/svg+xml',
]);

function metaText(metadata, local) {
  const found = metadata
    ? childElements(metadata, local)
        .map((node) => collapse(textOf(node)))
        .filter(Boolean)
    : [];
  return found;
}

// The direction the package gives a piece of its metadata: the element's own `dir`, else the
// package's, as the package document inherits it.
function directionOf(node, opf) {
  const pick = (value) => (/^(ltr|rtl)$/i.test(value || '') ? value.toLowerCase() : '');
  return (
    pick(node && attr(node, 'dir')) ||
    pick(attr(first(opf, 'package') || { attrs: new Map() }, 'dir'))
  );
}

function readMetadata(opf) {
  const metadata = first(opf, 'metadata');
  const creators = metadata ? childElements(metadata, 'creator') : [];
  // Prefer the authors (opf:role="aut" or an EPUB 3 refinement) over editors and illustrators.
  const roles = new Map();
  if (metadata) {
    for (const meta of childElements(metadata, 'meta')) {
      if (attr(meta, 'property') === 'role' && attr(meta, 'refines')) {
        roles.set(attr(meta, 'refines').replace(/^#/, ''), collapse(textOf(meta)));
      }
    }
  }
  const authors = [];
  const others = [];
  for (const creator of creators) {
    const name = collapse(textOf(creator));
    if (!name) continue;
    const role = attr(creator, 'role') || roles.get(attr(creator, 'id') || '') || 'aut';
    (role === 'aut' ? authors : others).push(name);
  }
  return {
    title: capText(metaText(metadata, 'title')[0] || ''),
    titleDir: directionOf(
      metadata && childElements(metadata, 'title').find((node) => collapse(textOf(node))),
      opf,
    ),
    languages: metaText(metadata, 'language'),
    author: capText((authors.length ? authors : others).join(', ')),
    language: capText(metaText(metadata, 'language')[0] || '', 64),
    identifier: metaText(metadata, 'identifier')[0] || '',
    publisher: capText(metaText(metadata, 'publisher')[0] || ''),
    description: capText(metaText(metadata, 'description')[0] || '', MAX_DESCRIPTION_CHARS),
  };
}

// An entry's words, or for an entry that is a picture, the picture's.
function navLabel(link) {
  const text = capText(collapse(textOf(link)));
  if (text) return text;
  for (const node of [link, ...elements(link, 'img'), ...elements(link, 'image')]) {
    for (const key of ['aria-label', 'alt', 'title']) {
      const value = capText(collapse(attr(node, key) || ''));
      if (value) return value;
    }
  }
  return '';
}

function readNavList(list, base) {
  const out = [];
  for (const item of childElements(list, 'li')) {
    const link = childElements(item, 'a')[0] || childElements(item, 'span')[0];
    const label = link ? navLabel(link) : '';
    const href = link ? attr(link, 'href') : null;
    const target = href ? resolveHref(base, href) : null;
    const nested = childElements(item, 'ol')[0] || childElements(item, 'ul')[0];
    const children = nested ? readNavList(nested, base) : [];
    if (!label && !children.length && !target) continue;
    out.push({
      label: label || 'Untitled',
      path: target?.path || null,
      fragment: target?.fragment || '',
      children,
    });
  }
  return out;
}

function readNav(source, base) {
  const doc = parseXml(source, 'the contents document');
  const navs = [...elements(doc, 'nav')];
  const toc = navs.find((nav) => /\btoc\b/.test(attr(nav, 'type') || '')) || navs[0];
  if (!toc) return [];
  const list = first(toc, 'ol') || first(toc, 'ul');
  return list ? readNavList(list, base) : [];
}

function readNcxPoints(parent, base) {
  const out = [];
  for (const point of childElements(parent, 'navpoint')) {
    const label = capText(collapse(textOf(first(point, 'navlabel') || { children: [] })));
    const src = attr(first(point, 'content') || { attrs: new Map() }, 'src');
    const target = src ? resolveHref(base, src) : null;
    out.push({
      label: label || 'Untitled',
      path: target?.path || null,
      fragment: target?.fragment || '',
      children: readNcxPoints(point, base),
    });
  }
  return out;
}

function readNcx(source, base) {
  const doc = parseXml(source, 'the contents document');
  const map = first(doc, 'navmap');
  return map ? readNcxPoints(map, base) : [];
}

function findCover(opf, manifest, metadata) {
  for (const item of manifest.values()) {
    if (item.properties.includes('cover-image')) return item.path;
  }
  const meta = metadata
    ? childElements(metadata, 'meta').find((node) => attr(node, 'name') === 'cover')
    : null;
  const byMeta = meta ? manifest.get(attr(meta, 'content') || '') : null;
  if (byMeta && byMeta.mediaType.startsWith('image/')) return byMeta.path;
  for (const item of manifest.values()) {
    if (item.mediaType.startsWith('image/') && /cover/i.test(item.id + ' ' + item.path))
      return item.path;
  }
  return null;
}

export class Epub {
  constructor(archive, packagePath, opf) {
    this.archive = archive;
    this.packagePath = packagePath;
    // Kept for whoever needs more of the package than the reader does (the editor keeps it).
    this.opf = opf;
    const metadataNode = first(opf, 'metadata');
    this.metadata = readMetadata(opf);
    // Obfuscated fonts are keyed by the identifier the package names as its own.
    const identifiers = metadataNode ? childElements(metadataNode, 'identifier') : [];
    const uniqueId = attr(first(opf, 'package') || { attrs: new Map() }, 'unique-identifier');
    this.identifiers = identifiers.map((node) => textOf(node));
    this.uniqueIdentifier = textOf(
      identifiers.find((node) => attr(node, 'id') === uniqueId) ||
        identifiers[0] || { children: [] },
    );
    this.obfuscated = new Map();
    this.manifest = new Map();
    const manifestNode = first(opf, 'manifest');
    for (const item of manifestNode ? childElements(manifestNode, 'item') : []) {
      const href = attr(item, 'href');
      const target = href ? resolveHref(packagePath, href) : null;
      if (!target) continue;
      const id = attr(item, 'id') || target.path;
      this.manifest.set(id, {
        id,
        path: target.path,
        mediaType: (attr(item, 'media-type') || '').toLowerCase(),
        properties: (attr(item, 'properties') || '').split(/\s+/).filter(Boolean),
        fallback: attr(item, 'fallback') || '',
      });
    }
    const spineNode = first(opf, 'spine');
    this.spineToc = spineNode ? attr(spineNode, 'toc') : null;
    this.direction = spineNode ? attr(spineNode, 'page-progression-direction') || '' : '';
    this.spine = [];
    for (const ref of spineNode ? childElements(spineNode, 'itemref') : []) {
      const listed = this.manifest.get(attr(ref, 'idref') || '');
      const item = this.#readable(listed);
      if (!item) continue;
      const entry = archive.entry(item.path);
      // The itemref's own properties (page spreads, rendition overrides) belong to the place in
      // the spine, not to the file.
      const spread = (attr(ref, 'properties') || '')
        .split(/\s+/)
        .filter((p) => /^[\w.:-]+$/.test(p));
      this.spine.push({
        path: item.path,
        id: item.id,
        properties: item.properties,
        itemref: spread,
        mediaType: item.mediaType,
        linear: attr(ref, 'linear') !== 'no',
        size: entry.size,
        image: item.image,
        // The spine names a picture and the page shown is its fallback, or the other way round:
        // a link to either is a link to this entry.
        paths: [...new Set([item.path, ...this.#chain(listed).map((link) => link.path)])],
      });
    }
    if (!this.spine.length) throw new BookError('the book has no readable chapters');
    this.coverPath = findCover(opf, this.manifest, metadataNode);
    if (this.coverPath && !archive.has(this.coverPath)) this.coverPath = null;
    this.toc = [];
  }

  async loadContents() {
    const nav = [...this.manifest.values()].find((item) => item.properties.includes('nav'));
    if (nav && this.archive.has(nav.path)) {
      try {
        this.toc = readNav(await this.archive.readText(nav.path), nav.path);
      } catch (error) {
        if (!(error instanceof ZipError)) throw error;
      }
    }
    if (!this.toc.length) {
      const ncx =
        (this.spineToc && this.manifest.get(this.spineToc)) ||
        [...this.manifest.values()].find((item) => item.mediaType === 'application/x-dtbncx+xml');
      if (ncx && this.archive.has(ncx.path)) {
        try {
          this.toc = readNcx(await this.archive.readText(ncx.path), ncx.path);
        } catch (error) {
          if (!(error instanceof ZipError)) throw error;
        }
      }
    }
    return this.toc;
  }

  spineIndexOf(path) {
    const index = this.spine.findIndex((item) => item.path === path);
    return index >= 0 ? index : this.spine.findIndex((item) => item.paths.includes(path));
  }

  // Whether the package lists the file at `path`: what it does not list is not part of the book
  // and is never shown, whatever else the archive holds.
  lists(path) {
    this.byPath ??= new Map([...this.manifest.values()].map((item) => [item.path, item]));
    return this.byPath.has(path);
  }

  // A manifest item and the items along its fallbacks, loops cut.
  #chain(start) {
    const chain = [];
    const seen = new Set();
    for (
      let item = start;
      item && !seen.has(item.id) && seen.size < 16;
      item = this.manifest.get(item.fallback || '')
    ) {
      seen.add(item.id);
      chain.push(item);
    }
    return chain;
  }

  mediaTypeOf(path) {
    for (const item of this.manifest.values()) if (item.path === path) return item.mediaType;
    return guessMediaType(path);
  }

  // A file's bytes as the book meant them: an obfuscated font comes back decoded.
  async readResource(path) {
    const bytes = await this.archive.read(path);
    const algorithm = this.obfuscated.get(path);
    if (!algorithm) return bytes;
    const key = obfuscationKey(algorithm, this.uniqueIdentifier, this.identifiers);
    return key ? deobfuscate(bytes, algorithm, key) : bytes;
  }

  async readChapter(index) {
    const item = this.spine[index];
    if (!item) throw new BookError(`no chapter ${index}`);
    if (item.image) {
      // A page that is a picture: the picture alone, found beside the page's own path.
      const name = encodeURIComponent(item.path.slice(item.path.lastIndexOf('/') + 1));
      return `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title></title></head><body><img src="${name}" alt=""/></body></html>`;
    }
    return this.archive.readText(item.path);
  }

  // The file to show for a picture at `path`: itself, or when the book gives it in a type the
  // engine does not show (a TIFF, say) the first picture along its manifest fallbacks that it does.
  pictureFor(path) {
    this.lists(path);
    const start = this.byPath.get(path);
    if (!start || !start.mediaType.startsWith('image/') || IMAGE_TYPES.test(start.mediaType))
      return path;
    for (const item of this.#chain(start))
      if (IMAGE_TYPES.test(item.mediaType) && this.archive.has(item.path)) return item.path;
    return path;
  }

  // The manifest item a spine entry is read as: the item itself when it is a page, else the
  // first page along its fallbacks, else, for a picture, the picture on a page of its own.
  #readable(start) {
    for (const item of this.#chain(start))
      if (this.archive.has(item.path) && (!item.mediaType || CHAPTER_TYPES.has(item.mediaType)))
        return item;
    return start && IMAGE_TYPES.test(start.mediaType) && this.archive.has(start.path)
      ? { ...start, image: true }
      : null;
  }

  async readCover() {
    if (!this.coverPath) return null;
    const bytes = await this.archive.read(this.coverPath);
    return { bytes, type: this.mediaTypeOf(this.coverPath) || 'image/jpeg' };
  }
}

const TYPES = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  avif: 'image/avif',
  bmp: 'image/bmp',
  css: 'text/css',
  ttf: 'font/ttf',
  otf: 'font/otf',
  woff: 'font/woff',
  woff2: 'font/woff2',
  xhtml: 'application/xhtml+xml',
  html: 'text/html',
  htm: 'text/html',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  mp4: 'video/mp4',
  ogg: 'audio/ogg',
  webm: 'video/webm',
};

export function guessMediaType(path) {
  const ext = /\.([a-z0-9]+)$/i.exec(path)?.[1]?.toLowerCase();
  return (ext && TYPES[ext]) || 'application/octet-stream';
}

// Opens an EPUB from its bytes; throws BookError (or ZipError) with a readable message.
export async function openEpub(bytes, options) {
  let archive;
  try {
    archive = new ZipArchive(bytes, options);
  } catch (error) {
    if (error instanceof ZipError) throw new BookError(`not a readable EPUB: ${error.message}`);
    throw error;
  }
  if (!archive.has('META-INF/container.xml')) {
    throw new BookError('not an EPUB: META-INF/container.xml is missing');
  }
  const container = parseXml(
    await archive.readText('META-INF/container.xml'),
    'the container document',
  );
  const rootfiles = [...elements(container, 'rootfile')];
  const rootfile =
    rootfiles.find(
      (node) => (attr(node, 'media-type') || '') === 'application/oebps-package+xml',
    ) || rootfiles[0];
  const packagePath = rootfile ? normalizePath(attr(rootfile, 'full-path') || '') : null;
  if (!packagePath || !archive.has(packagePath))
    throw new BookError('not an EPUB: the package document is missing');
  const opf = parseXml(await archive.readText(packagePath), 'the package document');
  if (!first(opf, 'package')) throw new BookError('not an EPUB: the package document is damaged');
  const book = new Epub(archive, packagePath, opf);
  if (archive.has('META-INF/encryption.xml')) {
    try {
      book.obfuscated = readObfuscated(await archive.readText('META-INF/encryption.xml'));
    } catch {
      // Without the list, fonts stay as they are and the book's text shows in other fonts.
    }
  }
  await book.loadContents();
  return book;
}
