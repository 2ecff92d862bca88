// What the export keeps of a book it did not make: chapter files byte for byte while their text
// is unchanged, the attributes and prefixes around a changed chapter's body, the book's own
// navigation document with its nesting, manifest and metadata ids with what refines them, and
// a canvas's words. The fixture passes epubcheck, and so must every export of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importFile } from '../src/importer.js';
import {
  editableBook,
  commitEdit,
  renameChapter,
  addChapter,
  removeChapter,
  moveChapter,
  restoreTitle,
} from '../src/book-model/model.js';
import { editorHtml } from '../src/book-model/chapter.js';
import { textOfHtml } from '../src/book-model/normalize.js';
import { openStoredBook } from '../src/book.js';
import { openEpub } from '../src/epub.js';
import { exportEpub } from '../src/export/epub.js';
import { withNavPage } from '../src/book-model/nav-page.js';
import { CONTAINER, epub2 } from './helpers/books.js';
import { makeZip } from './helpers/zip-writer.js';
import { epubcheckBytes } from './helpers/epubcheck.js';

const urls = {
  urlOf: (path) => `blob:null/${encodeURIComponent(path)}`,
  pathOf: (url) => (url.startsWith('blob:null/') ? decodeURIComponent(url.slice(10)) : null),
};

const OPF = `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="pub-id" xml:lang="he" prefix="ex: http://example.org/vocab#">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="pub-id">urn:uuid:5b0c3a9e-2f4d-4e1a-8c7b-6d5e4f3a2b1c</dc:identifier>
    <meta refines="#pub-id" property="identifier-type" scheme="onix:codelist5">15</meta>
    <dc:title id="t1">ספר הבדיקה</dc:title>
    <meta refines="#t1" property="title-type">main</meta>
    <dc:creator id="cr1">Ann Author</dc:creator>
    <meta refines="#cr1" property="role" scheme="marc:relators">aut</meta>
    <meta refines="#cr1" property="file-as">Author, Ann</meta>
    <dc:contributor id="ed1">Ed Itor</dc:contributor>
    <meta refines="#ed1" property="role" scheme="marc:relators">edt</meta>
    <dc:language>he</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
    <meta refines="#ch2" property="ex:source">second printing</meta>
  </metadata>
  <manifest>
    <item id="cover-page" href="cover.xhtml" media-type="application/xhtml+xml"/>
    <item id="toc-doc" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="ch1" href="text/one.xhtml" media-type="application/xhtml+xml"/>
    <item id="ch2" href="text/two.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine page-progression-direction="rtl">
    <itemref idref="cover-page"/>
    <itemref idref="toc-doc"/>
    <itemref idref="ch1"/>
    <itemref idref="ch2"/>
  </spine>
</package>
`;

const NAV = `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" lang="he" xml:lang="he" dir="rtl">
<head><title>תוכן</title></head>
<body>
<nav epub:type="toc" id="toc"><h1>תוכן</h1>
<ol>
  <li><a href="text/one.xhtml">Part One</a>
    <ol>
      <li><a href="text/one.xhtml#s1">The First Scene</a></li>
      <li><a href="text/one.xhtml#s2">The Second Scene</a></li>
    </ol>
  </li>
  <li><a href="text/two.xhtml">Part Two</a></li>
</ol>
</nav>
<nav epub:type="landmarks" hidden=""><ol><li><a epub:type="bodymatter" href="text/one.xhtml">Start</a></li></ol></nav>
</body>
</html>
`;

const COVER = `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>Cover</title></head>
<body epub:type="cover"><p>The cover words.</p></body>
</html>
`;

const chapter = (id, lang, body) => `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" epub:prefix="z3998: http://www.daisy.org/z3998/2012/vocab/structure/#" lang="${lang}" xml:lang="${lang}" dir="rtl">
<head>
  <title>${id}</title>
</head>
<body id="${id}" epub:type="bodymatter" dir="rtl" style="margin: 0 1em">
${body}
</body>
</html>
`;

