import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createHash, generateKeyPairSync, verify } from 'node:crypto';
import {
  buildStamp,
  isBuildStamp,
  signPage,
  SIGNATURE_LINE_OPEN,
  SIGNATURE_LINE_CLOSE,
} from '../build.mjs';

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
  execFileSync(process.execPath, [
    join(web, 'build.mjs'),
    '--out',
    out,
    '--stamp',
    '20990101T000000Z',
  ]);
  const page = readFileSync(out, 'utf8');
  const lines = page.split(/\r\n|\r|\n/);
  const stampLine = lines.find((line) => line.includes('const BUILD_ID'));
  assert.match(stampLine, /const BUILD_ID = '20990101T000000Z';/);
  assert.equal(lines.filter((line) => line.includes('const BUILD_ID')).length, 1);
  assert.ok(page.slice(-2000).includes('</html>'));
});

test('the built page is one self-contained file of real content with a strict content policy', () => {
  const out = join(mkdtempSync(join(tmpdir(), 'parchway-page-')), 'parchway.html');
  execFileSync(process.execPath, [
    join(web, 'build.mjs'),
    '--out',
    out,
    '--stamp',
    '20990101T000000Z',
  ]);
  const page = readFileSync(out, 'utf8');
  assert.ok(Buffer.byteLength(page) > 100000, `the page has ${Buffer.byteLength(page)} bytes`);
  assert.ok(page.trimEnd().endsWith('</html>'));
  // Real content, not padding: no long runs of one character or of blank lines.
  assert.doesNotMatch(page, /(.)\1{200,}/);
  assert.doesNotMatch(page, /\n\s*\n\s*\n\s*\n\s*\n/);
  // Nothing is loaded from anywhere: no external scripts, styles or fonts.
  const markup = page.replace(/<script>[\s\S]*?<\/script>/g, '<script></script>');
  assert.doesNotMatch(
    markup,
    /<script[^>]+src=|<link[^>]+href=|@import|@font-face|url\(\s*['"]?https?:/i,
  );
  const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]+)">/.exec(page)?.[1];
  assert.ok(policy, 'the page carries its content policy');
  assert.match(policy, /default-src 'none'/);
  assert.doesNotMatch(policy, /https?:|\*|'unsafe-eval'/);
  // Each inline script is allowed by its hash, and only those.
  const scripts = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  assert.equal(scripts.length, 2);
  const hashes = [...policy.matchAll(/'sha256-([^']+)'/g)].map((m) => m[1]);
  assert.deepEqual(
    hashes,
    scripts.map((s) => createHash('sha256').update(s, 'utf8').digest('base64')),
  );
  assert.doesNotMatch(policy, /script-src[^;]*'unsafe-inline'/);
});

function buildPage(...extra) {
  const dir = mkdtempSync(join(tmpdir(), 'parchway-page-'));
  const out = join(dir, 'parchway.html');
  execFileSync(process.execPath, [join(web, 'build.mjs'), '--out', out, ...extra], {
    stdio: 'pipe',
  });
  return readFileSync(out, 'utf8');
}

function policyOf(page) {
  const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]+)">/.exec(page)?.[1];
  return new Map(
    policy
      .split(';')
      .map((d) => d.trim().split(/\s+/))
      .map(([name, ...sources]) => [name, sources]),
  );
}

test("frames may hold the page's own documents and never a data: one", () => {
  const frames = policyOf(buildPage('--stamp', '20990101T000000Z')).get('frame-src');
  // Chapters are srcdoc frames, which no frame-src stops; nothing else is framed but the app's
  // own and blob: documents.
  assert.ok(frames, 'the policy names what frames may hold');
  assert.ok(!frames.includes('data:'), `frame-src allows ${frames.join(' ')}`);
  for (const source of frames)
    assert.ok(["'self'", 'blob:', 'about:'].includes(source), `frame-src allows ${source}`);
});

