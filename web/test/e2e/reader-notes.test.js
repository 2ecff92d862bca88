// Notes open over the page, in every usual way a book marks them, and the reader stays where it
// was; a note the chapter points at is not body text; every link followed has a way back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, skip, withBrowser, importAndOpen } from '../helpers/browser.js';
import { epub3 } from '../helpers/books.js';

const long = Array.from(
  { length: 30 },
  (_, i) =>
    `Paragraph ${i}: ${'The quiet river ran past the old mill, and the miller watched it go. '.repeat(5)}`,
);

const suite = browserSuite('notes', async (files) => {
  writeFileSync(
    join(files, 'notes.epub'),
    await epub3({
      title: 'Noted',
      cover: false,
      chapters: [
        {
          title: 'Body',
          paragraphs: [
            'Aside footnote<a id="r1" epub:type="noteref" href="#fn1">1</a>.',
            'Role noteref to an endnote elsewhere<a id="r2" role="doc-noteref" href="c3.xhtml#en2">2</a>.',
            'Plain superscript to an unmarked paragraph<sup><a id="r3" href="#plain3">3</a></sup>.',
            'Bracketed mark in the old style<a id="r4" href="c3.xhtml#old4">[4]</a>.',
            'A link onward <a id="onward" href="c2.xhtml#far">to the second chapter</a> and one <a id="toc" href="c2.xhtml#top">2</a> that is a number, not a note.',
            'Closing words of the body.',
          ],
          extra:
            '<aside epub:type="footnote" id="fn1"><p>Footnote one, in an aside.</p></aside>' +
            '<aside role="doc-footnote" id="fn9"><p>A footnote nothing points at stays.</p></aside>' +
            '<div class="notes"><p id="plain3">Note three, plain.</p></div>',
        },
        { title: 'Second', paragraphs: long, extra: '<p id="far">The far paragraph.</p>' },
        {
          title: 'Notes',
          paragraphs: [],
          extra:
            '<section epub:type="endnotes"><ol>' +
            '<li role="doc-endnote" id="en2"><p>Endnote two, in its own chapter. <a href="c1.xhtml#r2">Back</a></p></li></ol>' +
            '<div class="footnote"><p><a id="old4" href="c1.xhtml#r4">[4]</a> Note four, old style.</p></div></section>',
        },
      ],
    }),
  );
});

const place = (page) => page.locator('#reader').getAttribute('data-place');

test(
  'note links open the note over the page and the reader stays; other links go and come back',
  { skip, timeout: 90000 },
  async () => {
    await withBrowser({ width: 1000, height: 800 }, async (page) => {
      await importAndOpen(page, suite.url, join(suite.files, 'notes.epub'));
      const frame = page.frameLocator('.page-frame');
      const popup = frame.locator('#pw-note');

      // The aside the chapter points at is not body text; one nothing points at is kept.
      assert.equal(
        await frame.locator('#fn1').isVisible(),
        false,
        'the referenced footnote is not shown inline',
      );
      assert.equal(await frame.locator('#fn9').isVisible(), true, 'an unreferenced aside stays');

      const start = await place(page);
      const cases = [
        { link: '#r1', text: 'Footnote one, in an aside.' },
        { link: '#r2', text: 'Endnote two, in its own chapter.' },
        { link: '#r3', text: 'Note three, plain.' },
        { link: '#r4', text: 'Note four, old style.' },
      ];
      for (const { link, text } of cases) {
        await frame.locator(link).click();
        await popup.waitFor();
        assert.match(
          await popup.textContent(),
          new RegExp(text.replace('.', '\\.')),
          `${link} shows its note`,
        );
        assert.equal(await place(page), start, `${link}: the reader stays where it was`);
        assert.equal(
          await page.locator('.reader-back').isVisible(),
          false,
          `${link}: a note is no jump`,
        );
        // Escape closes the note; so does a click beside it (checked on the last one).
        await page.keyboard.press('Escape');
        await popup.waitFor({ state: 'detached' });
      }
      await frame.locator('#r1').click();
      await popup.waitFor();
      const box = await page.locator('.page-frame').boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + 30);
      await popup.waitFor({ state: 'detached' });
      assert.equal(
        await page.locator('.page-text').textContent(),
        'Page 1 of 1',
        'the click beside the note turned no page',
      );

      // A number that leads to a heading is a link, not a note.
      await frame.locator('#toc').click();
      await page.waitForFunction(() =>
        document.querySelector('#reader').dataset.place.startsWith('c1:'),
      );
      await page.locator('.reader-back').click();
      await page.waitForFunction(
        (was) => document.querySelector('#reader').dataset.place === was,
        start,
      );

      // A link followed keeps the way back: by the button and by Alt+Left.
      await frame.locator('#onward').click();
      await page.waitForFunction(() =>
        /^c1:[1-9]/.test(document.querySelector('#reader').dataset.place),
      );
      assert.equal(await page.locator('.reader-back').isVisible(), true);
      await page.locator('.page-frame').focus();
      await page.keyboard.press('Alt+ArrowLeft');
      await page.waitForFunction(
        (was) => document.querySelector('#reader').dataset.place === was,
        start,
      );
      assert.equal(
        await page.locator('.reader-back').isVisible(),
        false,
        'nothing left to go back to',
      );

      // "Go to the note" in the pop-up goes there, and back returns.
      await frame.locator('#r2').click();
      await popup.waitFor();
      await frame.locator('#pw-note .pw-note-go').click();
      await page.waitForFunction(() =>
        document.querySelector('#reader').dataset.place.startsWith('c2:'),
      );
      await page.locator('.reader-back').click();
      await page.waitForFunction(
        (was) => document.querySelector('#reader').dataset.place === was,
        start,
      );
    });
  },
);
