// Reading aloud in a real browser against a fake host bridge that answers with real MP3 audio
// and word marks: play, the highlight word by word, prefetch that overlaps the voice, skip,
// start from a clicked word, stop, and a failing voice that can be retried.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  browserSuite,
  skip,
  withBrowser,
  launch,
  importAndOpen,
  chooseFiles,
} from '../helpers/browser.js';
import { LONG_RIVER } from '../helpers/books.js';
import { installFakeBridge } from '../helpers/fake-bridge.js';

const AUDIO = ['--autoplay-policy=no-user-gesture-required'];

export const LISTENING_BOOK = `Title: The Listening Book
Author: Ada Lane

CHAPTER I

The first sentence is short. The second one follows it. A third comes last.

Broken glass lay on the floor. Nobody moved at all.

Morning came slowly over the quiet hills. Birds sang in the old trees.

CHAPTER II

The second chapter begins here.
`;

const suite = browserSuite('speech', async (files) => {
  writeFileSync(join(files, 'listening.txt'), LISTENING_BOOK);
  writeFileSync(join(files, 'long.txt'), LONG_RIVER);
  // One "word" of 300 characters beyond the BMP: too long for one piece, with no place to cut
  // but between two characters, each a surrogate pair in the page's strings.
  writeFileSync(
    join(files, 'astral.txt'),
    `Title: Astral\nAuthor: Ada Lane\n\nCHAPTER I\n\nSee ${'\u{20000}\u{1D400}'.repeat(150)} here. Then the end.\n`,
  );
});

async function openBook(fake = {}, layout = {}, book = 'listening.txt') {
  const browser = await launch({ args: AUDIO, ...layout });
  try {
    return { browser, page: await openIn(browser, fake, book) };
  } catch (error) {
    await browser.close();
    throw error;
  }
}

async function openIn(browser, fake, book) {
  const page = browser.context.pages()[0];
  await page.addInitScript(installFakeBridge, fake);
  await importAndOpen(page, suite.url, join(suite.files, book));
  return page;
}

const speakCalls = (page) =>
  page.evaluate(() =>
    window.__fake.calls
      .filter((c) => c.name === 'speak')
      .map((c) => ({
        text: c.args[0],
        voice: c.args[1],
        rate: c.args[2],
        startedAt: c.startedAt,
        endedAt: c.endedAt,
      })),
  );
const events = (page, type) =>
  page.evaluate((kind) => window.__fake.events.filter((e) => e.type === kind), type);
const state = (page) => page.locator('body').getAttribute('data-speech');
const waitForPiece = (page, text) =>
  page.waitForFunction(
    (t) => window.__fake.events.some((e) => e.type === 'piece' && e.text === t),
    text,
    { timeout: 15000 },
  );
const highlighted = (page) =>
  page.evaluate(() => {
    const win = document.querySelector('.page-frame').contentWindow;
    const word = win.CSS.highlights.get('pw-word');
    const sentence = win.CSS.highlights.get('pw-sentence');
    const text = (h) => (h ? [...h].map((range) => range.toString()).join('') : null);
    return { word: text(word), sentence: text(sentence) };
  });

test(
  'play: pieces go to speak in order with the default voice; the highlight advances word by word with the voice',
  { skip, timeout: 90000 },
  async () => {
    const { browser, page } = await openBook();
    try {
      await page.getByRole('button', { name: 'Read aloud' }).click();
      await waitForPiece(page, 'The second one follows it.');
      assert.equal(await state(page), 'playing');
      const calls = await speakCalls(page);
      assert.deepEqual(
        calls.slice(0, 3).map((c) => c.text),
        ['CHAPTER I', 'The first sentence is short.', 'The second one follows it.'],
      );
      assert.ok(
        calls.every((c) => c.voice === 'en-US-AvaNeural' && c.rate === 1),
        JSON.stringify(calls[0]),
      );
      await page.waitForFunction(
        () => {
          const word = document
            .querySelector('.page-frame')
            .contentWindow.CSS.highlights.get('pw-word');
          return word && [...word][0].toString() === 'follows';
        },
        null,
        { timeout: 10000 },
      );
      assert.equal((await highlighted(page)).sentence, 'The second one follows it.');
      // Every word of the first sentence was lit, in order, each at about its mark's time.
      const words = (await events(page, 'word')).map((e) => e.word);
      const first = words.slice(
        words.indexOf('The', words.indexOf('I')),
        words.indexOf('short') + 1,
      );
      assert.deepEqual(first, ['The', 'first', 'sentence', 'is', 'short']);
      const wordEvents = (await events(page, 'word'))
        .filter((e) => ['first', 'sentence', 'is'].includes(e.word))
        .slice(0, 3);
      const steps = wordEvents.slice(1).map((e, i) => e.at - wordEvents[i].at);
      for (const step of steps)
        assert.ok(step > 120 && step < 320, `words follow the 200 ms marks (steps ${steps})`);
      // The place follows the voice.
      await page.waitForFunction(() =>
        /^c0:[1-9]/.test(document.querySelector('#reader').dataset.place),
      );
    } finally {
      await browser.close();
    }
  },
);

