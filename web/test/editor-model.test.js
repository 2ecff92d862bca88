// The editor's operations: markup held to the allowed structure, pasted HTML cleaned, chapter
// list changes with undo, text history, and the reader's place kept across edits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeHtml,
  cleanPastedHtml,
  pastedTextHtml,
  textOfHtml,
  pasteLosses,
} from '../src/book-model/normalize.js';
import {
  newBook,
  bookFromText,
  addChapter,
  renameChapter,
  removeChapter,
  restoreChapter,
  moveChapter,
  setChapterHtml,
  setMetadata,
  relocatePlace,
  chapterTexts,
  History,
  EditError,
  editableBook,
  restoreTitle,
  restoreOrder,
  headingOf,
  retitleHeading,
} from '../src/book-model/model.js';
import { splitChapter, joinChapters } from '../src/book-model/split.js';
import { editorHtml, storedChapter } from '../src/book-model/chapter.js';
import { parseNodes, writeNode, isBlank } from '../src/book-model/tree.js';
import { importFile } from '../src/importer.js';
import { epub3 } from './helpers/books.js';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

test('normalise: only paragraphs, headings, bold, italic, lists, quotes, links and pictures remain', () => {
  const table = [
    ['bare text becomes a paragraph', 'Hello  \n world', '<p>Hello world</p>\n'],
    [
      'b and i become strong and em',
      '<p><b>B</b> <i>I</i> <cite>C</cite></p>',
      '<p><strong>B</strong> <em>I</em> <em>C</em></p>\n',
    ],
    [
      'bold in bold is one bold',
      '<p><b>a <strong>b</strong></b></p>',
      '<p><strong>a b</strong></p>\n',
    ],
    [
      'spans, fonts and styles go, their text stays',
      '<p><span style="color:red" class="x"><font size=7>red</font></span></p>',
      '<p>red</p>\n',
    ],
    [
      'divs and sections become paragraphs',
      '<section><div>one</div><div>two <div>three</div></div></section>',
      '<p>one</p>\n<p>two</p>\n<p>three</p>\n',
    ],
    ['a paragraph inside a paragraph splits it', '<p>a<p>b</p></p>', '<p>a</p>\n<p>b</p>\n'],
    [
      'headings keep their level and only inline content',
      '<h3 class="t">Title <p>more</p></h3>',
      '<h3>Title more</h3>\n',
    ],
    [
      'lists hold items; loose text becomes an item',
      '<ul>loose<li>one<p>two</p></li></ul>',
      '<ul><li>loose</li><li>one<br>two</li></ul>\n',
    ],
    [
      'nested lists stay nested',
      '<ol><li>a<ul><li>b</li></ul></li></ol>',
      '<ol><li>a<ul><li>b</li></ul></li></ol>\n',
    ],
    [
      'block quotes hold blocks',
      '<blockquote>said<h2>h</h2></blockquote>',
      '<blockquote><p>said</p><h2>h</h2></blockquote>\n',
    ],
    [
      'tables flatten to paragraphs',
      '<table><tr><td>x</td><td>y</td></tr></table>',
      '<p>x</p>\n<p>y</p>\n',
    ],
    [
      'links keep web, mail and in-chapter targets',
      '<p id="t"><a href="https://a.org/">w</a> <a href="mailto:x@y.z">m</a> <a href="#t">t</a></p>',
      '<p id="t"><a href="https://a.org/">w</a> <a href="mailto:x@y.z">m</a> <a href="#t">t</a></p>\n',
    ],
    [
      'script links and dangling targets lose the link, not the words',
      '<p><a href="javascript:x()">j</a> <a href="#gone">g</a> <a href="file:///etc">f</a></p>',
      '<p>j g f</p>\n',
    ],
    [
      'a link in a link is one link',
      '<p><a href="https://a.org/">x <a href="https://b.org/">y</a></a></p>',
      '<p><a href="https://a.org/">x y</a></p>\n',
    ],
    [
      'pictures of the book stay, others go',
      `<p><img src="${PNG}" alt="dot"><img src="https://evil.org/t.gif"></p>`,
      `<p><img src="${PNG}" alt="dot"></p>\n`,
    ],
    [
      'empty blocks and marks vanish',
      '<p> </p><h2></h2><ul><li> </li></ul><p><b> </b>x</p><p><br></p>',
      '<p>x</p>\n',
    ],
    ['breaks at the edges go, inner ones stay', '<p><br>a<br>b<br></p>', '<p>a<br>b</p>\n'],
    [
      'rules and scripts go',
      '<hr><script>bad()</script><style>p{}</style><p>ok</p>',
      '<p>ok</p>\n',
    ],
    [
      'ids are kept once each',
      '<h2 id="a">x</h2><p id="a">y</p><p id="1bad">z</p>',
      '<h2 id="a">x</h2>\n<p>y</p>\n<p>z</p>\n',
    ],
    ['control characters go', '<p>a\u0001b\u0000c</p>', '<p>abc</p>\n'],
  ];
  for (const [name, input, expected] of table) assert.equal(normalizeHtml(input), expected, name);
  for (const [name, input] of table) {
    const once = normalizeHtml(input);
    assert.equal(normalizeHtml(once), once, `normalising twice changes nothing: ${name}`);
  }
});

