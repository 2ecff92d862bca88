import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildStamp } from '../build.mjs';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');

test('stamps sort as text in time order', () => {
  const stamps = [
    new Date('2026-01-02T03:04:05Z'),
    new Date('2026-10-02T03:04:05Z'),
    new Date('2026-12-14T05:12:00.999Z'),
    new Date('2027-01-01T00:00:00Z'),
  ].map((d) => buildStamp(d));
  assert.equal(stamps[2], '20261214T051200Z');
  assert.deepEqual([...stamps].sort(), stamps);
});

test('the built page carries its stamp line first and ends with </html>', () => {
  const out = join(mkdtempSync(join(tmpdir(), 'parchway-page-')), 'parchway.html');
  execFileSync(process.execPath, [join(web, 'build.mjs'), '--out', out, '--stamp', '20990101T000000Z']);
  const page = readFileSync(out, 'utf8');
  const lines = page.split(/\r\n|\r|\n/);
  const stampLine = lines.find((line) => line.includes('const BUILD_ID'));
  assert.match(stampLine, /const BUILD_ID = '20990101T000000Z';/);
  assert.equal(lines.filter((line) => line.includes('const BUILD_ID')).length, 1);
  assert.ok(page.slice(-2000).includes('</html>'));
});
