// The engine against a real server that ignores If-Match and If-None-Match on a PUT: `rclone
// serve webdav` on loopback, reached with fetch in place of the host's sync_request. Two
// computers' syncs at the same moment must both keep their books.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SyncEngine } from '../src/sync/engine.js';
import { FakeComputer, testId } from './helpers/webdav-fake.js';

const RCLONE = '/usr/bin/rclone';
const USER = 'alice';
const PASSWORD = 'correct horse';

async function startRclone() {
  const dir = mkdtempSync(join(tmpdir(), 'parchway-rclone-'));
  mkdirSync(join(dir, 'www', 'Parchway'), { recursive: true });
  // Port 0 and the address rclone says it listens on: a port picked beforehand may be taken
  // by another program in the meantime.
  const child = spawn(
    RCLONE,
    [
      'serve',
      'webdav',
      join(dir, 'www'),
      '--addr',
      '127.0.0.1:0',
      '--user',
      USER,
      '--pass',
      PASSWORD,
      '--config',
      join(dir, 'rclone.conf'),
      '--cache-dir',
      join(dir, 'cache'),
    ],
    { env: { ...process.env, HOME: dir }, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let log = '';
  const base = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`rclone did not start: ${log}`)), 15000);
    child.stderr.on('data', (chunk) => {
      log += chunk;
      const started = /started on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(log);
      if (started) {
        clearTimeout(timer);
        resolve(`${started[1]}Parchway/`);
      }
    });
    child.on('exit', () => reject(new Error(`rclone ended: ${log}`)));
  });
  return {
    base,
    stop() {
      child.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The host's sync_request in the engine's terms, over fetch.
function fetchRequest(base) {
  const authorization = `Basic ${Buffer.from(`${USER}:${PASSWORD}`).toString('base64')}`;
  return async (method, path, headers = {}, body = null) => {
    const answer = await fetch(base + encodeURI(path), {
      method,
      headers: { ...headers, Authorization: authorization },
      body: body && body.length ? body : undefined,
    });
    const lower = {};
    answer.headers.forEach((value, name) => (lower[name] = value));
    return {
      status: answer.status,
      headers: lower,
      body: new Uint8Array(await answer.arrayBuffer()),
    };
  };
}

test(
  'through rclone, which ignores conditions, two computers syncing at the same moment both keep their books',
  { skip: !existsSync(RCLONE) && 'rclone is not installed' },
  async () => {
    const server = await startRclone();
    try {
      const computer = (name) => {
        const c = new FakeComputer(name);
        c.engine = new SyncEngine({
          request: fetchRequest(server.base),
          local: c.local,
          timeoutMs: 10000,
        });
        return c;
      };
      const one = computer('one');
      const two = computer('two');
      await one.engine.sync();
      await two.engine.sync();
      assert.equal(one.memo.conditions, false);
      const expected = [];
      for (let round = 0; round < 3; round++) {
        one.add(testId(0x1000 + round), { title: `one-${round}` });
        two.add(testId(0x2000 + round), { title: `two-${round}` });
        expected.push(`one-${round}`, `two-${round}`);
        const reports = await Promise.all([one.engine.sync(), two.engine.sync()]);
        for (const report of reports) assert.deepEqual(report.failed, [], `round ${round}`);
        const index = await (await fetchRequest(server.base)('GET', 'library.json')).body;
        const ids = JSON.parse(new TextDecoder().decode(index)).books.map((b) => b.title);
        assert.deepEqual(ids.sort(), [...expected].sort(), `round ${round}`);
      }
      await one.engine.sync();
      assert.deepEqual(
        [...one.books.values()].map((b) => b.meta.title).sort(),
        [...expected].sort(),
      );
    } finally {
      server.stop();
    }
  },
);