test('paste: HTML from anywhere is cleaned and shaped; plain text becomes paragraphs', () => {
  const pasted =
    '<html><head><meta charset="utf-8"><style>p{color:red}</style></head><body>' +
    '<!--StartFragment--><p class="MsoNormal" style="margin:0" onclick="steal()">Word <b>bold</b><o:p></o:p></p>' +
    '<script>steal()</script><iframe src="https://x.org"></iframe><img src="x" onerror="steal()">' +
    '<a href="javascript:steal()">click</a><form><input value="secret"><button>Go</button></form><svg><script>x()</script></svg>' +
    '<div>Second</div><!--EndFragment--></body></html>';
  assert.equal(
    cleanPastedHtml(pasted),
    '<p>Word <strong>bold</strong></p>\n<p>click</p>\n<p>Second</p>\n',
  );
  assert.equal(
    pastedTextHtml('One\nline two\n\n\nThree <b>&\r\n'),
    '<p>One<br>line two</p>\n<p>Three &lt;b&gt;&amp;</p>\n',
  );
  assert.equal(pastedTextHtml('  \n\n '), '');
});

test('paste: what a paste would lose is named before it happens', () => {
  const table = [
    ['plain paragraphs lose nothing', '<p>a <b>b</b></p>', [], []],
    [
      'a table, a formula, a drawing and ruby flatten',
      '<table><tr><td>x</td></tr></table><math><mi>x</mi></math><svg><circle/></svg><ruby>字<rt>じ</rt></ruby>',
      [],
      ['tables', 'formulas', 'drawings', 'ruby (reading aids)'],
    ],
    ['words into a table cell are fine', 'word', ['td', 'tr', 'tbody', 'table'], []],
    [
      'paragraphs into a table cell break the table',
      '<p>a</p><p>b</p>',
      ['td', 'tr', 'table'],
      ['the shape of the table the text goes into'],
    ],
    [
      'anything into a formula breaks it',
      'x',
      ['mi', 'math'],
      ['the shape of the formula the text goes into'],
    ],
    ['a script is no loss: it never gets in', '<script>x()</script><p>ok</p>', [], []],
  ];
  for (const [name, html, inside, expected] of table)
    assert.deepEqual(pasteLosses(html, inside), expected, name);
});

