// What a book's package says, as the reader shows it: contents of a spine of pictures, the end
// of the page turns before chapters outside the main flow, the title's direction, a chapter's
// language and direction, files the package does not list, chapters that cannot be read, a
// DOCTYPE's internal subset, and EPUB 3.0's prefixed properties.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, skip, launch, chooseFiles } from '../helpers/browser.js';
import { epubFromParts, CONTAINER, TINY_PNG } from '../helpers/books.js';
import { makeZip } from '../helpers/zip-writer.js';

const words = (n, lead) =>
  Array.from(
    { length: n },
    (_, i) => `<p>${lead} ${i + 1}: the words of a paragraph run on a while.</p>`,
  ).join('');

// A spine of pictures, each read through its XHTML fallback; the contents name the pictures.
async function plates() {
  const items = [1, 2]
    .map(
      (n) =>
        `<item id="p${n}" href="images/p${n}.png" media-type="image/png" fallback="x${n}"/><item id="x${n}" href="text/p${n}.xhtml" media-type="application/xhtml+xml"/>`,
    )
    .join('');
  const opf = `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="uid">plates</dc:identifier><dc:title>Plates</dc:title><dc:language>en</dc:language></metadata><manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>${items}</manifest><spine><itemref idref="p1"/><itemref idref="p2"/></spine></package>`;
  const page = (n) =>
    `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>p</title></head><body><p>Plate page ${n}</p><img src="../images/p${n}.png" alt="Plate ${n}"/></body></html>`;
  return makeZip([
    { name: 'mimetype', data: 'application/epub+zip', store: true },
    { name: 'META-INF/container.xml', data: CONTAINER },
    { name: 'OEBPS/content.opf', data: opf },
    {
      name: 'OEBPS/nav.xhtml',
      data: '<html xmlns="http://www.w3.org/1999/xhtml"><body><nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol><li><a href="images/p1.png">First plate</a></li><li><a href="images/p2.png">Second plate</a></li></ol></nav></body></html>',
    },
    { name: 'OEBPS/images/p1.png', data: TINY_PNG, store: true },
    { name: 'OEBPS/images/p2.png', data: TINY_PNG, store: true },
    { name: 'OEBPS/text/p1.xhtml', data: page(1) },
    { name: 'OEBPS/text/p2.xhtml', data: page(2) },
  ]);
}

const BOOKS = {
  'plates.epub': plates,
  'answers.epub': () =>
    epubFromParts({
      title: 'With Answers',
      chapters: [
        { path: 'one.xhtml', title: 'One', body: words(3, 'One') },
        { path: 'two.xhtml', title: 'Two', body: words(3, 'Two') },
        { path: 'answers.xhtml', title: 'Answers', body: '<p>The answers.</p>', linear: false },
      ],
    }),
  'hebrew.epub': () =>
    epubFromParts({
      title: 'ספר הדוגמה',
      language: 'he',
      packageDir: 'rtl',
      chapters: [{ path: 'c1.xhtml', title: 'א', dir: 'rtl', body: '<p>שלום עולם.</p>' }],
    }),
  'arabic.epub': () =>
    epubFromParts({
      title: 'Arabic',
      language: 'ar',
      chapters: [{ path: 'c1.xhtml', title: 'أ', lang: '', body: '<p>مرحبا بالعالم.</p>' }],
    }),
  'quotes.epub': () =>
    epubFromParts({
      title: 'Quotes',
      language: 'fr',
      chapters: [
        {
          path: 'en.xhtml',
          title: 'English',
          lang: '',
          body: '<p>She said <q id="q">hello</q> to him.</p>',
        },
        {
          path: 'fr.xhtml',
          title: 'French',
          lang: 'fr',
          body: '<p>Elle dit <q id="q">bonjour</q>.</p>',
        },
      ],
    }),
  'broken.epub': () =>
    epubFromParts({
      title: 'Broken',
      chapters: [
        { path: 'c1.xhtml', title: 'Broken', body: '<p::p>Nothing of this shows.</p::p>' },
        {
          path: 'c2.xhtml',
          title: 'Unlisted',
          body: '<p>A picture the package lists: <img id="listed" src="listed.png" alt="listed"/>, one it does not: <img id="unlisted" src="unlisted.png" alt="unlisted"/>.</p>',
        },
      ],
      files: [{ path: 'listed.png', type: 'image/png', data: TINY_PNG }],
      extraEntries: [{ name: 'OEBPS/unlisted.png', data: TINY_PNG, listed: false }],
    }),
  'subset.epub': async () => {
    const chapter = `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html [
  <!ENTITY xxe SYSTEM "file:///etc/hostname">
]>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>S</title></head><body><p id="p">Before &xxe; after.</p></body></html>`;
    const bytes = await epubFromParts({
      title: 'Subset',
      chapters: [{ path: 'c1.xhtml', title: 'Subset', body: '<p>placeholder</p>' }],
    });
    return replaceEntry(bytes, 'OEBPS/c1.xhtml', chapter);
  },
  'prefixed.epub': () =>
    epubFromParts({
      title: 'Prefixed',
      language: 'ja',
      chapters: [
        {
          path: 'c1.xhtml',
          title: '一',
          css: ['v.css'],
          body: '<p>縦書きの<em id="em">文章</em>と<span id="fw" class="fw">abc</span>。</p>',
        },
      ],
      files: [
        {
          path: 'v.css',
          type: 'text/css',
          data: 'html { -epub-writing-mode: vertical-rl; } .fw { -epub-text-transform: fullwidth; } em { -epub-text-emphasis-style: filled sesame; -epub-text-emphasis-position: under left; }',
        },
      ],
    }),
};

