import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SyncEngine, MAX_WEAK_WAITS, progressText, copyTitle } from '../src/sync/engine.js';
import { SyncError, MAX_BODY_BYTES } from '../src/sync/remote.js';
import { FakeDav, FakeComputer, testId } from './helpers/webdav-fake.js';
const B1 = testId(0xb1);
const GOOD = testId(0x600d);
const HUGE = testId(0x4e6e);
const LOST = testId(0x1057);
const TORN = testId(0x7042);
const B2 = testId(0xb2);
const B9 = testId(0xb9);
const B3 = testId(0xb3);
const B4 = testId(0xb4);

function setup() {
  const dav = new FakeDav();
  let time = 1000;
  const clock = () => (time += 10);
  const computer = (name) => {
    const c = new FakeComputer(name);
    c.engine = new SyncEngine({
      request: dav.request,
      local: c.local,
      clock,
      timeoutMs: 200,
      computer: name,
    });
    return c;
  };
  return { dav, one: computer('one'), two: computer('two'), tick: () => (time += 1000) };
}

test('a book imported on one computer appears on the other at the same place, and back', async () => {
  const { dav, one, two, tick } = setup();
  one.add(B1, { title: 'Moby' });
  one.move(B1, 'c3:120', tick());
  one.books.get(B1).state.bookmarks = [
    { place: 'c1:0', label: 'start', chapterTitle: '', createdAt: 5 },
  ];
  await one.engine.sync();
  assert.deepEqual(
    dav.json('library.json').books.map((b) => [b.id, b.title]),
    [[B1, 'Moby']],
  );
  assert.equal(dav.json(`books/${B1}/state.json`).place.at, 'c3:120');

  await two.engine.sync();
  assert.equal(two.text(B1, 'original'), `epub of ${B1}`);
  assert.equal(two.books.get(B1).state.place, 'c3:120');
  assert.deepEqual(
    two.books.get(B1).state.bookmarks.map((m) => m.place),
    ['c1:0'],
  );

  two.move(B1, 'c7:5', tick());
  await two.engine.sync();
  await one.engine.sync();
  assert.equal(one.books.get(B1).state.place, 'c7:5');
});

test('a computer left open with an older place does not overwrite a newer one', async () => {
  const { one, two, tick } = setup();
  one.add(B1);
  one.move(B1, 'c1:0', tick());
  await one.engine.sync();
  await two.engine.sync();
  two.move(B1, 'c9:900', tick());
  await two.engine.sync();
  // One has been sitting at c1:0 all along and syncs again: it takes the newer place.
  await one.engine.sync();
  assert.equal(one.books.get(B1).state.place, 'c9:900');
  await two.engine.sync();
  assert.equal(two.books.get(B1).state.place, 'c9:900');
});

test('both offline, both change the same book: each keeps its data', async () => {
  const { dav, one, two, tick } = setup();
  one.add(B1, { title: 'Shared' });
  await one.engine.sync();
  await two.engine.sync();

  const oneEdited = tick();
  one.edit(B1, 'edit from one', oneEdited);
  one.books.get(B1).state.bookmarks = [
    { place: 'c2:0', label: 'one', chapterTitle: '', createdAt: tick() },
  ];
  two.edit(B1, 'edit from two', tick());
  two.books.get(B1).state.bookmarks = [
    { place: 'c4:0', label: 'two', chapterTitle: '', createdAt: tick() },
  ];
  two.add(B2, { title: 'Only on two' });

  await one.engine.sync();
  const report = await two.engine.sync();
  assert.equal(report.copies, 1);
  await one.engine.sync();

  for (const c of [one, two]) {
    const titles = [...c.books.values()].map((b) => b.meta.title).sort();
    // The copy says whose edit it keeps and when that edit was made.
    const copyName = copyTitle('Shared', 'one', oneEdited);
    assert.match(copyName, /^Shared \(edited on one, .+\)$/);
    assert.deepEqual(titles, ['Only on two', 'Shared', copyName], c.name);
    // The newer edit (two's) keeps the book; one's lives on as the copy.
    assert.equal(c.text(B1), 'edit from two', c.name);
    const copy = [...c.books.values()].find((b) => b.meta.title === copyName);
    assert.equal(new TextDecoder().decode(copy.edited), 'edit from one', c.name);
    assert.deepEqual(
      c.books.get(B1).state.bookmarks.map((m) => m.place),
      ['c2:0', 'c4:0'],
      c.name,
    );
  }
  assert.equal(dav.json('library.json').books.length, 3);
});