test('chapters: add, rename, reorder, delete and undo', () => {
  let book = newBook({ title: 'T' });
  assert.equal(book.chapters.length, 1);
  let index;
  ({ book, index } = addChapter(book, 1, 'Two', '<p>second</p>'));
  assert.equal(index, 1);
  ({ book } = addChapter(book, 0, 'Zero'));
  ({ book } = addChapter(book, 99, 'Last'));
  assert.deepEqual(
    book.chapters.map((c) => c.title),
    ['Zero', 'Chapter 1', 'Two', 'Last'],
  );
  assert.equal(new Set(book.chapters.map((c) => c.id)).size, 4, 'each chapter has its own id');

  const renamed = renameChapter(book, 2, '  The   Second ');
  assert.equal(renamed.chapters[2].title, 'The Second');
  assert.equal(book.chapters[2].title, 'Two', 'the old book is unchanged');
  assert.throws(() => renameChapter(book, 2, '   '), EditError);
  assert.throws(() => renameChapter(book, 9, 'x'), EditError);

  const moved = moveChapter(book, 0, 3);
  assert.deepEqual(
    moved.chapters.map((c) => c.title),
    ['Chapter 1', 'Two', 'Last', 'Zero'],
  );
  assert.deepEqual(
    moveChapter(book, 3, -5).chapters.map((c) => c.title),
    ['Last', 'Zero', 'Chapter 1', 'Two'],
  );

  const { book: without, removed } = removeChapter(moved, 1);
  assert.deepEqual(
    without.chapters.map((c) => c.title),
    ['Chapter 1', 'Last', 'Zero'],
  );
  const back = restoreChapter(without, removed);
  assert.deepEqual(back.chapters, moved.chapters, 'undo puts the same chapter back in its place');
  assert.equal(restoreChapter(back, removed), back, 'undoing twice adds nothing');
  // Undo after later changes still finds a place for the chapter.
  const shorter = removeChapter(removeChapter(without, 2).book, 1).book;
  assert.deepEqual(
    restoreChapter(shorter, removed).chapters.map((c) => c.title),
    ['Chapter 1', 'Two'],
  );

  assert.throws(() => removeChapter(newBook(), 0), /at least one chapter/);
  const edited = setChapterHtml(
    book,
    2,
    '<div class="c"><b>x</b><table><tr><td>y</td></tr></table></div><script>z()</script>',
  );
  assert.equal(
    edited.chapters[2].html,
    '<div class="c"><b>x</b><table><tr><td>y</td></tr></table></div>\n',
    'kept as given, less what could run',
  );
});

test('chapters: a rename and a reorder are undone by id, whatever changed since', () => {
  let book = newBook({ title: 'T' });
  for (const title of ['B', 'C', 'D']) ({ book } = addChapter(book, book.chapters.length, title));
  const order = book.chapters.map((c) => c.id);
  const renamed = renameChapter(book, 1, 'Bee');
  const moved = moveChapter(renamed, 1, 3);
  assert.deepEqual(
    moved.chapters.map((c) => c.title),
    ['Chapter 1', 'C', 'D', 'Bee'],
  );
  assert.deepEqual(
    restoreTitle(moved, book.chapters[1].id, 'B').chapters.map((c) => c.title),
    ['Chapter 1', 'C', 'D', 'B'],
    'the title comes back where the chapter is now',
  );
  assert.deepEqual(
    restoreOrder(moved, order).chapters.map((c) => c.title),
    ['Chapter 1', 'Bee', 'C', 'D'],
    'the order comes back, the new title stays',
  );
  // A chapter added after the move stays after the one it followed; one deleted stays deleted.
  const added = addChapter(moved, 1, 'New').book;
  const trimmed = removeChapter(added, 3).book;
  assert.deepEqual(
    trimmed.chapters.map((c) => c.title),
    ['Chapter 1', 'New', 'C', 'Bee'],
  );
  assert.deepEqual(
    restoreOrder(trimmed, order).chapters.map((c) => c.title),
    ['Chapter 1', 'New', 'Bee', 'C'],
  );
  assert.equal(restoreTitle(trimmed, 'gone', 'x'), trimmed);
});

// A chapter with a footnote and links both ways, and a second chapter that links into it.
function linkedBook() {
  const one = 'OEBPS/text/c1.xhtml';
  const two = 'OEBPS/text/c2.xhtml';
  const c1 = storedChapter(
    `<html xmlns:epub="http://www.idpf.org/2007/ops"><body>
<h1 id="top">One</h1>
<p id="p1">See the note<a href="#n1" epub:type="noteref">1</a> and <a href="c2.xhtml#far">the far place</a>.</p>
<h2 id="sec">Second half</h2>
<p id="p2">Back to <a href="#top">the top</a>, on to <a href="#p3">the next</a>, <a href="../text/c2.xhtml">chapter two</a>.</p>
<p id="p3"><svg xmlns="http://www.w3.org/2000/svg"><a xlink:href="#p1" xmlns:xlink="http://www.w3.org/1999/xlink"><text>up</text></a></svg></p>
<aside epub:type="footnote" id="n1"><p>The note.</p></aside>
</body></html>`,
    one,
  );
  const c2 = storedChapter(
    `<html><body><p id="far">Far <a href="c1.xhtml#sec">second half</a>, <a href="c1.xhtml#n1">note</a>,
 <a href="c1.xhtml#p1">first</a>, <a href="c1.xhtml">one</a>, <a href="https://a.org/#sec">web</a>.</p></body></html>`,
    two,
  );
  return {
    ...newBook({ title: 'T' }),
    chapters: [
      {
        id: 'a',
        title: 'One',
        path: one,
        itemref: ['page-spread-right', 'rendition:spread-none'],
        ...c1,
      },
      { id: 'b', title: 'Two', path: two, ...c2 },
    ],
  };
}

