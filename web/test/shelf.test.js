import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sortBooks } from '../src/shelf.js';
import { cleanSettings, loadSettings, saveSettings, DEFAULTS } from '../src/settings.js';

const books = [
  { id: 'a', title: 'the Zebra', author: 'Émile Ash', addedAt: 10, openedAt: 0 },
  { id: 'b', title: 'Apple 10', author: 'Bea Cole', addedAt: 5, openedAt: 50 },
  { id: 'c', title: 'Apple 9', author: 'bea cole', addedAt: 20, openedAt: 0 },
  { id: 'd', title: 'Middle', author: '', addedAt: 1, openedAt: 30 },
];
const ids = (list) => list.map((b) => b.id).join('');

test('shelf order: recent by last opened or added, title and author ignoring case and accents, numbers in order', () => {
  assert.equal(ids(sortBooks(books, 'recent')), 'bdca');
  assert.equal(ids(sortBooks(books, 'title')), 'cbda');
  assert.equal(ids(sortBooks(books, 'author')), 'dcba');
  assert.equal(ids(books), 'abcd', 'the shelf itself is not reordered');
});

test('shelf filter: title or author, any case, trimmed', () => {
  assert.equal(ids(sortBooks(books, 'title', '  APPLE ')), 'cb');
  assert.equal(ids(sortBooks(books, 'title', 'cole')), 'cb');
  assert.equal(ids(sortBooks(books, 'title', 'nothing like it')), '');
  assert.equal(ids(sortBooks(books, 'title', '')), 'cbda');
});

test('settings: damaged or foreign values fall back to the defaults one by one', () => {
  assert.deepEqual(cleanSettings(null), DEFAULTS);
  const cleaned = cleanSettings({
    theme: 'neon',
    fontSize: 400,
    lineHeight: 1.8,
    margin: 2.5,
    justify: 'yes',
    layout: 'scrolled',
    extra: 1,
  });
  assert.deepEqual(cleaned, { ...DEFAULTS, lineHeight: 1.8, layout: 'scrolled' });
  const store = new Map();
  const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) };
  assert.deepEqual(loadSettings(storage), DEFAULTS);
  saveSettings({ ...DEFAULTS, theme: 'sepia', fontSize: 22 }, storage);
  assert.deepEqual(loadSettings(storage), { ...DEFAULTS, theme: 'sepia', fontSize: 22 });
  store.set('parchway.settings', '{not json');
  assert.deepEqual(loadSettings(storage), DEFAULTS);
  assert.doesNotThrow(() =>
    saveSettings(DEFAULTS, {
      setItem() {
        throw new Error('quota');
      },
    }),
  );
});
