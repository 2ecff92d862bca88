// Where the keyboard's focus is in the reader can be seen: the ring around a page-turn strip is
// drawn whole, and tabbing to the page itself rings the page, while a click into it does not.
// Judged from screenshots, since what matters is what is drawn, not what the style says.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, skip, withBrowser, importAndOpen } from '../helpers/browser.js';
import { epub3 } from '../helpers/books.js';

const suite = browserSuite('focus', async (files) => {
  const paragraphs = Array.from(
    { length: 30 },
    (_, i) => `Paragraph ${i}: ${'Reeds bend in the wind by the water. '.repeat(8)}`,
  );
  writeFileSync(
    join(files, 'river.epub'),
    await epub3({ title: 'The River Book', chapters: [{ title: 'Arrival', paragraphs }] }),
  );
});

// For each side of `box` (top, right, bottom, left), the share of its length along which the
// focus colour is drawn within a few pixels of that side.
async function ringAround(page, box) {
  const colour = await page.evaluate(() =>
    getComputedStyle(document.documentElement).getPropertyValue('--focus').trim(),
  );
  const shot = await page.screenshot();
  const canvasPage = await page.context().newPage();
  try {
    return await canvasPage.evaluate(
      async ({ png, box, colour }) => {
        const image = new Image();
        image.src = `data:image/png;base64,${png}`;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = image.width;
        canvas.height = image.height;
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        const { data, width, height } = context.getImageData(0, 0, image.width, image.height);
        const want = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
        const isRing = (x, y) => {
          if (x < 0 || y < 0 || x >= width || y >= height) return false;
          const at = (Math.round(y) * width + Math.round(x)) * 4;
          return want.every((value, c) => Math.abs(data[at + c] - value) < 48);
        };
        const band = (x, y, dx, dy) => {
          for (let step = -4; step <= 8; step++) if (isRing(x + dx * step, y + dy * step)) return 1;
          return 0;
        };
        const side = (length, point) => {
          let hits = 0;
          // The rounded corners are left out.
          for (let t = 10; t < length - 10; t++) hits += point(t);
          return hits / Math.max(1, length - 20);
        };
        const { left, top, width: w, height: h } = box;
        return [
          side(w, (t) => band(left + t, top, 0, 1)),
          side(h, (t) => band(left + w - 1, top + t, -1, 0)),
          side(w, (t) => band(left + t, top + h - 1, 0, -1)),
          side(h, (t) => band(left, top + t, 1, 0)),
        ].map((share) => Math.round(share * 100) / 100);
      },
      { png: shot.toString('base64'), box, colour },
    );
  } finally {
    await canvasPage.close();
  }
}

const boxOf = (page, selector) =>
  page.locator(selector).evaluate((element) => {
    const { left, top, width, height } = element.getBoundingClientRect();
    return { left, top, width, height };
  });

async function tabTo(page, selector) {
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press('Tab');
    if (await page.locator(selector).evaluate((element) => element === document.activeElement))
      return;
  }
  throw new Error(`Tab never reached ${selector}`);
}

test('the focus ring shows whole on the page-turn strips and on the page', { skip }, async () => {
  await withBrowser({}, async (page, browser) => {
    await importAndOpen(page, suite.url, join(suite.files, 'river.epub'));
    await page.keyboard.press('PageDown');
    await page
      .locator('.page-text')
      .filter({ hasText: /Page 2 of/ })
      .waitFor();
    const whole = [1, 1, 1, 1];
    const seen = (shares) => shares.map((share) => (share >= 0.9 ? 1 : share));

    for (const strip of ['.turn-prev', '.turn-next']) {
      await tabTo(page, strip);
      await page.waitForTimeout(250);
      assert.deepEqual(seen(await ringAround(page, await boxOf(page, strip))), whole, strip);
    }

    await tabTo(page, '.page-frame');
    await page.waitForTimeout(250);
    const stage = await boxOf(page, '.stage');
    assert.deepEqual(seen(await ringAround(page, stage)), whole, 'the page after Tab');

    // A click into the page moves no ring onto it, and none is left behind.
    await page.locator('.page-frame').click({ position: { x: stage.width / 2, y: 40 } });
    await page.waitForTimeout(250);
    const afterClick = await ringAround(page, stage);
    assert.ok(
      afterClick.every((share) => share < 0.5),
      `a ring after a click: ${afterClick}`,
    );
    assert.deepEqual(browser.errors, []);
  });
});