test('two edits kept as a book and a copy once, though the sync that made the copy failed', async () => {
  const cases = [
    {
      name: 'the newer edit is here, and sending it lost a race',
      secondIsNewer: true,
      fault: (m, p) => m === 'PUT' && p === `books/${B1}/edited.epub`,
      status: 412,
    },
    {
      name: 'the newer edit is there, and the index could not be written',
      secondIsNewer: false,
      fault: (m, p) => m === 'PUT' && p === 'library.json',
      status: 507,
    },
  ];
  for (const { name, secondIsNewer, fault, status } of cases) {
    const { dav, one, two, tick } = setup();
    one.add(B1, { title: 'Shared' });
    await one.engine.sync();
    await two.engine.sync();
    const [first, second] = secondIsNewer ? [one, two] : [two, one];
    const firstEdited = tick();
    first.edit(B1, `edit from ${first.name}`, firstEdited);
    second.edit(B1, `edit from ${second.name}`, tick());
    await one.engine.sync();
    let failures = 1;
    dav.fault = (m, p) =>
      fault(m, p) && failures-- > 0 ? { status, headers: {}, body: new Uint8Array(0) } : undefined;
    await assert.rejects(two.engine.sync(), SyncError, name);
    await two.engine.sync();
    await two.engine.sync();
    await one.engine.sync();
    for (const c of [one, two]) {
      const titles = [...c.books.values()].map((b) => b.meta.title).sort();
      assert.deepEqual(
        titles,
        ['Shared', copyTitle('Shared', first.name, firstEdited)],
        `${name}: ${c.name}`,
      );
      assert.equal(c.text(B1), `edit from ${second.name}`, `${name}: ${c.name}`);
    }
    assert.equal(dav.json('library.json').books.length, 2, name);
  }
});

// An edit that arrives puts words in front of this computer's place and bookmarks: they move
// onto its text with it, and the sync compares them with the server's from there.
test('an edit that arrives moves the place and bookmarks kept here, and those are what the server gets', async () => {
  const { dav, one, two, tick } = setup();
  const mark = (place, createdAt) => ({ place, label: '', chapterTitle: '', createdAt });
  one.add(B1, { title: 'Shared' });
  one.books.get(B1).state.bookmarks = [mark('c0:100', 5)];
  await one.engine.sync();
  await two.engine.sync();
  // The edit put ten characters in front: the editor moved the editing computer's own marks.
  one.edit(B1, 'ten more characters', tick());
  one.books.get(B1).state.bookmarks = [mark('c0:110', 5)];
  await one.engine.sync();
  // Meanwhile the other computer read on and set a bookmark of its own, in the older text.
  two.move(B1, 'c0:200', tick());
  two.books.get(B1).state.bookmarks.push(mark('c0:300', tick()));
  two.moveOnEdit = (place) => place.replace(/\d+$/, (offset) => String(Number(offset) + 10));
  await two.engine.sync();
  const server = dav.json(`books/${B1}/state.json`);
  assert.equal(server.place.at, 'c0:210');
  assert.deepEqual(
    server.bookmarks.map((m) => m.place),
    ['c0:110', 'c0:310'],
  );
  const here = two.books.get(B1).state;
  assert.equal(here.place, 'c0:210');
  assert.deepEqual(
    here.bookmarks.map((m) => m.place),
    ['c0:110', 'c0:310'],
  );
  await one.engine.sync();
  assert.equal(one.books.get(B1).state.place, 'c0:210');
  assert.deepEqual(
    one.books.get(B1).state.bookmarks.map((m) => m.place),
    ['c0:110', 'c0:310'],
  );
});

