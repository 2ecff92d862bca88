import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeBackup, restoreBackup, BackupError } from '../src/sync/backup.js';
import { FakeComputer, testId } from './helpers/webdav-fake.js';
const B1 = testId(0xb1);
const B2 = testId(0xb2);

const mark = (place, createdAt) => ({ place, label: place, chapterTitle: '', createdAt });

function library() {
  const one = new FakeComputer('one');
  one.add(B1, { title: 'Plain' });
  one.move(B1, 'c4:40', 500);
  one.books.get(B1).state.bookmarks = [mark('c1:0', 10)];
  one.books.get(B1).state.voice = 'en-GB-SoniaNeural';
  one.add(B2, { title: 'Edited' });
  one.edit(B2, 'my edit', 600);
  return one;
}

test('a backup brings books, places, bookmarks, voices and settings to an empty computer', async () => {
  const one = library();
  const bytes = await makeBackup(one.local, { settings: { theme: 'sepia' }, now: 1e12 });
  const two = new FakeComputer('two');
  const report = await restoreBackup(two.local, bytes);
  assert.equal(report.added, 2);
  assert.deepEqual(report.settings, { theme: 'sepia' });
  const b1 = two.books.get(B1);
  assert.equal(b1.meta.title, 'Plain');
  assert.equal(two.text(B1, 'original'), `epub of ${B1}`);
  assert.equal(b1.state.place, 'c4:40');
  assert.equal(b1.state.voice, 'en-GB-SoniaNeural');
  assert.deepEqual(
    b1.state.bookmarks.map((m) => m.place),
    ['c1:0'],
  );
  assert.equal(two.text(B2), 'my edit');
});

test('restoring merges: nothing twice, a newer place stays, bookmarks join, an edit that differs is kept as one copy', async () => {
  const one = library();
  const bytes = await makeBackup(one.local);
  // Since the backup, this computer read further, set a bookmark and edited the book again.
  one.move(B1, 'c9:0', 900);
  one.books.get(B1).state.bookmarks.push(mark('c8:0', 20));
  one.edit(B2, 'a later edit', 950);
  const older = new FakeComputer('older');
  older.add(B1);
  older.move(B1, 'c2:0', 100);
  older.books.get(B1).state.bookmarks = [mark('c0:5', 5)];

  for (let round = 0; round < 2; round++) {
    await restoreBackup(one.local, bytes);
    await restoreBackup(older.local, bytes);
  }
  assert.deepEqual([...one.books.keys()], [B1, B2, `${B2}-backup`]);
  assert.equal(one.books.get(B1).state.place, 'c9:0');
  assert.deepEqual(
    one.books.get(B1).state.bookmarks.map((m) => m.place),
    ['c1:0', 'c8:0'],
  );
  assert.equal(one.text(B2), 'a later edit');
  assert.equal(one.text(`${B2}-backup`), 'my edit');

  assert.deepEqual([...older.books.keys()], [B1, B2]);
  assert.equal(older.books.get(B1).state.place, 'c4:40');
  assert.deepEqual(
    older.books.get(B1).state.bookmarks.map((m) => m.place),
    ['c0:5', 'c1:0'],
  );
});

test('restoring the same computer’s own backup changes nothing', async () => {
  const one = library();
  const before = one.snapshot();
  const report = await restoreBackup(one.local, await makeBackup(one.local));
  assert.deepEqual([report.added, report.merged, report.copies], [0, 0, 0]);
  assert.equal(one.snapshot(), before);
});

test('a damaged or foreign file is refused with a clear message and changes nothing', async () => {
  const good = await makeBackup(library().local);
  const cut = good.slice(0, good.length - 200);
  const flipped = good.slice();
  // A byte inside the first book's EPUB: its checksum no longer matches.
  flipped[Buffer.from(good).indexOf(`epub of ${B1}`)] ^= 0xff;
  const cases = [
    [new TextEncoder().encode('not a zip at all'), /not a Parchway backup/],
    [cut, /not a Parchway backup, or it is damaged/],
    [flipped, /backup is damaged .*Plain.*nothing was restored/],
  ];
  for (const [bytes, message] of cases) {
    const two = new FakeComputer('two');
    two.add('mine');
    const before = two.snapshot();
    await assert.rejects(restoreBackup(two.local, bytes), (error) => {
      assert.ok(error instanceof BackupError);
      assert.match(error.message, message);
      return true;
    });
    assert.equal(two.snapshot(), before);
  }
});

// The backup's bookmarks count over its own edit; this computer edited the book again since,
// putting ten characters in front, and its bookmark moved with them.
test('a backup of an older edit restored twice compares its bookmarks over this computer’s text: none twice', async () => {
  const one = library();
  one.books.get(B2).state.bookmarks = [mark('c0:100', 30)];
  const bytes = await makeBackup(one.local);
  one.edit(B2, 'a later edit', 950);
  one.books.get(B2).state.bookmarks = [mark('c0:110', 30)];
  one.moveOnEdit = (place) => place.replace(/\d+$/, (offset) => String(Number(offset) + 10));
  for (let round = 0; round < 2; round++) await restoreBackup(one.local, bytes);
  assert.deepEqual(
    one.books.get(B2).state.bookmarks.map((m) => m.place),
    ['c0:110'],
  );
  assert.deepEqual(
    one.books.get(`${B2}-backup`).state.bookmarks.map((m) => m.place),
    ['c0:100'],
    'the copy of the backup’s edit keeps them over its own text',
  );
});
