// Small EPUBs built in memory for tests (and the benchmark), in both EPUB generations.
import { makeZip } from './zip-writer.js';
import { guessMediaType } from '../../src/epub.js';

// Manifest items for the extra files of a book under OEBPS/, as a well-made book lists every file
// it holds; an entry marked `listed: false` stays out, as in a book that forgot one.
function listedExtras(entries, already) {
  return entries
    .filter(
      (entry) =>
        entry.listed !== false &&
        entry.name.startsWith('OEBPS/') &&
        !entry.name.endsWith('.opf') &&
        !already.includes(`"${entry.name.slice(6)}"`),
    )
    .map(
      (entry, i) =>
        `<item id="extra${i + 1}" href="${entry.name.slice(6)}" media-type="${guessMediaType(entry.name)}"/>`,
    )
    .join('\n    ');
}

export const CONTAINER = `<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>`;

export function chapterXhtml(title, paragraphs, extra = '') {
  return `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="en">
<head><title>${title}</title><link rel="stylesheet" type="text/css" href="../styles/book.css"/></head>
<body>
<h1 id="top">${title}</h1>
${paragraphs.map((p) => `<p>${p}</p>`).join('\n')}
${extra}
</body>
</html>`;
}

// An EPUB 3 book with a nav document and a cover image (unless cover is false). A chapter may
// give its whole `xhtml`; `progression` is the spine's page-progression-direction, `css` the
// book's stylesheet, `language` its language.
export async function epub3({
  title = 'The Third Way',
  author = 'Ada Lane',
  chapters = null,
  cover = true,
  extraEntries = [],
  progression = '',
  css = null,
  language = 'en',
  extraManifest = '',
} = {}) {
  const list = chapters || [
    { title: 'Arrival', paragraphs: ['The train came in late.', 'Nobody waited on the platform.'] },
    { title: 'Departure', paragraphs: ['She left at dawn.', 'The river was high.'] },
  ];
  const manifest = list
    .map(
      (_, i) =>
        `<item id="c${i + 1}" href="text/c${i + 1}.xhtml" media-type="application/xhtml+xml"/>`,
    )
    .join('\n');
  const spine = list
    .map((c, i) => `<itemref idref="c${i + 1}"${c.linear === false ? ' linear="no"' : ''}/>`)
    .join('');
  const opf = `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="uid">urn:uuid:1234</dc:identifier>
    <dc:title>${title}</dc:title>
    <dc:creator id="a1">${author}</dc:creator>
    <meta refines="#a1" property="role" scheme="marc:relators">aut</meta>
    <dc:creator id="e1">Ed Itor</dc:creator>
    <meta refines="#e1" property="role" scheme="marc:relators">edt</meta>
    <dc:language>${language}</dc:language>
  </metadata>
  <manifest>
    ${extraManifest}
    ${listedExtras(extraEntries, extraManifest)}
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    ${cover ? '<item id="cover" href="images/cover.png" media-type="image/png" properties="cover-image"/>' : ''}
    <item id="css" href="styles/book.css" media-type="text/css"/>
    ${manifest}
  </manifest>
  <spine${progression ? ` page-progression-direction="${progression}"` : ''}>${spine}</spine>
</package>`;
  const nav = `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>Contents</title></head>
<body>
<nav epub:type="landmarks"><ol><li><a epub:type="bodymatter" href="text/c1.xhtml">Start</a></li></ol></nav>
<nav epub:type="toc" id="toc"><h1>Contents</h1><ol>
${list.map((c, i) => `<li><a href="text/c${i + 1}.xhtml#top">${c.title}</a>${i === 0 ? '<ol><li><a href="text/c1.xhtml#p2">A &amp; B</a></li></ol>' : ''}</li>`).join('\n')}
</ol></nav>
</body></html>`;
  const entries = [
    { name: 'mimetype', data: 'application/epub+zip', store: true },
    { name: 'META-INF/container.xml', data: CONTAINER },
    { name: 'OEBPS/content.opf', data: opf },
    { name: 'OEBPS/nav.xhtml', data: nav },
    {
      name: 'OEBPS/styles/book.css',
      data:
        css ?? 'p { text-indent: 1em; } @font-face { font-family: X; src: url(../fonts/x.woff); }',
    },
    ...list.map((c, i) => ({
      name: `OEBPS/text/c${i + 1}.xhtml`,
      data: c.xhtml || chapterXhtml(c.title, c.paragraphs, c.extra || ''),
    })),
    ...extraEntries,
  ];
  if (cover) entries.push({ name: 'OEBPS/images/cover.png', data: TINY_PNG, store: true });
  return makeZip(entries);
}