test('a book removed on one computer goes away on the other, and a removed bookmark stays removed', async () => {
  const { dav, one, two, tick } = setup();
  one.add(B1);
  one.add(B2);
  one.books.get(B2).state.bookmarks = [
    { place: 'c1:0', label: '', chapterTitle: '', createdAt: tick() },
    { place: 'c2:0', label: '', chapterTitle: '', createdAt: tick() },
  ];
  await one.engine.sync();
  await two.engine.sync();
  one.books.delete(B1);
  one.books.get(B2).state.bookmarks.shift();
  tick();
  await one.engine.sync();
  await two.engine.sync();
  assert.deepEqual([...two.books.keys()], [B2]);
  assert.deepEqual(
    two.books.get(B2).state.bookmarks.map((m) => m.place),
    ['c2:0'],
  );
  assert.deepEqual(
    dav.json('library.json').removed.map((r) => r.id),
    [B1],
  );
  assert.equal(dav.files.has(`books/${B1}/original.epub`), false);
});

test('a write that loses a race is read again, merged and retried', async () => {
  const { dav, one, two, tick } = setup();
  one.add(B1);
  await one.engine.sync();
  await two.engine.sync();
  one.move(B1, 'c5:0', tick());
  two.add(B9, { title: 'Late' });
  // Just before one writes the index, two syncs and changes it under one's feet.
  let raced = false;
  dav.before = async (method, path) => {
    if (!raced && method === 'PUT' && path === 'library.json') {
      raced = true;
      dav.before = null;
      await two.engine.sync();
    }
  };
  await one.engine.sync();
  const ids = dav.json('library.json').books.map((b) => b.id);
  assert.deepEqual(ids.sort(), [B1, B9]);
  await one.engine.sync();
  assert.ok(one.books.has(B9));
});

test('server faults end in a clear message, lose nothing, and the next sync catches up', async () => {
  const bytes = new Uint8Array(0);
  const cases = [
    {
      name: '401',
      fault: () => ({ status: 401, headers: {}, body: bytes }),
      message: /user name or password/,
    },
    {
      name: '403',
      fault: () => ({ status: 403, headers: {}, body: bytes }),
      message: /refused access/,
    },
    {
      name: '507',
      fault: (m) => (m === 'PUT' ? { status: 507, headers: {}, body: bytes } : undefined),
      message: /^The server could not store the place and bookmarks of “.+”; it may be full\./,
    },
    {
      // lighttpd and rclone answer a full disk so.
      name: '500 on a new book',
      fault: (m, p) =>
        m === 'PUT' && p.endsWith('.epub') ? { status: 500, headers: {}, body: bytes } : undefined,
      message: /^The server could not store “New”; it may be full\./,
    },
    {
      name: '412 storm',
      fault: (m, p) =>
        m === 'PUT' && p === 'library.json' ? { status: 412, headers: {}, body: bytes } : undefined,
      message: /kept changing/,
    },
    {
      name: 'unreachable',
      fault: () => new Error('the server cannot be reached (cannot connect: refused)'),
      message: /^The server cannot be reached\. Your changes are kept/,
    },
    {
      name: 'time-out',
      fault: () => new Promise(() => {}),
      message: /did not answer in time/,
    },
    {
      name: 'truncated body',
      fault: (m, p) =>
        m === 'GET' && p === 'library.json'
          ? { status: 200, headers: { 'content-length': '500', etag: '"x"' }, body: bytes }
          : undefined,
      message: /cut off/,
    },
    {
      name: 'damaged index',
      fault: (m, p) =>
        m === 'GET' && p === 'library.json'
          ? { status: 200, headers: { etag: '"x"' }, body: new TextEncoder().encode('{"books":[') }
          : undefined,
      message: /damaged/,
    },
  ];
  for (const { name, fault, message } of cases) {
    const { dav, one, two, tick } = setup();
    one.add(B1);
    one.move(B1, 'c1:0', tick());
    await one.engine.sync();
    await two.engine.sync();
    one.move(B1, 'c8:8', tick());
    one.add(B2, { title: 'New' });
    const before = one.snapshot();
    const serverBefore = JSON.stringify(
      [...dav.files.entries()].filter(([p]) => p === 'library.json'),
    );
    dav.fault = fault;
    await assert.rejects(one.engine.sync(), (error) => {
      assert.ok(error instanceof SyncError, name);
      assert.match(error.message, message, name);
      return true;
    });
    dav.fault = null;
    assert.equal(one.snapshot(), before, `${name}: local books untouched`);
    if (name !== '412 storm')
      assert.equal(
        JSON.stringify([...dav.files.entries()].filter(([p]) => p === 'library.json')),
        serverBefore,
        `${name}: index untouched`,
      );
    await one.engine.sync();
    await two.engine.sync();
    assert.equal(two.books.get(B1).state.place, 'c8:8', name);
    assert.ok(two.books.has(B2), name);
  }
});

