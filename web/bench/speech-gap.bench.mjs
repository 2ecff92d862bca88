// Benchmark (not a test): the silence that reading aloud leaves between sentences, beyond the
// pauses inside each sentence's own audio. A chapter is read in Debian's Chromium against a fake
// bridge whose `speak` answers as slowly as the online service does; every audio buffer the page
// starts is recorded at the Web Audio node itself, and the gap is the time from one sentence's
// audio end to the next one's start on the audio clock. Run with `npm run bench:speech`.
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, serve, launch } from '../test/helpers/browser.js';
import { installFakeBridge } from '../test/helpers/fake-bridge.js';

const TARGET_MS = 30;
const SCENARIOS = [
  { label: 'speak answers in 150-300 ms', fake: { delayMs: 150, jitterMs: 150 } },
  { label: 'speak answers in 400-900 ms', fake: { delayMs: 300, perWordMs: 20, jitterMs: 300 } },
  { label: 'speak answers in 0.9-1.6 s', fake: { delayMs: 700, perWordMs: 40, jitterMs: 400 } },
];

const words = 'the river ran past an old mill and the miller watched it go by every evening'.split(
  ' ',
);
let seed = 11;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
function sentence() {
  const list = Array.from(
    { length: 5 + Math.floor(random() * 12) },
    () => words[Math.floor(random() * words.length)],
  );
  return `${list[0][0].toUpperCase()}${list.join(' ').slice(1)}.`;
}
const paragraphs = Array.from({ length: 6 }, () => Array.from({ length: 4 }, sentence).join(' '));
const BOOK = `Title: Gaps\nAuthor: Bench\n\nCHAPTER I\n\n${paragraphs.join('\n\n')}\n`;
const SENTENCES = 1 + paragraphs.length * 4;

// Installed before the page: records when each buffer source starts and how long it plays.
function recordStarts() {
  const starts = [];
  window.__starts = starts;
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function recorded(when = 0, ...rest) {
    const context = this.context;
    const at = Math.max(when, context.currentTime);
    const entry = { at, duration: this.buffer.duration, node: this };
    starts.push(entry);
    const stop = this.stop;
    this.stop = function stopped(...args) {
      entry.stopped = true;
      return stop.apply(this, args);
    };
    return start.call(this, when, ...rest);
  };
}

const quantile = (values, q) =>
  values.slice().sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(q * values.length))];

async function run(server, dir, scenario) {
  const browser = await launch({ args: ['--autoplay-policy=no-user-gesture-required'] });
  try {
    const page = browser.context.pages()[0];
    await page.addInitScript(installFakeBridge, {
      wordMs: 110,
      leadMs: 40,
      tailMs: 120,
      ...scenario.fake,
    });
    await page.addInitScript(recordStarts);
    await page.goto(server.url);
    await page.waitForSelector('body[data-ready]');
    const chooser = page.waitForEvent('filechooser');
    await page.click('#import');
    await (await chooser).setFiles([join(dir, 'gaps.txt')]);
    await page.getByRole('button', { name: /^Gaps by/ }).click();
    await page.waitForSelector('#reader:not([hidden])');
    await page.getByRole('button', { name: 'Read aloud' }).click();
    await page.waitForFunction(
      (n) => window.__starts.length >= n && document.body.dataset.speech === 'idle',
      SENTENCES,
      { timeout: 180000, polling: 200 },
    );
    const starts = await page.evaluate(() =>
      window.__starts.filter((s) => !s.stopped).map(({ at, duration }) => ({ at, duration })),
    );
    // The first sentence waits for its own answer: that is start-up, not a gap between sentences.
    return starts
      .slice(1)
      .map((s, i) => Math.max(0, (s.at - (starts[i].at + starts[i].duration)) * 1000));
  } finally {
    await browser.close();
  }
}

const dir = mkdtempSync(join(tmpdir(), 'parchway-bench-speech-'));
writeFileSync(join(dir, 'gaps.txt'), BOOK);
const server = await serve(buildPage().html);
try {
  console.log(
    `Silence between sentences (${SENTENCES} sentences read aloud; target under ${TARGET_MS} ms)`,
  );
  console.log(
    '| bridge latency | median | 95th percentile | worst | worst after the second sentence |',
  );
  console.log('|---|---|---|---|---|');
  const all = [];
  for (const scenario of SCENARIOS) {
    const gaps = await run(server, dir, scenario);
    all.push(...gaps);
    const f = (value) => `${value.toFixed(1)} ms`;
    // Right after the start, a short first piece (the chapter heading) can end before the
    // second one's answer is in: nothing could have been fetched earlier. Shown apart.
    console.log(
      `| ${scenario.label} | ${f(quantile(gaps, 0.5))} | ${f(quantile(gaps, 0.95))} | ${f(Math.max(...gaps))} | ${f(Math.max(...gaps.slice(1)))} |`,
    );
  }
  console.log(
    `\nGap between sentences, worst of all runs: ${Math.max(...all).toFixed(1)} ms (median ${quantile(all, 0.5).toFixed(1)} ms)`,
  );
} finally {
  await server.close();
  rmSync(dir, { recursive: true, force: true });
}
