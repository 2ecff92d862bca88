// The page in a real browser: import through the file chooser, read, change the layout,
// reload, and land on the same words; remove a book and undo; bad files; hostile books.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, skip, withBrowser, placeRect, chooseFiles } from '../helpers/browser.js';
import { epub3, riverBook, FIELD_NOTES } from '../helpers/books.js';

const suite = browserSuite('files', async (files) => {
  writeFileSync(
    join(files, 'river.epub'),
    await riverBook(
      [40, 40, 8],
      'The quiet river ran past the old mill, and the miller watched it go. '.repeat(5),
    ),
  );
  writeFileSync(join(files, 'notes.txt'), FIELD_NOTES);
  writeFileSync(
    join(files, 'broken.epub'),
    new Uint8Array(4000).map((_, i) => (i * 7919) % 256),
  );
  writeFileSync(
    join(files, 'hostile.epub'),
    await epub3({
      title: 'Hostile',
      chapters: [
        {
          title: 'Trap',
          paragraphs: ['Harmless text.'],
          extra:
            '<script>parent.document.body.dataset.pwned = "script"</script>' +
            '<img src="x.png" onerror="parent.document.body.dataset.pwned=\'handler\'"/>' +
            '<a id="out" href="https://example.org/">outside</a> <a id="in" href="c2.xhtml#top">next chapter</a>',
        },
        { title: 'Second', paragraphs: ['Second chapter text.'] },
      ],
    }),
  );
});

async function importThroughChooser(page, names) {
  await chooseFiles(
    page,
    names.map((name) => join(suite.files, name)),
  );
}

function assertShown(rect, label) {
  assert.ok(rect, `${label}: the place is inside the chapter`);
  assert.ok(
    rect.left >= 0 && rect.left < rect.width && rect.top >= 0 && rect.top < rect.height,
    `${label}: the place's first word is on screen (${JSON.stringify(rect)})`,
  );
}

const place = (page) => page.locator('#reader').getAttribute('data-place');

test(
  'import an EPUB, read, change the font size and window, reload, and land on the same words',
  { skip, timeout: 90000 },
  async () => {
    await withBrowser({}, async (page, browser) => {
      await page.goto(suite.url);
      await page.waitForSelector('body[data-ready]');
      await page.getByText('Your shelf is empty').waitFor();
      await importThroughChooser(page, ['river.epub']);
      await page.getByRole('button', { name: /The River Book by Ada Lane/ }).click();
      await page.waitForSelector('#reader:not([hidden])');
      await page
        .locator('.page-text')
        .filter({ hasText: /Page 1 of \d+/ })
        .waitFor();
      assert.equal(await place(page), 'c0:0');
      // Three pages on by keys, one by a click in the right margin of the page.
      await page.locator('.page-frame').focus();
      for (const key of ['ArrowRight', 'PageDown', 'ArrowDown']) await page.keyboard.press(key);
      const box = await page.locator('.page-frame').boundingBox();
      await page.mouse.click(box.x + box.width - 10, box.y + box.height / 2);
      await page
        .locator('.page-text')
        .filter({ hasText: /Page 5 of/ })
        .waitFor();
      const kept = await place(page);
      assert.match(kept, /^c0:[1-9]\d*$/);
      assertShown(await placeRect(page), 'after turning pages');

      await page.getByRole('button', { name: 'Reading settings' }).click();
      const size = page.getByRole('slider', { name: 'Font size' });
      await size.fill('28');
      await page.getByRole('button', { name: 'Close panel' }).click();
      assert.equal(await place(page), kept, 'a bigger font keeps the place');
      assertShown(await placeRect(page), 'after the font change');
      assert.notEqual(await page.locator('.page-text').textContent(), 'Page 5 of 10');

      await page.setViewportSize({ width: 420, height: 520 });
      await page.waitForTimeout(300);
      assert.equal(await place(page), kept, 'a smaller window keeps the place');
      assertShown(await placeRect(page), 'in a 420x520 window');

      await page.waitForFunction(
        (p) => document.querySelector('#reader').dataset.saved === p,
        kept,
      );
      await page.reload();
      await page.waitForSelector('body[data-ready]');
      await page.waitForSelector('#reader:not([hidden])');
      assert.equal(await place(page), kept, 'the book reopens at the kept place');
      assertShown(await placeRect(page), 'after reloading');
      assert.equal(await page.locator('.reader-chapter').textContent(), 'Arrival');
      assert.equal(
        await page.evaluate(() => JSON.parse(localStorage.getItem('parchway.settings')).fontSize),
        28,
      );

      // Back on the shelf, the book shows its progress.
      await page.getByRole('button', { name: 'Back to shelf' }).click();
      await page.getByRole('button', { name: /The River Book by Ada Lane, \d+% read/ }).waitFor();
      assert.deepEqual(browser.errors, []);
    });
  },
);

