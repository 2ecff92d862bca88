import { test } from 'node:test';
import assert from 'node:assert/strict';
import { decodeText, splitTextChapters, isChapterHeading, textChapterHtml } from '../src/text.js';
import { markdownToHtml, markdownChapters } from '../src/markdown.js';

const utf16 = (text, littleEndian) => {
  const out = new Uint8Array(2 + text.length * 2);
  const view = new DataView(out.buffer);
  out.set(littleEndian ? [0xff, 0xfe] : [0xfe, 0xff]);
  for (let i = 0; i < text.length; i++) view.setUint16(2 + i * 2, text.charCodeAt(i), littleEndian);
  return out;
};

test('decoding: BOMs decide, then valid UTF-8, then Windows-1252', () => {
  const phrase = 'Café “quoted” — naïve €5';
  const table = [
    [
      'UTF-8 with BOM',
      Uint8Array.of(0xef, 0xbb, 0xbf, ...new TextEncoder().encode(phrase)),
      'utf-8',
      phrase,
    ],
    ['UTF-8 without BOM', new TextEncoder().encode(phrase), 'utf-8', phrase],
    ['UTF-16 LE with BOM', utf16(phrase, true), 'utf-16le', phrase],
    ['UTF-16 BE with BOM', utf16(phrase, false), 'utf-16be', phrase],
    // "Café “quoted” — €5" as Windows-1252 bytes: not valid UTF-8.
    [
      'Windows-1252',
      Uint8Array.of(0x43, 0x61, 0x66, 0xe9, 0x20, 0x93, 0x71, 0x94, 0x20, 0x97, 0x20, 0x80, 0x35),
      'windows-1252',
      'Café “q” — €5',
    ],
    ['empty file', new Uint8Array(0), 'utf-8', ''],
  ];
  for (const [label, bytes, encoding, text] of table) {
    assert.deepEqual(decodeText(bytes), { text, encoding }, label);
  }
});

test('chapter headings: common forms are found, sentences are not', () => {
  const yes = [
    'Chapter 12',
    'CHAPTER XII',
    'Chapter XII.',
    'CHAPTER I. LOOMINGS',
    'Chapter 1: The Boy Who Lived',
    'Chapter One',
    'CHAPTER TWENTY-ONE',
    'Part Two',
    'BOOK III',
    'Prologue',
    'EPILOGUE',
    'Chapter 3 — The Storm',
  ];
  const no = [
    'Chapter 12 was the longest of them all.',
    'chapter 12',
    'In Chapter 12 we saw',
    'Chapters',
    '',
    'Chapter',
    'The Prologue was short and nobody liked it, they said.'.replace(/^The /, 'the '),
    'Chapter 12 ' + 'x'.repeat(80),
  ];
  for (const line of yes) assert.ok(isChapterHeading(line), line);
  for (const line of no) assert.ok(!isChapterHeading(line), line);
});

test('text chapters: split at headings, header fields read, paragraphs joined', () => {
  const text = [
    'Title: The Long Road',
    'Author: Mary Walker',
    '',
    'Some front matter.',
    '',
    'CHAPTER I.',
    'THE START.',
    '',
    'It was a dark',
    'and stormy night.',
    '',
    'Second paragraph.',
    '',
    'Chapter 2',
    '',
    'Chapter 2 was mentioned in a sentence here, but',
    'that is not a heading.',
    '',
    'CHAPTER III',
    '',
    'End.',
  ].join('\r\n');
  const book = splitTextChapters(text, 'fallback');
  assert.equal(book.title, 'The Long Road');
  assert.equal(book.author, 'Mary Walker');
  assert.deepEqual(
    book.chapters.map((c) => c.title),
    ['Opening', 'CHAPTER I. THE START.', 'Chapter 2', 'CHAPTER III'],
  );
  assert.deepEqual(book.chapters[1].paragraphs, [
    'It was a dark and stormy night.',
    'Second paragraph.',
  ]);
  assert.equal(book.chapters[2].paragraphs.length, 1);
  assert.equal(
    textChapterHtml(book.chapters[1]),
    '<h2>CHAPTER I.<br><small>THE START.</small></h2><p>It was a dark and stormy night.</p><p>Second paragraph.</p>',
  );
});

test('text chapters: no headings is one chapter; one line per paragraph without blank lines; markup escaped', () => {
  const book = splitTextChapters('First line <b>\nSecond line & more\nThird', 'notes');
  assert.equal(book.title, 'notes');
  assert.equal(book.chapters.length, 1);
  assert.deepEqual(book.chapters[0].paragraphs, ['First line <b>', 'Second line & more', 'Third']);
  assert.match(
    textChapterHtml(book.chapters[0]),
    /<p>First line &lt;b&gt;<\/p><p>Second line &amp; more<\/p>/,
  );
  assert.equal(splitTextChapters('', 'empty').chapters.length, 1);
});

test('markdown: blocks, inline forms, raw HTML shown as text, unsafe links dropped', () => {
  const { html, headings } = markdownToHtml(
    [
      '# Title',
      '',
      'Some *em* and **strong** and `co<de>` and snake_case_name.',
      '',
      '> quoted',
      '',
      '- one',
      '- two',
      '',
      '1. first',
      '2. second',
      '',
      '```',
      '<script>x</script>',
      '```',
      '',
      '[web](https://example.org) [bad](javascript:alert(1)) ![pic](http://evil.example/p.png)',
      '',
      '<script>alert(1)</script>',
      '',
      '---',
    ].join('\n'),
  );
  assert.deepEqual(headings, [{ level: 1, text: 'Title', id: 'title' }]);
  assert.match(html, /<h1 id="title">Title<\/h1>/);
  assert.match(
    html,
    /<em>em<\/em> and <strong>strong<\/strong> and <code>co&lt;de&gt;<\/code> and snake_case_name\./,
  );
  assert.match(html, /<blockquote><p>quoted<\/p><\/blockquote>/);
  assert.match(html, /<ul><li>one<\/li><li>two<\/li><\/ul>/);
  assert.match(html, /<ol><li>first<\/li><li>second<\/li><\/ol>/);
  assert.match(html, /<pre><code>&lt;script&gt;x&lt;\/script&gt;<\/code><\/pre>/);
  assert.match(html, /<a href="https:\/\/example.org">web<\/a> bad pic/);
  assert.doesNotMatch(html, /<script|javascript:|evil/);
  assert.match(html, /<hr>/);
});

test('markdown chapters: split at the repeated top heading level', () => {
  const book = markdownChapters(
    '# Book\n\n## One\n\ntext 1\n\n## Salt & *Iron*\n\ntext 2\n',
    'file',
  );
  assert.equal(book.title, 'Book');
  assert.deepEqual(
    book.chapters.map((c) => c.title),
    ['Book', 'One', 'Salt & Iron'],
  );
  const flat = markdownChapters('just a note', 'note');
  assert.deepEqual(
    flat.chapters.map((c) => c.title),
    ['note'],
  );
});
