// Books made to hurt the reader: archives that inflate to gigabytes, package documents that are
// broken or carry entity tricks, and chapters that reach for the network. Opening fails with a
// clear message or the book comes out clean, memory stays bounded and nothing is fetched.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeZip } from './helpers/zip-writer.js';
import { CONTAINER, chapterXhtml } from './helpers/books.js';
import { openEpub, BookError } from '../src/epub.js';
import { ZipArchive, ZipError, MAX_ENTRY_BYTES } from '../src/zip.js';
import { sanitizeDocument, sanitizeHtml, sanitizeCss } from '../src/sanitize.js';
import { openStoredBook } from '../src/book.js';
import { importFile, ImportError } from '../src/importer.js';
import { MAX_SHOWN_CHARS, MAX_DESCRIPTION_CHARS } from '../src/text-caps.js';

const opfWith = (manifest, spine, metadata = '<dc:title>T</dc:title>') => `<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">${metadata}</metadata>
<manifest>${manifest}</manifest><spine>${spine}</spine></package>`;

const book = (opf, extra = []) =>
  makeZip([
    { name: 'META-INF/container.xml', data: CONTAINER },
    { name: 'OEBPS/content.opf', data: opf },
    { name: 'OEBPS/c.xhtml', data: chapterXhtml('Inside', ['Safe words.']) },
    ...extra,
  ]);

// Any fetch during a test is a failure: a book never loads from the network.
function noNetwork() {
  const calls = [];
  const saved = globalThis.fetch;
  globalThis.fetch = async (url) => {
    calls.push(String(url));
    throw new Error('no network in tests');
  };
  return {
    calls,
    restore: () => {
      globalThis.fetch = saved;
    },
  };
}

test('zip bomb: a small chapter that inflates far beyond the caps is refused, and memory stays bounded', async () => {
  const zeros = new Uint8Array(MAX_ENTRY_BYTES + (1 << 20));
  const honest = await book(
    opfWith(
      '<item id="c" href="c.xhtml" media-type="application/xhtml+xml"/><item id="b" href="b.xhtml" media-type="application/xhtml+xml"/>',
      '<itemref idref="b"/><itemref idref="c"/>',
    ),
    [{ name: 'OEBPS/b.xhtml', data: zeros }],
  );
  // The same bytes under a header that claims a kilobyte.
  const lying = await book(
    opfWith(
      '<item id="b" href="b.xhtml" media-type="application/xhtml+xml"/>',
      '<itemref idref="b"/>',
    ),
    [{ name: 'OEBPS/b.xhtml', data: zeros, size: 1024 }],
  );
  assert.ok(honest.length < 200_000, `the bomb is small: ${honest.length} bytes`);

  global.gc?.();
  const before = process.memoryUsage().rss;
  const opened = await openEpub(honest);
  await assert.rejects(opened.readChapter(0), (error) => /too large/.test(error.message));
  assert.match(await opened.readChapter(1), /Safe words\./, 'the rest of the book still reads');
  const small = await openEpub(lying);
  await assert.rejects(small.readChapter(0), (error) =>
    /inflates beyond its declared size/.test(error.message),
  );
  const grown = process.memoryUsage().rss - before;
  assert.ok(grown < 48 * 1024 * 1024, `memory grew by ${grown} bytes`);
});

test('zip bomb: many honest entries together stop at the archive total', async () => {
  const chunk = new Uint8Array(4096);
  const entries = Array.from({ length: 6 }, (_, i) => ({ name: `part${i}.bin`, data: chunk }));
  const zip = new ZipArchive(await makeZip(entries), { maxTotalBytes: 5 * 4096 });
  for (let i = 0; i < 5; i++) await zip.read(`part${i}.bin`);
  await assert.rejects(zip.read('part5.bin'), ZipError);
});

