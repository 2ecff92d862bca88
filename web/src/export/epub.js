// Writes an edited book as an EPUB 3: each chapter at its own path with its own markup, the
// book's files (stylesheets, fonts, pictures) with their manifest entries and ids, the book's
// navigation document with its contents as they are now, and the package document with the
// metadata, direction and spine the book had. What the book had and the reader did not change
// is written as the book wrote it.
import { escapeText, escapeAttribute, tokenize } from '../markup.js';
import { dataImageType, xmlSafe, BOOK_IMAGE_TYPES } from '../book-model/normalize.js';
import { parseNodes, writeNodes, walkNodes, attrOf } from '../book-model/tree.js';
import { relativePath, storedChapter, CANVAS_MARK } from '../book-model/chapter.js';
import { liveEntries } from '../book-model/contents.js';
import { bodyParts, writtenAround, xhtmlDocument } from './chapter-file.js';
import { packageMetadata } from './package-metadata.js';
import { contentsList, countEntries, tocNav } from '../book-model/nav-list.js';
import { resolveHref, isExternalHref } from '../paths.js';
import { cleanCss } from '../css.js';
import { writeZip } from './zip.js';

const EXTENSIONS = {
  'image/jpeg': 'jpg',
  'image/png': 'png',
  'image/gif': 'gif',
  'image/svg+xml': 'svg',
};
const LANGUAGE = /^[A-Za-z]{2,8}(-[A-Za-z0-9]{1,8})*$/;

const text = (value) => escapeText(xmlSafe(value));
const attribute = (value) => escapeAttribute(xmlSafe(value));

