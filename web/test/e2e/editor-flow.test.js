// Editing in a real browser: an imported book is edited (metadata, chapters, text with
// formatting and a paste), autosaved, exported and imported again; the reader's place survives
// the edit; a revert brings the original back; a new book from pasted text exports as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, skip, withBrowser, chooseFiles } from '../helpers/browser.js';
import { epub3, riverBook } from '../helpers/books.js';
import { openEpub } from '../../src/epub.js';

const suite = browserSuite('edit', async (files) => {
  writeFileSync(
    join(files, 'river.epub'),
    await riverBook(
      [30, 6, 3],
      'The quiet river ran past the old mill, and the miller watched it go. '.repeat(4),
    ),
  );
  writeFileSync(
    join(files, 'split.epub'),
    await epub3({
      title: 'Split Book',
      chapters: [
        {
          title: 'Arrival',
          paragraphs: ['The train came in <a href="#sec">late</a>.'],
          extra: '<h2 id="sec">Second half</h2>\n<p id="last">After the split.</p>',
        },
        { title: 'Departure', paragraphs: ['She left <a href="c1.xhtml#last">at dawn</a>.'] },
      ],
    }),
  );
});

async function start(browser) {
  const page = browser.context.pages()[0];
  await page.goto(suite.url);
  await page.waitForSelector('body[data-ready]');
  return page;
}

async function importBook(page, name) {
  await chooseFiles(page, join(suite.files, name));
}

async function saved(page, since) {
  await page.waitForFunction(
    (t) => Number(document.querySelector('#editor').dataset.saved || 0) > t,
    since,
  );
  return page.evaluate(() => Number(document.querySelector('#editor').dataset.saved));
}

const savedAt = (page) =>
  page.evaluate(() => Number(document.querySelector('#editor').dataset.saved || 0));

async function paste(page, html, text = '') {
  await page.evaluate(
    ([h, t]) => {
      const data = new DataTransfer();
      if (h) data.setData('text/html', h);
      if (t) data.setData('text/plain', t);
      document
        .querySelector('#editor-text')
        .dispatchEvent(
          new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }),
        );
    },
    [html, text],
  );
}