test('a book that cannot be fetched is named and skipped; the rest of the library still arrives', async () => {
  const { dav, one, two } = setup();
  one.add(GOOD, { title: 'Good' });
  one.add(LOST, { title: 'Lost' });
  one.add(TORN, { title: 'Torn' });
  await one.engine.sync();
  dav.files.delete(`books/${LOST}/original.epub`);
  dav.files.set(`books/${TORN}/state.json`, {
    bytes: new TextEncoder().encode('{"place":'),
    etag: '"torn"',
  });
  const report = await two.engine.sync();
  assert.deepEqual([...two.books.keys()], [GOOD]);
  assert.equal(report.failed.length, 2);
  assert.match(report.failed.join('\n'), /“Lost”: .*missing/);
  assert.match(report.failed.join('\n'), /“Torn”: .*damaged/);
  // Once the server has the files again, the next sync brings them.
  await one.engine.sync();
  assert.equal(
    dav.files.has(`books/${LOST}/original.epub`),
    false,
    'one does not resend what it thinks is there',
  );
  dav.write(`books/${TORN}/state.json`, { place: null });
  dav.files.set(`books/${LOST}/original.epub`, {
    bytes: new TextEncoder().encode('epub'),
    etag: '"l"',
  });
  await two.engine.sync();
  assert.deepEqual([...two.books.keys()].sort(), [GOOD, LOST, TORN].sort());
});

test('a sync with nothing new writes nothing', async () => {
  const { dav, one, two, tick } = setup();
  one.add(B1);
  one.move(B1, 'c2:0', tick());
  one.books.get(B1).state.bookmarks = [
    { place: 'c1:0', label: '', chapterTitle: '', createdAt: tick() },
    { place: 'c3:0', label: '', chapterTitle: '', createdAt: tick() },
  ];
  await one.engine.sync();
  await two.engine.sync();
  two.books.get(B1).state.bookmarks = [];
  tick();
  await two.engine.sync();
  await one.engine.sync();
  for (const computer of [one, two]) {
    dav.log = [];
    await computer.engine.sync();
    assert.deepEqual(
      dav.log.filter((line) => !line.startsWith('GET')),
      [],
      computer.name,
    );
  }
});

// Apache's way with tags: a file written within the current second is tagged weakly, and
// If-Match compares strongly, so a weak tag matches nothing. Time moves only when the engine
// sleeps, so whatever happens between two sleeps happens within one second.
class WeakDav extends FakeDav {
  constructor() {
    super();
    this.alwaysWeak = false;
    this.second = 0;
    this.sleeps = 0;
    const writtenIn = new Map();
    const strong = this.request;
    this.request = async (method, path, headers = {}, body = null) => {
      const response = await strong(method, path, headers, body);
      if (method === 'PUT' && response.status < 300) writtenIn.set(path, this.second);
      const etag = response.headers?.etag;
      if (!etag || !(this.alwaysWeak || writtenIn.get(path) === this.second)) return response;
      return { ...response, headers: { ...response.headers, etag: `W/${etag}` } };
    };
  }

