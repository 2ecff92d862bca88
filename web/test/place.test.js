import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatPlace,
  parsePlace,
  clampPlace,
  comparePlaces,
  fractionOf,
  chapterAtFraction,
} from '../src/place.js';
import { TextWalker } from '../src/walker.js';
import { el, text as t } from './helpers/fake-dom.js';

test('place: stored form round-trips and rejects anything else', () => {
  for (const place of [
    { chapter: 0, offset: 0 },
    { chapter: 3, offset: 1042 },
    { chapter: 999, offset: 123456789 },
  ]) {
    assert.deepEqual(parsePlace(formatPlace(place)), place);
  }
  assert.equal(formatPlace({ chapter: 2.7, offset: -5 }), 'c2:0');
  for (const bad of [
    '',
    'c1',
    'c-1:2',
    'c1:2:3',
    'x1:2',
    'c1:2.5',
    'c1:99999999999',
    null,
    42,
    'c1:2; drop',
    ' c1:2x',
  ]) {
    assert.equal(parsePlace(bad), null, String(bad));
  }
  assert.deepEqual(parsePlace(' c4:5 '), { chapter: 4, offset: 5 });
});

test('place: clamping, order, fractions', () => {
  assert.deepEqual(clampPlace({ chapter: 9, offset: 50 }, 3), { chapter: 2, offset: 0 });
  assert.deepEqual(clampPlace({ chapter: 1, offset: 500 }, 3, 120), { chapter: 1, offset: 120 });
  assert.deepEqual(clampPlace(null, 3), { chapter: 0, offset: 0 });
  const places = [
    { chapter: 2, offset: 1 },
    { chapter: 0, offset: 9 },
    { chapter: 2, offset: 0 },
  ];
  assert.deepEqual(places.sort(comparePlaces).map(formatPlace), ['c0:9', 'c2:0', 'c2:1']);
  const weights = [100, 300, 600];
  assert.equal(fractionOf({ chapter: 0, offset: 0 }, weights, 50), 0);
  assert.equal(fractionOf({ chapter: 1, offset: 25 }, weights, 50), 0.25);
  assert.equal(fractionOf({ chapter: 2, offset: 50 }, weights, 50), 1);
  assert.equal(fractionOf({ chapter: 0, offset: 10 }, [], 50), 0);
  assert.deepEqual(chapterAtFraction(0.25, weights), { chapter: 1, within: 0.5 });
  assert.deepEqual(chapterAtFraction(1, weights), { chapter: 2, within: 1 });
  assert.deepEqual(chapterAtFraction(-3, weights), { chapter: 0, within: 0 });
  assert.deepEqual(chapterAtFraction('junk', weights), { chapter: 0, within: 0 });
});

test('walker: offsets and DOM points map both ways, skipping style text', () => {
  const a = t('Hello ');
  const b = t('brave');
  const c = t(' new world.');
  const root = el(
    'body',
    el('h1', a),
    el('style', t('p{color:red}')),
    el('p', el('em', b), c),
    el('p'),
  );
  const walker = new TextWalker(root);
  assert.equal(walker.text(), 'Hello brave new world.');
  assert.equal(walker.length, 22);
  const table = [
    [0, a, 0],
    [5, a, 5],
    [6, b, 0],
    [10, b, 4],
    [11, c, 0],
    [22, c, 11],
    [99, c, 11],
    [-4, a, 0],
  ];
  for (const [offset, node, inNode] of table) {
    assert.deepEqual(walker.pointAt(offset), { node, offset: inNode }, `offset ${offset}`);
  }
  assert.equal(walker.offsetOf(b, 3), 9);
  assert.equal(walker.offsetOf(c, 1), 12);
  // An element position counts from the text inside the child it points at.
  assert.equal(walker.offsetOf(root.childNodes[2], 0), 6);
  assert.equal(new TextWalker(el('body')).pointAt(3), null);
});

test('walker: search finds every match with context, case-insensitively', () => {
  const root = el(
    'body',
    el('p', t('The cat sat. ')),
    el('p', t('Another CAT, then a ca')),
    el('p', t('t.')),
  );
  const hits = new TextWalker(root).search('cat');
  assert.deepEqual(
    hits.map((h) => [h.offset, h.match]),
    [
      [4, 'cat'],
      [21, 'CAT'],
      [33, 'cat'],
    ],
  );
  assert.equal(hits[1].before, 'The cat sat. Another ');
  assert.deepEqual(new TextWalker(root).search(''), []);
});

test('walker: a search snippet keeps a space where one block ends and the next begins', () => {
  // Each case: the chapter's body, the word looked for, and the snippet around it.
  const cases = [
    [
      'heading then heading',
      el('body', el('h2', t('Down the Rabbit-Hole')), el('h2', t('The Pool of Tears'))),
      'pool',
      ['Down the Rabbit-Hole The ', 'Pool', ' of Tears'],
    ],
    [
      'a match that ends a block',
      el('body', el('p', t('It was the '), el('em', t('White Rabbit'))), el('p', t('Later.'))),
      'rabbit',
      ['It was the White ', 'Rabbit', ' Later.'],
    ],
    [
      'list items and a line break',
      el('body', el('ul', el('li', t('one')), el('li', t('two'), el('br'), t('three')))),
      'two',
      ['one ', 'two', ' three'],
    ],
    [
      'inline markup joins nothing apart',
      el('body', el('p', t('a '), el('b', t('bold')), t('er word'))),
      'bold',
      ['a ', 'bold', 'er word'],
    ],
  ];
  for (const [name, root, query, [before, match, after]] of cases) {
    const walker = new TextWalker(root);
    const [hit] = walker.search(query);
    assert.deepEqual([hit.before, hit.match, hit.after], [before, match, after], name);
  }
});
