// Export round trip: a book is edited, written as EPUB, checked by epubcheck, and imported
// again with the same chapters, text and metadata; plain text and Markdown exports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { EPUBCHECK, runEpubcheck } from './helpers/epubcheck.js';
import { importFile } from '../src/importer.js';
import { openStoredBook } from '../src/book.js';
import { openEpub } from '../src/epub.js';
import { ZipArchive } from '../src/zip.js';
import { epub3, TINY_PNG } from './helpers/books.js';
import {
  editableBook,
  bookFromText,
  setMetadata,
  renameChapter,
  addChapter,
  moveChapter,
  removeChapter,
  setChapterHtml,
} from '../src/book-model/model.js';
import { textOfHtml } from '../src/book-model/normalize.js';
import { exportEpub, exportName } from '../src/export/epub.js';
import { exportText, exportMarkdown } from '../src/export/text.js';

const words = (text) => text.replace(/\s+/g, ' ').trim();

async function roundTrip(t, book, { cover = null, name }) {
  const { bytes, skipped } = await exportEpub(book, {
    cover,
    id: '0b4f1c1e-7a5e-4c43-9d1a-5f3e2a1b0c9d',
  });
  assert.equal(skipped, 0);
  const archive = new ZipArchive(bytes);
  const names = [...archive.entries.keys()];
  assert.equal(names[0], 'mimetype');
  assert.equal(archive.entry('mimetype').method, 0);

  if (EPUBCHECK) {
    const dir = mkdtempSync(join(tmpdir(), 'parchway-export-'));
    try {
      const path = join(dir, name);
      writeFileSync(path, bytes);
      const { code, output } = await runEpubcheck(path);
      assert.doesNotMatch(output, /^(ERROR|FATAL)/m, output);
      assert.equal(code, 0, output);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  } else {
    t.diagnostic(
      'epubcheck is not installed: the export was not validated (apt-get install epubcheck)',
    );
  }

  const again = await importFile(new File([bytes], name, { type: 'application/epub+zip' }));
  assert.equal(again.book.title, book.title);
  assert.equal(again.book.author, book.authors.join(', '));
  assert.equal(again.book.language, book.language);
  const epub = await openEpub(bytes);
  assert.equal(epub.metadata.description, book.description);
  const opened = await openStoredBook(again.book, again.file);
  assert.deepEqual(
    opened.chapters.map((c) => c.title),
    book.chapters.map((c) => c.title),
  );
  for (let i = 0; i < book.chapters.length; i++) {
    assert.equal(
      words(textOfHtml((await opened.plain(i)).html)),
      words(textOfHtml(book.chapters[i].html)),
      `chapter ${i + 1}`,
    );
  }
  opened.close();
  return { again, epub };
}

test('export: an imported EPUB, edited, passes epubcheck and comes back the same', async (t) => {
  const source = await epub3({
    title: 'The River Book',
    chapters: [
      {
        title: 'Arrival',
        paragraphs: ['The train came <b>late</b>.', 'Nobody <span class="x">waited</span>.'],
        extra:
          '<p><img src="../images/cover.png" alt="A dot"/></p><div><p>Inside a div &amp; more.</p></div>',
      },
      { title: 'Departure', paragraphs: ['She left at dawn.'] },
    ],
  });
  const imported = await importFile(new File([source], 'river.epub'));
  let { book } = await editableBook(imported.book, imported.file);
  assert.match(
    book.chapters[0].html,
    /<img src="\.\.\/images\/cover\.png" alt="A dot">/,
    'the picture stays a file of the book',
  );
  book = setMetadata(book, {
    title: 'The River Book, Revised',
    authors: 'Ada Lane\nBo Hart',
    description: 'Trains & rivers <and> more.',
    language: 'en-GB',
  });
  book = renameChapter(book, 1, 'Leaving');
  ({ book } = addChapter(
    book,
    2,
    'Coda',
    '<h2>Coda</h2><p>One <em>last</em> word, <a href="https://example.org/">a link</a>.</p><ul><li>first</li><li>second<ol><li>inner</li></ol></li></ul><blockquote><p>Quoted.</p></blockquote>',
  ));
  book = moveChapter(book, 2, 0);
  book = setChapterHtml(book, 1, `${book.chapters[1].html}<p>An added line.</p>`);
  const cover = new Blob([TINY_PNG], { type: 'image/png' });
  const { again } = await roundTrip(t, book, { cover, name: 'revised.epub' });
  assert.ok(again.cover, 'the cover is found again');
  assert.deepEqual(new Uint8Array(await again.cover.arrayBuffer()), TINY_PNG);
});

test('export: a new book from pasted text passes epubcheck and comes back the same', async (t) => {
  let book = bookFromText(
    'Title: Field Notes\nAuthor: Sam Reed\n\nCHAPTER I\n\nFirst words.\n\nCHAPTER II\n\nMore words & <signs>.\n',
  );
  book = setMetadata(book, { language: 'en', description: '' });
  ({ book } = removeChapter(book, 0));
  ({ book } = addChapter(book, 1, 'Chapter Three', '<p>Third\u0007 chapter.</p>'));
  await roundTrip(t, book, { name: 'notes.epub' });
});

test('export: a book without language or authors is still a valid EPUB', async (t) => {
  const book = {
    title: 'Bare',
    authors: [],
    language: '',
    description: '',
    chapters: [{ id: 'x', title: 'Only', html: '' }],
  };
  const { bytes } = await exportEpub(book, {});
  const epub = await openEpub(bytes);
  assert.equal(epub.metadata.language, 'und');
  if (!EPUBCHECK) return t.skip('epubcheck is not installed');
  const dir = mkdtempSync(join(tmpdir(), 'parchway-export-'));
  try {
    writeFileSync(join(dir, 'bare.epub'), bytes);
    const { code, output } = await runEpubcheck(join(dir, 'bare.epub'));
    assert.equal(code, 0, output);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('export: pictures EPUB readers need not show are left out and counted', async () => {
  const book = {
    title: 'Pics',
    authors: [],
    language: 'en',
    description: '',
    chapters: [
      {
        id: 'x',
        title: 'One',
        html: '<p>A<img src="data:image/webp;base64,UklGRg==" alt="wide">B<img src="data:image/png;base64,iVBORw0KGgo=" alt="">C<img src="data:image/png;base64,iVBORw0KGgo=" alt=""></p>',
      },
    ],
  };
  const { bytes, skipped } = await exportEpub(book, {});
  assert.equal(skipped, 1);
  const archive = new ZipArchive(bytes);
  const pictures = [...archive.entries.keys()].filter((name) => name.includes('/images/'));
  assert.deepEqual(pictures, ['OEBPS/images/picture-1.png'], 'the same picture twice is one file');
  assert.match(
    await archive.readText('OEBPS/text/chapter-1.xhtml'),
    /<p>AwideB<img src="\.\.\/images\/picture-1\.png" alt=""\/>C<img/,
  );
});

test('export: plain text and Markdown', () => {
  const book = {
    title: 'Small *Book*',
    authors: ['Ann Example'],
    language: 'en',
    description: '',
    chapters: [
      {
        id: 'a',
        title: 'Start',
        html: '<h1>Start</h1><p>Hello <strong>bold</strong> and <em>it</em> with <a href="https://example.org/">a link</a>.<br>Next line.</p><ul><li>one<ul><li>deep</li></ul></li><li>two</li></ul><blockquote><p>Said.</p></blockquote><p>1. not a list # nor *this*</p>',
      },
      { id: 'b', title: 'Second', html: '<ol><li>first</li><li>second</li></ol>' },
    ],
  };
  assert.equal(
    exportText(book),
    [
      'Small *Book*',
      '',
      'Ann Example',
      '',
      'Start',
      '',
      'Hello bold and it with a link.\nNext line.',
      '',
      '* one\n  * deep\n* two',
      '',
      '    Said.',
      '',
      '1. not a list # nor *this*',
      '',
      '',
      'Second',
      '',
      '1. first\n2. second',
      '',
    ].join('\n'),
  );
  assert.equal(
    exportMarkdown(book),
    [
      '# Small \\*Book\\*',
      '',
      '*Ann Example*',
      '',
      '# Start',
      '',
      'Hello **bold** and *it* with [a link](<https://example.org/>).\\\nNext line.',
      '',
      '- one\n  - deep\n- two',
      '',
      '> Said.',
      '',
      '1\\. not a list # nor \\*this\\*',
      '',
      '## Second',
      '',
      '1. first\n2. second',
      '',
    ].join('\n'),
  );
});

test('export: file names keep the title and drop what file systems refuse', () => {
  const table = [
    ['The River', 'epub', 'The River.epub'],
    ['a/b:c*?', 'txt', 'a b c.txt'],
    ['', 'md', 'book.md'],
    ['...hidden', 'epub', 'hidden.epub'],
  ];
  for (const [title, ext, name] of table) assert.equal(exportName(title, ext), name, title);
});
