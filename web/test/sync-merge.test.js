import { test } from 'node:test';
import assert from 'node:assert/strict';
import { testId } from './helpers/webdav-fake.js';
import {
  mergePlace,
  mergeBookmarks,
  mergeIndex,
  cleanIndex,
  cleanState,
  indexFile,
  stateFile,
} from '../src/sync/merge.js';

const place = (at, time) => ({ at, time });
const KEPT = testId(1);
const GONE = testId(2);
const mark = (at, createdAt) => ({ place: at, label: '', chapterTitle: '', createdAt });

test('the newest place wins, whichever side it is on, and a tie settles the same both ways', () => {
  const cases = [
    [place('c1:0', 10), place('c5:0', 20), 'c5:0'],
    [place('c9:0', 30), place('c2:0', 20), 'c9:0'],
    [null, place('c2:0', 5), 'c2:0'],
    [place('c3:0', 7), place('c4:0', 7), 'c4:0'],
  ];
  for (const [a, b, want] of cases) {
    assert.equal(mergePlace(a, b).at, want);
    assert.equal(mergePlace(b, a).at, want);
  }
});

test('bookmarks are a union and a removal is remembered until a newer bookmark', () => {
  const cases = [
    {
      name: 'union',
      a: { marks: [mark('c1:0', 1)], removed: {} },
      b: { marks: [mark('c2:0', 2)], removed: {} },
      want: ['c1:0', 'c2:0'],
      removed: [],
    },
    {
      name: 'removed on one side stays removed',
      a: { marks: [mark('c1:0', 1), mark('c2:0', 2)], removed: {} },
      b: { marks: [mark('c2:0', 2)], removed: { 'c1:0': 5 } },
      want: ['c2:0'],
      removed: ['c1:0'],
    },
    {
      name: 'set again after the removal comes back',
      a: { marks: [mark('c1:0', 9)], removed: {} },
      b: { marks: [], removed: { 'c1:0': 5 } },
      want: ['c1:0'],
      removed: [],
    },
  ];
  for (const { name, a, b, want, removed } of cases) {
    for (const merged of [mergeBookmarks(a, b), mergeBookmarks(b, a)]) {
      assert.deepEqual(
        merged.marks.map((m) => m.place),
        want,
        name,
      );
      assert.deepEqual(Object.keys(merged.removed), removed, name);
    }
  }
});

test('a removal takes a book away unless it changed after the removal', () => {
  const entry = (updated) => ({ title: 't', author: '', addedAt: 1, updated, edited: null });
  const cases = [
    { updated: 10, removedAt: 20, kept: false },
    { updated: 30, removedAt: 20, kept: true },
  ];
  for (const { updated, removedAt, kept } of cases) {
    const a = { books: { x: entry(updated) }, removed: {} };
    const b = { books: {}, removed: { x: removedAt } };
    for (const merged of [mergeIndex(a, b), mergeIndex(b, a)]) {
      assert.equal('x' in merged.books, kept);
      assert.equal('x' in merged.removed, !kept);
    }
  }
});

test('the index keeps the newer edit time and both sides’ books', () => {
  const a = {
    books: { x: { title: 'old', author: '', addedAt: 1, updated: 5, edited: { time: 9 } } },
    removed: {},
  };
  const b = {
    books: {
      x: { title: 'new', author: '', addedAt: 1, updated: 8, edited: { time: 4 } },
      y: { title: 'y', author: '', addedAt: 2, updated: 2, edited: null },
    },
    removed: {},
  };
  const merged = mergeIndex(a, b);
  assert.equal(merged.books.x.title, 'new');
  assert.deepEqual(merged.books.x.edited, { time: 9 });
  assert.ok(merged.books.y);
});

test('files from the server are read back as written and anything foreign is left out', () => {
  const index = {
    books: { [KEPT]: { title: 'T', author: 'A', addedAt: 1, updated: 2, edited: null } },
    removed: { [GONE]: 3 },
  };
  const file = indexFile(index);
  assert.deepEqual(indexFile(cleanIndex(JSON.parse(JSON.stringify(file)))), file);
  const hostile = cleanIndex({
    books: [{ id: '../../etc', title: 'x' }, { id: KEPT, title: 7, updated: -1 }, null],
    removed: [{ id: 'a/b', at: 5 }],
  });
  assert.deepEqual(Object.keys(hostile.books), [KEPT]);
  assert.equal(hostile.books[KEPT].title, '');
  assert.deepEqual(Object.keys(hostile.removed), []);

  const state = cleanState({
    place: { at: 'not a place', time: 5 },
    bookmarks: [mark('c2:5', 1), { place: 'x' }, mark('c1:0', 2)],
    removedBookmarks: { 'c3:0': 4, junk: 5 },
    voice: { name: 'Voice', time: 3 },
  });
  assert.equal(state.place, null);
  assert.deepEqual(
    state.bookmarks.marks.map((m) => m.place),
    ['c1:0', 'c2:5'],
  );
  assert.deepEqual(state.bookmarks.removed, { 'c3:0': 4 });
  assert.deepEqual(cleanState(JSON.parse(JSON.stringify(stateFile('id', state)))), state);
});
