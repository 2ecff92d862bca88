// Writes an edited book as an EPUB 3: each chapter at its own path with its own markup, the
// book's files (stylesheets, fonts, pictures) with their manifest entries and ids, the book's
// navigation document with its contents as they are now, and the package document with the
// metadata, direction and spine the book had. What the book had and the reader did not change
// is written as the book wrote it.
import { escapeText, escapeAttribute } from '../markup.js';
import { xmlSafe, BOOK_IMAGE_TYPES } from '../book-model/normalize.js';
import { parseNodes, writeNodes, walkNodes, attrOf } from '../book-model/tree.js';
import { relativePath, storedChapter } from '../book-model/chapter.js';
import { liveEntries } from '../book-model/contents.js';
import { bodyParts, writtenAround, xhtmlDocument } from './chapter-file.js';
import { packageMetadata } from './package-metadata.js';
import { contentsList, countEntries, tocNav } from '../book-model/nav-list.js';
import { writeZip } from './zip.js';
import {
  EXTENSIONS,
  bookAddresses,
  fixNodes,
  keptLinks,
  keptCss,
  keptStylesheet,
} from './epub-addresses.js';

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
  const plan = planFiles(book, pack);
  const ids = manifestIdsOf(pack);
  const addresses = bookAddresses(plan);
  const contents = contentsOfExport(book, plan);
  const out = { files: [], manifest: [] };
  writeChapters(plan, addresses, contents, ids, out);
  const coverBytes =
    cover && BOOK_IMAGE_TYPES.has(cover.type) ? new Uint8Array(await cover.arrayBuffer()) : null;
  let coverPath = await writeResources(plan, addresses, ids, out, coverBytes);
  writePictures(addresses, ids, out);
  if (coverBytes && !coverPath) coverPath = writeCover(plan, cover.type, coverBytes, ids, out);
  const coverId = coverPath ? out.manifest.find((item) => item.path === coverPath).id : null;
  if (!plan.navChapter) writeNavFile(plan, pack, addresses, contents, ids, out);
  if (plan.stylesPath) writeStyles(plan, ids, out);

  const stamp = modified.toISOString().replace(/\.\d+Z$/, 'Z');
  const identifier = pack.identifier || (id ? `urn:uuid:${id}` : `urn:uuid:${crypto.randomUUID()}`);
  const metadata = packageMetadata(book, {
    pack,
    language,
    identifier,
    stamp,
    coverId,
    manifestIds: ids.manifestIds,
  });
  const bytes = await writeZip(
    [
      { name: 'mimetype', data: 'application/epub+zip', store: true },
      { name: 'META-INF/container.xml', data: containerDocument(plan.opfPath) },
      {
        name: plan.opfPath,
        data: packageDocument(pack, plan, { language, metadata, manifest: out.manifest }),
      },
      ...out.files,
    ],
    { date: modified },
  );
  return { bytes, skipped: addresses.skipped };
}

// Where every file goes: the package document under the book's root, each chapter and file at
// the path the book gave it (a free one where it had none or two share one), the navigation
// document and, for chapters that name no stylesheet, the export's own.
function planFiles(book, pack) {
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

  const resources = [];
  for (const item of book.resources || []) {
    if (!item?.path || taken.has(item.path) || !item.mediaType) continue;
    taken.add(item.path);
    resources.push(item);
  }
  const resourcePaths = new Set(resources.map((item) => item.path));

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

  const navInfo = pack.nav && typeof pack.nav === 'object' ? pack.nav : null;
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
  return {
    opfPath,
    free,
    resources,
    resourcePaths,
    chapters,
    chapterIds,
    navInfo,
    navFile,
    navChapter,
    navPath,
    stylesPath,
  };
}

