// Editing keeps the chapter as the book has it: what the editor has no tool for passes
// through, and only the blocks the reader changed are written anew.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { storedChapter, editorHtml, mergeEdit, relativePath } from '../src/book-model/chapter.js';
import { commitEdit, newBook } from '../src/book-model/model.js';

// Blob URLs as the editor would have them, without a browser.
const urls = {
  urlOf: (path) => `blob:null/${encodeURIComponent(path)}`,
  pathOf: (url) => (url.startsWith('blob:null/') ? decodeURIComponent(url.slice(10)) : null),
};

const SOURCE = `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="ar" dir="rtl">
<head><title>T</title><link rel="stylesheet" href="../css/book.css"/><style>p { margin: 0 }</style></head>
<body class="main">
<p class="first" id="p1">First <a href="c2.xhtml#n1" epub:type="noteref">1</a> paragraph.</p>
<table class="t"><tr><td>cell <b>x</b></td></tr></table>
<p>E = <math xmlns="http://www.w3.org/1998/Math/MathML"><mi>m</mi><msup><mi>c</mi><mn>2</mn></msup><mspace/></math></p>
<p><ruby>漢<rp>(</rp><rt>かん</rt><rp>)</rp></ruby> and <svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><circle r="4"/></svg></p>
<figure><img src="../images/a.png" alt="A"/><figcaption>Caption</figcaption></figure>
<aside epub:type="footnote" id="n0"><p>A note.</p></aside>
<p lang="en">Last paragraph.</p>
<script>bad()</script>
</body></html>`;

// What a browser gives back for the editor's markup: attributes in another order, a tbody in
// the table, empty foreign elements closed with an end tag.
function asBrowser(html) {
  return html
    .replace('<table class="t"><tr>', '<table class="t"><tbody><tr>')
    .replace('</tr></table>', '</tr></tbody></table>')
    .replace('<mspace/>', '<mspace></mspace>')
    .replace('<p class="first" id="p1">', '<p id="p1" class="first">');
}

test('keep: a stored chapter holds its own markup, head and direction, less what could run', () => {
  const kept = storedChapter(SOURCE, 'OEBPS/text/c1.xhtml');
  assert.deepEqual(
    [kept.lang, kept.dir, kept.bodyClass, kept.stylesheets],
    ['ar', 'rtl', 'main', ['../css/book.css']],
  );
  assert.equal(kept.styles.length, 1);
  for (const part of [
    '<table class="t">',
    '<math>',
    '<msup>',
    '<rt>かん</rt>',
    '<svg viewBox="0 0 10 10">',
    '<circle r="4"></circle>',
    'data-epub-type="footnote"',
    'href="c2.xhtml#n1"',
    'src="../images/a.png"',
    '<figcaption>',
    '<p lang="en">',
  ])
    assert.ok(kept.html.includes(part), part);
  assert.doesNotMatch(kept.html, /script|bad\(\)/);
});

test('keep: an edit rewrites only the changed paragraph; every other block stays byte for byte', () => {
  const chapter = {
    id: 'a',
    title: 'One',
    path: 'OEBPS/text/c1.xhtml',
    ...storedChapter(SOURCE, 'OEBPS/text/c1.xhtml'),
  };
  const shown = editorHtml(chapter, urls);
  assert.match(
    shown,
    /src="blob:null\/OEBPS%2Fimages%2Fa\.png"/,
    'the editor shows the book’s picture',
  );
  assert.equal(
    mergeEdit(chapter, asBrowser(shown), urls),
    chapter.html,
    'nothing changed: the chapter is the same',
  );

  const edited = asBrowser(shown).replace('Last paragraph.', 'Last <b>changed</b> paragraph.');
  const after = mergeEdit(chapter, edited, urls);
  const changed = after.split('\n').filter((line) => !chapter.html.includes(line));
  assert.deepEqual(changed, ['<p lang="en">Last <strong>changed</strong> paragraph.</p>']);

  // A changed block with a picture gets the book's path back, not the editor's address.
  const moved = mergeEdit(chapter, asBrowser(shown).replace('Caption', 'New caption'), urls);
  assert.match(
    moved,
    /<figure><img src="\.\.\/images\/a\.png" alt="A"><figcaption>New caption<\/figcaption><\/figure>/,
  );
  // A deleted block is gone, the rest stay.
  const without = mergeEdit(chapter, asBrowser(shown).replace(/<aside[\s\S]*?<\/aside>/, ''), urls);
  assert.doesNotMatch(without, /A note/);
  assert.match(without, /<table class="t"><tr><td>cell <b>x<\/b><\/td><\/tr><\/table>/);
});

test('keep: commitEdit gives back the same book when nothing changed', () => {
  const book = newBook({ title: 'T' });
  const shown = editorHtml(book.chapters[0], urls);
  assert.equal(commitEdit(book, 0, shown, urls), book);
  const next = commitEdit(book, 0, '<p>typed</p>', urls);
  assert.equal(next.chapters[0].html, '<p>typed</p>');
  assert.equal(book.chapters[0].html, '', 'the old book is unchanged');
  const typed = commitEdit(book, 0, 'typed <b>bold</b> words<h2>Head</h2>more', urls);
  assert.equal(
    typed.chapters[0].html,
    '<p>typed <strong>bold</strong> words</p>\n<h2>Head</h2>\n<p>more</p>',
    'loose words become paragraphs',
  );
});

test('keep: relative paths between files of the book', () => {
  const table = [
    ['OEBPS/text/c1.xhtml', 'OEBPS/images/a.png', '../images/a.png'],
    ['OEBPS/text/c1.xhtml', 'OEBPS/text/c2.xhtml', 'c2.xhtml'],
    ['OEBPS/content.opf', 'OEBPS/text/c2.xhtml', 'text/c2.xhtml'],
    ['a.xhtml', 'x/y/b.png', 'x/y/b.png'],
    ['x/y/a.xhtml', 'b.png', '../../b.png'],
  ];
  for (const [from, to, expected] of table)
    assert.equal(relativePath(from, to), expected, `${from} → ${to}`);
});

test('keep: an id or a name the editor shows moved aside goes back into the book as it was', () => {
  const path = 'OEBPS/text/c1.xhtml';
  const source =
    '<html><body><h1 id="title">Title</h1><p><img name="createElement" src="../images/a.png" alt="A"/></p>' +
    '<p id="body">Text.</p></body></html>';
  const chapter = { id: 'a', title: 'One', path, ...storedChapter(source, path) };
  assert.match(chapter.html, /<h1 id="title">/, 'the stored chapter keeps the book’s ids');
  const shown = editorHtml(chapter, urls);
  assert.doesNotMatch(shown, /\s(id|name)="(title|createElement|body)"/);
  assert.equal(mergeEdit(chapter, shown, urls), chapter.html, 'unchanged: the same chapter');
  const edited = mergeEdit(
    chapter,
    shown.replace('Title', 'New title').replace('alt="A"', 'alt="B"').replace('Text.', 'More.'),
    urls,
  );
  assert.match(edited, /<h1 id="title">New title<\/h1>/);
  assert.match(edited, /<img name="createElement" src="\.\.\/images\/a\.png" alt="B">/);
  assert.match(edited, /<p id="body">More\.<\/p>/);
});