const ONE = chapter(
  'body-one',
  'he',
  `<section id="s1" epub:type="chapter">
<h1>The First Scene</h1>
<p>The first paragraph, which the reader edits.</p>
<canvas id="tree" width="40" height="40">A drawing of a tree by the river.</canvas>
<p epub:type="z3998:verse">A line of verse.</p>
</section>
<section id="s2"><h2>The Second Scene</h2><p>More words.</p></section>`,
);
// A chapter in a language of its own, in a book whose language is Hebrew.
const TWO = chapter(
  'body-two',
  'en',
  `<h1>Part Two</h1>\n<p>An English chapter <a href="one.xhtml#s2">back to the scene</a>.</p>`,
);

const FILES = {
  'OEBPS/cover.xhtml': COVER,
  'OEBPS/nav.xhtml': NAV,
  'OEBPS/text/one.xhtml': ONE,
  'OEBPS/text/two.xhtml': TWO,
};

// `canvas: false` leaves the canvas out, for the same checks on a book without one.
function fixture({ canvas = true } = {}) {
  return makeZip([
    { name: 'mimetype', data: 'application/epub+zip', store: true },
    { name: 'META-INF/container.xml', data: CONTAINER },
    { name: 'OEBPS/content.opf', data: OPF },
    ...Object.entries(FILES).map(([name, data]) => ({
      name,
      data: canvas ? data : data.replace(/<canvas[^]*?<\/canvas>\n/, ''),
    })),
  ]);
}

async function imported(bytes) {
  const { book: record, file } = await importFile(
    new File([bytes], 'book.epub', { type: 'application/epub+zip' }),
  );
  return { record, file, ...(await editableBook(record, file)) };
}

async function passesEpubcheck(t, bytes) {
  const checked = await epubcheckBytes(bytes, 'book.epub');
  if (!checked) return t.diagnostic('epubcheck is not installed: the export was not validated');
  assert.doesNotMatch(checked.output, /^(ERROR|FATAL)/m, checked.output);
  assert.equal(checked.code, 0, checked.output);
}

const text = async (epub, path) => new TextDecoder().decode(await epub.archive.read(path));
const tree = (entries) =>
  entries.map((e) => [
    e.label,
    e.path,
    e.fragment,
    ...(e.children.length ? [tree(e.children)] : []),
  ]);
const ORIGINAL_CONTENTS = [
  [
    'Part One',
    'OEBPS/text/one.xhtml',
    '',
    [
      ['The First Scene', 'OEBPS/text/one.xhtml', 's1'],
      ['The Second Scene', 'OEBPS/text/one.xhtml', 's2'],
    ],
  ],
  ['Part Two', 'OEBPS/text/two.xhtml', ''],
];

function editFirstParagraph(book) {
  const index = book.chapters.findIndex((c) => c.path === 'OEBPS/text/one.xhtml');
  const shown = editorHtml(book.chapters[index], urls);
  const edited = shown.replace('The first paragraph', 'The <b>edited</b> first paragraph');
  assert.notEqual(edited, shown);
  return commitEdit(book, index, edited, urls);
}

test('the fixture book passes epubcheck as it is', async (t) => {
  await passesEpubcheck(t, await fixture());
});

test('export of an untouched book writes every chapter and the navigation byte for byte', async (t) => {
  const { book } = await imported(await fixture());
  const { bytes } = await exportEpub(book, {});
  await passesEpubcheck(t, bytes);
  const epub = await openEpub(bytes);
  for (const [path, data] of Object.entries(FILES))
    assert.equal(await text(epub, path), data, `${path} is written as it was`);
  assert.deepEqual(
    [...epub.manifest.values()].map((item) => [item.id, item.path]),
    [
      ['cover-page', 'OEBPS/cover.xhtml'],
      ['toc-doc', 'OEBPS/nav.xhtml'],
      ['ch1', 'OEBPS/text/one.xhtml'],
      ['ch2', 'OEBPS/text/two.xhtml'],
    ],
    'one navigation document, and the book’s own manifest ids',
  );
});

