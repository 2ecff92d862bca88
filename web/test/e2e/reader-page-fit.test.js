// Every page of a chapter draws something and nothing is cut or drawn in the margins: vertical
// chapters that fill their last page nearly to the edge, chapters ending in empty blocks, blocks
// wider than the page, and pictures taller than the room left under a line of text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, skip, withBrowser, importAndOpen } from '../helpers/browser.js';
import { pageFitBooks, surveyBook, pageFaults } from '../helpers/page-fit.js';

let books;

const suite = browserSuite('fit', async (files) => {
  books = await pageFitBooks();
  for (const [name, bytes] of books) writeFileSync(join(files, name), bytes);
});

async function survey(name, size) {
  const [, , chapters] = books.find(([file]) => file === name);
  return await withBrowser(size, async (page, browser) => {
    await importAndOpen(page, suite.url, join(suite.files, name));
    const pages = await page.evaluate(surveyBook, chapters);
    assert.deepEqual(browser.errors, []);
    return pages;
  });
}

test('every page draws something, inside its page', { skip, timeout: 180000 }, async (t) => {
  const cases = [
    { book: 'fit-vertical.epub', size: { width: 1180, height: 920 } },
    { book: 'fit-vertical.epub', size: { width: 900, height: 700 } },
    { book: 'fit-wide.epub', size: { width: 1180, height: 920 } },
    { book: 'fit-wide.epub', size: { width: 760, height: 640 } },
    { book: 'fit-hebrew.epub', size: { width: 1180, height: 920 } },
    { book: 'fit-hebrew.epub', size: { width: 760, height: 640 } },
  ];
  for (const c of cases) {
    await t.test(`${c.book} at ${c.size.width}x${c.size.height}`, async () => {
      const pages = await survey(c.book, c.size);
      assert.deepEqual(pageFaults(pages), []);
      // A picture that fits a page stays under the line above it instead of leaving that line
      // alone on a page.
      const pictures = { 'fit-wide.epub': [0, 1], 'fit-hebrew.epub': [0] }[c.book];
      if (pictures) {
        for (const chapter of pictures) {
          const first = pages.find((p) => p.chapter === chapter && p.page === 1);
          assert.ok(first.pictures >= 1, `chapter ${chapter}: ${JSON.stringify(first)}`);
        }
      }
    });
  }
});

// The frame's load of the document a chapter replaces (the blank one a closed book leaves, which
// WebKit under load delivers late) must not stand for the chapter's: the chapter would be set up
// on the old document, its pages counted there and its keys never wired.
test(
  'a late load of the replaced document is not taken for the chapter',
  { skip, timeout: 60000 },
  async () => {
    const [, , chapters] = books.find(([file]) => file === 'fit-vertical.epub');
    await withBrowser({ width: 1180, height: 920 }, async (page, browser) => {
      await importAndOpen(page, suite.url, join(suite.files, 'fit-vertical.epub'));
      await page.evaluate(() => {
        const frame = document.querySelector('.page-frame');
        const listen = frame.addEventListener.bind(frame);
        frame.addEventListener = (type, listener, options) => {
          listen(type, listener, options);
          if (type !== 'load' || window.__strayLoad) return;
          window.__strayLoad = true;
          queueMicrotask(() => frame.dispatchEvent(new Event('load')));
        };
      });
      const pages = await page.evaluate(surveyBook, chapters);
      assert.ok(await page.evaluate(() => window.__strayLoad), 'a chapter was loaded');
      assert.deepEqual(pageFaults(pages), []);
      assert.ok(
        pages.filter((p) => p.chapter === 1).every((p) => p.words),
        JSON.stringify(pages),
      );
      assert.deepEqual(browser.errors, []);
    });
  },
);
