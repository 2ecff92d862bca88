// Takes screenshots of the page for a look at the design: node tools/screenshots.mjs [folder]
// (shelf empty and full, the reader in each theme, the reader and shelf at 420x520).
import { mkdirSync, writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, serve, launch } from '../test/helpers/browser.js';
import { epub3, TINY_PNG } from '../test/helpers/books.js';

const out = process.argv[2] || join(tmpdir(), 'parchway-shots');
mkdirSync(out, { recursive: true });
const files = mkdtempSync(join(tmpdir(), 'parchway-shot-files-'));

const prose = [
  'The lamps along the towpath came on one by one, and the water took each of them and bent it into a long gold thread.',
  'Mara had walked this way every evening since the spring, but tonight the canal seemed wider, as if it had been quietly breathing out while she was not looking.',
  '“You’re late,” said the lock-keeper, without turning round. He was mending a net that had not seen a fish in thirty years.',
  'She sat on the iron bollard and waited for the barge. Somewhere upstream a dog barked twice and thought better of it.',
  'There is a kind of patience that belongs only to people who live beside moving water: it is not waiting, exactly, but a way of letting the day go past without holding on to it.',
];
const chapter = (n) => Array.from({ length: n }, (_, i) => prose[i % prose.length]);
const titles = [
  ['The Lock-Keeper’s Daughter', 'Helen Marsh'],
  ['Salt and Iron', 'R. T. Okafor'],
  ['A Winter in Lisbon', 'Inês Duarte'],
  ['Notes on Quiet Rivers', 'Tom Abernethy'],
  ['The Cartographer', 'Yuki Tanaka'],
  ['Small Hours', 'Priya Raman'],
];
const names = [];
for (const [index, [title, author]] of titles.entries()) {
  const name = `book${index}.epub`;
  writeFileSync(
    join(files, name),
    await epub3({
      title,
      author,
      cover: false,
      chapters: [
        {
          title: 'The Towpath',
          paragraphs: chapter(24),
          extra:
            '<blockquote><p>“Rivers know this: there is no hurry. We shall get there some day.”</p></blockquote>',
        },
        { title: 'High Water', paragraphs: chapter(30) },
        { title: 'The Barge', paragraphs: chapter(20) },
      ],
    }),
  );
  names.push(join(files, name));
}
void TINY_PNG;

const { html } = buildPage();
const server = await serve(html);
const browser = await launch();
const page = browser.context.pages()[0];
const shot = (name) => page.screenshot({ path: join(out, `${name}.png`) });
await page.goto(server.url);
await page.waitForSelector('body[data-ready]');
await shot('shelf-empty');
const chooser = page.waitForEvent('filechooser');
await page.click('#import');
await (await chooser).setFiles(names);
await page.waitForFunction((n) => document.querySelectorAll('.book').length === n, names.length);
await shot('shelf-grid');
await page.getByRole('button', { name: 'Show as list' }).click();
await shot('shelf-list');
await page.getByRole('button', { name: 'Show as covers' }).click();
await page.locator('.book-open').first().click();
await page
  .locator('.page-text')
  .filter({ hasText: /Page 1 of/ })
  .waitFor();
await page.waitForTimeout(300);
for (const theme of ['dark', 'sepia', 'light']) {
  await page.getByRole('button', { name: 'Reading settings' }).click();
  await page.locator(`.theme-${theme} input`).check();
  if (theme === 'dark') await shot('reader-settings');
  await page.getByRole('button', { name: 'Close panel' }).click();
  await page.waitForTimeout(200);
  await shot(`reader-${theme}`);
}
await page.getByRole('button', { name: 'Contents' }).click();
await shot('reader-contents');
await page.getByRole('button', { name: 'Close panel' }).click();
await page.getByRole('button', { name: 'Reading settings' }).click();
await page.locator('.theme-dark input').check();
await page.getByRole('button', { name: 'Close panel' }).click();
await page.setViewportSize({ width: 420, height: 520 });
await page.waitForTimeout(300);
await shot('reader-small');
await page.getByRole('button', { name: 'Search in book' }).click();
await page.getByRole('searchbox', { name: 'Search in book' }).fill('barge');
await page.keyboard.press('Enter');
await page.locator('.search-hit').first().waitFor();
await shot('reader-small-search');
await page.getByRole('button', { name: 'Close panel' }).click();
await page.getByRole('button', { name: 'Back to shelf' }).click();
await page.waitForTimeout(200);
await shot('shelf-small');
console.log(
  `screenshots in ${out}; page errors: ${browser.errors.length ? browser.errors.join('; ') : 'none'}`,
);
await browser.close();
await server.close();
