// What the Library dialog tells the reader after a sync, word for word: the controller's status
// as the dialog shows it, through the host's own bridge calls, against servers that fail the
// ways real ones do.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SyncController } from '../src/sync/controller.js';
import { statusLine } from '../src/sync/panel.js';
import { FakeDav, FakeComputer, testId } from './helpers/webdav-fake.js';

const ID = 'c0ffee00-1234-4abc-8def-0123456789ab';
const OTHER = testId(0xb2);
const bytes = (text = '') => new TextEncoder().encode(text);
const answer = (status, headers = {}, body = bytes()) => ({ status, headers, body });

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    removeItem: (key) => items.delete(key),
  };
}

// The host's sync_* calls over a fake server; `refuse(method, path)` gives the host's own
// {error} instead, as when the network or the keyring fails.
function hostFor(dav, refuse = () => null) {
  const base64 = (data) => Buffer.from(data).toString('base64');
  return {
    refuse,
    async call(name, ...args) {
      if (name === 'sync_sign_in')
        return { server: args[0], user: args[1], computer: 'study-pc', remembered: true };
      if (name !== 'sync_request') throw new Error(`no ${name} here`);
      const [method, path, headers, body] = args;
      const error = this.refuse(method, path);
      if (error) return { error };
      const got = await dav.request(method, path, headers, Buffer.from(body || '', 'base64'));
      return { status: got.status, headers: got.headers, body: base64(got.body) };
    },
  };
}

function computer(name, dav) {
  const c = new FakeComputer(name);
  c.host = hostFor(dav);
  c.notices = [];
  c.sync = new SyncController({
    host: c.host,
    local: c.local,
    storage: memoryStorage(),
    onNotice: (text) => c.notices.push(text),
  });
  c.sync.account = { server: 'https://dav.example.org/', user: 'ada' };
  c.sync.engine.computer = name;
  return c;
}

// What the dialog shows: the error, and whether it asks for the password or offers the repair.
const shown = (c) => ({
  error: c.sync.status.error,
  needsPassword: c.sync.status.needsPassword,
  repair: c.sync.status.repair,
});

test('each failure reads as the reader should see it: the book named, no paths, codes or library words', async () => {
  const cases = [
    {
      name: 'no connection',
      host: (m) => m === 'GET' && "the server cannot be reached (Couldn't connect to server)",
      error: 'The server cannot be reached. Your changes are kept and will be sent next time.',
    },
    {
      name: 'a server that takes the connection and says nothing',
      host: () =>
        'the server did not answer in time (timed out: the server took the connection but sent no answer within 30 s)',
      error:
        'The server did not answer in time (timed out: the server took the connection but sent no answer within 30 s). Your changes are kept and will be sent next time.',
    },
    {
      name: 'a full disk answered 500, as lighttpd and rclone do',
      fault: (m, p) => m === 'PUT' && p.endsWith('.epub') && answer(500),
      error:
        'The server could not store “Moby Dick”; it may be full. Free some space there and sync again. Nothing was lost here.',
    },
    {
      name: 'a full disk answered success and kept half',
      keep: (p, b) => (p.endsWith('.epub') ? b.subarray(0, b.length >> 1) : b),
      error:
        'The server could not store “Moby Dick”; it may be full. Free some space there and sync again. Nothing was lost here.',
    },
    {
      name: 'the server failing on the index',
      fault: (m, p) => m === 'GET' && p === 'library.json' && answer(503),
      error:
        'The server ran into a problem with the list of your books. Try again later; if it goes on, the server may be full or need its administrator.',
    },
    {
      name: 'an answer no server should give',
      fault: (m, p) => m === 'PUT' && p.endsWith('state.json') && answer(418),
      error:
        'The server gave an answer Parchway does not understand about the place and bookmarks of “Moby Dick”.',
    },
    {
      name: 'a password changed on the server',
      fault: () => answer(401),
      error: 'The server did not accept the user name or password. Sign in again.',
      needsPassword: true,
    },
    {
      name: 'a keyring that lost the password',
      host: () => 'the password is no longer in the keyring; sign in again',
      error:
        'Parchway does not have the password for this account any more. Enter it to go on syncing.',
      needsPassword: true,
    },
    {
      name: 'a damaged index',
      fault: (m, p) =>
        m === 'GET' && p === 'library.json' && answer(200, { etag: '"x"' }, bytes('{"bo')),
      error:
        'The list of books on the server (library.json) is damaged, so nothing was synced and nothing was changed here. Repairing it rebuilds the list from the books on the server and in this library.',
      repair: true,
    },
  ];
  for (const { name, fault, keep, host, error, needsPassword = false, repair = false } of cases) {
    const dav = new FakeDav();
    const one = computer('one', dav);
    one.add(ID, { title: 'Moby Dick' });
    await one.sync.run();
    assert.equal(one.sync.status.error, '', name);
    one.move(ID, 'c2:40', 5000);
    one.edit(ID, 'edited', 5000);
    dav.fault = fault || null;
    dav.keep = keep || null;
    if (host) one.host.refuse = host;
    await one.sync.run();
    assert.deepEqual(shown(one), { error, needsPassword, repair }, name);
    assert.doesNotMatch(error, /\b[1-5]\d\d\b|books\/|[0-9a-f]{8}-|curl|Couldn/i, name);
  }
});

