import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SyncEngine } from '../src/sync/engine.js';
import { LOCK_FILE, LOCK_PATH } from '../src/sync/index-lock.js';
import { FakeDav, FakeComputer, testId } from './helpers/webdav-fake.js';

// Books are named here by their titles; their ids are made as the page makes them.
const ids = new Map();
const idOf = (title) => {
  if (!ids.has(title)) ids.set(title, testId(0x5e0000 + ids.size));
  return ids.get(title);
};
const add = (computer, title) => computer.add(idOf(title), { title });

// The servers readers have, as far as the engine can tell them apart.
const SERVERS = [
  { name: 'Apache', modes: {} },
  { name: 'nginx', modes: { mkcolNeedsSlash: true, ignoresConditions: true } },
  { name: 'rclone', modes: { ignoresConditions: true } },
  { name: 'no tags, with LOCK', modes: { noEtag: true } },
  { name: 'no tags and no LOCK', modes: { noEtag: true, locks: false } },
  { name: 'ignores conditions, no LOCK', modes: { ignoresConditions: true, locks: false } },
];

function setup(modes) {
  const dav = new FakeDav(modes);
  let time = 1000;
  const clock = () => (time += 10);
  const computer = (name) => {
    const c = new FakeComputer(name);
    c.engine = new SyncEngine({
      request: dav.request,
      local: c.local,
      clock,
      timeoutMs: 2000,
      // Real pauses, shortened: two computers' syncs still run side by side.
      sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms / 20)),
    });
    return c;
  };
  return { dav, one: computer('one'), two: computer('two'), tick: () => (time += 1000) };
}

const titles = (dav) =>
  dav
    .json('library.json')
    .books.map((b) => b.title)
    .sort();

test('books, places and removals go round on every kind of server, sync after sync', async () => {
  for (const { name, modes } of SERVERS) {
    const { dav, one, two, tick } = setup(modes);
    one.add(idOf('b1'), { title: 'b1' });
    one.move(idOf('b1'), 'c3:120', tick());
    assert.deepEqual((await one.engine.sync()).failed, [], name);
    assert.deepEqual((await two.engine.sync()).failed, [], name);
    assert.equal(two.text(idOf('b1'), 'original'), `epub of ${idOf('b1')}`, name);
    assert.equal(two.books.get(idOf('b1')).state.place, 'c3:120', name);

    // The syncs after the first, which read files they wrote before.
    for (let round = 0; round < 2; round++) {
      two.move(idOf('b1'), `c7:${round}`, tick());
      add(two, `t${round}`);
      assert.deepEqual((await two.engine.sync()).failed, [], `${name} round ${round}`);
      const report = await one.engine.sync();
      assert.deepEqual(report.failed, [], `${name} round ${round}`);
      assert.equal(one.books.get(idOf('b1')).state.place, `c7:${round}`, `${name} round ${round}`);
    }
    assert.deepEqual(titles(dav), ['b1', 't0', 't1'], name);
    one.books.delete(idOf('t0'));
    await one.engine.sync();
    await two.engine.sync();
    assert.equal(two.books.has(idOf('t0')), false, name);
    assert.deepEqual(titles(dav), ['b1', 't1'], name);

    // Folders are named as folders, which nginx needs.
    const folders = dav.log.filter((line) => line.startsWith('MKCOL '));
    assert.ok(folders.length > 0, name);
    for (const line of folders)
      assert.ok(line === 'MKCOL ' || line.endsWith('/'), `${name}: ${line}`);
    assert.equal(dav.folders.has(`books/${idOf('b1')}`), true, name);
    // No lock is left behind.
    assert.equal(dav.locks.size, 0, name);
    assert.equal(dav.files.has(LOCK_FILE), false, name);
  }
});

test('two computers syncing at the same moment both keep their books, whatever the server', async () => {
  for (const { name, modes } of SERVERS) {
    const { dav, one, two } = setup(modes);
    // Each has learned what the server is like, as after its sign-in.
    await one.engine.sync();
    await two.engine.sync();
    for (let round = 0; round < 3; round++) {
      add(one, `one-${round}`);
      add(two, `two-${round}`);
      const reports = await Promise.all([one.engine.sync(), two.engine.sync()]);
      for (const report of reports) assert.deepEqual(report.failed, [], `${name} round ${round}`);
      const expected = [];
      for (let r = 0; r <= round; r++) expected.push(`one-${r}`, `two-${r}`);
      assert.deepEqual(titles(dav), expected.sort(), `${name} round ${round}`);
    }
    await one.engine.sync();
    assert.ok(one.books.has(idOf('two-2')), name);
  }
});