test(
  'prefetch: the next pieces are requested while the current one plays, in overlapping calls',
  { skip, timeout: 90000 },
  async () => {
    const { browser, page } = await openBook({ delayMs: 400 });
    try {
      await page.getByRole('button', { name: 'Read aloud' }).click();
      await waitForPiece(page, 'The first sentence is short.');
      const pieces = await events(page, 'piece');
      const started = pieces.find((p) => p.text === 'The first sentence is short.').at;
      const calls = await speakCalls(page);
      const ahead = calls.filter((c) => c.startedAt < started);
      // Asked before the second piece began: it and at least two after it.
      assert.ok(
        ahead.length >= 3,
        `calls made before the second piece played: ${ahead.map((c) => c.text)}`,
      );
      const overlapping = calls.filter(
        (c) => c.startedAt < calls[1].endedAt && (c.endedAt ?? Infinity) > calls[1].startedAt,
      );
      assert.ok(overlapping.length >= 2, 'calls overlap each other');
      // While a piece plays, the ones after it are already asked for.
      const firstPieceAt = pieces.find((p) => p.text === 'CHAPTER I').at;
      assert.ok(
        calls.filter((c) => c.startedAt <= firstPieceAt + 50).length >= 3,
        'three pieces requested by the time the first one plays',
      );
      // With calls overlapping, the 400 ms answers leave no audible gap between pieces.
      await waitForPiece(page, 'A third comes last.');
      const gaps = (await events(page, 'gap')).map((g) => g.ms);
      assert.ok(gaps.length >= 2 && gaps.every((ms) => ms < 30), `gaps between pieces: ${gaps}`);
    } finally {
      await browser.close();
    }
  },
);

test(
  'skip and paragraphs: next and previous sentence and paragraph; prefetched audio is dropped',
  { skip, timeout: 90000 },
  async () => {
    const { browser, page } = await openBook({ wordMs: 400 });
    try {
      await page.getByRole('button', { name: 'Read aloud' }).click();
      await waitForPiece(page, 'CHAPTER I');
      await page.getByRole('button', { name: 'Next sentence' }).click();
      await waitForPiece(page, 'The first sentence is short.');
      await page.getByRole('button', { name: 'Next paragraph' }).click();
      await waitForPiece(page, 'Broken glass lay on the floor.');
      const before = (await speakCalls(page)).length;
      await page.getByRole('button', { name: 'Next paragraph' }).click();
      await waitForPiece(page, 'Morning came slowly over the quiet hills.');
      const after = (await speakCalls(page)).slice(before);
      assert.equal(
        after[0].text,
        'Morning came slowly over the quiet hills.',
        'a jump asks for the new piece first, whatever was prefetched',
      );
      await page.getByRole('button', { name: 'Previous paragraph' }).click();
      await page.waitForFunction(
        () =>
          window.__fake.events.filter(
            (e) => e.type === 'piece' && e.text === 'Broken glass lay on the floor.',
          ).length === 2,
        null,
        { timeout: 15000 },
      );
      await page.getByRole('button', { name: 'Previous sentence' }).click();
      await waitForPiece(page, 'A third comes last.');
      const order = (await events(page, 'piece')).map((p) => p.text);
      assert.deepEqual(order.slice(-2), ['Broken glass lay on the floor.', 'A third comes last.']);
      assert.ok(!order.includes('The second one follows it.'), 'skipped pieces are not spoken');
    } finally {
      await browser.close();
    }
  },
);