test('malformed package documents fail clearly or open without their tricks', async () => {
  const laughs = `<?xml version="1.0"?><!DOCTYPE package [<!ENTITY a "haha"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
    <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
    <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
    <!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;"><!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">]>`;
  const external =
    '<?xml version="1.0"?><!DOCTYPE package [<!ENTITY x SYSTEM "file:///etc/passwd">]>';
  const chapter = '<item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>';
  const cases = [
    [
      'truncated package',
      opfWith(chapter, '<itemref idref="c"/>').slice(0, 120),
      /damaged|no readable chapters/,
    ],
    [
      'binary garbage',
      String.fromCharCode(...Array.from({ length: 300 }, (_, i) => (i * 53) % 256)),
      /damaged/,
    ],
    ['no package element', '<?xml version="1.0"?><html><body>not a book</body></html>', /damaged/],
    [
      'spine that names nothing',
      opfWith(chapter, '<itemref idref="missing"/><itemref/>'),
      /no readable chapters/,
    ],
    [
      'unclosed everything',
      '<package><metadata><dc:title>T<manifest><item id="c" href="c.xhtml"',
      /no readable chapters|damaged/,
    ],
  ];
  for (const [label, opf, message] of cases) {
    await assert.rejects(
      openEpub(await book(opf)),
      (e) => e instanceof BookError && message.test(e.message),
      label,
    );
  }
  // Entity definitions are never expanded: no billion laughs, no file read through an entity.
  const started = Date.now();
  const withLaughs = await openEpub(
    await book(
      laughs +
        opfWith(chapter, '<itemref idref="c"/>', '<dc:title>&h;</dc:title>').replace(
          '<?xml version="1.0"?>',
          '',
        ),
    ),
  );
  assert.ok(Date.now() - started < 2000);
  assert.ok(withLaughs.metadata.title.length < 100, withLaughs.metadata.title);
  const withFile = await openEpub(
    await book(
      external +
        opfWith(chapter, '<itemref idref="c"/>', '<dc:title>&x;</dc:title>').replace(
          '<?xml version="1.0"?>',
          '',
        ),
    ),
  );
  assert.doesNotMatch(withFile.metadata.title, /root:/);
});

test('a package that points outside the book or at the network opens with only its own chapters', async () => {
  const net = noNetwork();
  try {
    const opf = opfWith(
      `<item id="web" href="https://evil.example/c.xhtml" media-type="application/xhtml+xml"/>
      <item id="js" href="javascript:alert(1)" media-type="application/xhtml+xml"/>
      <item id="abs" href="/etc/passwd" media-type="application/xhtml+xml"/>
      <item id="file" href="file:///etc/passwd" media-type="application/xhtml+xml"/>
      <item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>`,
      '<itemref idref="web"/><itemref idref="js"/><itemref idref="abs"/><itemref idref="file"/><itemref idref="c"/>',
    );
    const opened = await openEpub(await book(opf));
    assert.deepEqual(
      opened.spine.map((s) => s.path),
      ['OEBPS/c.xhtml'],
    );
    assert.match(await opened.readChapter(0), /Safe words\./);
    assert.deepEqual(net.calls, []);
  } finally {
    net.restore();
  }
});

const REMOTE_CHAPTER = `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head>
  <link rel="stylesheet" href="https://evil.example/a.css"/><link rel="preload" href="https://evil.example/f.woff2"/>
  <style>@font-face{font-family:X;src:url(https://evil.example/f.woff2) format("woff2"),url(//evil.example/g.woff)}
  body{background-image:image-set(url("http://evil.example/bg.png") 1x)} p{cursor:url(http://evil.example/c.cur),auto}</style></head>
  <body><img src="https://evil.example/a.png" srcset="https://evil.example/b.png 2x"/>
  <picture><source srcset="https://evil.example/c.webp"/><img src="//evil.example/d.png"/></picture>
  <video poster="https://evil.example/p.png" src="https://evil.example/v.mp4"></video><audio src="http://evil.example/a.mp3"></audio>
  <svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><image href="https://evil.example/s.png"/>
  <image xlink:href="http://evil.example/t.png"/><style>@import url(https://evil.example/s.css);</style></svg>
  <p style="background:url('https://evil.example/i.png')">Still here.</p></body></html>`;

test('remote images, fonts and styles in a chapter are dropped, never fetched', async () => {
  const net = noNetwork();
  try {
    // The cleaner leaves no remote address in the markup or the styles; linked sheets are only
    // named, for the book to look up inside itself.
    const result = sanitizeDocument(REMOTE_CHAPTER);
    assert.doesNotMatch([result.html, ...result.styles].join('\n'), /evil\.example/);
    assert.match(result.html, /Still here\./);
    assert.doesNotMatch(
      sanitizeCss('@font-face{src:url(https://evil.example/f.woff)}', { resource: () => null }),
      /evil/,
    );
    assert.doesNotMatch(sanitizeHtml('<img srcset="https://evil.example/x.png 1x">'), /evil/);

    // Rendered as the reader shows it: nothing remote in what reaches the chapter frame.
    const bytes = await book(
      opfWith(
        '<item id="r" href="r.xhtml" media-type="application/xhtml+xml"/>',
        '<itemref idref="r"/>',
      ),
      [{ name: 'OEBPS/r.xhtml', data: REMOTE_CHAPTER }],
    );
    const opened = await openStoredBook({}, { kind: 'epub', blob: new Blob([bytes]) });
    try {
      const rendered = await opened.render(0);
      assert.doesNotMatch([rendered.html, ...rendered.styles].join('\n'), /evil\.example/);
      assert.match(rendered.html, /Still here\./);
    } finally {
      opened.close();
    }
    assert.deepEqual(net.calls, []);
  } finally {
    net.restore();
  }
});