// The book's bytes with one entry written anew.
async function replaceEntry(bytes, name, data) {
  const { ZipArchive } = await import('../../src/zip.js');
  const archive = new ZipArchive(new Uint8Array(bytes));
  const entries = [];
  for (const entry of archive.names()) {
    entries.push({
      name: entry,
      data: entry === name ? data : await archive.read(entry),
      store: entry === 'mimetype',
    });
  }
  return makeZip(entries);
}

const suite = browserSuite('package', async (files) => {
  for (const [name, make] of Object.entries(BOOKS)) writeFileSync(join(files, name), await make());
});

async function shelfWith(names) {
  const browser = await launch();
  const page = browser.context.pages()[0];
  await page.goto(suite.url);
  await page.waitForSelector('body[data-ready]');
  await chooseFiles(
    page,
    names.map((name) => join(suite.files, name)),
  );
  await page
    .locator('.book-open')
    .nth(names.length - 1)
    .waitFor();
  return { browser, page };
}

// Opens a book from the shelf and waits for its own first page: the reader's bars keep showing
// the last book's page and place until the new one is laid out.
async function open(page, title) {
  await page.evaluate(() => delete document.querySelector('#reader').dataset.place);
  await page.locator('.book-open', { hasText: title }).click();
  await page.waitForSelector('#reader[data-place]:not([hidden])');
  await page.locator('.reader-title', { hasText: title }).waitFor();
}

async function backToShelf(page) {
  await page.getByRole('button', { name: 'Back to shelf' }).click();
  await page.waitForSelector('#reader[hidden]', { state: 'attached' });
}

const frame = (page, fn, arg) =>
  page.evaluate(
    ([source, given]) => {
      const doc = document.querySelector('.page-frame').contentDocument;
      return new Function('doc', 'arg', `return (${source})(doc, arg);`)(doc, given);
    },
    [fn.toString(), arg],
  );

test(
  'contents of a spine of pictures lead to their pages; the last linear page turns no further',
  { skip, timeout: 90000 },
  async () => {
    const { browser, page } = await shelfWith(['plates.epub', 'answers.epub']);
    try {
      await open(page, 'Plates');
      await page.getByRole('button', { name: 'Contents' }).click();
      const entries = page.locator('.toc-entry');
      assert.deepEqual(await entries.evaluateAll((all) => all.map((b) => b.disabled)), [
        false,
        false,
      ]);
      await entries.nth(1).click();
      await page.waitForFunction(() =>
        document.querySelector('#reader').dataset.place?.startsWith('c1:'),
      );
      assert.match(await frame(page, (doc) => doc.body.textContent), /Plate page 2/);
      await backToShelf(page);

      await open(page, 'With Answers');
      const next = page.locator('.turn-next');
      assert.equal(await next.isDisabled(), false);
      await page.locator('.page-frame').focus();
      await page.keyboard.press('ArrowRight');
      await page.locator('.reader-chapter').filter({ hasText: /^Two$/ }).waitFor();
      await page.keyboard.press('End');
      await page.waitForFunction(() => document.querySelector('.turn-next').disabled);
      assert.equal(await page.locator('.progress-text').textContent(), '100%');
      await page.keyboard.press('ArrowRight');
      await page.waitForTimeout(300);
      assert.match(
        await page.locator('.reader-chapter').textContent(),
        /^Two$/,
        'answers are reached by links only',
      );
      assert.equal(await page.locator('.turn-prev').isDisabled(), false);
    } finally {
      await browser.close();
    }
  },
);