test(
  'edit an imported book: metadata, chapters, text; export, import again; the place survives; revert',
  { skip, timeout: 120000 },
  async () => {
    await withBrowser({}, async (_, browser) => {
      const page = await start(browser);
      await importBook(page, 'river.epub');

      // Read a little into the second chapter first, so there is a place to keep.
      await page.getByRole('button', { name: /The River Book by Ada Lane/ }).click();
      await page.waitForSelector('#reader:not([hidden])');
      await page.getByRole('button', { name: 'Contents' }).click();
      await page.locator('.toc-entry[data-chapter="1"]').first().click();
      await page.waitForFunction(() =>
        /^c1:/.test(document.querySelector('#reader').dataset.place || ''),
      );
      await page.getByRole('button', { name: 'Back to shelf' }).click();

      await page.getByRole('button', { name: 'Edit The River Book' }).click();
      await page.waitForSelector('#editor:not([hidden])');
      let since = await savedAt(page);
      await page.fill('#edit-title', 'The River Book, Revised');
      await page.fill('#edit-authors', 'Ada Lane\nBo Hart');
      await page.fill('#edit-language', 'en');
      await page.fill('#edit-description', 'A revised river.');
      since = await saved(page, since);

      // A chapter added in front of Departure's text (which moves the reader's words down).
      await page.getByRole('button', { name: 'Departure', exact: true }).click();
      await page.locator('#editor-text').click();
      await page.keyboard.press('Control+Home');
      await page.keyboard.type('A new first line. ');
      await page.keyboard.press('Control+a');
      // Undo takes the typing back; redo returns it.
      await page.keyboard.press('Control+z');
      assert.doesNotMatch(await page.locator('#editor-text').innerText(), /A new first line/);
      await page.keyboard.press('Control+Shift+z');
      assert.match(await page.locator('#editor-text').innerText(), /A new first line/);
      since = await saved(page, since);

      await page.getByRole('button', { name: 'Add', exact: true }).click();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('Interlude');
      await page.keyboard.press('Enter');
      await page.locator('#editor-text').click();
      await page.keyboard.type('Short words.');
      await page.keyboard.press('Shift+Home');
      await page.click('[data-tool="bold"]');
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      await paste(
        page,
        '<p style="color:red" onclick="x()">Pasted <i>text</i><script>window.pwned=1</script></p><iframe src="https://example.org/"></iframe>',
      );
      since = await saved(page, since);
      assert.equal(await page.evaluate(() => window.pwned), undefined);
      assert.equal(
        await page
          .locator('#editor-text iframe, #editor-text script, #editor-text [style]')
          .count(),
        0,
      );

      // Rename, reorder, delete and undo.
      await page.getByRole('button', { name: 'Rename “Return”' }).click();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('Homecoming');
      await page.keyboard.press('Enter');
      await page.getByRole('button', { name: 'Move up “Homecoming”' }).click();
      await page.getByRole('button', { name: 'Delete “Arrival”' }).click();
      await page
        .locator('.toast', { hasText: 'Deleted “Arrival”' })
        .locator('.toast-action', { hasText: 'Undo' })
        .click();
      // The move is taken back as the deletion was, and then made again.
      await page
        .locator('.toast', { hasText: 'Moved “Homecoming”' })
        .locator('.toast-action', { hasText: 'Undo' })
        .click();
      assert.deepEqual(await page.locator('.chapter-select').allInnerTexts(), [
        'Arrival',
        'Departure',
        'Interlude',
        'Homecoming',
      ]);
      await page.getByRole('button', { name: 'Move up “Homecoming”' }).click();
      const titles = () => page.locator('.chapter-select').allInnerTexts();
      assert.deepEqual(await titles(), ['Arrival', 'Departure', 'Homecoming', 'Interlude']);
      since = await saved(page, since);

      // Export as EPUB; the download carries the title as its name.
      const download = page.waitForEvent('download');
      await page.click('[data-export="epub"]');
      const file = await download;
      assert.equal(file.suggestedFilename(), 'The River Book, Revised.epub');
      const path = join(suite.files, 'exported.epub');
      await file.saveAs(path);
      const epub = await openEpub(new Uint8Array(readFileSync(path)));
      assert.equal(epub.metadata.title, 'The River Book, Revised');
      assert.equal(epub.metadata.author, 'Ada Lane, Bo Hart');
      assert.equal(epub.metadata.description, 'A revised river.');
      assert.deepEqual(
        epub.toc.map((entry) => entry.label),
        ['Arrival', 'Departure', 'Homecoming', 'Interlude'],
      );
      assert.match(
        await epub.readChapter(3),
        /<p><strong>Short words\.<\/strong><\/p>\s*<p>Pasted <em>text<\/em><\/p>/,
      );

      // The reader opens the edited book on the same words in Departure.
      await page.getByRole('button', { name: 'Read' }).click();
      await page.waitForSelector('#reader:not([hidden])');
      const place = await page.locator('#reader').getAttribute('data-place');
      assert.match(place, /^c1:\d+$/);
      const word = await page.evaluate(() => {
        const [, offset] = /^c\d+:(\d+)$/.exec(document.querySelector('#reader').dataset.place);
        const text = document.querySelector('.page-frame').contentDocument.body.textContent;
        return text.slice(Number(offset), Number(offset) + 12);
      });
      assert.match(word, /^Departure/);
      await page.getByRole('button', { name: 'Back to shelf' }).click();

      // Revert: the book is the imported one again.
      await page.getByRole('button', { name: 'Edit The River Book, Revised' }).click();
      await page.waitForSelector('#editor:not([hidden])');
      await page.locator('#edit-revert').click();
      await page.getByText('The book is back as it was imported.').waitFor();
      assert.equal(await page.inputValue('#edit-title'), 'The River Book');
      assert.deepEqual(await titles(), ['Arrival', 'Departure', 'Return']);
      await page.getByRole('button', { name: 'Back to the shelf' }).click();

      // The export imports as a second book with the edited title.
      await importBook(page, 'exported.epub');
      await page.waitForFunction(() => document.querySelectorAll('.book').length === 2);
      await page.getByRole('button', { name: /^The River Book by Ada Lane/ }).waitFor();
      await page
        .getByRole('button', { name: /^The River Book, Revised by Ada Lane, Bo Hart/ })
        .waitFor();
      assert.deepEqual(browser.errors, []);
    });
  },
);