test(
  'remove a book and undo; a broken file is named and changes nothing',
  { skip, timeout: 60000 },
  async () => {
    await withBrowser({}, async (page) => {
      await page.goto(suite.url);
      await page.waitForSelector('body[data-ready]');
      await importThroughChooser(page, ['river.epub', 'broken.epub', 'notes.txt']);
      await page.getByRole('alert').filter({ hasText: 'broken.epub' }).waitFor();
      await page.getByRole('button', { name: /Field Notes by Sam Reed/ }).waitFor();
      assert.equal(await page.locator('.book').count(), 2, 'the broken file added nothing');

      await page.getByRole('button', { name: 'Remove The River Book' }).click();
      await page.getByText('Removed “The River Book”').waitFor();
      assert.equal(await page.locator('.book').count(), 1);
      await page.getByRole('button', { name: 'Undo' }).click();
      await page.getByRole('button', { name: /The River Book by Ada Lane/ }).waitFor();
      assert.equal(await page.locator('.book').count(), 2);

      // The restored book is whole: it opens and reads.
      await page.reload();
      await page.waitForSelector('body[data-ready]');
      assert.equal(await page.locator('.book').count(), 2);
      await page.getByRole('button', { name: /^The River Book/ }).click();
      await page
        .locator('.page-text')
        .filter({ hasText: /Page 1 of/ })
        .waitFor();

      // A removal that is not undone lasts.
      await page.getByRole('button', { name: 'Back to shelf' }).click();
      await page.getByRole('button', { name: 'Remove Field Notes' }).click();
      await page.getByText('Removed “Field Notes”').waitFor();
      await page.reload();
      await page.waitForSelector('body[data-ready]');
      assert.deepEqual(await page.locator('.book-title').allTextContents(), ['The River Book']);
    });
  },
);

test(
  'a hostile book runs nothing, and its links stay inside the book or leave the page alone',
  { skip, timeout: 60000 },
  async () => {
    await withBrowser({}, async (page, browser) => {
      await page.goto(suite.url);
      await page.waitForSelector('body[data-ready]');
      await importThroughChooser(page, ['hostile.epub']);
      await page.getByRole('button', { name: /^Hostile/ }).click();
      const frame = page.frameLocator('.page-frame');
      await frame.getByText('Harmless text.').waitFor();
      assert.equal(await frame.locator('script, [onerror]').count(), 0);
      // Even markup that got past the sanitiser could not run: the frame's policy forbids scripts.
      await page.evaluate(() => {
        const doc = document.querySelector('.page-frame').contentDocument;
        const script = doc.createElement('script');
        script.textContent = 'parent.document.body.dataset.pwned = "inserted script"';
        doc.body.append(script);
        const img = doc.createElement('img');
        img.setAttribute('onerror', 'parent.document.body.dataset.pwned = "inserted handler"');
        img.src = 'data:image/png;base64,broken';
        doc.body.append(img);
        const link = doc.createElement('a');
        link.href = 'javascript:parent.document.body.dataset.pwned="link"';
        doc.body.append(link);
        link.click();
      });
      await page.waitForTimeout(500);
      assert.equal(await page.evaluate(() => document.body.dataset.pwned ?? null), null);

      const popup = browser.context.waitForEvent('page', { timeout: 5000 }).catch(() => null);
      await frame.locator('#out').click();
      const opened = await popup;
      assert.equal(page.url(), suite.url, 'the page itself never navigates away');
      // Plain Chromium opens a window for it (the host hands it to the user's browser).
      if (opened) await opened.close();
      await frame.locator('#in').click();
      await page.locator('.reader-chapter').filter({ hasText: 'Second' }).waitFor();
      await frame.getByText('Second chapter text.').waitFor();
    });
  },
);

