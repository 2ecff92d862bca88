// Builds the single-file page: bundles the ES modules, inlines them and the styles into the
// HTML shell, and writes the stamp line that the host compares between copies of the page (and,
// when given, the speech client line beside it).
import { build } from 'esbuild';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { createHash } from 'node:crypto';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { speechClientLine } from './speech-client.mjs';

const here = dirname(fileURLToPath(import.meta.url));

// Stamps sort as plain text in publication order: a UTC date-time, seconds included.
export function buildStamp(date = new Date()) {
  return date.toISOString().replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z');
}

function scriptHash(text) {
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

// Only the page's own two scripts may run (by hash), nothing is fetched from the network,
// and book frames can show blobs and inline styles only.
export function contentPolicy(scripts) {
  return [
    "default-src 'none'",
    `script-src ${scripts.map(scriptHash).join(' ')}`,
    "style-src 'unsafe-inline'",
    'img-src blob: data:',
    'font-src blob: data:',
    'media-src blob: data:',
    "connect-src 'self' blob: data:",
    "frame-src 'self' blob: data: about:",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

function argument(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

async function main() {
  const out = argument('--out', join(here, 'dist', 'parchway.html'));
  const stamp = argument('--stamp', process.env.PARCHWAY_BUILD_ID || buildStamp());
  // Tests that drive the page inside the real host bundle a driver module after the page's own.
  const driver = argument('--driver', '') && resolve(argument('--driver', ''));
  const entry = driver
    ? { stdin: { contents: [join(here, 'src', 'main.js'), driver].map((path) => `import ${JSON.stringify(path)};`).join('\n'), resolveDir: here, loader: 'js' } }
    : { entryPoints: [join(here, 'src', 'main.js')] };
  const bundle = await build({
    ...entry,
    bundle: true,
    format: 'iife',
    target: 'es2022',
    minify: false,
    legalComments: 'none',
    write: false,
  });
  const script = bundle.outputFiles[0].text.replaceAll('</script', '<\\/script');
  const styles = await readFile(join(here, 'src', 'styles.css'), 'utf8');
  const shell = await readFile(join(here, 'src', 'shell.html'), 'utf8');
  // The client line, when given, goes beside the stamp line, where the host looks for it.
  const client = speechClientLine(argument('--speech-client', process.env.PARCHWAY_SPEECH_CLIENT || ''));
  const stampScript = `const BUILD_ID = '${stamp}';${client ? `\n${client}` : ''}`;
  const page = shell
    .replace('/*@STAMP@*/', () => stampScript)
    .replace('/*@CSP@*/', () => contentPolicy([stampScript, script]))
    .replace('/*@STYLES@*/', () => styles)
    .replace('/*@SCRIPT@*/', () => script);
  if (!page.trimEnd().endsWith('</html>')) throw new Error('the page shell must end with </html>');
  await mkdir(dirname(out), { recursive: true });
  await writeFile(out, page, 'utf8');
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(`page build failed: ${error.message}`);
    process.exit(1);
  });
}