test('one paragraph edited: the rest of the book, its contents and its metadata stay as the book had them', async (t) => {
  const { book: original, record } = await imported(await fixture());
  const book = editFirstParagraph(original);
  const { bytes } = await exportEpub(book, {});
  await passesEpubcheck(t, bytes);
  const epub = await openEpub(bytes);

  for (const path of ['OEBPS/cover.xhtml', 'OEBPS/nav.xhtml', 'OEBPS/text/two.xhtml'])
    assert.equal(await text(epub, path), FILES[path], `${path} is unchanged`);
  const one = await text(epub, 'OEBPS/text/one.xhtml');
  assert.match(one, /The <strong>edited<\/strong> first paragraph/);
  for (const kept of [
    '<body id="body-one" epub:type="bodymatter" dir="rtl" style="margin: 0 1em">',
    'epub:prefix="z3998: http://www.daisy.org/z3998/2012/vocab/structure/#"',
    'lang="he" xml:lang="he" dir="rtl"',
    '<canvas id="tree" width="40" height="40">A drawing of a tree by the river.</canvas>',
    '<p epub:type="z3998:verse">A line of verse.</p>',
  ])
    assert.ok(one.includes(kept), `the edited chapter keeps ${kept}`);

  assert.deepEqual(tree(epub.toc), ORIGINAL_CONTENTS, 'the contents keep their nesting');
  const manifest = [...epub.manifest.values()];
  assert.deepEqual(
    manifest.filter((item) => item.properties.includes('nav')).map((item) => item.path),
    ['OEBPS/nav.xhtml'],
    'one navigation document',
  );
  const opf = await text(epub, 'OEBPS/content.opf');
  for (const kept of [
    'unique-identifier="pub-id"',
    'prefix="ex: http://example.org/vocab#"',
    '<dc:title id="t1">ספר הבדיקה</dc:title>',
    '<meta refines="#t1" property="title-type">main</meta>',
    '<meta refines="#cr1" property="file-as">Author, Ann</meta>',
    '<meta refines="#ed1" property="role" scheme="marc:relators">edt</meta>',
    '<meta refines="#pub-id" property="identifier-type" scheme="onix:codelist5">15</meta>',
    '<meta refines="#ch2" property="ex:source">second printing</meta>',
  ])
    assert.ok(opf.includes(kept), `the package keeps ${kept}`);

  // The reader's contents of the edited book are the book's own, before and after export.
  const stored = await openStoredBook(record, {
    kind: 'doc',
    edited: true,
    chapters: book.chapters,
    resources: book.resources,
    package: book.package,
    toc: book.toc,
  });
  const labels = (entries) =>
    entries.map((e) => [e.label, e.chapter, ...(e.children.length ? [labels(e.children)] : [])]);
  assert.deepEqual(labels(stored.toc), [
    [
      'Part One',
      2,
      [
        ['The First Scene', 2],
        ['The Second Scene', 2],
      ],
    ],
    ['Part Two', 3],
  ]);
  stored.close();
});

// Changes to the chapters change the contents only where they touch them.
const CONTENTS_CHANGES = [
  [
    'a chapter renamed',
    (book) => renameChapter(book, 3, 'The Second Part'),
    [ORIGINAL_CONTENTS[0], ['The Second Part', 'OEBPS/text/two.xhtml', '']],
  ],
  [
    'a chapter added at the end',
    (book) => addChapter(book, 4, 'Afterword', '<h1>Afterword</h1><p>Last.</p>').book,
    [...ORIGINAL_CONTENTS, ['Afterword', 'OEBPS/text/chapter-5.xhtml', '']],
  ],
  [
    'a chapter without an entry renamed',
    (book) => renameChapter(book, 0, 'Cover'),
    [['Cover', 'OEBPS/cover.xhtml', ''], ...ORIGINAL_CONTENTS],
  ],
  [
    'that rename undone',
    (book) =>
      restoreTitle(renameChapter(book, 0, 'Cover'), book.chapters[0].id, book.chapters[0].title),
    ORIGINAL_CONTENTS,
  ],
  ['a chapter deleted', (book) => removeChapter(book, 3).book, [ORIGINAL_CONTENTS[0]]],
  [
    'a chapter moved before another',
    (book) => moveChapter(book, 3, 2),
    [ORIGINAL_CONTENTS[1], ORIGINAL_CONTENTS[0]],
  ],
];

