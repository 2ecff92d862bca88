// The reader's theme and font go over the book's styles and keep what the book means by them:
// colours that can be read stay (a faint one changes shade, not hue), a painted background
// stays and white paper goes, pictures get a light ground on the dark page, and fonts the book
// gives to particular parts stay under the reader's font.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, skip, withBrowser, importAndOpen } from '../helpers/browser.js';
import { epub3 } from '../helpers/books.js';
import { contrast, parseColour } from '../../src/reader/book-layer.js';

const css =
  'body { color: #000; background: #fff; font-family: "Book Text", serif; } p { font-family: "Book Text", serif; } ' +
  '.orn { font-family: "Book Ornaments", fantasy; } .box { background: #ffee88; color: #000; } .paper { background: #ffffff; color: #111; } .ink { color: #000; }';

const suite = browserSuite('styles', async (files) => {
  writeFileSync(
    join(files, 'styled.epub'),
    await epub3({
      title: 'Styled',
      cover: false,
      css,
      chapters: [
        {
          title: 'Colours',
          paragraphs: [
            '<span id="black" class="ink">Plain black body text</span> with more words after it.',
            'A word in <span id="red" style="color: #b00000">dark red</span> and one in <span id="blue" style="color: #0000aa">navy</span>.',
            '<span id="orn" class="orn">❦ ornament</span>',
          ],
          extra:
            '<div id="box" class="box">A yellow box with black text.</div><div id="paper" class="paper">A white panel.</div>' +
            '<svg id="art" width="40" height="20"><text x="0" y="15">SVG</text></svg>',
        },
      ],
    }),
  );
});

function looks(page) {
  return page.evaluate(() => {
    const doc = document.querySelector('.page-frame').contentDocument;
    const style = (id) => doc.defaultView.getComputedStyle(doc.getElementById(id));
    const pick = (id) => ({
      color: style(id).color,
      background: style(id).backgroundColor,
      font: style(id).fontFamily,
    });
    return {
      page: doc.defaultView.getComputedStyle(doc.documentElement).backgroundColor,
      ...Object.fromEntries(
        ['black', 'red', 'blue', 'orn', 'box', 'paper', 'art'].map((id) => [id, pick(id)]),
      ),
    };
  });
}

const hue = (text) => {
  const { r, g, b } = parseColour(text);
  return r > g + 40 && r > b + 40 ? 'red' : b > r + 40 && b > g + 40 ? 'blue' : 'grey';
};

test(
  "the theme goes over the book's colours and fonts and keeps their meaning",
  { skip, timeout: 90000 },
  async () => {
    await withBrowser({ width: 1000, height: 800 }, async (page) => {
      await importAndOpen(page, suite.url, join(suite.files, 'styled.epub'));

      // The dark page: faint text becomes readable in its own hue; the yellow box stays yellow
      // with its black text; the white panel becomes the page; the SVG has a light ground.
      const dark = await looks(page);
      const ground = parseColour(dark.page);
      for (const id of ['black', 'red', 'blue', 'paper']) {
        assert.ok(
          contrast(parseColour(dark[id].color), ground) >= 4.5,
          `${id} reads on the dark page (${dark[id].color})`,
        );
      }
      assert.equal(hue(dark.red.color), 'red');
      assert.equal(hue(dark.blue.color), 'blue');
      assert.equal(dark.box.background, 'rgb(255, 238, 136)');
      assert.equal(dark.box.color, 'rgb(0, 0, 0)');
      assert.equal(parseColour(dark.paper.background).a, 0, 'white paper gives way to the page');
      assert.ok(
        contrast(parseColour(dark.art.background), { r: 0, g: 0, b: 0 }) > 10,
        'the SVG has a light ground',
      );
      // The reader's font (Serif) is the text's; the ornament keeps the book's.
      assert.match(dark.black.font, /Charter/);
      assert.match(dark.orn.font, /Book Ornaments/);

      // The light page: the book's own colours stand as they are.
      await page.getByRole('button', { name: 'Reading settings' }).click();
      await page.locator('.theme-light').click();
      await page.waitForFunction(
        () =>
          document
            .querySelector('.page-frame')
            .contentDocument.getElementById('red')
            .getAttribute('data-pw-ink') === null,
      );
      const light = await looks(page);
      assert.equal(light.red.color, 'rgb(176, 0, 0)');
      assert.equal(light.blue.color, 'rgb(0, 0, 170)');
      assert.equal(light.black.color, 'rgb(0, 0, 0)');
      assert.equal(
        parseColour(light.art.background).a,
        0,
        'no ground under pictures on a light page',
      );

      // "Book's own" font: every font is the book's.
      await page.getByLabel('Font', { exact: true }).selectOption('publisher');
      await page.waitForFunction(() =>
        /Book Text/.test(
          getComputedStyle(
            document.querySelector('.page-frame').contentDocument.getElementById('black'),
          ).fontFamily,
        ),
      );
      assert.match((await looks(page)).orn.font, /Book Ornaments/);
    });
  },
);
