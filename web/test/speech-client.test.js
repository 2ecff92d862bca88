// The speech client line that the page build writes beside the stamp line: what it accepts, where
// it goes in the page, and that the page's content policy still allows its first script.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createHash } from 'node:crypto';
import { speechClientLine } from '../speech-client.mjs';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/150.0.0.0 Safari/537.36 Edg/150.0.0.0';
const VALUE = `150.0.3700.12|${AGENT}`;

test('speech client: a version and a user agent of the same major version make the line', () => {
  assert.equal(speechClientLine(VALUE), `const SPEECH_CLIENT = '${VALUE}';`);
  assert.equal(speechClientLine(`  ${VALUE}\n`), `const SPEECH_CLIENT = '${VALUE}';`);
  for (const none of ['', '   ', undefined, null]) assert.equal(speechClientLine(none), '');
  const refused = [
    ['150.0.3700.12', /needs "<edge version>\|<user agent>"/],
    [`150.0.3700|${AGENT}`, /not four dot-separated numbers/],
    [`150.0.3700.12.5|${AGENT}`, /not four dot-separated numbers/],
    [`v150.0.3700.12|${AGENT}`, /not four dot-separated numbers/],
    ['150.0.3700.12|', /empty or longer/],
    [`150.0.3700.12|${'a'.repeat(520)} Edg/150.0`, /empty or longer/],
    ["150.0.3700.12|Edg/150.0 it's", /printable ASCII/],
    ['150.0.3700.12|Edg/150.0 caf\u00e9', /printable ASCII/],
    ['150.0.3700.12|Edg/150.0\tx', /printable ASCII/],
    ['150.0.3700.12|Edg/150.0 a|b', /printable ASCII/],
    [`143.0.3650.75|${AGENT}`, /does not name Edge \(and Chrome\) 143/],
    ['150.0.3700.12|Mozilla/5.0 Chrome/149.0.0.0 Edg/150.0.0.0', /does not name Edge/],
    ['150.0.3700.12|Mozilla/5.0 Chrome/150.0.0.0', /does not name Edge/],
    ['150.0.3700.12|Mozilla/5.0 XEdg/150.0.0.0', /does not name Edge/],
  ];
  for (const [value, reason] of refused)
    assert.throws(() => speechClientLine(value), reason, value);
});

function buildPage(args, env = {}) {
  const out = join(mkdtempSync(join(tmpdir(), 'parchway-page-')), 'parchway.html');
  const run = spawnSync(
    process.execPath,
    [join(web, 'build.mjs'), '--out', out, '--stamp', '20990101T000000Z', ...args],
    {
      env: { ...process.env, PARCHWAY_SPEECH_CLIENT: '', ...env },
      encoding: 'utf8',
    },
  );
  return { ...run, page: run.status === 0 ? readFileSync(out, 'utf8') : null };
}

const lines = (page) => page.split(/\r\n|\r|\n/);
const head = (page) => page.slice(0, page.indexOf('</head>'));

test('speech client: the build writes the line beside the stamp line, from the switch or the environment', () => {
  for (const [args, env] of [
    [['--speech-client', VALUE], {}],
    [[], { PARCHWAY_SPEECH_CLIENT: VALUE }],
  ]) {
    const { page, stderr } = buildPage(args, env);
    assert.ok(page, stderr);
    const all = lines(page);
    const stamp = all.findIndex((line) => line.includes('const BUILD_ID'));
    // The next line, in the head, and the only one: the host reads the first in the head.
    assert.equal(all[stamp + 1], `const SPEECH_CLIENT = '${VALUE}';</script>`);
    assert.equal(all.filter((line) => line.includes('const SPEECH_CLIENT')).length, 1);
    assert.ok(head(page).includes('const SPEECH_CLIENT'));
    // The first script, stamp and client line together, is still the one its hash allows.
    const first = /<script>([\s\S]*?)<\/script>/.exec(page)[1];
    assert.equal(first, `const BUILD_ID = '20990101T000000Z';\nconst SPEECH_CLIENT = '${VALUE}';`);
    const hash = createHash('sha256').update(first, 'utf8').digest('base64');
    assert.ok(page.includes(`'sha256-${hash}'`));
  }
});

test('speech client: without a value the page carries no line and the host keeps its own identity', () => {
  const { page, stderr } = buildPage([]);
  assert.ok(page, stderr);
  assert.ok(!page.includes('SPEECH_CLIENT'));
  const first = /<script>([\s\S]*?)<\/script>/.exec(page)[1];
  assert.equal(first, "const BUILD_ID = '20990101T000000Z';");
});

test('speech client: a value the host would ignore fails the build, saying why', () => {
  const run = buildPage(['--speech-client', `143.0.3650.75|${AGENT}`]);
  assert.notEqual(run.status, 0);
  assert.match(run.stderr, /page build failed: .*does not name Edge/);
  // The default build is unaffected by a stray empty variable.
  execFileSync(
    process.execPath,
    [
      join(web, 'build.mjs'),
      '--out',
      join(mkdtempSync(join(tmpdir(), 'parchway-page-')), 'p.html'),
    ],
    {
      env: { ...process.env, PARCHWAY_SPEECH_CLIENT: '' },
    },
  );
});