test(
  'start from a clicked word, pause and resume with space, then stop',
  { skip, timeout: 90000 },
  async () => {
    const { browser, page } = await openBook({ wordMs: 300 });
    try {
      await page.getByRole('button', { name: 'Read aloud' }).click();
      await waitForPiece(page, 'CHAPTER I');
      // Click on "slowly" in the third paragraph.
      const frame = page.frames().find((f) => f !== page.mainFrame());
      const rect = await frame.evaluate(() => {
        const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = walk.nextNode(); node; node = walk.nextNode()) {
          const at = node.nodeValue.indexOf('slowly');
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(node, at + 2);
          range.setEnd(node, at + 3);
          const r = range.getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        }
        return null;
      });
      const box = await page.locator('.page-frame').boundingBox();
      await page.mouse.click(box.x + rect.x, box.y + rect.y);
      await waitForPiece(page, 'slowly over the quiet hills.');
      const calls = await speakCalls(page);
      assert.ok(
        calls.some((c) => c.text === 'slowly over the quiet hills.'),
        'the piece starts at the clicked word',
      );
      await page.waitForFunction(() => document.body.dataset.speech === 'playing');
      assert.equal((await highlighted(page)).sentence, 'slowly over the quiet hills.');

      await page.locator('.page-frame').focus();
      await page.keyboard.press(' ');
      await page.waitForFunction(() => document.body.dataset.speech === 'paused');
      const frozen = (await events(page, 'word')).length;
      await page.waitForTimeout(700);
      assert.equal((await events(page, 'word')).length, frozen, 'no word advances while paused');
      assert.equal(
        await page.locator('.page-text').textContent(),
        'Page 1 of 1',
        'space did not turn the page',
      );
      await page.keyboard.press(' ');
      await page.waitForFunction(
        (n) => window.__fake.events.filter((e) => e.type === 'word').length > n,
        frozen,
      );

      await page.getByRole('button', { name: 'Stop reading aloud' }).click();
      assert.equal(await state(page), 'idle');
      assert.deepEqual(await highlighted(page), { word: null, sentence: null });
      const count = (await events(page, 'word')).length;
      await page.waitForTimeout(600);
      assert.equal((await events(page, 'word')).length, count, 'nothing is spoken after stop');
    } finally {
      await browser.close();
    }
  },
);

test(
  'a failing speak shows its error once in a banner, reading stops there, and retry goes on',
  { skip, timeout: 90000 },
  async () => {
    const { browser, page } = await openBook({
      wordMs: 80,
      failures: [
        {
          match: 'Broken',
          times: 2,
          error: 'the service refused the request (503 Service Unavailable)',
        },
      ],
    });
    try {
      await page.getByRole('button', { name: 'Read aloud' }).click();
      const banner = page.locator('.speech-banner');
      await banner.waitFor({ state: 'visible', timeout: 15000 });
      assert.match(
        await banner.textContent(),
        /the service refused the request \(503 Service Unavailable\)/,
      );
      assert.equal(await state(page), 'paused');
      assert.equal(await page.locator('.speech-banner:visible').count(), 1);
      const spoken = (await events(page, 'piece')).map((p) => p.text);
      assert.equal(
        spoken[spoken.length - 1],
        'A third comes last.',
        'reading went as far as the failing piece',
      );
      // The reader can still turn pages and use the book while the banner shows.
      await page.getByRole('button', { name: 'Contents' }).click();
      await page.getByRole('button', { name: 'Close panel' }).click();
      // The second failure refreshes the same banner rather than adding another.
      await banner.getByRole('button', { name: 'Retry' }).click();
      await banner.waitFor({ state: 'visible', timeout: 15000 });
      assert.equal(await page.locator('.speech-banner').count(), 1);
      await banner.getByRole('button', { name: 'Retry' }).click();
      await waitForPiece(page, 'Broken glass lay on the floor.');
      await waitForPiece(page, 'Nobody moved at all.');
      assert.equal(await banner.isVisible(), false);
    } finally {
      await browser.close();
    }
  },
);