// The editor's markup of a chapter, cut before its top-level block number `at`.
function cutAt(chapter, at) {
  const nodes = parseNodes(editorHtml(chapter, null)).filter((node) => !isBlank(node));
  return [
    nodes
      .slice(0, at)
      .map((n) => writeNode(n))
      .join(''),
    nodes
      .slice(at)
      .map((n) => writeNode(n))
      .join(''),
  ];
}

test('split: the new part gets a fresh path and its heading; links to places that moved follow them, and a join puts everything back', () => {
  const book = linkedBook();
  const [before, after] = cutAt(book.chapters[0], 2);
  const { book: split, index } = splitChapter(book, 0, before, after, null);
  assert.equal(index, 1);
  const [first, part, two] = split.chapters;
  assert.deepEqual(
    split.chapters.map((c) => [c.title, c.path]),
    [
      ['One', 'OEBPS/text/c1.xhtml'],
      ['Second half', 'OEBPS/text/c1-2.xhtml'],
      ['Two', 'OEBPS/text/c2.xhtml'],
    ],
  );
  assert.notEqual(part.id, first.id);
  assert.deepEqual(
    [first.itemref, part.itemref],
    [['page-spread-right', 'rendition:spread-none'], ['rendition:spread-none']],
    'a page spread stays with the chapter',
  );
  const hrefs = (html) => [...html.matchAll(/href="([^"]*)"/g)].map((m) => m[1]);
  assert.deepEqual(
    hrefs(first.html),
    ['c1-2.xhtml#n1', 'c2.xhtml#far'],
    'the note moved; the other chapter did not',
  );
  assert.deepEqual(
    hrefs(part.html),
    ['c1.xhtml#top', '#p3', '../text/c2.xhtml', 'c1.xhtml#p1'],
    'places left behind are named by file, those that came along stay in the file',
  );
  assert.deepEqual(hrefs(two.html), [
    'c1-2.xhtml#sec',
    'c1-2.xhtml#n1',
    'c1.xhtml#p1',
    'c1.xhtml',
    'https://a.org/#sec',
  ]);
  assert.match(first.html, /^<h1 id="top">One<\/h1>\n<p id="p1">/);
  assert.match(
    part.html,
    /<aside data-epub-type="footnote" id="n1"><p>The note\.<\/p><\/aside>$/,
    'blocks the reader did not change keep their markup',
  );
  assert.equal(book.chapters[0].html.includes('c1-2'), false, 'the old book is unchanged');

  const joined = joinChapters(split, first.id, part.id);
  assert.deepEqual(
    joined.chapters.map((c) => c.id),
    ['a', 'b'],
  );
  const squeeze = (html) => html.replace(/\n+/g, '\n').trim();
  assert.equal(
    squeeze(joined.chapters[0].html),
    squeeze(book.chapters[0].html),
    'the chapter is whole again',
  );
  assert.equal(joined.chapters[1].html, book.chapters[1].html, 'links into it lead where they did');
  // A join after the part was deleted, or of a chapter that is gone, changes nothing.
  const gone = removeChapter(split, 1).book;
  assert.equal(joinChapters(gone, first.id, part.id), gone);
});

