// Runs epubcheck on an EPUB's bytes where it is installed (Debian: apt-get install epubcheck).
import { execFile } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';

function findEpubcheck() {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    const path = join(dir, 'epubcheck');
    if (dir && existsSync(path)) return path;
  }
  return null;
}
export const EPUBCHECK = findEpubcheck();

function run(command, args) {
  return new Promise((resolve) => {
    execFile(
      command,
      args,
      { timeout: 120000, maxBuffer: 16 * 1024 * 1024 },
      (error, stdout, stderr) =>
        resolve({ code: error ? (error.code ?? 1) : 0, output: `${stdout}\n${stderr}` }),
    );
  });
}

// Debian ships epubcheck as an executable jar, which runs directly only where the kernel
// knows jars (binfmt); the same file always runs through java.
export function runEpubcheck(path) {
  const isJar = readFileSync(EPUBCHECK).subarray(0, 2).toString('latin1') === 'PK';
  return isJar ? run('java', ['-jar', EPUBCHECK, path]) : run(EPUBCHECK, [path]);
}

// { code, output } for the bytes, or null when epubcheck is not installed.
export async function epubcheckBytes(bytes, name) {
  if (!EPUBCHECK) return null;
  const dir = mkdtempSync(join(tmpdir(), 'parchway-epubcheck-'));
  try {
    const path = join(dir, name);
    writeFileSync(path, bytes);
    return await runEpubcheck(path);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