test('split a chapter at the cursor and undo it', { skip, timeout: 60000 }, async () => {
  await withBrowser({}, async (_, browser) => {
    const page = await start(browser);
    await importBook(page, 'split.epub');
    await page.getByRole('button', { name: 'Edit Split Book' }).click();
    await page.waitForSelector('#editor:not([hidden])');
    const titles = () => page.locator('.chapter-select').allInnerTexts();
    const text = () => page.locator('#editor-text').innerText();

    // At the end of the last block there is nothing to make a chapter of.
    await page.locator('#editor-text #last').click();
    await page.keyboard.press('End');
    await page.click('[data-tool="split"]');
    await page
      .getByText('The chapter stays whole: nothing comes after the place to split.')
      .waitFor();

    await page.locator('#editor-text h2').click();
    await page.keyboard.press('Home');
    await page.click('[data-tool="split"]');
    await page.locator('.toast', { hasText: 'Split “Arrival”' }).waitFor();
    assert.deepEqual(await titles(), ['Arrival', 'Second half', 'Departure']);
    assert.match(await text(), /^Second half\s+After the split\.$/);
    assert.equal(
      await page.locator('.chapter-select[aria-current="true"]').innerText(),
      'Second half',
    );
    // At the end of a block, the split comes after it: the new part starts with the next one.
    await page.locator('#editor-text h2').click();
    await page.keyboard.press('End');
    await page.click('[data-tool="split"]');
    assert.deepEqual(await titles(), [
      'Arrival',
      'Second half',
      'Second half (continued)',
      'Departure',
    ]);
    await page
      .locator('.toast', { hasText: 'Split “Second half”' })
      .locator('.toast-action', { hasText: 'Undo' })
      .click();
    await page
      .locator('.toast', { hasText: 'Split “Arrival”' })
      .locator('.toast-action', { hasText: 'Undo' })
      .click();
    assert.deepEqual(await titles(), ['Arrival', 'Departure']);
    assert.match(
      await text(),
      /late\.\s+Second half\s+After the split\.$/,
      'the chapter is whole again and shown',
    );
    assert.deepEqual(browser.errors, []);
  });
});

test(
  'a drop that would lose a table waits for "Paste anyway"',
  { skip, timeout: 60000 },
  async () => {
    await withBrowser({}, async (_, browser) => {
      const page = await start(browser);
      await importBook(page, 'split.epub');
      await page.getByRole('button', { name: 'Edit Split Book' }).click();
      await page.waitForSelector('#editor:not([hidden])');
      const text = () => page.locator('#editor-text').innerText();

      // A dropped table would become text: nothing happens until the reader says so.
      const drop = () =>
        page.evaluate(() => {
          const target = document.querySelector('#editor-text #last');
          const box = target.getBoundingClientRect();
          const data = new DataTransfer();
          data.setData('text/html', '<table><tr><td>Dropped cell</td></tr></table>');
          target.dispatchEvent(
            new DragEvent('drop', {
              dataTransfer: data,
              clientX: box.right - 2,
              clientY: box.top + box.height / 2,
              bubbles: true,
              cancelable: true,
            }),
          );
        });
      await drop();
      await page.locator('.toast', { hasText: 'Pasting here would lose tables.' }).waitFor();
      assert.doesNotMatch(await text(), /Dropped cell/);
      await page
        .locator('.toast', { hasText: 'Pasting here would lose tables.' })
        .locator('.toast-action', { hasText: 'Paste anyway' })
        .click();
      await page.waitForFunction(() =>
        /Dropped cell/.test(document.querySelector('#editor-text').innerText),
      );
      assert.equal(await page.locator('#editor-text table').count(), 0);
      assert.deepEqual(browser.errors, []);
    });
  },
);

