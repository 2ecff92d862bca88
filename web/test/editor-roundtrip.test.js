// Round trips of representative books: imported, one paragraph edited, exported, checked by
// epubcheck and imported again. Everything but the edited paragraph must come back as it was:
// text, structure, links, files, direction, language and metadata.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importFile } from '../src/importer.js';
import { editableBook, commitEdit } from '../src/book-model/model.js';
import { editorHtml } from '../src/book-model/chapter.js';
import { splitChapter } from '../src/book-model/split.js';
import { parseNodes, writeNode, isBlank, walkNodes, attrOf } from '../src/book-model/tree.js';
import { resolveHref, isExternalHref } from '../src/paths.js';
import { exportEpub } from '../src/export/epub.js';
import { openEpub } from '../src/epub.js';
import { epubFromParts, TINY_PNG } from './helpers/books.js';
import { epubcheckBytes } from './helpers/epubcheck.js';

const urls = {
  urlOf: (path) => `blob:null/${encodeURIComponent(path)}`,
  pathOf: (url) => (url.startsWith('blob:null/') ? decodeURIComponent(url.slice(10)) : null),
};

const para = (n) => `<p>Plain paragraph number ${n} of the chapter.</p>`;
const FONT = new Uint8Array([0x77, 0x4f, 0x46, 0x32, 0, 1, 0, 0, 0, 0, 0, 0x30]);

const BOOKS = [
  [
    'tables and MathML',
    {
      title: 'Physics Notes',
      chapters: [
        {
          path: 'text/c1.xhtml',
          title: 'Motion',
          css: ['../css/book.css'],
          properties: 'mathml',
          body: `<h1 id="motion">Motion</h1>
${para(1)}
<table class="data"><caption>Speeds</caption><thead><tr><th>Body</th><th>v</th></tr></thead><tbody><tr><td>Car</td><td>30</td></tr></tbody></table>
<p>Energy: <math xmlns="http://www.w3.org/1998/Math/MathML" display="inline"><mi>E</mi><mo>=</mo><mi>m</mi><msup><mi>c</mi><mn>2</mn></msup></math>.</p>
<div class="eq"><math xmlns="http://www.w3.org/1998/Math/MathML" display="block"><mfrac><mn>1</mn><mn>2</mn></mfrac></math></div>
${para(2)}`,
        },
        {
          path: 'text/c2.xhtml',
          title: 'Rest',
          css: ['../css/book.css'],
          body: `<h1>Rest</h1>${para(3)}<figure><img src="../images/dot.png" alt="A dot"/><figcaption>A dot.</figcaption></figure>`,
        },
      ],
      files: [
        {
          path: 'css/book.css',
          type: 'text/css',
          data: 'table.data { border-collapse: collapse; } .eq { text-align: center; }',
        },
        { path: 'images/dot.png', type: 'image/png', data: TINY_PNG },
      ],
    },
  ],
  [
    'right to left',
    {
      title: 'كتاب',
      language: 'ar',
      direction: 'rtl',
      metadata:
        '<dc:publisher>دار النشر</dc:publisher><dc:date>2020-05-01</dc:date><meta property="belongs-to-collection" id="col">سلسلة</meta>',
      chapters: [
        {
          path: 'c1.xhtml',
          title: 'الأول',
          dir: 'rtl',
          itemref: 'page-spread-left',
          body: `<h1>الفصل الأول</h1>\n<p>نص الفقرة الأولى.</p>\n<p dir="ltr" lang="en">An English line.</p>\n${para(1)}`,
        },
        {
          path: 'c2.xhtml',
          title: 'الثاني',
          dir: 'rtl',
          itemref: 'page-spread-right rendition:spread-none',
          body: '<h1>الفصل الثاني</h1>\n<p>نص آخر.</p>',
        },
      ],
    },
  ],
  [
    'vertical with ruby',
    {
      title: '縦書き',
      language: 'ja',
      direction: 'rtl',
      chapters: [
        {
          path: 'xhtml/p1.xhtml',
          title: '一',
          css: ['../style/vertical.css'],
          bodyClass: 'vrtl',
          body: `<h1>第一章</h1>\n<p><ruby>漢字<rp>（</rp><rt>かんじ</rt><rp>）</rp></ruby>を読む。</p>\n<p class="tcy">文<span class="upright">12</span>月</p>\n${para(1)}`,
        },
      ],
      files: [
        {
          path: 'style/vertical.css',
          type: 'text/css',
          data: 'html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; } .upright { text-combine-upright: all; }',
        },
      ],
    },
  ],
  [
    'footnotes and links between chapters',
    {
      title: 'A Novel',
      chapters: [
        {
          path: 'text/one.xhtml',
          title: 'One',
          body: `<h1 id="one">One</h1>\n<p id="start">It began<a epub:type="noteref" href="notes.xhtml#n1" id="r1">1</a>, see <a href="two.xhtml#later">later</a>.</p>\n${para(1)}\n<p>Back to <a href="#start">the start</a>.</p>`,
        },
        {
          path: 'text/two.xhtml',
          title: 'Two',
          body: `<h1>Two</h1>\n<p id="later">Later on<a epub:type="noteref" href="notes.xhtml#n2" id="r2">2</a>, back to <a href="one.xhtml#one">one</a> and <a href="https://example.org/">the web</a>.</p>`,
        },
        {
          path: 'text/notes.xhtml',
          title: 'Notes',
          linear: false,
          body: `<section epub:type="footnotes"><aside epub:type="footnote" id="n1"><p><a href="one.xhtml#r1">1</a> The first note.</p></aside>\n<aside epub:type="footnote" id="n2"><p><a href="two.xhtml#r2">2</a> The second.</p></aside></section>`,
        },
      ],
    },
  ],
  [
    'embedded fonts',
    {
      title: 'Typeset',
      chapters: [
        {
          path: 'text/c1.xhtml',
          title: 'Type',
          css: ['../styles/fonts.css'],
          body: `<h1 class="display">Type</h1>\n${para(1)}\n<p class="serif">Set in the book’s own face.</p>`,
        },
      ],
      files: [
        {
          path: 'styles/fonts.css',
          type: 'text/css',
          data: '@font-face { font-family: "Book"; src: url(../fonts/book.woff2) format("woff2"); }\n.serif { font-family: "Book", serif; }',
        },
        { path: 'fonts/book.woff2', type: 'font/woff2', data: FONT },
      ],
    },
  ],
];