// Each of these once got past the cleaner: names with two prefixes, escapes in CSS, image sets,
// open url(, presentation attributes, hrefs on elements that are no links, data: links.
const SMUGGLING_CHAPTER = `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head>
  <link rel="stylesheet" href="s.css"/><style>@imp\\ort "https://evil.example/i.css"; .a{background:u\\72l(https://evil.example/a.png)}
  .b{background:-webkit-image-set("https://evil.example/b.png" 1x)} .c{background:url(https://evil.example/c.png</style></head>
  <body><svg><x:y:script>alert(1)</x:y:script><x:y:style>*{background:url(https://evil.example/s.png)}</x:y:style>
  <p><x:y:link rel="preconnect" href="https://evil.example/"/><x:y:meta http-equiv="refresh" content="0;url=https://evil.example/"/></p>
  <x:y:base href="https://evil.example/"/><x:y:iframe src="https://evil.example/"/><x:y:embed src="https://evil.example/"/>
  <x:y:object data="https://evil.example/"/><x:y:form action="https://evil.example/"/>
  <a xlink:href="c.xhtml"><x:y:set attributeName="href" to="data:text/html,x"/><x:y:animate attributeName="href" values="data:text/html,x"/><text>in</text></a>
  <a href="data:text/html,x"><text>data</text></a><linearGradient href="https://evil.example/g.svg#g"/>
  <rect fill="u\\72l(https://evil.example/f.svg#p)" mask="url(https://evil.example/m.svg#m)" clip-path="url(#c)"/></svg>
  <math><mi href="https://evil.example/">x</mi></math><map name="m"><area href="https://example.org/area"/><area href="data:text/html,x"/></map>
  <p style="background:u\\72l(https://evil.example/p.png)">Still here, <a href="https://example.org/">with a link</a>.</p></body></html>`;

test('a chapter that smuggles markup past the old cleaner renders inert, and every link in it is a place in its own page', async () => {
  const net = noNetwork();
  try {
    const bytes = await book(
      opfWith(
        '<item id="s" href="s.xhtml" media-type="application/xhtml+xml"/><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>' +
          '<item id="css" href="s.css" media-type="text/css"/>',
        '<itemref idref="s"/><itemref idref="c"/>',
      ),
      [
        { name: 'OEBPS/s.xhtml', data: SMUGGLING_CHAPTER },
        {
          name: 'OEBPS/s.css',
          data: '@\\69mport url(https://evil.example/j.css); .d{background:\\75rl(https://evil.example/d.png)} .e{fill:url(#g)}',
        },
      ],
    );
    const opened = await openStoredBook({}, { kind: 'epub', blob: new Blob([bytes]) });
    try {
      const rendered = await opened.render(0);
      const everything = [rendered.html, ...rendered.styles].join('\n');
      assert.doesNotMatch(everything, /evil\.example|data:text|@import|\\69mport/i);
      assert.match(
        rendered.html,
        /Still here, <a href="#pw-web:https%3A%2F%2Fexample\.org%2F">with a link<\/a>\./,
      );
      assert.match(
        rendered.styles.join('\n'),
        /\.e\{fill:url\("#g"\)\}/,
        'a place in the same document stays',
      );
      const names = [...rendered.html.matchAll(/<([a-zA-Z][^\s/>]*)/g)].map((m) =>
        m[1].toLowerCase(),
      );
      for (const forbidden of [
        'script',
        'style',
        'link',
        'meta',
        'base',
        'iframe',
        'embed',
        'object',
        'form',
        'set',
        'animate',
      ]) {
        assert.ok(!names.includes(forbidden), `<${forbidden}> in ${rendered.html}`);
      }
      assert.ok(
        names.every((name) => !name.includes(':')),
        names.join(' '),
      );
      const hrefs = [...rendered.html.matchAll(/\s(?:xlink:)?href="([^"]*)"/g)].map((m) => m[1]);
      assert.deepEqual(hrefs, [
        '#pw:1:',
        '#pw-web:https%3A%2F%2Fexample.org%2Farea',
        '#pw-web:https%3A%2F%2Fexample.org%2F',
      ]);
    } finally {
      opened.close();
    }
    assert.deepEqual(net.calls, []);
  } finally {
    net.restore();
  }
});

