// Writes an edited book as an EPUB 3: one XHTML file per chapter, a navigation document, the
// package document with the metadata, the book's pictures and its cover.
import { escapeText, escapeAttribute } from '../markup.js';
import { normalizeTree, serializeTree, dataImageType, xmlSafe, BOOK_IMAGE_TYPES } from '../editor/normalize.js';
import { writeZip } from './zip.js';

const EXTENSIONS = { 'image/jpeg': 'jpg', 'image/png': 'png', 'image/gif': 'gif', 'image/svg+xml': 'svg' };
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

function xhtml(title, language, body, css) {
  return `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="${attribute(language)}" lang="${attribute(language)}">
<head>
<meta charset="utf-8"/>
<title>${text(title)}</title>
${css ? `<link rel="stylesheet" type="text/css" href="${css}"/>\n` : ''}</head>
<body>
${body}</body>
</html>
`;
}

const STYLES = `body { margin: 0 5%; line-height: 1.5; }
h1, h2, h3, h4, h5, h6 { line-height: 1.2; }
blockquote { margin: 1em 2em; }
img { max-width: 100%; }
`;

// A file name for the export: the title without what file systems refuse.
export function exportName(title, extension) {
  const base = String(title || '').replace(/[\u0000-\u001f\u007f<>:"/\\|?*]+/g, ' ').replace(/\s+/g, ' ').trim().replace(/^\.+/, '').slice(0, 100).trim();
  return `${base || 'book'}.${extension}`;
}

// book: { title, authors, language, description, chapters: [{ title, html }] }; cover: a Blob
// or null; id: a stable identifier for the book. Returns { bytes, skipped }, where skipped
// counts pictures in a format EPUB readers need not show, which are left out (their alt text
// stays in the chapter).
export async function exportEpub(book, { cover = null, id, modified = new Date() } = {}) {
  const language = bookLanguage(book.language);
  const files = [];
  const images = new Map();
  let skipped = 0;
  const imageFile = (src) => {
    const type = dataImageType(src);
    if (!type || !BOOK_IMAGE_TYPES.has(type)) {
      skipped++;
      return null;
    }
    if (!images.has(src)) images.set(src, { path: `images/picture-${images.size + 1}.${EXTENSIONS[type]}`, type });
    return `../${images.get(src).path}`;
  };
  const chapters = book.chapters.map((chapter, index) => {
    const title = chapter.title || `Chapter ${index + 1}`;
    const body = serializeTree(normalizeTree(chapter.html), { xml: true, image: imageFile });
    return { title, path: `text/chapter-${index + 1}.xhtml`, body };
  });
  for (const chapter of chapters) files.push({ name: `OEBPS/${chapter.path}`, data: xhtml(chapter.title, language, chapter.body, '../styles/book.css') });
  for (const [src, image] of images) files.push({ name: `OEBPS/${image.path}`, data: decodeDataUrl(src) });

  let coverItem = '';
  if (cover && BOOK_IMAGE_TYPES.has(cover.type)) {
    const path = `images/cover.${EXTENSIONS[cover.type]}`;
    files.push({ name: `OEBPS/${path}`, data: new Uint8Array(await cover.arrayBuffer()) });
    coverItem = `<item id="cover-image" href="${path}" media-type="${cover.type}" properties="cover-image"/>`;
  }

  const nav = xhtml('Contents', language, `<nav epub:type="toc" id="toc">
<h1>Contents</h1>
<ol>
${chapters.map((chapter) => `<li><a href="${chapter.path}">${text(chapter.title)}</a></li>`).join('\n')}
</ol>
</nav>
`, '');
  const stamp = modified.toISOString().replace(/\.\d+Z$/, 'Z');
  const identifier = id ? `urn:uuid:${id}` : `urn:uuid:${crypto.randomUUID()}`;
  const creators = (book.authors || []).map((name, i) => `<dc:creator id="creator-${i + 1}">${text(name)}</dc:creator>
    <meta refines="#creator-${i + 1}" property="role" scheme="marc:relators">aut</meta>`).join('\n    ');
  const opf = `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="book-id" xml:lang="${attribute(language)}">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="book-id">${text(identifier)}</dc:identifier>
    <dc:title>${text(book.title || 'Untitled book')}</dc:title>
    ${creators}
    <dc:language>${text(language)}</dc:language>
    ${book.description ? `<dc:description>${text(book.description)}</dc:description>` : ''}
    <meta property="dcterms:modified">${stamp}</meta>
    ${coverItem ? '<meta name="cover" content="cover-image"/>' : ''}
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="styles" href="styles/book.css" media-type="text/css"/>
    ${coverItem}
    ${chapters.map((chapter, i) => `<item id="chapter-${i + 1}" href="${chapter.path}" media-type="application/xhtml+xml"/>`).join('\n    ')}
    ${[...images.values()].map((image, i) => `<item id="picture-${i + 1}" href="${image.path}" media-type="${image.type}"/>`).join('\n    ')}
  </manifest>
  <spine>
    ${chapters.map((_, i) => `<itemref idref="chapter-${i + 1}"/>`).join('\n    ')}
  </spine>
</package>
`;
  const container = `<?xml version="1.0" encoding="utf-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>
`;
  const bytes = await writeZip([
    { name: 'mimetype', data: 'application/epub+zip', store: true },
    { name: 'META-INF/container.xml', data: container },
    { name: 'OEBPS/content.opf', data: opf },
    { name: 'OEBPS/nav.xhtml', data: nav },
    { name: 'OEBPS/styles/book.css', data: STYLES },
    ...files,
  ], { date: modified });
  return { bytes, skipped };
}