test(
  'text cut inside one enormous word reaches speak without a lone surrogate half',
  { skip, timeout: 90000 },
  async () => {
    const { browser, page } = await openBook({ wordMs: 40 }, {}, 'astral.txt');
    try {
      await page.getByRole('button', { name: 'Read aloud' }).click();
      await waitForPiece(page, 'Then the end.');
      const texts = (await speakCalls(page)).map((c) => c.text);
      const lone = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
      assert.ok(texts.length >= 4, JSON.stringify(texts.map((t) => t.length)));
      for (const text of texts) assert.doesNotMatch(text, lone, JSON.stringify(text));
      assert.equal(
        texts
          .filter((t) => /[\u{20000}\u{1D400}]/u.test(t))
          .join('')
          .replace(/^See /, '')
          .replace(/ here\.$/, ''),
        '\u{20000}\u{1D400}'.repeat(150),
      );
    } finally {
      await browser.close();
    }
  },
);

test(
  'voices: picker grouped by language, searchable; choice and rate remembered and sent to speak',
  { skip, timeout: 90000 },
  async () => {
    const { browser, page } = await openBook({
      voiceError: 'no network: could not resolve the service',
    });
    try {
      await page.locator('.speech-voice').click();
      const panel = page.locator('.speech-voices');
      await panel
        .getByText('The voices could not be listed: no network: could not resolve the service')
        .waitFor();
      await panel.getByRole('button', { name: 'Retry' }).click();
      await panel.getByRole('heading', { name: 'American English (en-US)' }).waitFor();
      assert.deepEqual(await panel.locator('h3').allTextContents(), [
        'American English (en-US)',
        'British English (en-GB)',
        'French (France) (fr-FR)',
      ]);
      assert.equal(
        await panel.locator('[aria-pressed="true"]').getAttribute('data-voice'),
        'en-US-AvaNeural',
      );
      await panel.getByRole('searchbox').fill('female brit');
      assert.deepEqual(await panel.locator('.voice-name').allTextContents(), ['Sonia']);
      await panel.locator('[data-voice="en-GB-SoniaNeural"]').click();
      await page.getByRole('slider', { name: 'Speaking rate' }).fill('1.5');
      await page.getByRole('button', { name: 'Close voices' }).click();
      await page.getByRole('button', { name: 'Read aloud' }).click();
      await waitForPiece(page, 'CHAPTER I');
      const calls = await speakCalls(page);
      assert.deepEqual([calls[0].voice, calls[0].rate], ['en-GB-SoniaNeural', 1.5]);
      // A rate change while reading: what was fetched at the old rate is asked for again.
      await page.getByRole('slider', { name: 'Speaking rate' }).fill('2');
      await page.waitForFunction(() =>
        window.__fake.calls.some((c) => c.name === 'speak' && c.args[2] === 2),
      );
      await page.getByRole('button', { name: 'Stop reading aloud' }).click();
      await page.reload();
      await page.waitForSelector('#reader:not([hidden])');
      assert.equal(await page.getByRole('slider', { name: 'Speaking rate' }).inputValue(), '2');
      assert.match(await page.locator('.speech-voice').textContent(), /Sonia/);
    } finally {
      await browser.close();
    }
  },
);

// The browser's own speech, played by a stand-in that reports word boundaries as engines do.
function installFakeSynthesis() {
  const spoken = [];
  window.__spoken = spoken;
  class Utterance {
    constructor(text) {
      this.text = text;
    }
  }
  let current = null;
  let timer = 0;
  const synth = {
    speaking: false,
    getVoices: () => [{ voiceURI: 'Local Voice', name: 'Local Voice', lang: 'en-US' }],
    speak(utterance) {
      spoken.push({ text: utterance.text, rate: utterance.rate, lang: utterance.lang });
      current = utterance;
      const words = [...utterance.text.matchAll(/\S+/g)];
      let i = 0;
      setTimeout(() => utterance.onstart?.({}), 10);
      const step = () => {
        if (current !== utterance) return;
        if (i < words.length) {
          utterance.onboundary?.({ name: 'word', charIndex: words[i].index, charLength: 0 });
          i++;
          timer = setTimeout(step, 120);
        } else {
          utterance.onend?.({});
        }
      };
      timer = setTimeout(step, 30);
    },
    cancel() {
      clearTimeout(timer);
      current = null;
    },
    pause() {},
    resume() {},
  };
  Object.defineProperty(window, 'speechSynthesis', { value: synth });
  window.SpeechSynthesisUtterance = Utterance;
}

