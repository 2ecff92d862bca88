import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeZip } from './helpers/zip-writer.js';
import { epub2, epub3, epubFromParts, CONTAINER, chapterXhtml } from './helpers/books.js';
import { ZipArchive, ZipError } from '../src/zip.js';
import { openEpub, BookError } from '../src/epub.js';
import { normalizePath, resolveHref } from '../src/paths.js';

test('zip: stored and deflated entries read back byte for byte', async () => {
  const big = 'word '.repeat(50000);
  const zip = new ZipArchive(
    await makeZip([
      { name: 'a.txt', data: 'plain', store: true },
      { name: 'dir/b.txt', data: big },
      { name: 'empty.txt', data: '' },
    ]),
  );
  assert.deepEqual(zip.names().sort(), ['a.txt', 'dir/b.txt', 'empty.txt']);
  assert.equal(await zip.readText('a.txt'), 'plain');
  assert.equal(await zip.readText('dir/b.txt'), big);
  assert.equal(await zip.readText('empty.txt'), '');
});

test('zip: damaged archives and entries fail with a ZipError', async () => {
  const good = await makeZip([{ name: 'a.txt', data: 'hello hello hello hello' }]);
  const cases = [
    [
      'not a zip at all',
      new TextEncoder().encode('this is just text, not an archive of any kind'),
      null,
    ],
    ['truncated archive', good.slice(0, good.length - 30), null],
    ['checksum mismatch', await makeZip([{ name: 'a.txt', data: 'hello', crc: 1234 }]), 'a.txt'],
    [
      'size claims fewer bytes than inflate (bomb)',
      await makeZip([{ name: 'a.txt', data: 'x'.repeat(100000), size: 1000 }]),
      'a.txt',
    ],
    [
      'size claims more bytes than there are',
      await makeZip([{ name: 'a.txt', data: 'short', size: 50 }]),
      'a.txt',
    ],
  ];
  // Flip bytes in the middle of a deflate stream.
  const garbled = (await makeZip([{ name: 'a.txt', data: 'abcdefghij'.repeat(2000) }])).slice();
  for (let i = 40; i < 80; i++) garbled[i] ^= 0xa5;
  cases.push(['garbled deflate data', garbled, 'a.txt']);
  for (const [label, bytes, entry] of cases) {
    await assert.rejects(
      async () => {
        const zip = new ZipArchive(bytes);
        await zip.read(entry ?? 'a.txt');
      },
      ZipError,
      label,
    );
  }
});

test('zip: a declared size above the cap is refused before inflating', async () => {
  const zip = new ZipArchive(await makeZip([{ name: 'big.bin', data: new Uint8Array(5000) }]), {
    maxEntryBytes: 4096,
  });
  await assert.rejects(zip.read('big.bin'), /too large/);
  const total = new ZipArchive(
    await makeZip([
      { name: 'a', data: new Uint8Array(3000) },
      { name: 'b', data: new Uint8Array(3000) },
    ]),
    { maxTotalBytes: 5000 },
  );
  await total.read('a');
  await assert.rejects(total.read('b'), /size limit/);
});

test('paths: nothing climbs out of the book', () => {
  const table = [
    ['a/b/../c.xhtml', 'a/c.xhtml'],
    ['./a//b.xhtml', 'a/b.xhtml'],
    ['../evil.xhtml', null],
    ['a/../../evil', null],
    ['/etc/passwd', null],
    ['C:/Windows/win.ini', null],
    ['a\\..\\..\\x', null],
    ['', null],
  ];
  for (const [input, expected] of table) assert.equal(normalizePath(input), expected, input);
  assert.deepEqual(resolveHref('OEBPS/text/c1.xhtml', '../images/p.png'), {
    path: 'OEBPS/images/p.png',
    fragment: '',
  });
  assert.deepEqual(resolveHref('OEBPS/text/c1.xhtml', '#note%201'), {
    path: 'OEBPS/text/c1.xhtml',
    fragment: 'note 1',
  });
  assert.equal(resolveHref('OEBPS/c1.xhtml', '../../../etc/passwd'), null);
  assert.equal(resolveHref('OEBPS/c1.xhtml', 'https://example.com/x'), null);
  assert.equal(resolveHref('OEBPS/c1.xhtml', '//example.com/x'), null);
});

test('epub 3: metadata, spine, nav contents with nesting and cover', async () => {
  const book = await openEpub(await epub3());
  assert.equal(book.metadata.title, 'The Third Way');
  assert.equal(book.metadata.author, 'Ada Lane', 'the editor is not the author');
  assert.equal(book.metadata.language, 'en');
  assert.deepEqual(
    book.spine.map((s) => s.path),
    ['OEBPS/text/c1.xhtml', 'OEBPS/text/c2.xhtml'],
  );
  assert.equal(book.toc.length, 2, 'the landmarks nav is not the contents');
  assert.deepEqual(book.toc[0], {
    label: 'Arrival',
    path: 'OEBPS/text/c1.xhtml',
    fragment: 'top',
    children: [{ label: 'A & B', path: 'OEBPS/text/c1.xhtml', fragment: 'p2', children: [] }],
  });
  assert.equal(book.coverPath, 'OEBPS/images/cover.png');
  const cover = await book.readCover();
  assert.equal(cover.type, 'image/png');
  assert.equal(cover.bytes[1], 0x50);
  assert.match(await book.readChapter(1), /She left at dawn/);
});

