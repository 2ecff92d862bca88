import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openStoredBook, parseBookLink, parseWebLink } from '../src/book.js';
import { epub3, TINY_PNG } from './helpers/books.js';

const FONT = new Uint8Array([0x77, 0x4f, 0x46, 0x46, 1, 2, 3, 4]);

async function storedEpub(options) {
  return { kind: 'epub', blob: new Blob([await epub3(options)]) };
}

test('an EPUB chapter renders with its own pictures, styles and fonts as blob URLs, and nothing else', async () => {
  const extra = '<img src="../images/cover.png" alt="cover"/><img src="../images/missing.png"/>' +
    '<img src="../../../../etc/passwd"/><img src="https://tracker.example/p.gif"/>' +
    '<svg xmlns:xlink="http://www.w3.org/1999/xlink"><image xlink:href="../images/cover.png"/></svg>' +
    '<a href="c2.xhtml#top">next</a> <a href="#p2">here</a> <a href="https://example.org/x">web</a>' +
    '<a href="../nav.xhtml">not in the spine</a> <a href="../../outside.xhtml">outside</a> <a href="mailto:ada@example.org">mail</a>' +
    '<svg><a xlink:href="c2.xhtml#top"><text>svg</text></a><a href="https://example.org/s"><text>svg web</text></a></svg>' +
    '<map name="m"><area href="c2.xhtml" shape="default"/><area href="https://example.org/a" shape="default"/></map>';
  const book = await openStoredBook({}, await storedEpub({
    chapters: [{ title: 'One', paragraphs: ['Text.'], extra }, { title: 'Two', paragraphs: ['More.'] }],
    extraEntries: [{ name: 'OEBPS/fonts/x.woff', data: FONT }],
  }));
  try {
    assert.deepEqual(book.chapters.map((c) => c.title), ['One', 'Two']);
    assert.deepEqual(book.toc.map((t) => [t.label, t.chapter, t.fragment]), [['One', 0, 'top'], ['Two', 1, 'top']]);
    const rendered = await book.render(0);
    const images = [...rendered.html.matchAll(/<img([^>]*)>/g)].map((m) => m[1]);
    assert.equal(images.length, 4);
    assert.match(images[0], /src="blob:/);
    for (const dropped of images.slice(1)) assert.doesNotMatch(dropped, /src=/);
    assert.match(rendered.html, /<image xlink:href="blob:[^"]+"\/>/);
    const links = [...rendered.html.matchAll(/<a([^>]*)>([^<]*)<\/a>/g)].map((m) => [m[2], /href="([^"]*)"/.exec(m[1])?.[1] ?? null]);
    assert.deepEqual(links, [
      ['next', '#pw:1:top'], ['here', '#pw:0:p2'], ['web', '#pw-web:https%3A%2F%2Fexample.org%2Fx'],
      ['not in the spine', null], ['outside', null], ['mail', '#pw-web:mailto%3Aada%40example.org'],
    ]);
    // SVG links and image map areas are links like any other.
    assert.match(rendered.html, /<a xlink:href="#pw:1:top"><text>svg<\/text><\/a><a href="#pw-web:https%3A%2F%2Fexample.org%2Fs">/);
    assert.match(rendered.html, /<area href="#pw:1:" shape="default"><area href="#pw-web:https%3A%2F%2Fexample.org%2Fa" shape="default">/);
    assert.deepEqual(parseBookLink('#pw:1:top'), { chapter: 1, fragment: 'top' });
    assert.equal(parseBookLink('#pw:x:top'), null);
    assert.equal(parseBookLink('https://example.org'), null);
    assert.equal(parseWebLink('#pw-web:https%3A%2F%2Fexample.org%2Fx'), 'https://example.org/x');
    assert.equal(parseWebLink('#pw-web:%E0%A4%A'), null);
    assert.equal(parseWebLink('https://example.org'), null);
    // The linked stylesheet comes inline, its font as a blob URL.
    assert.equal(rendered.styles.length, 1);
    assert.match(rendered.styles[0], /text-indent/);
    assert.match(rendered.styles[0], /url\("blob:[^"]+"\)/);
    // The blob holds the book's own bytes.
    const url = /src="(blob:[^"]+)"/.exec(images[0])[1];
    const fetched = new Uint8Array(await (await fetch(url)).arrayBuffer());
    assert.deepEqual(fetched, TINY_PNG);
    assert.equal(rendered.lang, 'en');
  } finally {
    book.close();
  }
});

