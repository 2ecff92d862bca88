// Builds the single-file page: bundles the ES modules, inlines them and the styles into the
// HTML shell, and writes the stamp line that the host compares between copies of the page (and,
// when given, the speech client line beside it).
import { build } from 'esbuild';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { createHash, createPrivateKey, sign } from 'node:crypto';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { speechClientLine } from './speech-client.mjs';

const here = dirname(fileURLToPath(import.meta.url));

// Stamps sort as plain text in publication order: a UTC date-time, seconds included.
export function buildStamp(date = new Date()) {
  return date
    .toISOString()
    .replace(/[-:]/g, '')
    .replace(/\.\d+Z$/, 'Z');
}

// The stamp of a page built without one; the program treats it as no stamp.
export const STAMP_PLACEHOLDER = '__BUILD_ID__';

// Whether a stamp is one that buildStamp makes, "YYYYMMDDTHHMMSSZ" with a real date and time:
// the program orders copies of the page by such stamps only.
export function isBuildStamp(stamp) {
  const parts = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(stamp);
  if (!parts) return false;
  const [year, month, day, hour, minute, second] = parts.slice(1).map(Number);
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  const days = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
  return (
    month >= 1 && month <= 12 && day >= 1 && day <= days && hour < 24 && minute < 60 && second < 60
  );
}

// The publisher's signature: one line just before the page's closing </html>, which begins a
// line of its own, holding the Base64 of the Ed25519 signature over the page's whole UTF-8 text
// without that line. page/signature.hpp reads it on the program's side.
export const SIGNATURE_LINE_OPEN = '<!-- parchway-signature ed25519 ';
export const SIGNATURE_LINE_CLOSE = ' -->';

export function signPage(page, privateKeyPem) {
  const key = createPrivateKey(privateKeyPem);
  if (key.asymmetricKeyType !== 'ed25519') throw new Error('the signing key is not an Ed25519 key');
  const close = page.lastIndexOf('</html>');
  if (close <= 0 || page[close - 1] !== '\n')
    throw new Error('the page must end with </html> on a line of its own');
  const signature = sign(null, Buffer.from(page, 'utf8'), key).toString('base64');
  return (
    page.slice(0, close) +
    SIGNATURE_LINE_OPEN +
    signature +
    SIGNATURE_LINE_CLOSE +
    '\n' +
    page.slice(close)
  );
}

function scriptHash(text) {
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

// Only the page's own two scripts may run (by hash), nothing is fetched from the network,
// and book frames can show blobs and inline styles only. Frames hold the page's own documents
// (chapters are srcdoc frames) and never data: ones, which a book could use to put a page of its
// own making in a frame's place.
export function contentPolicy(scripts) {
  return [
    "default-src 'none'",
    `script-src ${scripts.map(scriptHash).join(' ')}`,
    "style-src 'unsafe-inline'",
    'img-src blob: data:',
    'font-src blob: data:',
    'media-src blob: data:',
    "connect-src 'self' blob: data:",
    "frame-src 'self' blob: about:",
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
  if (stamp !== STAMP_PLACEHOLDER && !isBuildStamp(stamp)) {
    throw new Error(
      `the stamp "${stamp}" is not a build stamp (YYYYMMDDTHHMMSSZ), which the program would not order`,
    );
  }
  // The publisher's private key, from outside the repository; without it the page is not signed.
  const signingKey = argument('--sign-key', '');
  // Tests that drive the page inside the real host bundle a driver module after the page's own.
  const driver = argument('--driver', '') && resolve(argument('--driver', ''));
  const entry = driver
    ? {
        stdin: {
          contents: [join(here, 'src', 'main.js'), driver]
            .map((path) => `import ${JSON.stringify(path)};`)
            .join('\n'),
          resolveDir: here,
          loader: 'js',
        },
      }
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
  const client = speechClientLine(
    argument('--speech-client', process.env.PARCHWAY_SPEECH_CLIENT || ''),
  );
  const stampScript = `const BUILD_ID = '${stamp}';${client ? `\n${client}` : ''}`;
  const page = shell
    .replace('/*@STAMP@*/', () => stampScript)
    .replace('/*@CSP@*/', () => contentPolicy([stampScript, script]))
    .replace('/*@STYLES@*/', () => styles)
    .replace('/*@SCRIPT@*/', () => script);
  if (!page.trimEnd().endsWith('</html>')) throw new Error('the page shell must end with </html>');
  const written = signingKey ? signPage(page, await readFile(signingKey, 'utf8')) : page;
  await mkdir(dirname(out), { recursive: true });
  await writeFile(out, written, 'utf8');
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(`page build failed: ${error.message}`);
    process.exit(1);
  });
}