test(
  'without the host bridge, reading aloud uses the browser speech and its word boundaries',
  { skip, timeout: 90000 },
  async () => {
    await withBrowser({ args: AUDIO }, async (page) => {
      await page.addInitScript(installFakeSynthesis);
      await page.addInitScript(() => {
        window.__fake = { events: [] };
        document.addEventListener('parchway-speech', (event) =>
          window.__fake.events.push(event.detail),
        );
      });
      await page.goto(suite.url);
      await page.waitForSelector('body[data-ready]');
      await chooseFiles(page, [join(suite.files, 'listening.txt')]);
      await page.getByRole('button', { name: /^The Listening Book by/ }).click();
      await page.waitForSelector('#reader:not([hidden])');
      await page.getByRole('button', { name: 'Read aloud' }).click();
      await waitForPiece(page, 'The second one follows it.');
      const spoken = await page.evaluate(() => window.__spoken);
      assert.deepEqual(
        spoken.slice(0, 3).map((s) => s.text),
        ['CHAPTER I', 'The first sentence is short.', 'The second one follows it.'],
      );
      assert.equal(spoken[0].rate, 1);
      const words = (await events(page, 'word')).map((e) => e.word);
      assert.deepEqual(
        words.slice(2, 7),
        ['The', 'first', 'sentence', 'is', 'short'],
        'boundaries drive the highlight word by word',
      );
      await page.getByRole('button', { name: 'Stop reading aloud' }).click();
      assert.equal(await state(page), 'idle');
    });
  },
);

test(
  'the view follows the voice onto the next page, but not after the reader turned away on purpose',
  { skip, timeout: 90000 },
  async () => {
    const { browser, page } = await openBook(
      { wordMs: 40, delayMs: 30 },
      { width: 640, height: 560 },
      'long.txt',
    );
    try {
      const pageText = () => page.locator('.page-text').textContent();
      assert.match(await pageText(), /^Page 1 of ([4-9]|\d\d)/, 'the book is several pages long');
      await page.getByRole('button', { name: 'Read aloud' }).click();
      await page
        .locator('.page-text')
        .filter({ hasText: /^Page 2 of/ })
        .waitFor({ timeout: 30000 });
      // The reader turns two pages ahead: the voice goes on where it is, the view stays put.
      await page.locator('.page-frame').focus();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      await page.getByRole('button', { name: 'Back to the voice' }).waitFor();
      const away = await pageText();
      assert.match(away, /^Page [4-9] of/);
      const heard = (await events(page, 'word')).length;
      await page.waitForFunction(
        (n) => window.__fake.events.filter((e) => e.type === 'word').length > n + 10,
        heard,
      );
      assert.equal(await pageText(), away, 'the view did not jump back under the reader');
      const back = page.getByRole('button', { name: 'Back to the voice' });
      await back.waitFor();
      await back.click();
      await page.waitForFunction(() =>
        /^Page [23] of/.test(document.querySelector('.page-text').textContent),
      );
      assert.equal(await back.isVisible(), false);
    } finally {
      await browser.close();
    }
  },
);