test(
  'a new book from pasted text, exported as text and Markdown',
  { skip, timeout: 60000 },
  async () => {
    await withBrowser({}, async (_, browser) => {
      const page = await start(browser);
      await page.click('#new-book');
      await page.fill('#new-title', 'Field Notes');
      await page.fill('#new-text', 'CHAPTER I\n\nFirst words.\n\nCHAPTER II\n\nMore words.\n');
      await page.click('#new-create');
      await page.waitForSelector('#editor:not([hidden])');
      assert.deepEqual(await page.locator('.chapter-select').allInnerTexts(), [
        'CHAPTER I',
        'CHAPTER II',
      ]);
      assert.equal(
        await page.locator('#edit-revert').isVisible(),
        false,
        'a new book has no original',
      );

      const text = page.waitForEvent('download');
      await page.click('[data-export="text"]');
      const plain = await text;
      assert.equal(plain.suggestedFilename(), 'Field Notes.txt');
      const path = join(suite.files, 'notes.txt');
      await plain.saveAs(path);
      assert.match(
        readFileSync(path, 'utf8'),
        /^Field Notes\n\nCHAPTER I\n\nFirst words\.\n\nCHAPTER II\n\nMore words\.\n$/,
      );

      const markdown = page.waitForEvent('download');
      await page.click('[data-export="markdown"]');
      assert.equal((await markdown).suggestedFilename(), 'Field Notes.md');

      await page.getByRole('button', { name: 'Back to the shelf' }).click();
      await page
        .getByRole('button', { name: /Field Notes/ })
        .first()
        .waitFor();
      assert.deepEqual(browser.errors, []);
    });
  },
);

test(
  'the chapter column fits the default window: "+ Add" and every chapter button show, focusing Title scrolls nothing sideways',
  { skip, timeout: 60000 },
  async () => {
    await withBrowser({ width: 1180, height: 920 }, async (_, browser) => {
      const page = await start(browser);
      await importBook(page, 'river.epub');
      await page.getByRole('button', { name: 'Edit The River Book' }).click();
      await page.waitForSelector('#editor:not([hidden])');
      // A long title is where a column that sizes to its content would grow.
      await page.getByRole('button', { name: 'Rename “Arrival”' }).click();
      await page.keyboard.press('Control+a');
      await page.keyboard.type(
        'Arrival at the old mill by the quiet river, where the miller watched the water go',
      );
      await page.keyboard.press('Enter');

      const side = page.locator('.editor-side');
      const sizes = await side.evaluate((el) => ({
        scroll: el.scrollWidth,
        client: el.clientWidth,
      }));
      assert.ok(sizes.scroll <= sizes.client, `no sideways overflow: ${JSON.stringify(sizes)}`);
      const inside = async (locator) => {
        const column = await side.boundingBox();
        const box = await locator.boundingBox();
        return box && box.x >= column.x && box.x + box.width <= column.x + column.width + 0.5;
      };
      assert.ok(await inside(page.locator('#add-chapter')), '"+ Add" shows whole');
      for (const label of ['Rename', 'Move up', 'Move down', 'Delete'])
        for (const button of await page.locator(`.editor-chapter [title="${label}"]`).all())
          assert.ok(await inside(button), `${label} shows whole`);

      await page.locator('#edit-title').focus();
      assert.equal(await side.evaluate((el) => el.scrollLeft), 0, 'focusing Title scrolls nothing');
      assert.deepEqual(browser.errors, []);
    });
  },
);

test(
  'renaming a chapter offers to change its heading too; the contents show the new name',
  { skip, timeout: 60000 },
  async () => {
    await withBrowser({}, async (_, browser) => {
      const page = await start(browser);
      await importBook(page, 'river.epub');
      await page.getByRole('button', { name: 'Edit The River Book' }).click();
      await page.waitForSelector('#editor:not([hidden])');
      await page.getByRole('button', { name: 'Departure', exact: true }).click();
      await page.getByRole('button', { name: 'Rename “Departure”' }).click();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('Leaving');
      await page.keyboard.press('Enter');
      const heading = () => page.locator('#editor-text h1').first().innerText();
      assert.equal(await heading(), 'Departure', 'a rename alone leaves the heading');
      const offer = page.locator('.toast', {
        hasText: 'The chapter’s heading still reads “Departure”',
      });
      const since = await savedAt(page);
      await offer.locator('.toast-action', { hasText: 'Change heading too' }).click();
      await page.waitForFunction(
        () => document.querySelector('#editor-text h1')?.innerText === 'Leaving',
      );
      await saved(page, since);

      await page.getByRole('button', { name: 'Back to the shelf' }).click();
      await page.getByRole('button', { name: /The River Book by Ada Lane/ }).click();
      await page.waitForSelector('#reader:not([hidden])');
      await page.getByRole('button', { name: 'Contents' }).click();
      const labels = await page.locator('.toc-entry').allInnerTexts();
      assert.deepEqual(
        labels.map((label) => label.trim()),
        ['Arrival', 'A & B', 'Leaving', 'Return'],
      );
      assert.deepEqual(browser.errors, []);
    });
  },
);