// The book's manifest ids, where they are ids and each names one file; new ones for the rest.
function manifestIdsOf(pack) {
  const manifestIds = new Set();
  // Ids of the metadata, which share the package document's id space with the manifest.
  const reserved = new Set(
    [
      ...(pack.own || []).map((e) => e.id),
      ...(pack.metadata || []).flatMap((xml) =>
        [...xml.matchAll(/\sid="([^"]*)"/g)].map((m) => m[1]),
      ),
    ].filter(Boolean),
  );
  const wantId = (wanted) =>
    wanted && ID.test(wanted) && !manifestIds.has(wanted) ? wanted : null;
  const newManifestId = (stem) => {
    for (let n = 1; ; n++) {
      const candidate = `${stem}-${n}`;
      if (!manifestIds.has(candidate) && !reserved.has(candidate)) return candidate;
    }
  };
  const claimId = (wanted, stem) => {
    const chosen = (!reserved.has(wanted) && wantId(wanted)) || newManifestId(stem);
    manifestIds.add(chosen);
    return chosen;
  };
  return { manifestIds, claimId };
}

// The contents as they are now, each entry with the chapter it leads to; whether they are the
// book's own tree unchanged; and how the navigation document's list is made anew.
function contentsOfExport(book, plan) {
  const { chapters, navInfo, navPath } = plan;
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
  const unchanged =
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
  const list = () => contentsList(live, navPath, targets);
  // The nav element's list made anew among `nodes` (fixed for `path`), or a nav added.
  const withContents = (nodes) => {
    const items = parseNodes(list());
    const nav = tocNav(nodes, walkNodes);
    if (!nav) {
      nodes.push({
        name: 'nav',
        attrs: [
          ['epub:type', 'toc'],
          ['id', 'toc'],
        ],
        children: items,
      });
      return nodes;
    }
    const at = nav.children.findIndex((node) => /^(ol|ul)$/i.test(node.name || ''));
    if (at >= 0) nav.children.splice(at, 1, ...items);
    else nav.children.push(...items);
    return nodes;
  };
  return { unchanged, list, withContents };
}