test(
  'contents, search, bookmarks, go to a position, scrolled layout, and import by drop',
  { skip, timeout: 90000 },
  async () => {
    await withBrowser({ width: 900, height: 700 }, async (page, browser) => {
      await page.goto(suite.url);
      await page.waitForSelector('body[data-ready]');
      // Dropping a file on the window imports it.
      await page.evaluate(() => {
        const transfer = new DataTransfer();
        transfer.items.add(
          new File(
            ['# Dropped Book\n\n## One\n\nDropped words.\n\n## Two\n\nMore.'],
            'dropped.md',
            { type: 'text/markdown' },
          ),
        );
        window.dispatchEvent(
          new DragEvent('dragenter', { dataTransfer: transfer, cancelable: true }),
        );
        window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, cancelable: true }));
      });
      await page.getByRole('button', { name: /^Dropped Book/ }).waitFor();
      await importThroughChooser(page, ['river.epub']);
      await page.getByRole('button', { name: /^The River Book/ }).click();
      await page
        .locator('.page-text')
        .filter({ hasText: /Page 1 of/ })
        .waitFor();

      await page.getByRole('button', { name: 'Contents' }).click();
      await page
        .getByRole('navigation', { name: 'Table of contents' })
        .getByRole('button', { name: 'Departure' })
        .click();
      await page.locator('.reader-chapter').filter({ hasText: 'Departure' }).waitFor();
      assert.match(await place(page), /^c1:\d+$/);
      assert.match((await placeRect(page)).char, /^Departure/);
      // Back from a chapter's first page lands on the last page of the chapter before.
      await page.keyboard.press('ArrowLeft');
      await page.locator('.reader-chapter').filter({ hasText: 'Arrival' }).waitFor();
      const [, shown, count] = /Page (\d+) of (\d+)/.exec(
        await page.locator('.page-text').textContent(),
      );
      assert.equal(shown, count);
      assert.ok(Number(count) > 1);
      await page.keyboard.press('ArrowRight');
      await page.locator('.reader-chapter').filter({ hasText: 'Departure' }).waitFor();

      await page.getByRole('button', { name: 'Search in book' }).click();
      await page.getByRole('searchbox', { name: 'Search in book' }).fill('Paragraph c3:');
      await page.keyboard.press('Enter');
      await page.getByRole('status').filter({ hasText: '1 result' }).waitFor();
      await page.locator('.search-hit').click();
      await page.locator('.reader-chapter').filter({ hasText: 'Return' }).waitFor();
      assertShown(await placeRect(page), 'a search hit');
      assert.match((await placeRect(page)).char, /^Paragraph c3/);
      assert.equal(
        await page.evaluate(() => {
          const highlight = document
            .querySelector('.page-frame')
            .contentWindow.CSS.highlights.get('pw-search');
          return highlight ? [...highlight][0].toString() : null;
        }),
        'Paragraph c3:',
        'the hit is highlighted',
      );
      await page.getByRole('button', { name: 'Close panel' }).click();

      await page.getByRole('button', { name: 'Bookmark this page' }).click();
      await page.getByRole('button', { name: 'Remove bookmark' }).waitFor();
      const marked = await place(page);
      await page.getByRole('slider', { name: 'Position in book' }).fill('500');
      await page.locator('.reader-chapter').filter({ hasText: 'Departure' }).waitFor();
      assert.notEqual(await place(page), marked);
      assert.equal(await page.getByRole('button', { name: 'Bookmark this page' }).count(), 1);
      await page.getByRole('button', { name: 'Bookmarks' }).click();
      await page.locator('.bookmark-go').filter({ hasText: 'Paragraph c3' }).click();
      await page.locator('.reader-chapter').filter({ hasText: 'Return' }).waitFor();
      assert.equal(await place(page), marked);

      // Scrolled layout keeps the place, and scrolling moves it.
      await page.getByRole('button', { name: 'Reading settings' }).click();
      await page.getByRole('radio', { name: 'Scroll' }).check();
      await page.getByRole('button', { name: 'Close panel' }).click();
      assert.equal(await place(page), marked);
      assertShown(await placeRect(page), 'in the scrolled layout');
      assert.equal(await page.locator('.page-text').textContent(), '');
      await page.keyboard.press('Home');
      await page.waitForFunction(() => document.querySelector('#reader').dataset.place === 'c2:0');
      assert.deepEqual(browser.errors, []);
    });
  },
);
