// Search on a large book shows its results as it goes, with its progress, and finds only the
// text a reader sees: what the book's styles hide is not found, and a hit after hidden text
// still leads to its own words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  browserSuite,
  skip,
  withBrowser,
  launch,
  placeRect,
  importAndOpen,
} from '../helpers/browser.js';
import { epub3 } from '../helpers/books.js';

const CHAPTERS = 150;

const suite = browserSuite('search', async (files) => {
  const filler = Array.from(
    { length: 30 },
    (_, i) =>
      `Line ${i}: ${'The quiet river ran past the old mill, and the miller watched it go. '.repeat(4)}`,
  );
  const chapters = Array.from({ length: CHAPTERS }, (_, i) => ({
    title: `Part ${i + 1}`,
    paragraphs: filler,
  }));
  // In the last chapter, a lantern hidden three ways before the one that shows.
  chapters[CHAPTERS - 1] = {
    title: 'Last',
    paragraphs: [
      'Before <span class="gone">a lantern the stylesheet hides</span> <span style="display: none">a lantern hidden inline</span> ' +
        '<span hidden="hidden">a lantern with the hidden attribute</span> <span id="seen">lantern light on the water</span>.',
    ],
  };
  chapters[3] = { title: 'Early', paragraphs: ['An early lantern in the fourth part.', ...filler] };
  writeFileSync(
    join(files, 'blocks.epub'),
    await epub3({
      title: 'Blocks',
      cover: false,
      chapters: [
        {
          title: 'Contents',
          paragraphs: [],
          extra:
            '<ol><li>Down the Rabbit-Hole</li><li>The Pool of Tears</li><li>A Caucus-Race</li></ol><p>Alice was<br/>beginning to tire.</p>',
        },
      ],
    }),
  );
  writeFileSync(
    join(files, 'large.epub'),
    await epub3({
      title: 'Large',
      cover: false,
      chapters,
      css: 'p { margin: 0; } .gone { display: none; }',
    }),
  );
});

test(
  'search goes on in slices with its progress, and finds only what the book shows',
  { skip, timeout: 120000 },
  async () => {
    await withBrowser({ width: 1000, height: 800 }, async (page) => {
      await importAndOpen(page, suite.url, join(suite.files, 'large.epub'));

      await page.getByRole('button', { name: 'Search in book' }).click();
      // Every status the search shows, and how many results were listed at each.
      await page.evaluate(() => {
        window.statuses = [];
        const status = document.querySelector('.panel [role="status"]');
        new MutationObserver(() =>
          window.statuses.push([
            status.textContent,
            document.querySelectorAll('.search-hit').length,
          ]),
        ).observe(status, { childList: true, characterData: true, subtree: true });
      });
      await page.getByRole('searchbox', { name: 'Search in book' }).fill('lantern');
      await page.keyboard.press('Enter');
      await page
        .getByRole('status')
        .filter({ hasText: /^2 results$/ })
        .waitFor();
      const statuses = await page.evaluate(() => window.statuses);
      const progress = statuses.filter(([text]) =>
        /^Searching… \d+%, \d+ results? so far$/.test(text),
      );
      assert.ok(
        progress.length > 0,
        `the search reports its progress (${JSON.stringify(statuses.slice(0, 4))})`,
      );
      assert.ok(
        progress.some(([, listed]) => listed === 1),
        'the first result is listed while the rest of the book is searched',
      );

      const hits = await page.locator('.search-hit .hit-text').allTextContents();
      assert.equal(hits.length, 2);
      assert.match(hits[0], /early lantern/);
      assert.match(hits[1], /lantern light on the water/);
      await page.locator('.search-hit').nth(1).click();
      await page.locator('.reader-chapter').filter({ hasText: 'Last' }).waitFor();
      assert.match(
        (await placeRect(page)).char,
        /^lantern ligh/,
        'the hit after hidden text leads to its own words',
      );
    });
  },
);

test(
  'a search snippet reads blocks apart, as the page shows them',
  { skip, timeout: 60000 },
  async () => {
    await withBrowser({}, async (page) => {
      await importAndOpen(page, suite.url, join(suite.files, 'blocks.epub'));
      await page.getByRole('button', { name: 'Search in book' }).click();
      const hits = page.locator('.search-hit .hit-text');
      for (const [query, snippet] of [
        [
          'pool',
          '…Contents Down the Rabbit-Hole The Pool of Tears A Caucus-Race Alice was beginning to tire. …',
        ],
        ['beginning', '…e The Pool of Tears A Caucus-Race Alice was beginning to tire. …'],
      ]) {
        await page.getByRole('searchbox', { name: 'Search in book' }).fill(query);
        await page.keyboard.press('Enter');
        await page
          .locator('.panel-note')
          .filter({ hasText: /^1 result$/ })
          .waitFor();
        assert.equal((await hits.first().textContent()).replace(/^…\s*/, '…'), snippet, query);
      }
    });
  },
);