test('split: a chapter is split between blocks, never into an empty part; the edit before the split is kept', () => {
  const book = linkedBook();
  const chapter = book.chapters[0];
  const [none, all] = cutAt(chapter, 0);
  const [whole, nothing] = cutAt(chapter, 6);
  assert.throws(
    () => splitChapter(book, 0, none, all, null),
    (error) => error instanceof EditError && /before/.test(error.message),
  );
  assert.throws(
    () => splitChapter(book, 0, whole, nothing, null),
    (error) => error instanceof EditError && /after/.test(error.message),
  );
  assert.throws(() => splitChapter(book, 5, whole, nothing, null), EditError);
  // A part without a heading is named after the chapter; the new file name is one no file has.
  const taken = {
    ...book,
    resources: [{ path: 'OEBPS/text/c1-2.xhtml', mediaType: 'application/xhtml+xml' }],
  };
  const [before, after] = cutAt(chapter, 4);
  const { book: split } = splitChapter(
    taken,
    0,
    before.replace('Back to', 'Now back to'),
    after,
    null,
  );
  assert.deepEqual(
    [split.chapters[1].title, split.chapters[1].path],
    ['One (continued)', 'OEBPS/text/c1-3.xhtml'],
  );
  assert.match(
    split.chapters[0].html,
    /<p id="p2">Now back to <a href="#top">the top<\/a>, on to <a href="c1-3\.xhtml#p3">/,
    'a place that stayed is still named in the file',
  );
});

test('metadata: authors one per line, text trimmed', () => {
  const book = setMetadata(newBook(), {
    title: '  A   Title ',
    authors: 'Ann One\n\n Bo Two ;Cy Three',
    language: ' fr ',
    description: ' About. ',
  });
  assert.deepEqual(
    [book.title, book.authors, book.language, book.description],
    ['A Title', ['Ann One', 'Bo Two', 'Cy Three'], 'fr', 'About.'],
  );
});

test('new book from pasted text: chapters found as in an imported text', () => {
  const book = bookFromText(
    'Title: Notes\nAuthor: Sam\n\nCHAPTER I\n\nFirst.\n\nCHAPTER II\n\nSecond.\n',
  );
  assert.equal(book.title, 'Notes');
  assert.deepEqual(book.authors, ['Sam']);
  assert.deepEqual(
    book.chapters.map((c) => textOfHtml(c.html).replace(/\s+/g, ' ').trim()),
    ['CHAPTER I First.', 'CHAPTER II Second.'],
  );
  assert.equal(bookFromText('just a line').chapters.length, 1);
});

test('history: undo and redo, typing grouped, a new edit drops the redo steps', () => {
  let clock = 0;
  const history = new History('a', { mergeMs: 500, limit: 5, now: () => clock });
  history.record('ab', { merge: true });
  clock = 100;
  history.record('abc', { merge: true });
  clock = 2000;
  history.record('abcd', { merge: true });
  history.record('<b>abcd</b>');
  assert.deepEqual(history.steps, ['a', 'abc', 'abcd', '<b>abcd</b>']);
  assert.equal(history.undo(), 'abcd');
  assert.equal(history.undo(), 'abc');
  assert.equal(history.redo(), 'abcd');
  history.record('abcdX', { merge: true });
  assert.equal(history.canRedo, false);
  assert.equal(history.undo(), 'abcd', 'typing after an undo is a step of its own');
  for (const step of ['1', '2', '3', '4', '5', '6']) history.record(step);
  assert.equal(history.steps.length, 5);
  assert.equal(history.current, '6');
  while (history.canUndo) history.undo();
  assert.equal(history.current, '2');
});