test('stored books that are damaged or missing fail to open with a message', async () => {
  await assert.rejects(openStoredBook({}, undefined), /missing/);
  await assert.rejects(openStoredBook({}, { kind: 'doc', chapters: [] }), /damaged/);
  await assert.rejects(openStoredBook({}, { kind: 'epub', blob: new Blob(['not a zip']) }), /not a readable EPUB/);
});

test('a text book renders its chapters; its heading links stay inside the chapter', async () => {
  const book = await openStoredBook({ language: 'de' }, { kind: 'doc', styles: ['p{color:red} .x{background:url(http://evil/x)}'], chapters: [
    { title: 'A', html: '<h1 id="a">A</h1><p>x <a href="#a">top</a> <a href="javascript:alert(1)">bad</a> <a href="https://example.org/">web</a></p>' },
    { title: 'B', html: '<p>y</p>' },
  ] });
  const rendered = await book.render(0);
  assert.match(rendered.html, /<a href="#pw:0:a">top<\/a> <a>bad<\/a> <a href="#pw-web:https%3A%2F%2Fexample.org%2F">web<\/a>/);
  assert.equal(rendered.lang, 'de');
  assert.doesNotMatch(rendered.styles.join(''), /evil/);
  assert.deepEqual(book.chapters.map((c) => c.title), ['A', 'B']);
});

test("a book's own stylesheets imported by its sheets and styles come in cascade order, with their fonts; nothing else is loaded", async () => {
  const css = '@charset "utf-8";\n@import url("base/fonts.css");\n@import "print.css" print;\n@import url(https://evil.example/r.css);\n' +
    '@import "data:text/css,p{color:red}";\n@import "book.css";\np.main { text-indent: 2em; }';
  const extra = '<style>@import "../styles/inline.css"; .x { color: blue; }</style>';
  const book = await openStoredBook({}, await storedEpub({
    css,
    chapters: [{ title: 'One', paragraphs: ['Text.'], extra }],
    extraEntries: [
      // Relative to the importing sheet; it imports the first sheet back, which must not loop.
      { name: 'OEBPS/styles/base/fonts.css', data: '@import "../book.css"; @font-face { font-family: Own; src: url(../../fonts/own.woff); } body { font-family: Own; }' },
      { name: 'OEBPS/styles/print.css', data: 'p.print-only { display: none; }' },
      { name: 'OEBPS/styles/inline.css', data: 'h1.inline-sheet { margin: 0; }' },
      { name: 'OEBPS/fonts/own.woff', data: FONT },
    ],
  }));
  try {
    const rendered = await book.render(0);
    const all = rendered.styles.join('\n');
    const at = (text) => all.indexOf(text);
    for (const rule of ['font-family: Own', 'p.print-only', 'p.main', 'h1.inline-sheet', '.x { color: blue; }']) assert.ok(at(rule) >= 0, `${rule} is kept`);
    assert.ok(at('font-family: Own') < at('p.print-only') && at('p.print-only') < at('p.main'), 'imports come before the sheet that imports them');
    assert.ok(at('h1.inline-sheet') < at('.x { color: blue; }'), "a style's import comes before it");
    assert.match(all, /@media print \{\s*p\.print-only/);
    assert.match(all, /@font-face \{ font-family: Own; src: url\("blob:[^"]+"\)/);
    assert.doesNotMatch(all, /evil|data:text|@import|color:red/);
    assert.equal(all.split('p.main').length, 2, 'a sheet imported in a loop comes once');
  } finally {
    book.close();
  }
});
