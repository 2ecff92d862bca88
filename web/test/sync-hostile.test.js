// A hostile backup or WebDAV server: books named after the members every plain object has, and
// titles of a megabyte. Such a name is never taken as a book's id (a backup's book is kept under
// an id of the page's own, a server's is refused), no other book is lost or deleted over it, and
// a title is kept cut short.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeBackup, restoreBackup } from '../src/sync/backup.js';
import { SyncEngine } from '../src/sync/engine.js';
import { validId } from '../src/sync/merge.js';
import { MAX_SHOWN_CHARS } from '../src/text-caps.js';
import { FakeDav, FakeComputer, testId } from './helpers/webdav-fake.js';

const NAMES = ['constructor', 'toString', '__proto__', 'hasOwnProperty'];
const REAL = testId(0x5afe);

function computers() {
  const dav = new FakeDav();
  let time = 1000;
  const clock = () => (time += 10);
  const computer = (name) => {
    const c = new FakeComputer(name);
    c.engine = new SyncEngine({ request: dav.request, local: c.local, clock, timeoutMs: 200 });
    return c;
  };
  return { dav, one: computer('one'), two: computer('two') };
}

test('books a backup names after Object.prototype members come back under ids of their own and sync', async () => {
  const made = new FakeComputer('maker');
  for (const name of NAMES) {
    made.add(name, { title: `Book ${name}` });
    made.move(name, 'c2:20', 500);
  }
  made.add(REAL, { title: 'Real' });
  const bytes = await makeBackup(made.local);
  const { dav, one, two } = computers();
  assert.equal((await restoreBackup(one.local, bytes)).added, NAMES.length + 1);
  assert.equal((await restoreBackup(one.local, bytes)).added, 0, 'restored twice, added once');
  const ids = [...one.books.keys()];
  assert.equal(ids.length, NAMES.length + 1);
  assert.ok(ids.every(validId), ids.join(' '));
  assert.ok(one.books.has(REAL), 'an id the page made is kept');
  for (const name of NAMES) {
    const book = [...one.books.values()].find((b) => b.meta.title === `Book ${name}`);
    assert.ok(book, name);
    assert.equal(new TextDecoder().decode(book.original), `epub of ${name}`, name);
    assert.equal(book.state.place, 'c2:20', name);
  }

  await one.engine.sync();
  assert.deepEqual(
    dav
      .json('library.json')
      .books.map((b) => b.id)
      .sort(),
    ids.sort(),
  );
  await two.engine.sync();
  assert.deepEqual([...two.books.keys()].sort(), ids.sort());
  await one.engine.sync();
  await two.engine.sync();
  assert.deepEqual(
    // The probe of the first sync takes away the file it wrote.
    dav.log.filter((line) => line.startsWith('DELETE') && !line.includes('probe-')),
    [],
  );
  assert.equal(one.books.size, NAMES.length + 1);
});

test('a server index naming books after Object.prototype members is refused and deletes nothing', async () => {
  const { dav, one, two } = computers();
  one.add(REAL, { title: 'Real' });
  await one.engine.sync();
  const index = dav.json('library.json');
  for (const name of NAMES) {
    index.books.push({ id: name, title: name, author: '', addedAt: 2, updated: 2, edited: null });
    dav.write(`books/${name}/original.epub`, 'hostile');
  }
  index.removed.push(...NAMES.map((name) => ({ id: `${name}`, at: 3 })));
  dav.write('library.json', index);
  // A memo that names them too, as one made before such names were refused would.
  two.memo = { books: Object.fromEntries(NAMES.map((name) => [name, { editStamp: null }])) };

  for (const c of [two, one, two]) {
    const report = await c.engine.sync();
    assert.deepEqual(report.failed, [], c.name);
    assert.deepEqual([...c.books.keys()], [REAL], c.name);
  }
  assert.deepEqual(
    // The probe of the first sync takes away the file it wrote.
    dav.log.filter((line) => line.startsWith('DELETE') && !line.includes('probe-')),
    [],
  );
  // Left as the server has them: they are no books of the page's.
  assert.equal(dav.json('library.json').books.length, NAMES.length + 1);
  assert.equal(two.text(REAL, 'original'), `epub of ${REAL}`);
});

test('a backup whose titles are a megabyte long restores them cut short', async () => {
  const word = 'W'.repeat(1 << 20);
  const made = new FakeComputer('maker');
  made.add(REAL, { title: word });
  made.books.get(REAL).meta.author = word;
  const one = new FakeComputer('one');
  await restoreBackup(one.local, await makeBackup(made.local));
  const { meta } = one.books.get(REAL);
  assert.equal(meta.title.length, MAX_SHOWN_CHARS);
  assert.equal(meta.author.length, MAX_SHOWN_CHARS);
  assert.ok(meta.title.startsWith('WWW') && meta.title.endsWith('…'));
});