test('a server that ignores conditions is found out once, and only its index writes take a lock', async () => {
  const cases = [
    { name: 'keeps to conditions', modes: {}, conditions: true, lock: [] },
    {
      name: 'ignores them',
      modes: { ignoresConditions: true },
      conditions: false,
      lock: [`LOCK ${LOCK_PATH}`, `UNLOCK ${LOCK_PATH}`],
    },
    {
      name: 'ignores them and has no LOCK',
      modes: { ignoresConditions: true, locks: false },
      conditions: false,
      lock: [`LOCK ${LOCK_PATH}`, `PUT ${LOCK_FILE}`, `DELETE ${LOCK_FILE}`],
    },
  ];
  for (const c of cases) {
    const { dav, one, tick } = setup(c.modes);
    add(one, 'b1');
    await one.engine.sync();
    assert.equal(one.memo.conditions, c.conditions, c.name);
    const probes = dav.log.filter((line) => line.includes('probe-'));
    assert.equal(probes.filter((line) => line.startsWith('PUT')).length, 3, c.name);
    assert.ok(probes.at(-1).startsWith('DELETE'), c.name);
    assert.equal(
      [...dav.files.keys()].some((path) => path.startsWith('probe-')),
      false,
      c.name,
    );

    dav.log = [];
    add(one, 'b2');
    one.move(idOf('b1'), 'c1:1', tick());
    await one.engine.sync();
    assert.equal(
      dav.log.some((line) => line.includes('probe-')),
      false,
      c.name,
    );
    const locking = dav.log.filter(
      (line) => /LOCK|library\.lock/.test(line) && !line.startsWith('GET'),
    );
    assert.deepEqual(locking, c.lock, c.name);
  }
});

test('a lock another computer holds is waited for, and one left by a computer that went away ends', async () => {
  const cases = [
    {
      name: 'a LOCK held for a while',
      modes: { ignoresConditions: true },
      hold: (dav) => {
        let refusals = 0;
        dav.fault = (method) =>
          method === 'LOCK' && refusals++ < 3
            ? { status: 423, headers: {}, body: new Uint8Array(0) }
            : undefined;
        return () => refusals;
      },
      waited: (n) => n === 4,
    },
    {
      name: 'a lock file whose time is over',
      modes: { ignoresConditions: true, locks: false },
      hold: (dav) => {
        dav.write(LOCK_FILE, { owner: 'gone', until: 5 });
        return () => 0;
      },
      waited: () => true,
    },
  ];
  for (const c of cases) {
    const { dav, one } = setup(c.modes);
    await one.engine.sync();
    const count = c.hold(dav);
    add(one, 'b1');
    assert.deepEqual((await one.engine.sync()).failed, [], c.name);
    assert.deepEqual(titles(dav), ['b1'], c.name);
    assert.ok(c.waited(count()), `${c.name}: ${count()}`);
    assert.equal(dav.files.has(LOCK_FILE), false, c.name);
  }
});

test('a lock that never comes free ends the sync with a clear message and loses nothing', async () => {
  const { dav, one } = setup({ ignoresConditions: true, locks: false });
  await one.engine.sync();
  add(one, 'b1');
  dav.write(LOCK_FILE, { owner: 'another computer', until: Number.MAX_SAFE_INTEGER });
  await assert.rejects(one.engine.sync(), /Another computer is writing the library just now/);
  assert.deepEqual(titles(dav), []);
  dav.files.delete(LOCK_FILE);
  await one.engine.sync();
  assert.deepEqual(titles(dav), ['b1']);
});

test('an index read half-written where writes are not conditional is read again under the lock', async () => {
  const cases = [
    { name: 'ignores conditions', modes: { ignoresConditions: true }, error: null },
    { name: 'keeps to them', modes: {}, error: /\(library\.json\) is damaged/ },
  ];
  for (const c of cases) {
    const { dav, one, two } = setup(c.modes);
    add(one, 'b1');
    await one.engine.sync();
    await two.engine.sync();
    add(one, 'b2');
    // rclone stores a PUT as it arrives: a GET meanwhile gets the part written so far.
    let torn = 0;
    dav.fault = (method, path) => {
      if (method !== 'GET' || path !== 'library.json' || torn++) return undefined;
      const whole = dav.files.get(path).bytes;
      const part = whole.slice(0, whole.length >> 1);
      const { etag } = dav.files.get(path);
      return { status: 200, headers: { etag, 'content-length': String(part.length) }, body: part };
    };
    const got = one.engine.sync();
    if (c.error) {
      await assert.rejects(got, c.error, c.name);
      continue;
    }
    assert.deepEqual((await got).failed, [], c.name);
    assert.deepEqual(titles(dav), ['b1', 'b2'], c.name);
    assert.ok(dav.log.includes(`LOCK ${LOCK_PATH}`), c.name);
  }
});

test('a write refused as locked while another request on its path is at work is made again', async () => {
  const { dav, one } = setup({ ignoresConditions: true });
  const refused = [];
  dav.fault = (method, path) => {
    if (method === 'LOCK' || refused.filter((p) => p === path).length >= 2) return undefined;
    refused.push(path);
    return { status: 423, headers: {}, body: new Uint8Array(0) };
  };
  add(one, 'b1');
  assert.deepEqual((await one.engine.sync()).failed, []);
  assert.deepEqual(titles(dav), ['b1']);
  assert.ok(refused.includes('books/'), refused.join(' '));
});