test(
  'the title runs the way the package says; a right-to-left language reads right to left without a page progression; an assumed language leaves quotations alone',
  { skip, timeout: 90000 },
  async () => {
    const { browser, page } = await shelfWith(['hebrew.epub', 'arabic.epub', 'quotes.epub']);
    try {
      const direction = (locator) => locator.evaluate((el) => getComputedStyle(el).direction);
      assert.equal(await direction(page.locator('.book-title', { hasText: 'ספר הדוגמה' })), 'rtl');
      assert.equal(await direction(page.locator('.book-title', { hasText: 'Quotes' })), 'ltr');
      await open(page, 'ספר הדוגמה');
      assert.equal(await direction(page.locator('.reader-title')), 'rtl');
      await backToShelf(page);

      await open(page, 'Arabic');
      assert.equal(await page.locator('#reader').getAttribute('data-progression'), 'rtl');
      assert.equal(
        await frame(page, (doc) => doc.defaultView.getComputedStyle(doc.body).direction),
        'rtl',
      );
      await backToShelf(page);

      await open(page, 'Quotes');
      const quoting = () =>
        frame(page, (doc) => ({
          lang: doc.documentElement.lang,
          quotes: doc.defaultView.getComputedStyle(doc.getElementById('q')).quotes,
        }));
      // The English chapter names no language: the book's French is assumed (for hyphens and
      // glyphs) but its quotation keeps the marks of a document without one.
      assert.deepEqual(await quoting(), { lang: 'fr', quotes: '"“" "”" "‘" "’"' });
      await page.locator('.page-frame').focus();
      await page.keyboard.press('ArrowRight');
      await page
        .locator('.reader-chapter')
        .filter({ hasText: /^French$/ })
        .waitFor();
      assert.deepEqual(
        await quoting(),
        { lang: 'fr', quotes: 'auto' },
        'its own French quotes in French',
      );
    } finally {
      await browser.close();
    }
  },
);

test(
  'a chapter that cannot be read says so; an internal subset shows nothing; an unlisted file is not shown; prefixed properties apply',
  { skip, timeout: 90000 },
  async () => {
    const { browser, page } = await shelfWith(['broken.epub', 'subset.epub', 'prefixed.epub']);
    try {
      await open(page, 'Broken');
      assert.match(
        await frame(page, (doc) => doc.body.textContent),
        /This chapter could not be read.*not well-formed/s,
      );
      await page.locator('.page-frame').focus();
      await page.keyboard.press('ArrowRight');
      await page
        .locator('.reader-chapter')
        .filter({ hasText: /^Unlisted$/ })
        .waitFor();
      await page.waitForFunction(
        () =>
          document.querySelector('.page-frame').contentDocument.getElementById('listed')?.complete,
      );
      assert.deepEqual(
        await frame(page, (doc) =>
          ['listed', 'unlisted'].map((id) => doc.getElementById(id).naturalWidth),
        ),
        [1, 0],
      );
      await backToShelf(page);

      await open(page, 'Subset');
      assert.equal(
        await frame(page, (doc) => doc.body.textContent.replace(/\s+/g, ' ').trim()),
        'Before after.',
      );
      await backToShelf(page);

      await open(page, 'Prefixed');
      const styles = await frame(page, (doc) => {
        const win = doc.defaultView;
        const style = (id) => win.getComputedStyle(doc.getElementById(id));
        return {
          mode: win.getComputedStyle(doc.body).writingMode,
          // Where the engine knows full-width at all.
          transform: win.CSS.supports('text-transform', 'full-width')
            ? style('fw').textTransform
            : [...doc.querySelectorAll('style')].some((s) =>
                  s.textContent.includes('text-transform: full-width'),
                )
              ? 'full-width'
              : 'none',
          emphasis: style('em').textEmphasisStyle,
          position: style('em').textEmphasisPosition,
        };
      });
      assert.deepEqual(styles, {
        mode: 'vertical-rl',
        transform: 'full-width',
        emphasis: 'sesame',
        position: 'under left',
      });
      assert.equal(await page.locator('#reader').getAttribute('data-progression'), 'rtl');
    } finally {
      await browser.close();
    }
  },
);