  sleep = async (ms) => {
    this.sleeps++;
    this.second += Math.ceil(ms / 1000);
  };
}

function weakSetup() {
  const dav = new WeakDav();
  let time = 1000;
  const computer = (name) => {
    const c = new FakeComputer(name);
    c.engine = new SyncEngine({
      request: dav.request,
      local: c.local,
      clock: () => (time += 10),
      sleep: dav.sleep,
      // Only the waits for a strong tag move this server's clock.
      retryPause: async () => {},
      timeoutMs: 200,
    });
    return c;
  };
  return { dav, one: computer('one'), two: computer('two'), tick: () => (time += 1000) };
}

test('a file another computer wrote this very second is written once the server tags it strongly', async () => {
  const cases = [
    { name: 'tags turn strong after a second', alwaysWeak: false },
    { name: 'a server that tags everything weakly', alwaysWeak: true, message: /kept changing/ },
  ];
  for (const { name, alwaysWeak, message } of cases) {
    const { dav, one, two, tick } = weakSetup();
    one.add(B1);
    await one.engine.sync();
    dav.second++;
    await two.engine.sync();
    dav.second++;
    // Both computers sync within one second: two reads the state and the index that one has
    // just written, and writes both back with their weak tags.
    one.move(B1, 'c2:0', tick());
    await one.engine.sync();
    two.move(B1, 'c8:0', tick());
    dav.alwaysWeak = alwaysWeak;
    const sleepsBefore = dav.sleeps;
    if (message) {
      await assert.rejects(two.engine.sync(), message, name);
      // Bounded: the waits end, and the lost races after them are counted as before.
      assert.equal(dav.sleeps - sleepsBefore, MAX_WEAK_WAITS, name);
      continue;
    }
    await two.engine.sync();
    assert.equal(dav.json(`books/${B1}/state.json`).place.at, 'c8:0', name);
    assert.ok(dav.sleeps - sleepsBefore <= 2 * MAX_WEAK_WAITS, name);
    await one.engine.sync();
    assert.equal(one.books.get(B1).state.place, 'c8:0', name);
  }
});

test("an edit sent after one whose tag was weak is not taken for another computer's", async () => {
  const cases = [
    { name: 'only this computer edited', otherEdit: false },
    { name: 'another computer edited meanwhile', otherEdit: true, message: /saved an edit/ },
  ];
  for (const { name, otherEdit, message } of cases) {
    const { dav, one, tick } = weakSetup();
    one.add(B1);
    one.edit(B1, 'first edit', tick());
    // The server answers this write with a weak tag, which the engine keeps for the next.
    await one.engine.sync();
    dav.second++;
    if (otherEdit)
      dav.files.set(`books/${B1}/edited.epub`, {
        bytes: new TextEncoder().encode('their edit'),
        etag: '"elsewhere"',
      });
    one.edit(B1, 'second edit', tick());
    const sync = one.engine.sync();
    if (message) {
      await assert.rejects(sync, message, name);
      continue;
    }
    await sync;
    const stored = new TextDecoder().decode(dav.files.get(`books/${B1}/edited.epub`).bytes);
    assert.equal(stored, 'second edit', name);
  }
});

