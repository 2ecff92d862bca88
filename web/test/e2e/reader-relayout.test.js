// A relayout waits for the next frame: whatever the reader did in between (turn a page, turn
// away from the voice) is the place it must keep, not the place it had when it was scheduled.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, skip, launch, placeRect, importAndOpen } from '../helpers/browser.js';
import { epub3, LONG_RIVER } from '../helpers/books.js';
import { installFakeBridge } from '../helpers/fake-bridge.js';

const suite = browserSuite('relayout', async (files) => {
  const paragraphs = Array.from(
    { length: 40 },
    (_, i) =>
      `Paragraph ${i}: ${'The quiet river ran past the old mill, and the miller watched it go. '.repeat(5)}`,
  );
  writeFileSync(
    join(files, 'river.epub'),
    await epub3({
      title: 'The River Book',
      author: 'Ada Lane',
      chapters: [
        { title: 'Arrival', paragraphs },
        { title: 'Departure', paragraphs: paragraphs.slice(0, 4) },
      ],
    }),
  );
  writeFileSync(join(files, 'long.txt'), LONG_RIVER);
});

async function openBook(name, { width, height, fake = null }) {
  const browser = await launch({
    width,
    height,
    args: ['--autoplay-policy=no-user-gesture-required'],
  });
  try {
    const page = browser.context.pages()[0];
    if (fake) await page.addInitScript(installFakeBridge, fake);
    await importAndOpen(page, suite.url, join(suite.files, name));
    return { browser, page };
  } catch (error) {
    await browser.close();
    throw error;
  }
}

const place = (page) => page.locator('#reader').getAttribute('data-place');
const offsetOf = (text) => Number(/^c\d+:(\d+)$/.exec(text)[1]);

// Whether the character at `where` (a place such as "c0:1234") is drawn inside the page frame.
async function shown(page, where) {
  const rect = await placeRect(page, where);
  return (
    rect !== null &&
    rect.left >= 0 &&
    rect.left < rect.width &&
    rect.top >= 0 &&
    rect.top < rect.height
  );
}

// Lets the relayout the resize scheduled run, with a frame to spare.
const frames = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 50))),
      ),
  );

test(
  'a page turned between a resize and its relayout stays turned',
  { skip, timeout: 90000 },
  async (t) => {
    const cases = [
      { name: 'narrower window', to: { width: 960, height: 920 } },
      { name: 'wider and shorter window', to: { width: 1300, height: 760 } },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const { browser, page } = await openBook('river.epub', { width: 1180, height: 920 });
        try {
          await page.locator('.page-frame').focus();
          await page.keyboard.press('ArrowRight');
          await page
            .locator('.page-text')
            .filter({ hasText: /^Page 2 of/ })
            .waitFor();
          const before = await place(page);
          // The reader's own observer is older than this one, so it has scheduled its relayout when
          // this one turns the page: the turn lands between the two.
          await page.evaluate(() => {
            const stage = document.querySelector('.stage');
            const start = `${stage.clientWidth}x${stage.clientHeight}`;
            new ResizeObserver((entries, observer) => {
              if (`${stage.clientWidth}x${stage.clientHeight}` === start) return;
              observer.disconnect();
              document.querySelector('.turn-next').click();
              window.__turnedTo = document.querySelector('#reader').dataset.place;
            }).observe(stage);
          });
          await page.setViewportSize(c.to);
          await page.waitForFunction(() => window.__turnedTo);
          await frames(page);
          const turnedTo = await page.evaluate(() => window.__turnedTo);
          assert.ok(
            offsetOf(turnedTo) > offsetOf(before),
            `the turn went on (${before} -> ${turnedTo})`,
          );
          assert.equal(
            await place(page),
            turnedTo,
            'the relayout kept the place the reader turned to',
          );
          assert.ok(await shown(page, turnedTo), 'the turned-to words are on screen');
          await page.waitForFunction(
            (p) => document.querySelector('#reader').dataset.saved === p,
            turnedTo,
          );
          assert.deepEqual(browser.errors, []);
        } finally {
          await browser.close();
        }
      });
    }
  },
);

test(
  "reading aloud: a resize after the reader turned away from the voice keeps the reader's page",
  { skip, timeout: 90000 },
  async () => {
    const { browser, page } = await openBook('long.txt', {
      width: 640,
      height: 560,
      fake: { wordMs: 40, delayMs: 30 },
    });
    try {
      const pieces = () =>
        page.evaluate(() => window.__fake.events.filter((e) => e.type === 'piece').length);
      await page.getByRole('button', { name: 'Read aloud' }).click();
      await page
        .locator('.page-text')
        .filter({ hasText: /^Page 2 of/ })
        .waitFor({ timeout: 30000 });
      await page.locator('.page-frame').focus();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      const back = page.getByRole('button', { name: 'Back to the voice' });
      await back.waitFor();
      const own = await place(page);
      // The voice moves on to new sentences; the reader's place is still where they turned to.
      const started = await pieces();
      await page.waitForFunction(
        (n) => window.__fake.events.filter((e) => e.type === 'piece').length >= n + 2,
        started,
        { timeout: 15000 },
      );
      assert.equal(
        await place(page),
        own,
        "new sentences of the voice did not take the reader's place",
      );
      assert.equal(await page.locator('body').getAttribute('data-speech'), 'playing');

      await page.setViewportSize({ width: 520, height: 560 });
      await frames(page);
      assert.equal(await place(page), own, "the resize kept the reader's place");
      assert.ok(await shown(page, own), "the reader's words are on screen after the resize");
      // And the view stays there while the voice reads on.
      const heard = await pieces();
      await page.waitForFunction(
        (n) => window.__fake.events.filter((e) => e.type === 'piece').length >= n + 2,
        heard,
        { timeout: 15000 },
      );
      assert.ok(await shown(page, own), 'the view did not jump back to the voice');
      assert.ok(await back.isVisible());

      // Coming back to the voice makes its sentence the place again.
      await back.click();
      await page.waitForFunction((p) => document.querySelector('#reader').dataset.place !== p, own);
      assert.ok(
        offsetOf(await place(page)) < offsetOf(own),
        "the place is the voice's, behind the reader's page",
      );
      assert.deepEqual(browser.errors, []);
    } finally {
      await browser.close();
    }
  },
);
