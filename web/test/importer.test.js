import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importFile, ImportError, kindOf } from '../src/importer.js';
import { epub3 } from './helpers/books.js';

const file = (parts, name, type = '') => new File(parts, name, { type });

test('import: the kind comes from the name, then the type', () => {
  const table = [
    ['book.EPUB', '', 'epub'],
    ['notes.txt', '', 'text'],
    ['README.md', '', 'markdown'],
    ['a.markdown', '', 'markdown'],
    ['page.htm', '', 'html'],
    ['page.xhtml', '', 'html'],
    ['download', 'application/epub+zip', 'epub'],
    ['song.mp3', 'audio/mpeg', null],
    ['archive.zip', '', null],
    ['book.pdf', 'application/pdf', null],
  ];
  for (const [name, type, kind] of table) assert.equal(kindOf(name, type), kind, name);
});

test('import: each failure names the file and says what is wrong', async () => {
  const table = [
    [file(['%PDF-1.4'], 'manual.pdf'), /^manual\.pdf: this kind of file is not supported/],
    [file([], 'empty.txt'), /^empty\.txt: the file is empty/],
    [file([new Uint8Array(300).fill(7)], 'fake.epub'), /^fake\.epub: not a readable EPUB/],
    [
      file(['<html><body><script>x()</script></body></html>'], 'blank.html'),
      /^blank\.html: the file has no text to read/,
    ],
  ];
  for (const [input, message] of table) {
    await assert.rejects(
      importFile(input),
      (error) => error instanceof ImportError && message.test(error.message),
      input.name,
    );
  }
});

test('import: an EPUB gives its metadata, the original file and its cover', async () => {
  const bytes = await epub3();
  const progress = [];
  const {
    book,
    file: stored,
    cover,
  } = await importFile(file([bytes], 'third.epub'), { onProgress: (f) => progress.push(f) });
  assert.equal(book.title, 'The Third Way');
  assert.equal(book.author, 'Ada Lane');
  assert.equal(book.format, 'epub');
  assert.equal(book.place, null);
  assert.equal(stored.kind, 'epub');
  assert.equal(stored.blob.size, bytes.length);
  assert.equal(cover.type, 'image/png');
  assert.equal(progress.at(-1), 1);
  assert.deepEqual(
    progress,
    progress.slice().sort((a, b) => a - b),
    'progress only moves forward',
  );
});

test('import: text, Markdown and HTML become clean chapters', async () => {
  const text = await importFile(
    file(['Title: Notes\n\nCHAPTER 1\n\nHello <there>.\n\nCHAPTER 2\n\nBye.'], 'n.txt'),
  );
  assert.equal(text.book.title, 'Notes');
  assert.deepEqual(
    text.file.chapters.map((c) => c.title),
    ['CHAPTER 1', 'CHAPTER 2'],
  );
  assert.match(text.file.chapters[0].html, /Hello &lt;there&gt;\./);

  const md = await importFile(file(['# One\n\nFirst.\n\n# Two\n\nSecond.'], 'my_story.md'));
  assert.equal(md.book.title, 'my story');
  assert.deepEqual(
    md.file.chapters.map((c) => c.title),
    ['One', 'Two'],
  );

  const html = await importFile(
    file(
      [
        `<html><head><title>A &amp; B</title><meta name="author" content="Zed">
    <style>h1{color:red} .x{background:url(http://evil.example/x.png)}</style><script>steal()</script></head>
    <body onload="x()"><h1>First</h1><p onclick="y()">One.</p><h1>Second</h1><p>Two <a href="javascript:z()">link</a>.</p></body></html>`,
      ],
      'page.html',
    ),
  );
  assert.equal(html.book.title, 'A & B');
  assert.equal(html.book.author, 'Zed');
  assert.deepEqual(
    html.file.chapters.map((c) => c.title),
    ['First', 'Second'],
  );
  const all = html.file.chapters.map((c) => c.html).join('') + html.file.styles.join('');
  assert.doesNotMatch(all, /script|onclick|onload|javascript:|evil/);
  assert.match(html.file.chapters[1].html, /<p>Two <a>link<\/a>\.<\/p>/);
});

test('import: Windows-1252 and UTF-16 text files read correctly', async () => {
  const cp1252 = await importFile(
    file([Uint8Array.of(0x93, 0x48, 0x69, 0x94, 0x20, 0x97, 0x20, 0xe9)], 'old.txt'),
  );
  assert.match(cp1252.file.chapters[0].html, /“Hi” — é/);
  const utf16 = await importFile(
    file([Uint8Array.of(0xff, 0xfe, 0x48, 0, 0xe9, 0, 0x21, 0)], 'wide.txt'),
  );
  assert.match(utf16.file.chapters[0].html, /Hé!/);
});