// Every road by which a book names itself or its parts, each with one unbroken word of a
// megabyte: what the page keeps and shows is cut short, the book's own file stays whole.
test('titles, authors, descriptions and contents labels of a megabyte are kept cut short', async () => {
  const word = 'W'.repeat(1 << 20);
  const epub = await book(
    opfWith(
      '<item id="c" href="c.xhtml" media-type="application/xhtml+xml"/><item id="n" href="n.xhtml" media-type="application/xhtml+xml" properties="nav"/>',
      '<itemref idref="c"/>',
      `<dc:title>${word}</dc:title><dc:creator>${word}</dc:creator><dc:description>${word}</dc:description>`,
    ),
    [
      {
        name: 'OEBPS/n.xhtml',
        data: `<html><body><nav epub:type="toc"><ol><li><a href="c.xhtml">${word}</a></li><li><a href="c.xhtml#x"><img alt="${word}"/></a></li></ol></nav></body></html>`,
      },
    ],
  );
  const opened = await openEpub(epub);
  const shown = [
    opened.metadata.title,
    opened.metadata.author,
    ...opened.toc.map((entry) => entry.label),
  ];
  assert.ok(opened.metadata.description.length <= MAX_DESCRIPTION_CHARS);
  const imported = [
    await importFile(new File([epub], 'long.epub')),
    await importFile(
      new File([`Title: ${word}\nAuthor: ${word}\n\nCHAPTER ${word}\n\nText.\n`], 'long.txt'),
    ),
    await importFile(new File([`# ${word}\n\nText.\n\n# ${word}\n\nMore.\n`], 'long.md')),
    await importFile(
      new File(
        [
          `<html><head><title>${word}</title></head><body><h1>${word}</h1><p>Text.</p><h1>B</h1><p>More.</p></body></html>`,
        ],
        'long.html',
      ),
    ),
  ];
  for (const { book: record, file } of imported) {
    shown.push(record.title, record.author);
    for (const chapter of file.chapters || []) shown.push(chapter.title);
  }
  const stored = await openStoredBook(imported[0].book, imported[0].file);
  shown.push(...stored.chapters.map((chapter) => chapter.title));
  for (const [i, text] of shown.entries())
    assert.ok(text.length <= MAX_SHOWN_CHARS, `text ${i}: ${text.length} characters`);
  assert.ok(shown.filter((text) => text.startsWith('WWW')).length >= 10);
  assert.equal(imported[0].file.blob.size, epub.length, 'the book itself is kept whole');
});

// Nesting a hundred thousand levels deep ran the tree's walkers out of stack after a long while,
// with no word of what was wrong; each such file is refused at once, naming what is too deep.
test('markup nested beyond reason is refused with a message that says so', async () => {
  const depth = 100_000;
  const nest = (open, close) => open.repeat(depth) + 'x' + close.repeat(depth);
  const navItem =
    '<item id="n" href="n.xhtml" media-type="application/xhtml+xml" properties="nav"/>';
  const ncxItem = '<item id="x" href="t.ncx" media-type="application/x-dtbncx+xml"/>';
  const chapter = '<item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>';
  const cases = [
    [
      'package',
      await book(
        opfWith(chapter, '<itemref idref="c"/>', `<dc:title>T</dc:title>${nest('<x>', '</x>')}`),
      ),
      'long.epub',
      /the package document is refused: its elements nest more than 1000 levels deep/,
    ],
    [
      'nav',
      await book(opfWith(chapter + navItem, '<itemref idref="c"/>'), [
        {
          name: 'OEBPS/n.xhtml',
          data: `<html><body><nav epub:type="toc">${nest('<ol><li><a href="c.xhtml">a</a>', '</li></ol>')}</nav></body></html>`,
        },
      ]),
      'long.epub',
      /the contents document is refused: its elements nest more than 1000 levels deep/,
    ],
    [
      'ncx',
      await book(opfWith(chapter + ncxItem, '<itemref idref="c"/>'), [
        {
          name: 'OEBPS/t.ncx',
          data: `<ncx><navMap>${nest('<navPoint><navLabel><text>a</text></navLabel>', '</navPoint>')}</navMap></ncx>`,
        },
      ]),
      'long.epub',
      /the contents document is refused: its elements nest more than 1000 levels deep/,
    ],
    [
      'markdown quotes',
      '>'.repeat(depth) + ' x\n',
      'long.md',
      /nests its quotes more than 1000 levels deep/,
    ],
  ];
  for (const [label, data, name, message] of cases) {
    await assert.rejects(
      importFile(new File([data], name)),
      (error) =>
        error instanceof ImportError &&
        message.test(error.message) &&
        error.message.startsWith(name),
      label,
    );
  }
  // Deep, but within reason, still reads.
  const fine = await importFile(new File(['> '.repeat(200) + 'deep\n'], 'fine.md'));
  assert.match(fine.file.chapters[0].html, /deep/);
  const nav = await openEpub(
    await book(opfWith(chapter + navItem, '<itemref idref="c"/>'), [
      {
        name: 'OEBPS/n.xhtml',
        data: `<html><body><nav epub:type="toc">${'<ol><li><a href="c.xhtml">a</a>'.repeat(300)}</nav></body></html>`,
      },
    ]),
  );
  assert.equal(nav.toc.length, 1);
});