test('how far a book has got counts up only what the server holds, and down what arrived', async () => {
  const dav = new FakeDav();
  const held = () => [...dav.files.values()].reduce((sum, f) => sum + f.bytes.length, 0);
  // A request that hands its body over in parts, as the host's staged upload does, before the
  // server has any of it; a download reports its pieces as they arrive.
  const request = async (method, path, headers, body, { progress } = {}) => {
    if (path.endsWith('.epub') && method !== 'PROPFIND') {
      const size = method === 'PUT' ? body.length : dav.files.get(path)?.bytes.length || 0;
      progress?.(size >> 1, size);
      progress?.(size, size);
    }
    return dav.request(method, path, headers, body);
  };
  const heard = [];
  const computer = (name) => {
    const c = new FakeComputer(name);
    c.engine = new SyncEngine({
      request,
      local: c.local,
      onProgress: (event) => heard.push({ text: progressText(event), held: held() }),
    });
    return c;
  };
  const one = computer('one');
  const two = computer('two');
  one.add(B1, { title: 'Moby Dick', original: 'o'.repeat(3000) });
  one.edit(B1, 'e'.repeat(1000), 5);
  await one.engine.sync();
  assert.deepEqual(
    heard.map((h) => h.text),
    ['Uploading Moby Dick: 0%', 'Uploading Moby Dick: 75%', 'Uploading Moby Dick: 100%'],
  );
  // Each figure is no more than the server held when it was shown.
  for (const { text, held: bytes } of heard)
    assert.ok(Number(/(\d+)%/.exec(text)[1]) <= Math.floor((bytes / 4000) * 100), text);
  heard.length = 0;
  await two.engine.sync();
  assert.deepEqual(
    heard.map((h) => h.text),
    [
      'Downloading Moby Dick: 50%',
      'Downloading Moby Dick: 100%',
      'Downloading Moby Dick: 50%',
      'Downloading Moby Dick: 100%',
    ],
  );
});

test('a server that answers success but keeps less: the reader is told, nothing is lost, and the next sync mends it', async () => {
  const half = (bytes) => bytes.subarray(0, bytes.length >> 1);
  const cases = [
    {
      name: 'books cut short',
      keep: (path, bytes) => (path.endsWith('.epub') ? half(bytes) : bytes),
      message: /^The server could not store “Moby”; it may be full\. .*Nothing was lost here\.$/,
    },
    {
      name: 'states kept empty',
      keep: (path, bytes) => (path.endsWith('state.json') ? new Uint8Array(0) : bytes),
      message: /^The server could not store the place and bookmarks of “Moby”; it may be full/,
    },
    {
      name: 'index kept empty',
      keep: (path, bytes) => (path === 'library.json' ? new Uint8Array(0) : bytes),
      message: /^The server could not store the list of your books; it may be full/,
    },
  ];
  for (const { name, keep, message } of cases) {
    const { dav, one, two, tick } = setup();
    one.add(B1, { title: 'Moby' });
    one.edit(B1, 'first edit', tick());
    await one.engine.sync();
    await two.engine.sync();
    one.edit(B1, 'second edit', tick());
    one.move(B1, 'c8:8', tick());
    one.add(B2, { title: 'New', original: 'n'.repeat(1000) });
    const before = one.snapshot();
    const twoBefore = two.snapshot();

    dav.keep = keep;
    await assert.rejects(one.engine.sync(), (error) => {
      assert.match(error.message, message, name);
      return true;
    });
    assert.equal(one.snapshot(), before, `${name}: nothing changed here`);
    // The other computer, syncing against the half-kept library, loses nothing either.
    await two.engine
      .sync()
      .catch((error) => assert.match(error.message, /damaged|could not store/, name));
    assert.equal(two.snapshot(), twoBefore, `${name}: nothing changed on the other computer`);

    dav.keep = null;
    await one.engine.sync();
    await two.engine.sync();
    assert.equal(dav.files.get(`books/${B2}/original.epub`).bytes.length, 1000, name);
    assert.deepEqual([...two.books.keys()].sort(), [B1, B2].sort(), `${name}: no copy made`);
    assert.equal(two.text(B1), 'second edit', name);
    assert.equal(two.text(B2, 'original'), 'n'.repeat(1000), name);
    assert.equal(two.books.get(B1).state.place, 'c8:8', name);
    assert.equal(dav.json(`books/${B1}/state.json`).place.at, 'c8:8', name);
  }
});

