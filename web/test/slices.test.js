import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sliceMarkup,
  sliceCount,
  SLICE_ABOVE,
  SLICE_CHARS,
  linkPartsToTargets,
} from '../src/slices.js';
import { LINK_PREFIX, openStoredBook } from '../src/book.js';

const textOf = (html) => html.replace(/<[^>]*>/g, '');
// Whether each part's elements close as they open.
function balanced(html) {
  const open = [];
  for (const [, end, name, self] of html.matchAll(/<(\/?)([a-z0-9]+)[^>]*?(\/?)>/g)) {
    if (self || ['br', 'hr', 'img'].includes(name)) continue;
    if (!end) open.push(name);
    else if (open.pop() !== name) return false;
  }
  return open.length === 0;
}

test('a long chapter is cut into balanced parts that keep every word in order', () => {
  const paragraph = '<p class="t">Reeds <em>bend</em> in the wind.<br>Again.</p>';
  const cases = [
    [
      'paragraphs in a wrapper',
      `<div class="chapter" id="top"><h1>T</h1>${paragraph.repeat(400)}</div>`,
      5,
    ],
    ['one paragraph of words', `<p>${'word '.repeat(4000)}</p>`, 4],
    [
      'lists and tables',
      `<ul>${'<li>item <b>x</b></li>'.repeat(300)}</ul><table><tbody>${'<tr><td>a</td><td>b</td></tr>'.repeat(300)}</tbody></table>`,
      6,
    ],
  ];
  for (const [label, html, count] of cases) {
    const parts = sliceMarkup(html, count);
    assert.equal(parts.length, count, label);
    assert.ok(
      parts.every((part) => part.length > 0),
      `${label}: no empty part`,
    );
    assert.ok(parts.every(balanced), label);
    assert.equal(parts.map(textOf).join(''), textOf(html), label);
    const longest = Math.max(...parts.map((part) => part.length));
    assert.ok(longest < (3 * html.length) / count, `${label}: a part of ${longest}`);
  }
  // The wrapper opens again in each part, its id only in the first.
  const [first, second] = sliceMarkup(cases[0][1], 5);
  assert.match(first, /^<div class="chapter" id="top">/);
  assert.match(second, /^<div class="chapter"><p/);
  // A picture is never cut through.
  const svg = `<svg viewBox="0 0 9 9">${'<rect width="1" height="1"/>'.repeat(500)}</svg><p>after</p>`;
  assert.ok(sliceMarkup(svg, 3).every(balanced));
  assert.equal(sliceCount(SLICE_ABOVE), 1, 'chapters up to the bound stay whole');
  assert.equal(sliceCount(40e6), Math.ceil(40e6 / SLICE_CHARS));
});

test('links within a chapter cut in parts lead to the part that holds their target', () => {
  const link = (fragment) => `<a href="${LINK_PREFIX}3:${encodeURIComponent(fragment)}">go</a>`;
  const parts = linkPartsToTargets(
    [
      `<p>${link('late')} ${link('a&b')} ${link('missing')}</p>`,
      '<p id="x">x</p>',
      '<p id="late">there</p><p id="a&amp;b">amp</p>',
    ],
    3,
    LINK_PREFIX,
  );
  assert.match(parts[0], new RegExp(`href="${LINK_PREFIX}5:late"`));
  assert.match(parts[0], new RegExp(`href="${LINK_PREFIX}5:a%26b"`));
  assert.match(parts[0], new RegExp(`href="${LINK_PREFIX}3:missing"`));
});

test('a stored book with a chapter of 10 MB reads it as parts, and its contents lead to the first', async () => {
  const long = `<p>${'Reeds bend in the wind. '.repeat(400)}</p>`.repeat(Math.ceil(10e6 / 9600));
  const record = { id: 'x', title: 'T' };
  const file = {
    kind: 'doc',
    chapters: [
      { title: 'Short', html: '<p>Short.</p>' },
      { title: 'Long', html: long },
      { title: 'After', html: '<p>After.</p>' },
    ],
  };
  const book = await openStoredBook(record, file);
  const count = sliceCount(long.length);
  assert.equal(book.chapters.length, count + 2);
  assert.deepEqual(
    book.toc.map((entry) => [entry.label, entry.chapter]),
    [
      ['Short', 0],
      ['Long', 1],
      ['After', count + 1],
    ],
  );
  assert.ok(book.chapters.slice(1, count + 1).every((chapter) => chapter.title === 'Long'));
  let text = '';
  for (let i = 1; i <= count; i++) {
    const { html } = await book.render(i);
    assert.ok(html.length < 2 * SLICE_CHARS, `part ${i}: ${html.length}`);
    assert.equal((await book.plain(i)).html, html, 'search reads the part as shown');
    text += textOf(html);
  }
  assert.equal(text, textOf(long));
  assert.match((await book.render(count + 1)).html, /After\./);
});
