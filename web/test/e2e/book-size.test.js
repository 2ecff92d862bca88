// Books made to hold the page: a chapter of 40 MB from a book of a few hundred kilobytes, and
// markup nested a hundred thousand levels deep. The reader lays out and walks a long chapter in
// parts, a book nested beyond reason is refused with a message, and a book whose opening never
// finished is not opened again by itself at the next start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, skip, withBrowser, chooseFiles } from '../helpers/browser.js';
import { epub3 } from '../helpers/books.js';
import { SLICE_CHARS } from '../../src/slices.js';

const PARAGRAPH = `<p>${'Reeds bend in the wind and the river runs on. '.repeat(20)}</p>\n`;

const suite = browserSuite('size', async (files) => {
  const huge = PARAGRAPH.repeat(Math.ceil(40e6 / PARAGRAPH.length));
  const bytes = await epub3({
    title: 'The Long Chapter',
    chapters: [
      { title: 'Endless', paragraphs: ['The first words.'], extra: `<div>${huge}</div>` },
      { title: 'After', paragraphs: ['The words after.'] },
    ],
  });
  assert.ok(bytes.length < 400_000, `the book is small: ${bytes.length} bytes`);
  writeFileSync(join(files, 'long-chapter.epub'), bytes);
  const depth = 100_000;
  writeFileSync(
    join(files, 'deep-contents.epub'),
    await epub3({
      title: 'Deep Contents',
      extraEntries: [],
      chapters: [{ title: '<b>'.repeat(depth) + 'Deep' + '</b>'.repeat(depth), paragraphs: ['x'] }],
    }),
  );
  writeFileSync(
    join(files, 'plain.epub'),
    await epub3({
      title: 'Plain Book',
      chapters: [{ title: 'One', paragraphs: ['Plain words.'] }],
    }),
  );
  writeFileSync(
    join(files, 'deep-chapter.epub'),
    await epub3({
      title: 'Deep Chapter',
      chapters: [
        {
          title: 'Nested',
          paragraphs: ['Above the nest.'],
          extra: '<div>'.repeat(depth) + 'In the nest.' + '</div>'.repeat(depth),
        },
        { title: 'After', paragraphs: ['The words after.'] },
      ],
    }),
  );
});

async function importBook(page, file) {
  await chooseFiles(page, [join(suite.files, file)]);
}

const pageText = (page) =>
  page
    .locator('.page-text')
    .filter({ hasText: /Page \d+ of/ })
    .textContent();

test(
  'a chapter of 40 MB is laid out in parts, and reading goes on from one to the next',
  { skip, timeout: 120000 },
  async () => {
    await withBrowser({}, async (page, browser) => {
      await page.goto(suite.url);
      await page.waitForSelector('body[data-ready]');
      await importBook(page, 'long-chapter.epub');
      await page.getByRole('button', { name: /^The Long Chapter/ }).click();
      await page.waitForSelector('#reader:not([hidden])');
      const frame = page.frameLocator('.page-frame');
      await frame.getByText('The first words.').waitFor();
      const shown = () =>
        page.evaluate(
          () => document.querySelector('.page-frame').contentDocument.body.innerHTML.length,
        );
      assert.ok((await shown()) < 2 * SLICE_CHARS, `${await shown()} characters laid out at once`);
      assert.match(await pageText(page), /Page 1 of \d+/);
      const first = await page.evaluate(() => document.querySelector('#reader').dataset.place);
      assert.equal(first, 'c0:0');

      // The end of the first part turns onto the next, which goes on with the same chapter.
      await page.locator('.page-frame').focus();
      await page.keyboard.press('End');
      await page.keyboard.press('PageDown');
      await page.waitForFunction(() =>
        /^c1:/.test(document.querySelector('#reader').dataset.place),
      );
      await frame
        .getByText(/Reeds bend in the wind/)
        .first()
        .waitFor();
      assert.ok((await shown()) < 2 * SLICE_CHARS);
      assert.match(await page.locator('.reader-chapter').textContent(), /Endless/);

      // At the next start the book opens where it was, as quickly.
      await page.waitForFunction(() => {
        const reader = document.querySelector('#reader');
        return reader.dataset.saved === reader.dataset.place;
      });
      await page.reload();
      await page.waitForSelector('body[data-ready]');
      assert.equal(await page.locator('#reader').isHidden(), false);
      assert.match(
        await page.evaluate(() => document.querySelector('#reader').dataset.place),
        /^c1:/,
      );
      assert.deepEqual(browser.errors, []);
    });
  },
);

test(
  'markup nested 100,000 deep is refused with a message that says so',
  { skip, timeout: 120000 },
  async () => {
    await withBrowser({}, async (page, browser) => {
      await page.goto(suite.url);
      await page.waitForSelector('body[data-ready]');
      await importBook(page, 'deep-contents.epub');
      await page
        .locator('.toast.error')
        .filter({
          hasText:
            'deep-contents.epub: the contents document is refused: its elements nest more than 1000 levels deep',
        })
        .waitFor();
      assert.equal(await page.locator('.book').count(), 0, 'nothing half-imported');
      // A chapter nested so deep says so where its text would be; the rest of the book reads.
      await importBook(page, 'deep-chapter.epub');
      await page.getByRole('button', { name: /^Deep Chapter/ }).click();
      const frame = page.frameLocator('.page-frame');
      await frame.getByText('This chapter could not be read').waitFor();
      await frame.getByText('its elements nest more than 1000 levels deep').waitFor();
      await page.locator('.page-frame').focus();
      await page.keyboard.press('PageDown');
      await frame.getByText('The words after.').waitFor();
      assert.deepEqual(browser.errors, []);
    });
  },
);

test(
  'a book whose last opening did not finish is not opened again at the next start',
  { skip },
  async () => {
    await withBrowser({}, async (page, browser) => {
      await page.goto(suite.url);
      await page.waitForSelector('body[data-ready]');
      await importBook(page, 'plain.epub');
      await page.getByRole('button', { name: /^Plain Book/ }).click();
      await page.waitForSelector('#reader:not([hidden])');
      await page.frameLocator('.page-frame').getByText('Plain words.').waitFor();
      // A finished opening is opened again at the next start.
      await page.reload();
      await page.waitForSelector('body[data-ready]');
      assert.equal(await page.locator('#reader').isHidden(), false);
      // One that froze or ended the page half-way leaves its mark; the next start shows the shelf.
      await page.evaluate(() =>
        localStorage.setItem('parchway.openingBook', localStorage.getItem('parchway.openBook')),
      );
      await page.reload();
      await page.waitForSelector('body[data-ready]');
      assert.equal(await page.locator('#reader').isHidden(), true);
      assert.equal(await page.locator('#shelf').isHidden(), false);
      await page
        .locator('.toast')
        .filter({
          hasText: '“Plain Book” was not opened again: it did not finish opening last time.',
        })
        .waitFor();
      // It opens when asked, and the start after that returns to it.
      await page.getByRole('button', { name: /^Plain Book/ }).click();
      await page.waitForSelector('#reader:not([hidden])');
      await page.reload();
      await page.waitForSelector('body[data-ready]');
      assert.equal(await page.locator('#reader').isHidden(), false);
      assert.deepEqual(browser.errors, []);
    });
  },
);
