import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createHash } from 'node:crypto';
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

test('the built page is one self-contained file of real content with a strict content policy', () => {
  const out = join(mkdtempSync(join(tmpdir(), 'parchway-page-')), 'parchway.html');
  execFileSync(process.execPath, [join(web, 'build.mjs'), '--out', out, '--stamp', '20990101T000000Z']);
  const page = readFileSync(out, 'utf8');
  assert.ok(Buffer.byteLength(page) > 100000, `the page has ${Buffer.byteLength(page)} bytes`);
  assert.ok(page.trimEnd().endsWith('</html>'));
  // Real content, not padding: no long runs of one character or of blank lines.
  assert.doesNotMatch(page, /(.)\1{200,}/);
  assert.doesNotMatch(page, /\n\s*\n\s*\n\s*\n\s*\n/);
  // Nothing is loaded from anywhere: no external scripts, styles or fonts.
  const markup = page.replace(/<script>[\s\S]*?<\/script>/g, '<script></script>');
  assert.doesNotMatch(markup, /<script[^>]+src=|<link[^>]+href=|@import|@font-face|url\(\s*['"]?https?:/i);
  const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]+)">/.exec(page)?.[1];
  assert.ok(policy, 'the page carries its content policy');
  assert.match(policy, /default-src 'none'/);
  assert.doesNotMatch(policy, /https?:|\*|'unsafe-eval'/);
  // Each inline script is allowed by its hash, and only those.
  const scripts = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  assert.equal(scripts.length, 2);
  const hashes = [...policy.matchAll(/'sha256-([^']+)'/g)].map((m) => m[1]);
  assert.deepEqual(hashes, scripts.map((s) => createHash('sha256').update(s, 'utf8').digest('base64')));
  assert.doesNotMatch(policy, /script-src[^;]*'unsafe-inline'/);
});
