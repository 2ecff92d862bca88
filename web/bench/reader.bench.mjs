// Benchmarks (not tests): opening a 10 MB EPUB to its first page, and a shelf of 500 books,
// in Debian's Chromium. Prints figures; run with `npm run bench`.
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, serve, launch } from '../test/helpers/browser.js';
import { epub3 } from '../test/helpers/books.js';
import { openEpub } from '../src/epub.js';

const RUNS = 5;
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(0)} ms`;

// A long novel: 60 chapters of varied prose plus incompressible pictures, about 10 MB.
async function bigEpub() {
  const words =
    'river mill lamp water evening quiet barge towpath lock iron patience dog spring canal thread gold'.split(
      ' ',
    );
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const sentence = () => {
    const n = 8 + Math.floor(random() * 14);
    const list = Array.from({ length: n }, () => words[Math.floor(random() * words.length)]);
    list[0] = list[0][0].toUpperCase() + list[0].slice(1);
    return `${list.join(' ')}.`;
  };
  const chapters = Array.from({ length: 60 }, (_, c) => ({
    title: `Chapter ${c + 1}`,
    paragraphs: Array.from({ length: 120 }, () => Array.from({ length: 5 }, sentence).join(' ')),
  }));
  const pictures = Array.from({ length: 14 }, (_, i) => ({
    name: `OEBPS/images/plate${i}.jpg`,
    data: Uint8Array.from({ length: 700 * 1024 }, () => Math.floor(random() * 256)),
    store: true,
  }));
  return epub3({ title: 'The Long River', author: 'Bench Mark', chapters, extraEntries: pictures });
}

async function main() {
  const files = mkdtempSync(join(tmpdir(), 'parchway-bench-'));
  const bytes = await bigEpub();
  const path = join(files, 'long-river.epub');
  writeFileSync(path, bytes);
  console.log(`EPUB size: ${(bytes.length / 1048576).toFixed(1)} MB`);

  const parse = [];
  for (let i = 0; i < RUNS; i++) {
    const start = performance.now();
    const book = await openEpub(bytes);
    await book.readChapter(0);
    parse.push(performance.now() - start);
  }
  console.log(`node: open EPUB + first chapter text, median of ${RUNS}: ${ms(median(parse))}`);

  const { html } = buildPage();
  const server = await serve(html);
  const browser = await launch();
  try {
    const page = browser.context.pages()[0];
    await page.goto(server.url);
    await page.waitForSelector('body[data-ready]');
    const importStart = performance.now();
    const chooser = page.waitForEvent('filechooser');
    await page.click('#import');
    await (await chooser).setFiles([path]);
    await page.waitForSelector('.book-open');
    console.log(`chromium: import of the 10 MB EPUB: ${ms(performance.now() - importStart)}`);

    const opens = [];
    for (let i = 0; i < RUNS; i++) {
      const start = performance.now();
      await page.locator('.book-open').first().click();
      await page
        .locator('.page-text')
        .filter({ hasText: /^Page 1 of \d+$/ })
        .waitFor();
      opens.push(performance.now() - start);
      await page.getByRole('button', { name: 'Back to shelf' }).click();
      await page.locator('#shelf:not([hidden]) .book-open').first().waitFor();
      // Reopen from the start each time: reset the kept place.
      await page.evaluate(
        () =>
          new Promise((resolve) => {
            const open = indexedDB.open('parchway');
            open.onsuccess = () => {
              const tx = open.result.transaction('books', 'readwrite');
              const store = tx.objectStore('books');
              store.getAll().onsuccess = (event) => {
                for (const book of event.target.result) store.put({ ...book, place: null });
              };
              tx.oncomplete = () => resolve();
            };
          }),
      );
    }
    console.log(
      `chromium: open the 10 MB EPUB to its first page, median of ${RUNS}: ${ms(median(opens))} (target < 1000 ms)`,
    );

    // Search across the whole book: the first result shows while the rest is still searched.
    await page.locator('.book-open').first().click();
    await page
      .locator('.page-text')
      .filter({ hasText: /^Page 1 of \d+$/ })
      .waitFor();
    await page.getByRole('button', { name: 'Search in book' }).click();
    await page.getByRole('searchbox', { name: 'Search in book' }).fill('Chapter 6');
    const searchStart = performance.now();
    await page.keyboard.press('Enter');
    await page.locator('.search-hit').first().waitFor();
    const firstHit = performance.now() - searchStart;
    await page
      .getByRole('status')
      .filter({ hasText: /^\d+ results?$/ })
      .waitFor({ timeout: 120000 });
    console.log(
      `chromium: search the 10 MB EPUB: first result ${ms(firstHit)} (target < 1000 ms), whole book ${ms(performance.now() - searchStart)}`,
    );
    await page.getByRole('button', { name: 'Back to shelf' }).click();
    await page.locator('#shelf:not([hidden]) .book-open').first().waitFor();

    // A shelf of 500 books, written straight into the library, then shown after a reload.
    await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const open = indexedDB.open('parchway');
          open.onsuccess = () => {
            const tx = open.result.transaction(['books', 'files'], 'readwrite');
            for (let i = 0; i < 500; i++) {
              const id = `bench-${i}`;
              tx.objectStore('books').put({
                id,
                title: `Book number ${i}`,
                author: `Author ${i % 37}`,
                addedAt: Date.now() - i * 1000,
                openedAt: i % 3 ? Date.now() - i * 5000 : 0,
                size: 1000,
                format: 'text',
                place: 'c0:0',
                progress: (i % 100) / 100,
                bookmarks: [],
              });
              tx.objectStore('files').put({
                id,
                kind: 'doc',
                chapters: [{ title: 'One', html: '<p>Text.</p>' }],
                styles: [],
              });
            }
            tx.oncomplete = resolve;
            tx.onerror = () => reject(tx.error);
          };
        }),
    );
    const shelf = [];
    for (let i = 0; i < RUNS; i++) {
      const start = performance.now();
      await page.reload();
      await page.waitForSelector('body[data-ready]');
      await page.waitForFunction(() => document.querySelectorAll('.book').length === 501);
      shelf.push(performance.now() - start);
    }
    console.log(
      `chromium: reload and show a shelf of 501 books, median of ${RUNS}: ${ms(median(shelf))}`,
    );
    const filter = [];
    for (let i = 0; i < RUNS; i++) {
      filter.push(
        await page.evaluate(async (n) => {
          const input = document.querySelector('.shelf-filter');
          const start = performance.now();
          input.value = `number ${n}`;
          input.dispatchEvent(new Event('input'));
          const took = performance.now() - start;
          input.value = '';
          input.dispatchEvent(new Event('input'));
          return took;
        }, i),
      );
    }
    console.log(`chromium: filter the 501-book shelf, median of ${RUNS}: ${ms(median(filter))}`);
  } finally {
    await browser.close();
    await server.close();
    rmSync(files, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