test('a book that cannot be fetched is named in the message, the others still arrive', async () => {
  const cases = [
    {
      name: 'its file missing',
      lose: (dav) => dav.files.delete(`books/${ID}/original.epub`),
      error:
        'A book could not be synced and will be tried again: “Moby Dick”: The Parchway folder or a file in it is missing on the server.',
    },
    {
      name: 'its state damaged',
      lose: (dav) => dav.files.set(`books/${ID}/state.json`, { bytes: bytes('{'), etag: '"t"' }),
      error:
        "A book could not be synced and will be tried again: “Moby Dick”: The server's copy of the place and bookmarks of “Moby Dick” is damaged; nothing was changed here.",
    },
  ];
  for (const { name, lose, error } of cases) {
    const dav = new FakeDav();
    const one = computer('one', dav);
    one.add(ID, { title: 'Moby Dick' });
    one.add(OTHER, { title: 'Other' });
    await one.sync.run();
    lose(dav);
    const two = computer('two', dav);
    await two.sync.run();
    assert.equal(two.sync.status.error, error, name);
    assert.deepEqual([...two.books.keys()], [OTHER], name);
  }
});

test('a book removed on another computer is said once', async () => {
  const dav = new FakeDav();
  const one = computer('one', dav);
  const two = computer('two', dav);
  one.add(ID, { title: 'Moby Dick' });
  one.add(OTHER, { title: 'Kept' });
  await one.sync.run();
  await two.sync.run();
  one.books.delete(ID);
  await one.sync.run();
  await two.sync.run();
  await two.sync.run();
  assert.deepEqual(two.notices, ['“Moby Dick” was removed on another computer.']);
  assert.deepEqual(one.notices, []);
});

test('the status line gives the failure its time and keeps the last sync that worked', () => {
  const now = 10 * 60 * 60 * 1000;
  const cases = [
    [{ lastSynced: 0, error: '' }, 'Not synced yet'],
    [{ lastSynced: now - 20 * 1000, error: '' }, 'Last synced just now'],
    [{ lastSynced: now - 5 * 60 * 1000, error: '' }, 'Last synced 5 min ago'],
    [
      { lastSynced: now - 3 * 60 * 60 * 1000, error: 'x', errorAt: now - 2 * 60 * 1000 },
      'Sync failed 2 min ago · last synced 3 h ago',
    ],
    [{ lastSynced: 0, error: 'x', errorAt: now }, 'Sync failed just now · not synced yet'],
    [{ working: true, progress: 'Uploading Moby Dick: 40%' }, 'Uploading Moby Dick: 40%'],
    [{ working: true, lastSynced: now }, 'Syncing…'],
  ];
  for (const [status, line] of cases) assert.equal(statusLine(status, now), line);
});

test('the last sync is remembered across starts, and forgotten on signing out', async () => {
  const dav = new FakeDav();
  const storage = memoryStorage();
  const one = new FakeComputer('one');
  const start = () => {
    const sync = new SyncController({ host: hostFor(dav), local: one.local, storage });
    sync.account = { server: 'https://dav.example.org/', user: 'ada' };
    return sync;
  };
  const first = start();
  await first.run();
  const synced = first.status.lastSynced;
  assert.ok(synced > 0);
  // Started again without a connection: the time of the last sync stays, beside the failure.
  const offline = start();
  offline.host.refuse = () => 'the server cannot be reached (Connection refused)';
  assert.equal(offline.status.lastSynced, synced);
  await offline.run();
  assert.equal(offline.status.lastSynced, synced);
  assert.match(statusLine(offline.status), /^Sync failed just now · last synced just now$/);
  offline.host.call = async () => ({ signed_in: false });
  await offline.signOut();
  assert.equal(start().status.lastSynced, 0);
});

test('the password given again keeps what this computer agreed with the server', async () => {
  const dav = new FakeDav();
  const one = computer('one', dav);
  one.add(ID, { title: 'Moby Dick' });
  await one.sync.run();
  const agreed = one.memo;
  dav.fault = () => answer(401);
  await one.sync.run();
  assert.equal(one.sync.status.needsPassword, true);
  dav.fault = null;
  await one.sync.signInAgain('new password');
  assert.deepEqual(shown(one), { error: '', needsPassword: false, repair: false });
  assert.deepEqual(one.memo.books[ID], agreed.books[ID]);
});