test("only stamps in the build's own form are written", () => {
  // The same table as the program's: both sides agree on what a stamp is.
  const cases = [
    ['20261214T051200Z', true],
    ['20280229T120000Z', true],
    ['20000229T120000Z', true],
    ['20270229T120000Z', false],
    ['21000229T120000Z', false],
    ['zzzz', false],
    ['20261214T051200Zz', false],
    ['20261214t051200Z', false],
    ['2026-12-14T05:12:00Z', false],
    ['20261314T051200Z', false],
    ['20261131T051200Z', false],
    ['20261214T240000Z', false],
    ['20261214T056000Z', false],
    ['20261214T051260Z', false],
    ['', false],
    ['__BUILD_ID__', false],
  ];
  for (const [stamp, valid] of cases) assert.equal(isBuildStamp(stamp), valid, stamp);
  assert.ok(isBuildStamp(buildStamp()));
  assert.throws(() => buildPage('--stamp', 'zzzz'), /not a build stamp/);
  // The placeholder stays possible: a page built so counts as unstamped.
  assert.match(buildPage('--stamp', '__BUILD_ID__'), /const BUILD_ID = '__BUILD_ID__';/);
});

function signatureParts(page) {
  const close = page.lastIndexOf('</html>');
  const lineStart = page.lastIndexOf('\n', close - 2) + 1;
  const line = page.slice(lineStart, close - 1);
  return { line, message: page.slice(0, lineStart) + page.slice(close) };
}

test("with the publisher's key the page carries its signature over the whole page just before </html>", () => {
  const dir = mkdtempSync(join(tmpdir(), 'parchway-key-'));
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const keyFile = join(dir, 'page-signing.pem');
  writeFileSync(keyFile, privateKey.export({ type: 'pkcs8', format: 'pem' }));
  const unsigned = buildPage('--stamp', '20990101T000000Z');
  const signed = buildPage('--stamp', '20990101T000000Z', '--sign-key', keyFile);

  const { line, message } = signatureParts(signed);
  assert.ok(line.startsWith(SIGNATURE_LINE_OPEN) && line.endsWith(SIGNATURE_LINE_CLOSE), line);
  const signature = line.slice(SIGNATURE_LINE_OPEN.length, -SIGNATURE_LINE_CLOSE.length);
  assert.match(signature, /^[A-Za-z0-9+/]{86}==$/);
  // Without its line the signed page is the unsigned build exactly, and that is what was signed.
  assert.equal(message, unsigned);
  assert.ok(
    verify(null, Buffer.from(message, 'utf8'), publicKey, Buffer.from(signature, 'base64')),
  );
  assert.equal(signed.split('\n').filter((l) => l.includes('parchway-signature')).length, 1);
  assert.ok(signed.slice(-2000).includes('</html>'));
  // The stamp and the policy are inside what was signed.
  assert.match(message, /const BUILD_ID = '20990101T000000Z';/);

  const other = generateKeyPairSync('ed25519').publicKey;
  assert.ok(!verify(null, Buffer.from(message, 'utf8'), other, Buffer.from(signature, 'base64')));
  const tampered = message.replace('Parchway', 'parchway');
  assert.ok(
    !verify(null, Buffer.from(tampered, 'utf8'), publicKey, Buffer.from(signature, 'base64')),
  );
});

test('the page is signed only with an Ed25519 key, and only where </html> begins a line', () => {
  const dir = mkdtempSync(join(tmpdir(), 'parchway-key-'));
  const ecKey = join(dir, 'ec.pem');
  writeFileSync(
    ecKey,
    generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey.export({
      type: 'pkcs8',
      format: 'pem',
    }),
  );
  assert.throws(
    () => buildPage('--stamp', '20990101T000000Z', '--sign-key', ecKey),
    /not an Ed25519 key/,
  );
  const { privateKey } = generateKeyPairSync('ed25519');
  assert.throws(
    () =>
      signPage('<html><body></body></html>\n', privateKey.export({ type: 'pkcs8', format: 'pem' })),
    /line of its own/,
  );
});