// Each chapter as the book wrote it where nothing in it changed, else written anew: around the
// book's own head and body where it had them, as a new document where it did not.
function writeChapters(plan, addresses, contents, ids, out) {
  const { reference } = addresses;
  for (const entry of plan.chapters) {
    const { chapter, path } = entry;
    let { parts } = entry;
    const state = { properties: new Set(), altered: false };
    const isNav = entry === plan.navChapter;
    let fixed = fixNodes(entry.nodes, path, state, addresses);
    const own = (chapter.properties || []).filter((p) => /^[\w.:-]+$/.test(p) && p !== 'nav');
    let data;
    let properties;
    // A stylesheet the book names but does not have is left out, as for a chapter written anew.
    if (parts) parts = { ...parts, before: keptLinks(parts.before, path, reference, state) };
    if (
      parts &&
      !state.altered &&
      (!isNav || contents.unchanged) &&
      storedChapter(parts.text, chapter.path).html === chapter.html
    ) {
      data = chapter.source;
      properties = own;
    } else {
      if (isNav) fixed = contents.withContents(fixed);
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
          : `<link rel="stylesheet" type="text/css" href="${attribute(relativePath(path, plan.stylesPath))}"/>`;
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
    out.files.push({ name: path, data });
    entry.id = ids.claimId(chapter.manifestId, 'chapter');
    out.manifest.push({ id: entry.id, path, type: 'application/xhtml+xml', properties });
  }
}

// The book's own files, stylesheets with only the addresses that still lead somewhere. The
// book's cover picture stays its cover while it is the cover the reader kept; returns its path.
async function writeResources(plan, addresses, ids, out, coverBytes) {
  let coverPath = null;
  for (const item of plan.resources) {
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
    if (item.mediaType === 'text/css') data = keptStylesheet(data, item.path, addresses.reference);
    out.files.push({ name: item.path, data });
    out.manifest.push({
      id: ids.claimId(item.id, 'file'),
      path: item.path,
      type: item.mediaType,
      properties,
    });
  }
  return coverPath;
}

// The pictures the chapters held as data URLs, each a file of its own.
function writePictures(addresses, ids, out) {
  for (const [src, image] of addresses.images) {
    out.files.push({ name: image.path, data: decodeDataUrl(src) });
    out.manifest.push({
      id: ids.claimId(null, 'picture'),
      path: image.path,
      type: image.type,
      properties: [],
    });
  }
}

// A cover the book did not have among its files; returns its path.
function writeCover(plan, type, bytes, ids, out) {
  const path = plan.free(`images/cover.${EXTENSIONS[type]}`);
  out.files.push({ name: path, data: bytes });
  out.manifest.push({
    id: ids.claimId('cover-image', 'cover-image'),
    path,
    type,
    properties: ['cover-image'],
  });
  return path;
}

// The navigation document when no chapter is it: the book's own as it was while its contents
// are, around its own markup with the list made anew once they changed, or a new one.
function writeNavFile(plan, pack, addresses, contents, ids, out) {
  const { navFile, navPath } = plan;
  let nav;
  const parts = navFile ? bodyParts(navFile.source) : null;
  if (navFile && contents.unchanged) nav = navFile.source;
  else if (parts) {
    const state = { properties: new Set(), altered: false };
    const fixed = fixNodes(parseNodes(parts.body), navPath, state, addresses);
    const body = writeNodes(contents.withContents(fixed), { xml: true });
    nav = writtenAround(parts, body);
  } else
    nav = xhtmlDocument({
      title: 'Contents',
      dir: pack.dir || '',
      body: `<nav epub:type="toc" id="toc"><h1>Contents</h1>${contents.list()}</nav>`,
    });
  out.files.push({ name: navPath, data: nav });
  out.manifest.unshift({
    id: ids.claimId(navFile?.id || 'nav', 'nav'),
    path: navPath,
    type: 'application/xhtml+xml',
    properties: ['nav'],
  });
}

// The export's own stylesheet, for chapters that name none.
function writeStyles(plan, ids, out) {
  out.files.push({ name: plan.stylesPath, data: STYLES });
  out.manifest.push({
    id: ids.claimId('styles', 'styles'),
    path: plan.stylesPath,
    type: 'text/css',
    properties: [],
  });
}

// The package document: metadata, the manifest and the spine in the book's order.
function packageDocument(pack, plan, { language, metadata, manifest }) {
  const href = (path) => attribute(relativePath(plan.opfPath, path));
  const item = (entry) =>
    `<item id="${entry.id}" href="${href(entry.path)}" media-type="${attribute(entry.type)}"${entry.properties.length ? ` properties="${attribute(entry.properties.join(' '))}"` : ''}/>`;
  const itemref = (entry) => {
    const properties = (entry.chapter.itemref || []).filter((p) => /^[\w.:-]+$/.test(p));
    return `<itemref idref="${entry.id}"${entry.chapter.linear === false ? ' linear="no"' : ''}${properties.length ? ` properties="${attribute(properties.join(' '))}"` : ''}/>`;
  };
  const direction = /^(ltr|rtl)$/.test(pack.direction || '')
    ? ` page-progression-direction="${pack.direction}"`
    : '';
  return `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="${attribute(metadata.uniqueId)}" xml:lang="${attribute(language)}"${/^(ltr|rtl)$/.test(pack.dir || '') ? ` dir="${pack.dir}"` : ''}${pack.prefix ? ` prefix="${attribute(pack.prefix)}"` : ''}>
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
    ${metadata.elements.join('\n    ')}
  </metadata>
  <manifest>
    ${manifest.map(item).join('\n    ')}
  </manifest>
  <spine${direction}>
    ${plan.chapters.map(itemref).join('\n    ')}
  </spine>
</package>
`;
}

function containerDocument(opfPath) {
  return `<?xml version="1.0" encoding="utf-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="${attribute(opfPath)}" media-type="application/oebps-package+xml"/></rootfiles>
</container>
`;
}
