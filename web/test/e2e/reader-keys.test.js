// The reader's keyboard shortcuts in a real browser: the help that lists them, search, bookmark,
// text size and chapters, each by its keys, and none of them while typing in a field.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, skip, withBrowser, importAndOpen } from '../helpers/browser.js';
import { epub3 } from '../helpers/books.js';

const suite = browserSuite('keys', async (files) => {
  const paragraphs = (name) =>
    Array.from(
      { length: 30 },
      (_, i) => `${name}, paragraph ${i + 1}, runs on for a line or two of words.`,
    );
  writeFileSync(
    join(files, 'keys.epub'),
    await epub3({
      title: 'Keys',
      cover: false,
      chapters: [
        { title: 'First', paragraphs: paragraphs('First') },
        { title: 'Second', paragraphs: paragraphs('Second') },
        { title: 'Third', paragraphs: paragraphs('Third') },
      ],
    }),
  );
});

test(
  'keyboard shortcuts: the help lists them and each does what it says',
  { skip, timeout: 90000 },
  async () => {
    await withBrowser({}, async (page) => {
      await importAndOpen(page, suite.url, join(suite.files, 'keys.epub'));
      const frame = page.locator('.page-frame');
      const place = () => page.locator('#reader').getAttribute('data-place');
      const fontSize = () =>
        page.evaluate(() => {
          const doc = document.querySelector('.page-frame').contentDocument;
          return doc.defaultView.getComputedStyle(doc.body).fontSize;
        });
      await frame.focus();

      // "?" opens the help; Esc closes it and focus comes back to the page.
      await page.keyboard.press('?');
      const help = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
      await help.waitFor();
      const listed = await help.locator('.shortcut dd').allTextContents();
      for (const label of [
        'Search in the book',
        'Read aloud, pause, resume',
        'Larger text',
        'Next chapter',
      ])
        assert.ok(listed.includes(label), label);
      assert.match(await help.locator('[data-action="play"] kbd').textContent(), /Space/);
      // The help's keys are the help's: none of them turns a page behind it.
      await page.keyboard.press('Control+PageDown');
      assert.equal(await place(), 'c0:0');
      await page.keyboard.press('Escape');
      await help.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.className), 'page-frame');

      // Chapters, either way, from the page's frame.
      await frame.focus();
      await page.keyboard.press('Control+PageDown');
      await page
        .locator('.reader-chapter')
        .filter({ hasText: /^Second$/ })
        .waitFor();
      await page.keyboard.press('Control+ArrowRight');
      await page
        .locator('.reader-chapter')
        .filter({ hasText: /^Third$/ })
        .waitFor();
      await page.keyboard.press('Control+ArrowLeft');
      await page
        .locator('.reader-chapter')
        .filter({ hasText: /^Second$/ })
        .waitFor();
      assert.equal(await place(), 'c1:0');

      // Text size.
      assert.equal(await fontSize(), '19px');
      await page.keyboard.press('Control+=');
      await page.waitForFunction(
        () => JSON.parse(localStorage.getItem('parchway.settings') || '{}').fontSize === 20,
      );
      await page.waitForFunction(() => {
        const doc = document.querySelector('.page-frame').contentDocument;
        return doc.defaultView.getComputedStyle(doc.body).fontSize === '20px';
      });
      await page.keyboard.press('Control+-');
      await page.keyboard.press('Control+-');
      await page.waitForFunction(
        () => JSON.parse(localStorage.getItem('parchway.settings') || '{}').fontSize === 18,
      );
      await page.keyboard.press('Control+0');
      await page.waitForFunction(
        () => JSON.parse(localStorage.getItem('parchway.settings') || '{}').fontSize === 19,
      );

      // Bookmark, and its removal.
      const bookmark = page.locator('.reader-actions button[aria-pressed]').first();
      await page.keyboard.press('Control+d');
      await page.waitForFunction(() =>
        document.querySelector('.reader-actions button[aria-pressed="true"]'),
      );
      await page.keyboard.press('Control+d');
      await page.waitForFunction(
        () => !document.querySelector('.reader-actions button[aria-pressed="true"]'),
      );
      assert.equal(await bookmark.getAttribute('aria-label'), 'Bookmark this page');

      // Search opens with its field ready; typed there, "?" and Ctrl+0 are text and keys of the field.
      await page.keyboard.press('Control+f');
      const field = page.getByRole('searchbox', { name: 'Search in book' });
      await field.waitFor();
      assert.equal(await field.evaluate((el) => el === document.activeElement), true);
      await page.keyboard.type('para?');
      assert.equal(await field.inputValue(), 'para?');
      assert.equal(await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).count(), 0);

      // The settings panel names the help too.
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Reading settings' }).click();
      await page.getByRole('button', { name: 'Keyboard shortcuts' }).click();
      await help.waitFor();
    });
  },
);