test('place: the reader stays on the same words where the text around them survives', () => {
  const long = 'The quiet river ran past the old mill, and the miller watched it go. ';
  const before = [
    { id: 'a', text: `${long}Here the reader stopped reading for the night. ${long}` },
    { id: 'b', text: 'Second chapter text goes on.' },
    { id: 'c', text: 'Third.' },
  ];
  const offset = before[0].text.indexOf('Here the reader');
  const place = { chapter: 0, offset };
  const table = [
    ['unchanged', before, { chapter: 0, offset }],
    [
      'text added before the place',
      [{ id: 'a', text: `A new opening line. ${before[0].text}` }, ...before.slice(1)],
      { chapter: 0, offset: offset + 20 },
    ],
    ['chapters reordered', [before[2], before[1], before[0]], { chapter: 2, offset }],
    [
      'text before the place rewritten',
      [{ id: 'a', text: `Short start. Here the reader stopped reading for the night. ${long}` }],
      { chapter: 0, offset: 13 },
    ],
    [
      'everything rewritten: same share of the chapter',
      [{ id: 'a', text: 'x'.repeat(before[0].text.length * 2) }],
      { chapter: 0, offset: offset * 2 },
    ],
    ['chapter deleted: start of the next one', [before[1], before[2]], { chapter: 0, offset: 0 }],
  ];
  for (const [name, after, expected] of table)
    assert.deepEqual(relocatePlace(place, before, after), expected, name);
  assert.deepEqual(
    relocatePlace({ chapter: 2, offset: 3 }, before, [before[0]]),
    { chapter: 0, offset: 0 },
    'last chapter deleted: the one left',
  );
  assert.deepEqual(
    relocatePlace({ chapter: 7, offset: 3 }, before, before),
    { chapter: 2, offset: 0 },
    'a place past the end',
  );
});

test('editing an imported EPUB: chapters and titles carried over with their own markup and pictures; offsets counted on the text the reader showed', async () => {
  const bytes = await epub3({
    chapters: [
      {
        title: 'Arrival',
        paragraphs: ['One <b>bold</b>.'],
        extra:
          '<figure><img src="../images/cover.png" alt="dot"/><figcaption>Cap</figcaption></figure><img src="https://x.org/a.png"/>',
      },
      { title: 'Departure', paragraphs: ['Two.'] },
    ],
  });
  const imported = await importFile(new File([bytes], 'b.epub'));
  const { book, base } = await editableBook(imported.book, imported.file);
  assert.deepEqual(
    book.chapters.map((c) => c.title),
    ['Arrival', 'Departure'],
  );
  assert.deepEqual(book.authors, ['Ada Lane']);
  assert.equal(
    book.chapters[0].html.trim(),
    '<h1 id="top">Arrival</h1>\n<p>One <b>bold</b>.</p>\n<figure><img src="../images/cover.png" alt="dot"><figcaption>Cap</figcaption></figure><img>',
    'the markup as the book has it; a picture from the web loses its address',
  );
  assert.deepEqual(
    book.chapters.map((c) => c.path),
    ['OEBPS/text/c1.xhtml', 'OEBPS/text/c2.xhtml'],
  );
  assert.deepEqual(book.resources.map((r) => [r.path, r.mediaType]).sort(), [
    ['OEBPS/images/cover.png', 'image/png'],
    ['OEBPS/styles/book.css', 'text/css'],
  ]);
  assert.deepEqual(
    base.map((c) => c.id),
    book.chapters.map((c) => c.id),
  );
  assert.match(base[0].text, /\nArrival\n/, 'the base keeps the white space the reader counted');
  assert.deepEqual(
    chapterTexts(book).map((c) => c.id),
    base.map((c) => c.id),
  );
});

test('a rename changes the contents label only; the heading changes when asked', async () => {
  const imported = await importFile(new File([await epub3({})], 'b.epub'));
  const { book } = await editableBook(imported.book, imported.file);
  const renamed = renameChapter(book, 1, 'Leaving');
  assert.equal(renamed.chapters[1].html, book.chapters[1].html, 'the text is untouched');
  assert.deepEqual(
    renamed.toc.map((entry) => entry.label),
    ['Arrival', 'Leaving'],
  );
  assert.deepEqual(renamed.toc[0], book.toc[0], 'the other entries stay as they were');
  assert.equal(headingOf(renamed, 1), 'Departure');
  const retitled = retitleHeading(renamed, 1, 'Leaving');
  assert.equal(headingOf(retitled, 1), 'Leaving');
  assert.match(retitled.chapters[1].html, /<h1 id="top">Leaving<\/h1>/, 'the heading keeps its id');
  assert.equal(
    retitled.chapters[1].html.replace('Leaving', 'Departure'),
    book.chapters[1].html,
    'nothing else changed',
  );
  assert.throws(
    () => retitleHeading({ chapters: [{ html: '<p>No heading.</p>' }] }, 0, 'X'),
    EditError,
  );
});
