// Two pages side by side on a wide window ("Automatic"), one on a narrow one or when asked,
// and a right-to-left book's first page on the right.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, skip, launch, importAndOpen } from '../helpers/browser.js';
import { epub3, epubFromParts } from '../helpers/books.js';

const suite = browserSuite('spreads', async (files) => {
  const paragraphs = Array.from(
    { length: 40 },
    (_, i) =>
      `Paragraph ${i}: ${'The quiet river ran past the old mill, and the miller watched it go. '.repeat(4)}`,
  );
  writeFileSync(
    join(files, 'river.epub'),
    await epub3({ title: 'River', cover: false, chapters: [{ title: 'One', paragraphs }] }),
  );
  const arabic = Array.from(
    { length: 40 },
    (_, i) =>
      `<p>فقرة ${i}: ${'كان النهر يجري بهدوء قرب الطاحونة القديمة، والطحان يراقبه. '.repeat(4)}</p>`,
  ).join('');
  writeFileSync(
    join(files, 'nahr.epub'),
    await epubFromParts({
      title: 'Nahr',
      language: 'ar',
      direction: 'rtl',
      chapters: [{ path: 'c1.xhtml', title: 'Wahid', dir: 'rtl', body: arabic }],
    }),
  );
});

// The columns of text on screen, as the left edges of the lines drawn there, and the first
// paragraph's half of the page.
function columns(page) {
  return page.evaluate(() => {
    const frame = document.querySelector('.page-frame');
    const doc = frame.contentDocument;
    const width = frame.clientWidth;
    const lefts = new Set();
    for (const p of doc.querySelectorAll('p')) {
      for (const rect of p.getClientRects())
        if (rect.right > 0 && rect.left < width && rect.width > 0)
          lefts.add(Math.round(rect.left / 10));
    }
    const first = doc.querySelector('p').getClientRects()[0];
    return {
      count: lefts.size,
      firstHalf: first.left + first.width / 2 < width / 2 ? 'left' : 'right',
    };
  });
}

async function open(name, width) {
  const browser = await launch({ width, height: 900 });
  const page = browser.context.pages()[0];
  await importAndOpen(page, suite.url, join(suite.files, name));
  return { browser, page };
}

const pages = async (page) =>
  Number(/of (\d+)/.exec(await page.locator('.page-text').textContent())[1]);

test(
  'a wide window shows two pages side by side, a narrow one or the setting "One" shows one',
  { skip, timeout: 120000 },
  async () => {
    const cases = [
      { book: 'river.epub', width: 1800, first: 'left' },
      { book: 'nahr.epub', width: 1800, first: 'right' },
    ];
    for (const { book, width, first } of cases) {
      const { browser, page } = await open(book, width);
      try {
        assert.deepEqual(
          await columns(page),
          { count: 2, firstHalf: first },
          `${book}: two pages, the first on the ${first}`,
        );
        const spreads = await pages(page);
        await page.getByRole('button', { name: 'Reading settings' }).click();
        await page.locator('.spread-one').click();
        await page.waitForFunction(() =>
          /Page 1 of/.test(document.querySelector('.page-text').textContent),
        );
        await page.waitForFunction(
          () =>
            getComputedStyle(document.querySelector('.page-frame').contentDocument.body)
              .columnWidth !== 'auto',
        );
        assert.equal((await columns(page)).count, 1, `${book}: one page when asked`);
        assert.ok((await pages(page)) > spreads, `${book}: one page at a time takes more turns`);
      } finally {
        await browser.close();
      }
    }
    const { browser, page } = await open('river.epub', 1000);
    try {
      assert.equal((await columns(page)).count, 1, 'a narrow window shows one page');
      await page.getByRole('button', { name: 'Reading settings' }).click();
      await page.locator('.spread-two').click();
      await page.waitForFunction(
        () =>
          document
            .querySelector('.page-frame')
            .contentDocument.querySelector('p')
            .getClientRects()[0].width < 400,
      );
      assert.equal((await columns(page)).count, 2, 'two pages when asked');
    } finally {
      await browser.close();
    }
  },
);