const blocks = (html) =>
  parseNodes(html)
    .filter((node) => !isBlank(node))
    .map((node) => writeNode(node));

async function filesOf(book) {
  const out = {};
  for (const item of book.resources)
    out[item.path] = [
      item.mediaType,
      Buffer.from(await item.blob.arrayBuffer()).toString('base64'),
    ];
  return out;
}

async function imported(bytes, name) {
  const { book: record, file } = await importFile(
    new File([bytes], name, { type: 'application/epub+zip' }),
  );
  return (await editableBook(record, file)).book;
}

for (const [name, parts] of BOOKS) {
  test(`round trip: ${name}: import, edit one paragraph, export, epubcheck, import again`, async (t) => {
    const original = await imported(await epubFromParts(parts), 'original.epub');
    const shown = editorHtml(original.chapters[0], urls);
    const edited = shown.replace('Plain paragraph number 1', 'An <b>edited</b> paragraph number 1');
    assert.notEqual(edited, shown);
    const book = commitEdit(original, 0, edited, urls);

    const { bytes, skipped } = await exportEpub(book, {
      id: '0b4f1c1e-7a5e-4c43-9d1a-5f3e2a1b0c9d',
    });
    assert.equal(skipped, 0);
    const checked = await epubcheckBytes(bytes, 'book.epub');
    if (checked) {
      assert.doesNotMatch(checked.output, /^(ERROR|FATAL)/m, checked.output);
      assert.equal(checked.code, 0, checked.output);
    } else {
      t.diagnostic('epubcheck is not installed: the export was not validated');
    }

    const again = await imported(bytes, 'again.epub');
    const kept = (c) => [
      c.path,
      c.title,
      c.lang,
      c.dir,
      c.bodyClass,
      c.stylesheets,
      c.linear,
      c.itemref,
    ];
    assert.deepEqual(again.chapters.map(kept), original.chapters.map(kept));
    assert.deepEqual(
      original.chapters.map((c) => c.itemref.join(' ')),
      parts.chapters.map((c) => c.itemref || ''),
      'the spine properties were read',
    );
    for (const [index, chapter] of original.chapters.entries()) {
      const before = blocks(chapter.html);
      const after = blocks(again.chapters[index].html);
      assert.equal(after.length, before.length, `chapter ${index + 1} keeps its blocks`);
      const changed = after.filter((block, i) => block !== before[i]);
      if (index === 0) {
        const target = before.find((b) => b.includes('Plain paragraph number 1'));
        assert.deepEqual(
          changed,
          [target.replace('Plain paragraph', 'An <strong>edited</strong> paragraph')],
          'only the edited paragraph differs',
        );
      } else {
        assert.deepEqual(changed, [], `chapter ${index + 1} is unchanged`);
      }
    }
    assert.deepEqual(
      await filesOf(again),
      await filesOf(original),
      'the same files with the same media types and bytes',
    );
    assert.deepEqual(
      again.package,
      { ...original.package },
      'the package keeps its direction, metadata and identifier',
    );
    assert.equal(again.language, original.language);
    const epub = await openEpub(bytes);
    assert.equal(epub.direction, parts.direction || '');
  });
}

