// Runs the built page in Debian's Chromium, served from a loopback HTTP server (file:// pages
// may not keep IndexedDB), each run with a fresh profile.
import http from 'node:http';
import { before, after } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const CHROMIUM = process.env.PARCHWAY_CHROMIUM || '/usr/bin/chromium';
export const hasChromium = existsSync(CHROMIUM);
// The `skip` option of every browser test: without the browser, they cannot run.
export const skip = hasChromium ? false : 'chromium is not installed';

export function buildPage() {
  const dir = mkdtempSync(join(tmpdir(), 'parchway-e2e-page-'));
  const out = join(dir, 'parchway.html');
  try {
    execFileSync(process.execPath, [
      join(web, 'build.mjs'),
      '--out',
      out,
      '--stamp',
      '20990101T000000Z',
    ]);
    return { html: readFileSync(out) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export async function serve(html) {
  const server = http.createServer((request, response) => {
    if (request.url === '/' || request.url.startsWith('/parchway.html')) {
      response.writeHead(200, {
        'content-type': 'text/html; charset=utf-8',
        'cache-control': 'no-store',
      });
      response.end(html);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/parchway.html`,
    close: () => new Promise((r) => server.close(r)),
  };
}

export async function launch({ width = 1180, height = 920, args = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'parchway-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width, height },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...args,
    ],
  });
  const errors = [];
  context.on('weberror', (error) => errors.push(String(error.error())));
  return {
    context,
    errors,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// What every file of browser tests sets up before its tests and takes down after them: the built
// page served on loopback (at `suite.url`) and, when `writeBooks(folder)` is given, a fresh
// folder (`suite.files`) that it fills with the file's books.
export function browserSuite(name, writeBooks) {
  const suite = { url: null, files: null, server: null };
  before(async () => {
    if (skip) return;
    suite.server = await serve(buildPage().html);
    suite.url = suite.server.url;
    if (!writeBooks) return;
    suite.files = mkdtempSync(join(tmpdir(), `parchway-e2e-${name}-`));
    await writeBooks(suite.files);
  });
  after(async () => {
    await suite.server?.close();
    if (suite.files) rmSync(suite.files, { recursive: true, force: true });
  });
  return suite;
}

// Runs `use(page, browser)` in a fresh browser (options as for `launch`) and closes the browser
// whatever happens; `page` is the one the browser opens with.
export async function withBrowser(options, use) {
  const browser = await launch(options);
  try {
    return await use(browser.context.pages()[0], browser);
  } finally {
    await browser.close();
  }
}

// Where the character at a reader place ("c<chapter>:<offset>", by default the reader's own) is
// drawn in the page frame's viewport, with the frame's size and the text from there; null when
// the place lies beyond the chapter's text.
export function placeRect(page, where = null) {
  return page.evaluate((given) => {
    const [, offsetText] = /^c\d+:(\d+)$/.exec(
      given ?? document.querySelector('#reader').dataset.place,
    );
    const frame = document.querySelector('.page-frame');
    const doc = frame.contentDocument;
    let left = Number(offsetText);
    const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT, {
      acceptNode: (node) =>
        node.parentElement.closest('style') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT,
    });
    for (let node = walk.nextNode(); node; node = walk.nextNode()) {
      if (left < node.nodeValue.length) {
        const range = doc.createRange();
        range.setStart(node, left);
        range.setEnd(node, left + 1);
        const rect = range.getBoundingClientRect();
        return {
          left: rect.left,
          top: rect.top,
          width: frame.clientWidth,
          height: frame.clientHeight,
          char: node.nodeValue.slice(left, left + 12),
        };
      }
      left -= node.nodeValue.length;
    }
    return null;
  }, where);
}

// Picks `files` in the file chooser that the button at `selector` opens (the shelf's import).
export async function chooseFiles(page, files, selector = '#import') {
  const chooser = page.waitForEvent('filechooser');
  await page.click(selector);
  await (await chooser).setFiles(files);
}

// Loads the page, imports one book through the chooser and opens it at its first page.
export async function importAndOpen(page, url, file) {
  await page.goto(url);
  await page.waitForSelector('body[data-ready]');
  await chooseFiles(page, [file]);
  await page.locator('.book-open').click();
  await page.waitForSelector('#reader:not([hidden])');
  await page
    .locator('.page-text')
    .filter({ hasText: /Page 1 of/ })
    .waitFor();
}