test(
  'reading goes on into the next chapter, and the sleep timer can stop it at the end of the chapter',
  { skip, timeout: 90000 },
  async () => {
    const { browser, page } = await openBook({ wordMs: 40, delayMs: 30 });
    try {
      await page.getByRole('button', { name: 'Read aloud' }).click();
      await page.getByRole('button', { name: 'Next paragraph' }).click();
      await page.getByRole('button', { name: 'Next paragraph' }).click();
      await waitForPiece(page, 'Birds sang in the old trees.');
      await waitForPiece(page, 'The second chapter begins here.');
      assert.match(await page.locator('.reader-chapter').textContent(), /II/);
      await page.waitForFunction(() => document.body.dataset.speech === 'idle', null, {
        timeout: 15000,
      });

      // Back in the first chapter, with the timer set to its end.
      await page.getByRole('button', { name: 'Contents' }).click();
      await page.locator('.toc-entry').first().click();
      await page
        .locator('.reader-chapter')
        .filter({ hasText: /^CHAPTER I$/ })
        .waitFor();
      await page.getByRole('button', { name: 'Read aloud' }).click();
      await page.getByLabel('Sleep timer').selectOption('chapter');
      await page.getByRole('button', { name: 'Next paragraph' }).click();
      await page.getByRole('button', { name: 'Next paragraph' }).click();
      const spokenBefore = (await events(page, 'piece')).length;
      await page.waitForFunction(() => document.body.dataset.speech === 'idle', null, {
        timeout: 15000,
      });
      const after = (await events(page, 'piece')).slice(spokenBefore).map((p) => p.text);
      assert.equal(after[after.length - 1], 'Birds sang in the old trees.');
      assert.match(
        await page.locator('.reader-chapter').textContent(),
        /^CHAPTER I$/,
        'the next chapter was not opened',
      );
    } finally {
      await browser.close();
    }
  },
);

test(
  'the bar keeps up: Space starts reading, the play tooltip names the state it is in, the bookmark stays lit, Esc closes the voices after a mouse pick, the sleep timer tells its time and says it stopped',
  { skip, timeout: 90000 },
  async () => {
    await withBrowser({ args: AUDIO }, async (page, browser) => {
      // The sleep timer's ten minutes pass on a clock the test moves on.
      await page.clock.install();
      const opened = await openIn(browser, { wordMs: 60, delayMs: 20 }, 'listening.txt');
      await opened.getByRole('button', { name: 'Bookmark this page' }).click();
      const bookmark = page.locator('.reader-actions [aria-pressed]').first();
      await page.waitForFunction(
        () => document.querySelector('.reader-actions [aria-pressed="true"]') !== null,
      );

      // Space from a page at rest reads aloud.
      await page.locator('.page-frame').focus();
      await page.keyboard.press(' ');
      await waitForPiece(page, 'The second one follows it.');
      assert.equal(await state(page), 'playing');
      assert.equal(
        await bookmark.getAttribute('aria-pressed'),
        'true',
        'the page still holds its bookmark',
      );

      const play = page.locator('.speech-play');
      const tip = () =>
        play.evaluate((b) => [b.dataset.tip, b.getAttribute('aria-label'), b.title]);
      await play.hover();
      assert.deepEqual(await tip(), ['Pause reading aloud', 'Pause reading aloud', '']);
      await play.click();
      await page.waitForFunction(() => document.body.dataset.speech === 'paused');
      assert.deepEqual(await tip(), ['Resume reading aloud', 'Resume reading aloud', '']);

      // Set while paused, the timer holds its ten minutes until reading goes on.
      const left = page.locator('.speech-sleep-left');
      await page.getByLabel('Sleep timer').selectOption('10');
      assert.equal(await left.textContent(), '10:00 left');
      await page.clock.fastForward(5000);
      assert.equal(await left.textContent(), '10:00 left');
      await play.click();
      await page.waitForFunction(() => document.body.dataset.speech !== 'paused');
      await page.clock.fastForward(61000);
      assert.match(await left.textContent(), /^8:5\d left$/);
      await page.clock.fastForward(540000);
      await page.waitForFunction(() => document.body.dataset.speech === 'paused');
      await page
        .locator('.toast-text')
        .filter({ hasText: 'Reading aloud stopped by the sleep timer' })
        .waitFor();
      assert.equal(await page.getByLabel('Sleep timer').inputValue(), 'off');
      assert.equal(await left.isHidden(), true);

      // A voice picked with the mouse, then Esc.
      await page.locator('.speech-voice').click();
      await page.locator('.voice-choice[data-voice="en-GB-SoniaNeural"]').click();
      await page.keyboard.press('Escape');
      await page.locator('.speech-voices').waitFor({ state: 'hidden' });
      assert.equal(await page.locator('.speech-voice').getAttribute('aria-expanded'), 'false');
    });
  },
);