// Every link of the book inside the book, as { from, path, fragment }, and every place it has.
function linksAndPlaces(book) {
  const links = [];
  const places = new Set(book.chapters.map((c) => `${c.path}#`));
  for (const chapter of book.chapters) {
    for (const node of walkNodes(parseNodes(chapter.html))) {
      if (attrOf(node, 'id')) places.add(`${chapter.path}#${attrOf(node, 'id')}`);
      const href = attrOf(node, 'href');
      if (href && !isExternalHref(href))
        links.push({ from: chapter.path, ...resolveHref(chapter.path, href) });
    }
  }
  return { links, places };
}

test('round trip: a chapter split in two keeps its footnotes, anchors and the links into it through export, epubcheck and import', async (t) => {
  const [, parts] = BOOKS.find(([name]) => name === 'footnotes and links between chapters');
  const original = await imported(await epubFromParts(parts), 'original.epub');
  const shown = blocks(editorHtml(original.chapters[0], urls));
  const { book } = splitChapter(
    original,
    0,
    shown.slice(0, 1).join(''),
    shown.slice(1).join(''),
    urls,
  );

  const { bytes } = await exportEpub(book, { id: '0b4f1c1e-7a5e-4c43-9d1a-5f3e2a1b0c9d' });
  const checked = await epubcheckBytes(bytes, 'book.epub');
  if (checked) {
    assert.doesNotMatch(checked.output, /^(ERROR|FATAL)/m, checked.output);
    assert.equal(checked.code, 0, checked.output);
  } else {
    t.diagnostic('epubcheck is not installed: the export was not validated');
  }

  const again = await imported(bytes, 'again.epub');
  assert.deepEqual(
    again.chapters.map((c) => [c.path, c.title, c.linear]),
    [
      ['OEBPS/text/one.xhtml', 'One', true],
      ['OEBPS/text/one-2.xhtml', 'One (continued)', true],
      ['OEBPS/text/two.xhtml', 'Two', true],
      ['OEBPS/text/notes.xhtml', 'Notes', false],
    ],
  );
  const { links, places } = linksAndPlaces(again);
  for (const link of links)
    assert.ok(
      places.has(`${link.path}#${link.fragment}`),
      `${link.from} → ${link.path}#${link.fragment} lands`,
    );
  const targets = (from) =>
    links
      .filter((link) => link.from === from)
      .map((link) => `${link.path.replace('OEBPS/text/', '')}#${link.fragment}`);
  assert.deepEqual(
    targets('OEBPS/text/notes.xhtml'),
    ['one-2.xhtml#r1', 'two.xhtml#r2'],
    'the note leads back to its reference in the new part',
  );
  assert.deepEqual(targets('OEBPS/text/one-2.xhtml'), [
    'notes.xhtml#n1',
    'two.xhtml#later',
    'one-2.xhtml#start',
  ]);
  assert.deepEqual(targets('OEBPS/text/two.xhtml'), ['notes.xhtml#n2', 'one.xhtml#one']);
  const text = (b) =>
    b.chapters
      .map((c) => blocks(c.html).join('\n'))
      .join('\n')
      .replace(/<[^>]*>/g, '');
  assert.equal(text(again), text(original), 'the words are all there, in order');
  assert.deepEqual(
    blocks(again.chapters[2].html),
    blocks(original.chapters[1].html),
    'a chapter no link of which moved is unchanged',
  );
});