export function decodeDataUrl(url) {
  const comma = url.indexOf(',');
  if (comma < 0) throw new Error('a picture in the book is damaged');
  const head = url.slice(0, comma);
  const body = url.slice(comma + 1);
  if (/;base64$/i.test(head)) {
    const binary = atob(body.replace(/\s+/g, ''));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  return new TextEncoder().encode(decodeURIComponent(body));
}

export function bookLanguage(language) {
  const value = String(language || '').trim();
  return LANGUAGE.test(value) ? value : 'und';
}

const STYLES = `body { margin: 0 5%; line-height: 1.5; }
h1, h2, h3, h4, h5, h6 { line-height: 1.2; }
blockquote { margin: 1em 2em; }
img { max-width: 100%; }
`;

// A file name for the export: the title without what file systems refuse.
export function exportName(title, extension) {
  const base = String(title || '')
    .replace(/[\u0000-\u001f\u007f<>:"/\\|?*]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/^\.+/, '')
    .slice(0, 100)
    .trim();
  return `${base || 'book'}.${extension}`;
}

const NS = { svg: 'http://www.w3.org/2000/svg', math: 'http://www.w3.org/1998/Math/MathML' };
const XLINK_NS = 'http://www.w3.org/1999/xlink';
const DEFAULT_ROOT = 'OEBPS/';

async function bytesOf(item) {
  if (item.bytes) return item.bytes;
  return new Uint8Array(await item.blob.arrayBuffer());
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Ids of a chapter, for checking that a link's fragment lands somewhere.
function idsOf(nodes) {
  const ids = new Set();
  for (const node of walkNodes(nodes)) {
    const id = attrOf(node, 'id');
    if (id) ids.add(id);
  }
  return ids;
}

const ID = /^[A-Za-z_][\w.-]*$/;
// Manifest properties that say what a file's markup holds: worked out again for a file whose
// markup changed, taken from the book for one written as it was.
const CONTENT_PROPERTIES = new Set(['svg', 'mathml', 'scripted', 'remote-resources', 'switch']);

function contentProperties(markup, old) {
  const out = new Set(old.filter((p) => !CONTENT_PROPERTIES.has(p)));
  if (/<(\w+:)?svg[\s/>]/.test(markup)) out.add('svg');
  if (/<(\w+:)?math[\s/>]/.test(markup)) out.add('mathml');
  if (/<script[\s/>]/i.test(markup)) out.add('scripted');
  if (old.includes('remote-resources') && /\b(src|href)\s*=\s*["']https?:/i.test(markup))
    out.add('remote-resources');
  return [...out];
}

// book: { title, authors, language, description, chapters: [{ title, html, path?, lang?, dir?,
// bodyClass?, stylesheets?, styles?, linear?, source?, manifestId?, nav? }], resources?: [{
// path, id?, mediaType, blob, properties }], toc?: [{ label, path, fragment, children }],
// package?: { root, file, identifier, uniqueId, direction, dir, prefix, metadata, own, nav } };
// cover: a Blob or null; id: a stable identifier for a book that has none of its own.
// Returns { bytes, skipped }, where skipped counts pictures in a format EPUB readers need not
// show, which are left out (their alt text stays in the chapter).
export async function exportEpub(book, { cover = null, id, modified = new Date() } = {}) {
  const language = bookLanguage(book.language);
  const pack = book.package || {};
  const root = typeof pack.root === 'string' ? pack.root : DEFAULT_ROOT;
  const opfPath = `${root}${pack.file || 'content.opf'}`;
  const taken = new Set([opfPath, 'mimetype', 'META-INF/container.xml']);
  const free = (name) => {
    const dot = name.lastIndexOf('.');
    for (let n = 0; ; n++) {
      const path = `${root}${n ? `${name.slice(0, dot)}-${n}${name.slice(dot)}` : name}`;
      if (!taken.has(path)) {
        taken.add(path);
        return path;
      }
    }
  };

  // The book's manifest ids, where they are ids and each names one file; new ones for the rest.
  const manifestIds = new Set();
  const wantId = (wanted) =>
    wanted && ID.test(wanted) && !manifestIds.has(wanted) ? wanted : null;
  const newManifestId = (stem) => {
    for (let n = 1; ; n++) {
      const candidate = `${stem}-${n}`;
      if (!manifestIds.has(candidate) && !reserved.has(candidate)) return candidate;
    }
  };
  // Ids of the metadata, which share the package document's id space with the manifest.
  const reserved = new Set(
    [
      ...(pack.own || []).map((e) => e.id),
      ...(pack.metadata || []).flatMap((xml) =>
        [...xml.matchAll(/\sid="([^"]*)"/g)].map((m) => m[1]),
      ),
    ].filter(Boolean),
  );
  const claimId = (wanted, stem) => {
    const chosen = (!reserved.has(wanted) && wantId(wanted)) || newManifestId(stem);
    manifestIds.add(chosen);
    return chosen;
  };

  const resources = [];
  for (const item of book.resources || []) {
    if (!item?.path || taken.has(item.path) || !item.mediaType) continue;
    taken.add(item.path);
    resources.push(item);
  }
  const resourcePaths = new Set(resources.map((item) => item.path));

  const navInfo = pack.nav && typeof pack.nav === 'object' ? pack.nav : null;
  const chapters = [];
  for (const [index, chapter] of book.chapters.entries()) {
    let path = chapter.path;
    if (!path || taken.has(path)) path = free(`text/chapter-${index + 1}.xhtml`);
    else taken.add(path);
    const parts = chapter.source ? bodyParts(chapter.source) : null;
    const nodes = parseNodes(chapter.html);
    const ids = idsOf(nodes);
    // A link to the body itself lands too.
    if (parts?.id) ids.add(parts.id);
    chapters.push({
      chapter,
      path,
      title: chapter.title || `Chapter ${index + 1}`,
      nodes,
      parts,
      ids,
    });
  }
  const chapterIds = new Map(chapters.map((entry) => [entry.path, entry.ids]));
  // The book's own navigation document outside the spine keeps its path.
  const navFile =
    navInfo && !navInfo.inSpine && navInfo.source && !taken.has(navInfo.path) ? navInfo : null;
  const navChapter = chapters.find((entry) => entry.chapter.nav) || null;
  let navPath;
  if (navChapter) navPath = navChapter.path;
  else if (navFile) {
    navPath = navFile.path;
    taken.add(navPath);
  } else navPath = free('nav.xhtml');
  const needsStyles = chapters.some((entry) => !entry.chapter.stylesheets);
  const stylesPath = needsStyles ? free('styles/book.css') : null;

  const images = new Map();
  let skipped = 0;
  const imageFile = (src, from) => {
    const type = dataImageType(src);
    if (!type || !BOOK_IMAGE_TYPES.has(type)) {
      skipped++;
      return null;
    }
    if (!images.has(src))
      images.set(src, {
        path: free(`images/picture-${images.size + 1}.${EXTENSIONS[type]}`),
        type,
      });
    return relativePath(from, images.get(src).path);
  };
  // A reference to a file of the book, or null when the book has no such file.
  const reference = (from, url) => {
    const value = String(url || '').trim();
    if (/^data:/i.test(value)) return imageFile(value, from);
    const target = resolveHref(from, value);
    return target && (resourcePaths.has(target.path) || chapterIds.has(target.path)) ? value : null;
  };
  // A link keeps its target where the target is still in the book; a link to a place that is
  // gone goes to the start of its chapter, and one to a chapter that is gone goes nowhere.
  const link = (from, url) => {
    const value = String(url || '').trim();
    if (isExternalHref(value)) return value;
    const target = resolveHref(from, value);
    if (!target) return null;
    if (resourcePaths.has(target.path)) return value;
    const ids = chapterIds.get(target.path);
    if (!ids) return null;
    if (!target.fragment || ids.has(target.fragment)) return value;
    return target.path === from ? null : relativePath(from, target.path);
  };

  // The nodes as written at `path`; `state.altered` tells whether any address had to change.
  const fixNodes = (list, path, state, inForeign = false) =>
    list.flatMap((node) => {
      if (node.text !== undefined) return [{ text: xmlSafe(node.text) }];
      const lower = node.name.toLowerCase();
      const foreign = inForeign || Boolean(NS[lower]);
      let attrs = node.attrs.map(([key, value]) => [
        key === 'data-epub-type' ? 'epub:type' : key,
        xmlSafe(value),
      ]);
      const keep = (old, kept) => {
        if ((kept ?? null) !== old) state.altered = true;
        return kept;
      };
      if (
        lower === 'img' ||
        (!foreign && (lower === 'source' || lower === 'video' || lower === 'audio'))
      ) {
        const src = attrOf(node, 'src');
        const kept = src ? keep(src, reference(path, src)) : null;
        if (!kept && lower === 'img') {
          state.altered = true;
          const alt = attrOf(node, 'alt');
          return alt ? [{ text: xmlSafe(alt) }] : [];
        }
        attrs = replaced(attrs, 'src', kept);
      } else if (lower === 'a' && !foreign) {
        const href = attrOf(node, 'href');
        const kept = href ? keep(href, link(path, href)) : null;
        attrs = replaced(attrs, 'href', kept);
      } else if (foreign) {
        attrs = attrs.filter(([key, value]) => {
          if (key !== 'xlink:href' && key !== 'href') return true;
          const ok =
            value.startsWith('#') ||
            Boolean(lower === 'a' ? link(path, value) : reference(path, value));
          if (!ok) state.altered = true;
          return ok;
        });
      }
      if (NS[lower] && !inForeign) {
        state.properties.add(lower === 'math' ? 'mathml' : 'svg');
        attrs = attrs.filter(([key]) => !key.startsWith('xmlns'));
        attrs.unshift(['xmlns', NS[lower]]);
        if (lower === 'svg') attrs.push(['xmlns:xlink', XLINK_NS]);
      }
      let name = node.name;
      if (lower === 'div' && attrs.some(([key]) => key === CANVAS_MARK)) {
        name = 'canvas';
        attrs = attrs.filter(([key]) => key !== CANVAS_MARK);
      }
      return [{ name, attrs, children: fixNodes(node.children, path, state, foreign) }];
    });

  // The contents as they are now, each entry with the chapter it leads to.
  const chapterByPath = new Map();
  book.chapters.forEach((chapter, index) => {
    if (chapter.path && !chapterByPath.has(chapter.path)) chapterByPath.set(chapter.path, index);
  });
  let live = Array.isArray(book.toc)
    ? liveEntries(book.toc, (path) => chapterByPath.get(path) ?? -1)
    : [];
  if (!live.length)
    live = chapters.map((entry, chapter) => ({
      label: entry.title,
      chapter,
      fragment: '',
      children: [],
    }));
  const targets = chapters.map((entry) => ({ path: entry.path, ids: entry.ids }));
  // Unchanged: the book's own tree, every entry of it still leading into the book.
  const contentsUnchanged =
    Boolean(navInfo) &&
    Array.isArray(book.toc) &&
    JSON.stringify(book.toc) === navInfo.toc &&
    countEntries(live) === countEntries(book.toc) &&
    (function everyLands(entries) {
      return entries.every(
        (entry) =>
          (!entry.fragment || chapters[entry.chapter]?.ids.has(entry.fragment)) &&
          everyLands(entry.children),
      );
    })(live);
  // The nav element's list made anew among `nodes` (fixed for `path`), or a nav added.
  const withContents = (nodes) => {
    const list = parseNodes(contentsList(live, navPath, targets));
    const nav = tocNav(nodes, walkNodes);
    if (!nav) {
      nodes.push({
        name: 'nav',
        attrs: [
          ['epub:type', 'toc'],
          ['id', 'toc'],
        ],
        children: list,
      });
      return nodes;
    }
    const at = nav.children.findIndex((node) => /^(ol|ul)$/i.test(node.name || ''));
    if (at >= 0) nav.children.splice(at, 1, ...list);
    else nav.children.push(...list);
    return nodes;
  };

  const files = [];
  const manifest = [];
  for (const [index, entry] of chapters.entries()) {
    const { chapter, path } = entry;
    let { parts } = entry;
    const state = { properties: new Set(), altered: false };
    const isNav = entry === navChapter;
    let fixed = fixNodes(entry.nodes, path, state);
    const own = (chapter.properties || []).filter((p) => /^[\w.:-]+$/.test(p) && p !== 'nav');
    let data;
    let properties;
    // A stylesheet the book names but does not have is left out, as for a chapter written anew.
    if (parts) parts = { ...parts, before: keptLinks(parts.before, path, reference, state) };
    if (
      parts &&
      !state.altered &&
      (!isNav || contentsUnchanged) &&
      storedChapter(parts.text, chapter.path).html === chapter.html
    ) {
      data = chapter.source;
      properties = own;
    } else {
      if (isNav) fixed = withContents(fixed);
      const body = writeNodes(fixed, { xml: true });
      if (parts) {
        data = writtenAround(parts, body);
        properties = contentProperties(data, own);
      } else {
        const sheets = chapter.stylesheets
          ? chapter.stylesheets
              .filter((href) => reference(path, href))
              .map((href) => `<link rel="stylesheet" type="text/css" href="${attribute(href)}"/>`)
              .join('')
          : `<link rel="stylesheet" type="text/css" href="${attribute(relativePath(path, stylesPath))}"/>`;
        const inline = (chapter.styles || [])
          .map((css) => `<style>${text(keptCss(css, path, reference))}</style>`)
          .join('');
        data = xhtmlDocument({
          title: entry.title,
          language: chapter.lang && LANGUAGE.test(chapter.lang) ? chapter.lang : '',
          dir: chapter.dir,
          head: sheets + inline,
          bodyClass: chapter.bodyClass,
          body,
        });
        properties = [...new Set([...own, ...state.properties])];
      }
    }
    if (isNav) properties = ['nav', ...properties.filter((p) => p !== 'nav')];
    files.push({ name: path, data });
    entry.id = claimId(chapter.manifestId, 'chapter');
    manifest.push({ id: entry.id, path, type: 'application/xhtml+xml', properties });
  }

  let coverPath = null;
  let coverBytes =
    cover && BOOK_IMAGE_TYPES.has(cover.type) ? new Uint8Array(await cover.arrayBuffer()) : null;
  for (const item of resources) {
    let data = await bytesOf(item);
    const properties = (item.properties || []).filter((p) => p !== 'cover-image' && p !== 'nav');
    if (
      (item.properties || []).includes('cover-image') &&
      coverBytes &&
      sameBytes(data, coverBytes)
    ) {
      properties.push('cover-image');
      coverPath = item.path;
    }
    if (item.mediaType === 'text/css') data = keptStylesheet(data, item.path, reference);
    files.push({ name: item.path, data });
    manifest.push({
      id: claimId(item.id, 'file'),
      path: item.path,
      type: item.mediaType,
      properties,
    });
  }
  for (const [src, image] of images) {
    files.push({ name: image.path, data: decodeDataUrl(src) });
    manifest.push({
      id: claimId(null, 'picture'),
      path: image.path,
      type: image.type,
      properties: [],
    });
  }
  if (coverBytes && !coverPath) {
    coverPath = free(`images/cover.${EXTENSIONS[cover.type]}`);
    files.push({ name: coverPath, data: coverBytes });
    manifest.push({
      id: claimId('cover-image', 'cover-image'),
      path: coverPath,
      type: cover.type,
      properties: ['cover-image'],
    });
  }
  coverBytes = null;
  const coverId = coverPath ? manifest.find((item) => item.path === coverPath).id : null;

  if (!navChapter) {
    let nav;
    const parts = navFile ? bodyParts(navFile.source) : null;
    if (navFile && contentsUnchanged) nav = navFile.source;
    else if (parts) {
      const state = { properties: new Set(), altered: false };
      const body = writeNodes(withContents(fixNodes(parseNodes(parts.body), navPath, state)), {
        xml: true,
      });
      nav = writtenAround(parts, body);
    } else
      nav = xhtmlDocument({
        title: 'Contents',
        dir: pack.dir || '',
        body: `<nav epub:type="toc" id="toc"><h1>Contents</h1>${contentsList(live, navPath, targets)}</nav>`,
      });
    files.push({ name: navPath, data: nav });
    manifest.unshift({
      id: claimId(navFile?.id || 'nav', 'nav'),
      path: navPath,
      type: 'application/xhtml+xml',
      properties: ['nav'],
    });
  }
  if (stylesPath) {
    files.push({ name: stylesPath, data: STYLES });
    manifest.push({
      id: claimId('styles', 'styles'),
      path: stylesPath,
      type: 'text/css',
      properties: [],
    });
  }

  const stamp = modified.toISOString().replace(/\.\d+Z$/, 'Z');
  const identifier = pack.identifier || (id ? `urn:uuid:${id}` : `urn:uuid:${crypto.randomUUID()}`);
  const metadata = packageMetadata(book, {
    pack,
    language,
    identifier,
    stamp,
    coverId,
    manifestIds,
  });
  const href = (path) => attribute(relativePath(opfPath, path));
  const item = (entry) =>
    `<item id="${entry.id}" href="${href(entry.path)}" media-type="${attribute(entry.type)}"${entry.properties.length ? ` properties="${attribute(entry.properties.join(' '))}"` : ''}/>`;
  const itemref = (entry) => {
    const properties = (entry.chapter.itemref || []).filter((p) => /^[\w.:-]+$/.test(p));
    return `<itemref idref="${entry.id}"${entry.chapter.linear === false ? ' linear="no"' : ''}${properties.length ? ` properties="${attribute(properties.join(' '))}"` : ''}/>`;
  };
  const direction = /^(ltr|rtl)$/.test(pack.direction || '')
    ? ` page-progression-direction="${pack.direction}"`
    : '';
  const opf = `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="${attribute(metadata.uniqueId)}" xml:lang="${attribute(language)}"${/^(ltr|rtl)$/.test(pack.dir || '') ? ` dir="${pack.dir}"` : ''}${pack.prefix ? ` prefix="${attribute(pack.prefix)}"` : ''}>
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
    ${metadata.elements.join('\n    ')}
  </metadata>
  <manifest>
    ${manifest.map(item).join('\n    ')}
  </manifest>
  <spine${direction}>
    ${chapters.map(itemref).join('\n    ')}
  </spine>
</package>
`;
  const container = `<?xml version="1.0" encoding="utf-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="${attribute(opfPath)}" media-type="application/oebps-package+xml"/></rootfiles>
</container>
`;
  const bytes = await writeZip(
    [
      { name: 'mimetype', data: 'application/epub+zip', store: true },
      { name: 'META-INF/container.xml', data: container },
      { name: opfPath, data: opf },
      ...files,
    ],
    { date: modified },
  );
  return { bytes, skipped };
}

// The head's stylesheet links, less those to files the book does not have.
function keptLinks(before, path, reference, state) {
  return before.replace(/<link\b[^>]*>/gi, (tag) => {
    const [token] = tokenize(tag, { html: false });
    const attrs = new Map((token?.attrs || []).map(([key, value]) => [key.toLowerCase(), value]));
    const stylesheet = (attrs.get('rel') || '').toLowerCase().split(/\s+/).includes('stylesheet');
    if (!stylesheet || !attrs.get('href') || reference(path, attrs.get('href'))) return tag;
    state.altered = true;
    return '';
  });
}

// The attributes with `name` set to `value` in its place, or taken out when value is null.
function replaced(attrs, name, value) {
  return attrs.flatMap(([key, old]) =>
    key.toLowerCase() !== name ? [[key, old]] : value == null ? [] : [[key, value]],
  );
}

// CSS whose every address still names a file of the book goes out as it was; otherwise the
// addresses that lead nowhere are taken out, so no reader looks for a file that is not there.
function keptCss(css, path, reference) {
  const { css: cleaned, refused } = cleanCss(css, { resource: (url) => reference(path, url) });
  return refused ? cleaned : css;
}

function keptStylesheet(bytes, path, reference) {
  const css = new TextDecoder().decode(bytes);
  const kept = keptCss(css, path, reference);
  return kept === css ? bytes : kept;
}