for (const [name, change, expected] of CONTENTS_CHANGES) {
  test(`contents after ${name}: the book's nesting, only that entry changed, epubcheck passes`, async (t) => {
    const { book } = await imported(await fixture());
    const { bytes } = await exportEpub(change(book), {});
    const epub = await openEpub(bytes);
    assert.deepEqual(tree(epub.toc), expected);
    const nav = await text(epub, 'OEBPS/nav.xhtml');
    assert.match(nav, /<nav epub:type="landmarks" hidden="">/, 'the other navigation stays');
    if (expected === ORIGINAL_CONTENTS) assert.equal(nav, NAV, 'the contents are the book’s own');
    assert.equal(
      [...epub.manifest.values()].filter((item) => item.properties.includes('nav')).length,
      1,
    );
    await passesEpubcheck(t, bytes);
  });
}

// Sync carries an edited book to another computer as an export, which that computer imports
// and keeps as an edited book: both must count a place over the same text, round after round.
// The reader of the exported EPUB counts them too: a canvas's words are in all three.
for (const [name, canvas] of [
  ['a book with a canvas', true],
  ['a book without a canvas', false],
]) {
  test(`${name}: export and import again keep every chapter's text as the editor counts it`, async () => {
    let { book } = await imported(await fixture({ canvas }));
    book = editFirstParagraph(book);
    ({ book } = addChapter(book, 4, 'Afterword', '<h1>Afterword</h1><p>Last words.</p>'));
    assert.equal(book.chapters[0].title, 'Section 1', 'the cover has no entry of its own');
    assert.equal(book.chapters.filter((c) => c.nav).length, 1, 'the contents page is a chapter');
    for (let round = 1; round <= 2; round++) {
      // As saved: the contents page lists the contents as they are now.
      book = withNavPage(book);
      const texts = book.chapters.map((c) => textOfHtml(c.html));
      assert.match(texts[1], /Afterword/, 'the contents page lists the new chapter');
      const { bytes } = await exportEpub(book, {});
      const again = await imported(bytes);
      assert.deepEqual(
        again.book.chapters.map((c) => textOfHtml(c.html)),
        texts,
        `round ${round}: the other computer keeps the same text`,
      );
      assert.deepEqual(
        again.base.map((c) => c.text),
        texts,
        `round ${round}: the reader of the exported book counts the same text`,
      );
      book = again.book;
    }
  });
}

test('a new chapter says nothing of its language; the package says it', async () => {
  let { book } = await imported(await fixture());
  ({ book } = addChapter(book, 4, 'Afterword', '<h1>Afterword</h1><p>Last words.</p>'));
  const epub = await openEpub((await exportEpub(book, {})).bytes);
  const page = await text(epub, 'OEBPS/text/chapter-5.xhtml');
  assert.match(page, /<body><h1>Afterword<\/h1>/);
  assert.doesNotMatch(page, /\slang=|xml:lang=/);
  assert.match(await text(epub, 'OEBPS/content.opf'), /<dc:language>he<\/dc:language>/);
});

test('an EPUB 2 book: its roles become EPUB 3 refinements, and a stylesheet it lacks is left out', async () => {
  const { book } = await imported(await epub2());
  const epub = await openEpub((await exportEpub(book, {})).bytes);
  const opf = await text(epub, 'OEBPS/content.opf');
  assert.doesNotMatch(opf.slice(opf.indexOf('<metadata')), /\sopf:[\w-]+=/);
  for (const [name, role] of [
    ['Pic Drawer', 'ill'],
    ['B. Writer', 'aut'],
  ]) {
    const id = new RegExp(`<dc:creator id="([^"]+)">${name}</dc:creator>`).exec(opf)?.[1];
    assert.ok(id, `${name} is a creator with an id`);
    assert.ok(
      opf.includes(`<meta refines="#${id}" property="role" scheme="marc:relators">${role}</meta>`),
      `${name} keeps the role ${role}`,
    );
  }
  for (const item of epub.spine) {
    const page = await text(epub, item.path);
    assert.doesNotMatch(page, /styles\/book\.css/, `${item.path} names no missing stylesheet`);
    assert.match(page, /<body/, `${item.path} is whole`);
  }
});
