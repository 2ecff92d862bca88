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