test('epub 2: NCX contents, role-marked author, meta cover, non-linear spine items', async () => {
  const book = await openEpub(await epub2());
  assert.equal(book.metadata.title, 'An Older Tale');
  assert.equal(book.metadata.author, 'B. Writer');
  assert.equal(book.metadata.language, 'fr');
  assert.deepEqual(
    book.toc.map((t) => [t.label, t.path, t.children.map((c) => c.fragment)]),
    [
      ['Part One', 'OEBPS/one.html', ['s1']],
      ['Part Two', 'OEBPS/two.html', []],
    ],
  );
  assert.equal(book.coverPath, 'OEBPS/img/front.jpg');
  assert.deepEqual(
    book.spine.map((s) => s.linear),
    [true, true, false],
  );
  assert.match(await book.readChapter(0), /Il était une fois/);
});

test('epub without a cover opens with no cover', async () => {
  const book = await openEpub(await epub3({ cover: false }));
  assert.equal(book.coverPath, null);
  assert.equal(await book.readCover(), null);
});

test('epub: broken or foreign files give a BookError that says why', async () => {
  const opfWithout = (
    spine,
  ) => `<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest>
    <item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest><spine>${spine}</spine></package>`;
  const cases = [
    ['random bytes', new Uint8Array(200).map((_, i) => (i * 37) % 251), /not a readable EPUB/],
    [
      'zip without container',
      await makeZip([{ name: 'hello.txt', data: 'hi' }]),
      /container\.xml is missing/,
    ],
    [
      'container names a missing package',
      await makeZip([{ name: 'META-INF/container.xml', data: CONTAINER }]),
      /package document is missing/,
    ],
    [
      'empty spine',
      await makeZip([
        { name: 'META-INF/container.xml', data: CONTAINER },
        { name: 'OEBPS/content.opf', data: opfWithout('') },
      ]),
      /no readable chapters/,
    ],
    [
      'spine item that is not in the archive',
      await makeZip([
        { name: 'META-INF/container.xml', data: CONTAINER },
        { name: 'OEBPS/content.opf', data: opfWithout('<itemref idref="c"/>') },
      ]),
      /no readable chapters/,
    ],
  ];
  for (const [label, bytes, message] of cases) {
    await assert.rejects(
      openEpub(bytes),
      (error) => error instanceof BookError && message.test(error.message),
      label,
    );
  }
});

test('epub: entries and manifest paths with ../ never reach outside the book', async () => {
  const opf = `<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata><dc:title xmlns:dc="x">T</dc:title></metadata><manifest>
    <item id="evil" href="../../../etc/passwd" media-type="application/xhtml+xml"/>
    <item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest>
    <spine><itemref idref="evil"/><itemref idref="c"/></spine></package>`;
  const bytes = await makeZip([
    { name: 'META-INF/container.xml', data: CONTAINER },
    { name: 'OEBPS/content.opf', data: opf },
    { name: '../../escaped.xhtml', data: 'outside' },
    { name: 'OEBPS/c.xhtml', data: chapterXhtml('Inside', ['ok']) },
  ]);
  const book = await openEpub(bytes);
  assert.deepEqual(
    book.spine.map((s) => s.path),
    ['OEBPS/c.xhtml'],
  );
  assert.ok(!book.archive.names().some((name) => name.includes('..') || name.includes('escaped')));
});

test('epub 3: contents entries that are pictures are named by the picture and kept', async () => {
  const chapters = ['One', 'Two', 'Three', 'Four'].map((title, i) => ({
    path: `c${i + 1}.xhtml`,
    title,
    body: `<p>${title}.</p>`,
  }));
  const navList =
    '<li><a href="c1.xhtml"><img src="t1.png" alt="Chapter the First"/></a></li>' +
    '<li><a href="c2.xhtml" title="Chapter Two"><img src="t2.png"/></a></li>' +
    '<li><a href="c3.xhtml"><svg xmlns="http://www.w3.org/2000/svg"><title>Chapter Three</title></svg></a></li>' +
    '<li><a href="c4.xhtml"><img src="t4.png"/></a></li><li><span></span></li>';
  const book = await openEpub(await epubFromParts({ chapters, navList }));
  assert.deepEqual(
    book.toc.map((entry) => [entry.label, entry.path]),
    [
      ['Chapter the First', 'OEBPS/c1.xhtml'],
      ['Chapter Two', 'OEBPS/c2.xhtml'],
      ['Chapter Three', 'OEBPS/c3.xhtml'],
      ['Untitled', 'OEBPS/c4.xhtml'],
    ],
  );
});