// An EPUB 2 book with an NCX and the old <meta name="cover"> form.
export async function epub2({ title = 'An Older Tale', author = 'B. Writer' } = {}) {
  const opf = `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="BookId">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
    <dc:title>${title}</dc:title>
    <dc:creator opf:role="ill">Pic Drawer</dc:creator>
    <dc:creator opf:role="aut">${author}</dc:creator>
    <dc:language>fr</dc:language>
    <dc:identifier id="BookId">isbn-1</dc:identifier>
    <meta name="cover" content="cover-img"/>
  </metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="cover-img" href="img/front.jpg" media-type="image/jpeg"/>
    <item id="one" href="one.html" media-type="application/xhtml+xml"/>
    <item id="two" href="two.html" media-type="application/xhtml+xml"/>
    <item id="notes" href="notes.html" media-type="application/xhtml+xml"/>
  </manifest>
  <spine toc="ncx"><itemref idref="one"/><itemref idref="two"/><itemref idref="notes" linear="no"/></spine>
</package>`;
  const ncx = `<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
<navMap>
  <navPoint id="n1" playOrder="1"><navLabel><text>Part One</text></navLabel><content src="one.html"/>
    <navPoint id="n2" playOrder="2"><navLabel><text>Section 1.1</text></navLabel><content src="one.html#s1"/></navPoint>
  </navPoint>
  <navPoint id="n3" playOrder="3"><navLabel><text>Part Two</text></navLabel><content src="two.html"/></navPoint>
</navMap></ncx>`;
  return makeZip([
    { name: 'mimetype', data: 'application/epub+zip', store: true },
    { name: 'META-INF/container.xml', data: CONTAINER },
    { name: 'OEBPS/content.opf', data: opf },
    { name: 'OEBPS/toc.ncx', data: ncx },
    { name: 'OEBPS/img/front.jpg', data: new Uint8Array([0xff, 0xd8, 0xff, 0xd9]) },
    {
      name: 'OEBPS/one.html',
      data: chapterXhtml('Part One', ['Il était une fois.', '<span id="s1">Section</span> one.']),
    },
    { name: 'OEBPS/two.html', data: chapterXhtml('Part Two', ['Fin.']) },
    { name: 'OEBPS/notes.html', data: chapterXhtml('Notes', ['A note.']) },
  ]);
}

export const TINY_PNG = Uint8Array.from(
  atob(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  ),
  (c) => c.charCodeAt(0),
);

// An EPUB 3 from parts, for books that need more than paragraphs: chapters as { path, title,
// body, lang? ('' for none), dir?, css?, itemref? } (paths under OEBPS/; itemref: the spine properties), files as { path, type, data }, and the
// package's language, direction and extra metadata; extraEntries go into the archive as named,
// and navList, when given, is the contents list's markup.
export async function epubFromParts({
  title = 'A Book',
  language = 'en',
  direction = '',
  packageDir = '',
  metadata = '',
  chapters,
  files = [],
  extraEntries = [],
  navList = null,
}) {
  const manifest = [
    ...chapters.map(
      (c, i) =>
        `<item id="c${i + 1}" href="${c.path}" media-type="application/xhtml+xml"${c.properties ? ` properties="${c.properties}"` : ''}/>`,
    ),
    ...files.map(
      (f, i) =>
        `<item id="f${i + 1}" href="${f.path}" media-type="${f.type}"${f.properties ? ` properties="${f.properties}"` : ''}/>`,
    ),
  ].join('\n    ');
  const opf = `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid" xml:lang="${language}"${packageDir ? ` dir="${packageDir}"` : ''}>
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="uid">urn:uuid:8d7c5a6e-1b2c-4d3e-9f40-5a6b7c8d9e0f</dc:identifier>
    <dc:title>${title}</dc:title>
    <dc:creator>Ann Author</dc:creator>
    <dc:language>${language}</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
    ${metadata}
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    ${manifest}
    ${listedExtras(extraEntries, manifest)}
  </manifest>
  <spine${direction ? ` page-progression-direction="${direction}"` : ''}>${chapters.map((c, i) => `<itemref idref="c${i + 1}"${c.linear === false ? ' linear="no"' : ''}${c.itemref ? ` properties="${c.itemref}"` : ''}/>`).join('')}</spine>
</package>`;
  const nav = `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>
<body><nav epub:type="toc" id="toc"><ol>${navList ?? chapters.map((c) => `<li><a href="${c.path}">${c.title}</a></li>`).join('')}</ol></nav></body></html>`;
  const page = (c) => `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"${c.lang === '' ? '' : ` xml:lang="${c.lang || language}" lang="${c.lang || language}"`}${c.dir ? ` dir="${c.dir}"` : ''}>
<head><title>${c.title}</title>${(c.css || []).map((href) => `<link rel="stylesheet" type="text/css" href="${href}"/>`).join('')}</head>
<body${c.bodyClass ? ` class="${c.bodyClass}"` : ''}>
${c.body}
</body>
</html>`;
  return makeZip([
    { name: 'mimetype', data: 'application/epub+zip', store: true },
    { name: 'META-INF/container.xml', data: CONTAINER },
    { name: 'OEBPS/content.opf', data: opf },
    { name: 'OEBPS/nav.xhtml', data: nav },
    ...chapters.map((c) => ({ name: `OEBPS/${c.path}`, data: page(c) })),
    ...files.map((f) => ({ name: `OEBPS/${f.path}`, data: f.data })),
    ...extraEntries,
  ]);
}

// "The River Book" by Ada Lane, the book most flows read: one chapter ("Arrival", "Departure",
// "Return" in turn) per count, of that many paragraphs numbered by the chapter's letter, each
// saying `words`.
export function riverBook(counts, words) {
  const titles = ['Arrival', 'Departure', 'Return'];
  return epub3({
    title: 'The River Book',
    author: 'Ada Lane',
    chapters: counts.map((count, c) => ({
      title: titles[c],
      paragraphs: Array.from({ length: count }, (_, i) => `Paragraph ${'abc'[c]}${i}: ${words}`),
    })),
  });
}

// A short plain-text book of two chapters, with no cover of its own.
export const FIELD_NOTES =
  'Title: Field Notes\nAuthor: Sam Reed\n\nCHAPTER I\n\nFirst words.\n\nCHAPTER II\n\nMore words.\n';

// "The Long River": one plain-text chapter of thirty short numbered paragraphs.
export const LONG_RIVER = `Title: The Long River\nAuthor: Ada Lane\n\nCHAPTER I\n\n${Array.from(
  { length: 30 },
  (_, i) =>
    `Paragraph ${i + 1} begins here. The river ran past the mill while the miller watched it go.`,
).join('\n\n')}\n`;