test('a damaged index is offered for repair and rebuilt from the books on the server and here', async () => {
  const { dav, one, two, tick } = setup();
  one.add(B1, { title: 'Moby', original: 'moby' });
  one.add(B2, { title: 'Gone here' });
  await one.engine.sync();
  two.add(B3, { title: 'From two' });
  two.edit(B3, 'two edited', tick());
  await two.engine.sync();
  await one.engine.sync();
  one.books.delete(B2);
  one.add(B4, { title: 'Not sent yet' });
  one.move(B1, 'c3:3', tick());
  // Another computer's server kept nothing of its last write.
  dav.files.set('library.json', { bytes: new Uint8Array(0), etag: '"torn"' });
  await assert.rejects(one.engine.sync(), (error) => {
    assert.match(error.message, /damaged, so nothing was synced and nothing was changed here/);
    assert.equal(error.repair, true);
    return true;
  });

  // A computer that has never synced takes the repaired library as it is.
  const three = new FakeComputer('three');
  three.engine = new SyncEngine({ request: dav.request, local: three.local, clock: tick });
  // As Apache for a second after the damaged write: its tag is weak, and If-Match refuses it.
  dav.files.get('library.json').etag = 'W/"torn"';
  dav.fault = (method, path, headers) =>
    method === 'PUT' && path === 'library.json' && headers?.['If-Match']?.startsWith('W/')
      ? { status: 412, headers: {}, body: new Uint8Array(0) }
      : undefined;
  one.engine.sleep = async () => {
    dav.files.get('library.json').etag = '"torn"';
  };
  await one.engine.repair();
  dav.fault = null;
  const index = dav.json('library.json');
  assert.deepEqual(
    index.books.map((b) => [b.id, b.title, !!b.edited]).sort(),
    [
      [B1, 'Moby', false],
      [B3, 'From two', true],
      [B4, 'Not sent yet', false],
    ].sort(),
  );
  assert.deepEqual(
    index.removed.map((r) => r.id),
    [B2],
  );
  assert.equal(dav.json(`books/${B1}/state.json`).place.at, 'c3:3');
  await three.engine.sync();
  assert.deepEqual([...three.books.keys()].sort(), [B1, B3, B4].sort());
  assert.equal(three.text(B3), 'two edited');
  await two.engine.sync();
  assert.equal(two.books.get(B1).state.place, 'c3:3');
  assert.deepEqual(
    [...two.books.keys()].sort(),
    [B1, B3, B4].sort(),
    'no copies, the book removed here gone',
  );
});

test('a book too large for the server is named and skipped, and the rest still goes up', async () => {
  const { dav, one } = setup();
  one.add(HUGE, { title: 'Atlas' });
  one.books.get(HUGE).original = new Uint8Array(MAX_BODY_BYTES + 1);
  one.add(B2, { title: 'Small' });
  const report = await one.engine.sync();
  assert.equal(report.failed.length, 1);
  assert.match(report.failed[0], /Atlas.*too large to send/);
  assert.deepEqual(
    dav.json('library.json').books.map((b) => b.id),
    [B2],
  );
  assert.equal(dav.files.has(`books/${HUGE}/original.epub`), false);
  // It stays to be sent: the next sync names it again rather than forgetting it.
  assert.equal((await one.engine.sync()).failed.length, 1);
});

test('a write refused while the server still calls the file new goes through after a pause', async () => {
  const { dav, one, tick } = setup();
  one.add(B1);
  await one.engine.sync();
  // As Apache for a second after a write: the file's ETag is weak, and If-Match refuses it.
  let now = 0;
  const paused = [];
  one.engine.retryPause = async (attempt) => {
    paused.push(attempt);
    now += 250 * attempt;
  };
  dav.fault = (method, path, headers) =>
    method === 'PUT' && headers?.['If-Match'] && now < 1000
      ? { status: 412, headers: {}, body: new Uint8Array(0) }
      : undefined;
  one.move(B1, 'c5:0', tick());
  await one.engine.sync();
  assert.equal(dav.json(`books/${B1}/state.json`).place.at, 'c5:0');
  assert.deepEqual(paused, [1, 2, 3]);
});
