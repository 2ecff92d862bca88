// A server that ignores If-Match and If-None-Match on a PUT (nginx, rclone) lets two computers
// writing library.json at the same moment each overwrite the other's change. There the index is
// written only while holding a lock: a WebDAV LOCK on a file of its own where the server offers
// one, else a lock file naming its owner and how long it holds. Either ends by itself after
// LOCK_SECONDS, so a computer that goes away in the middle holds back the others only that long.
import { SyncError, expect, jsonBytes } from './remote.js';

export const LOCK_PATH = 'library.lock';
export const LOCK_FILE = 'library.lock.json';
export const LOCK_SECONDS = 60;
// How long a computer waits for another's lock, in steps of LOCK_WAIT_MS, before giving up.
export const LOCK_WAITS = 40;
export const LOCK_WAIT_MS = 500;
// A lock file is written and then read again after this pause: of two computers that wrote it
// at the same moment, the one whose file is still there holds the lock.
export const SETTLE_MS = 300;

const BUSY = 'Another computer is writing the library just now. Try again in a moment.';

// Statuses of a server that has no LOCK (or none for this folder).
const NO_LOCKS = new Set([400, 403, 405, 409, 412, 415, 501]);

function lockBody(owner) {
  return new TextEncoder().encode(
    '<?xml version="1.0" encoding="utf-8"?><d:lockinfo xmlns:d="DAV:">' +
      '<d:lockscope><d:exclusive/></d:lockscope><d:locktype><d:write/></d:locktype>' +
      `<d:owner>${owner}</d:owner></d:lockinfo>`,
  );
}

// Runs `work` while this computer holds the lock on the index; `request` is the engine's.
export async function withIndexLock(request, { owner, clock, sleep }, work) {
  const release = await acquire(request, { owner, clock, sleep });
  try {
    return await work();
  } finally {
    // A lock that cannot be given back ends by its timeout.
    await release().catch(() => {});
  }
}

async function acquire(request, { owner, clock, sleep }) {
  for (let wait = 0; wait <= LOCK_WAITS; wait++) {
    const answer = await request(
      'LOCK',
      LOCK_PATH,
      { Timeout: `Second-${LOCK_SECONDS}`, 'Content-Type': 'application/xml; charset=utf-8' },
      lockBody(owner),
    );
    const token = answer.headers['lock-token'];
    if (answer.status >= 200 && answer.status < 300 && token)
      return () => request('UNLOCK', LOCK_PATH, { 'Lock-Token': token.trim() });
    if (answer.status >= 200 && answer.status < 300) break;
    if (NO_LOCKS.has(answer.status)) break;
    if (answer.status !== 423)
      throw new SyncError(`The server could not lock the library (${answer.status}).`, {
        status: answer.status,
      });
    await sleep(LOCK_WAIT_MS);
  }
  return acquireFile(request, { owner, clock, sleep });
}

async function readLockFile(request) {
  const answer = await request('GET', LOCK_FILE);
  if (answer.status !== 200) return null;
  try {
    const held = JSON.parse(new TextDecoder().decode(answer.body));
    return typeof held?.owner === 'string' && Number.isFinite(held.until) ? held : null;
  } catch {
    // Half a lock file, or another program's: nobody's lock.
    return null;
  }
}

async function acquireFile(request, { owner, clock, sleep }) {
  for (let wait = 0; wait <= LOCK_WAITS; wait++) {
    const held = await readLockFile(request);
    if (!held || held.owner === owner || held.until <= clock()) {
      const put = await request(
        'PUT',
        LOCK_FILE,
        {},
        jsonBytes({ owner, until: clock() + LOCK_SECONDS * 1000 }),
      );
      expect(put, LOCK_FILE, '2xx');
      await sleep(SETTLE_MS);
      if ((await readLockFile(request))?.owner === owner)
        return async () => {
          if ((await readLockFile(request))?.owner === owner) await request('DELETE', LOCK_FILE);
        };
    }
    await sleep(LOCK_WAIT_MS);
  }
  throw new SyncError(BUSY);
}
