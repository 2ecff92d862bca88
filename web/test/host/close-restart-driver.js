// Bundled after the page for the test that closes the real window right after a change and
// starts it again. The first run imports a book, opens it, turns a page and, as soon as the new
// page shows, has the window closed through `done` (well within 200 ms of the turn); the second
// run reports where the book opens by itself. What each run saw goes back through `report`.
import { $, pageText, waiter } from './driver-kit.js';

const BOUND_MS = 30000;
const until = waiter(BOUND_MS);
const paragraph = 'The quiet river ran past the old mill, and the miller watched it go. '.repeat(6);
const BOOK = `Title: Closing Notes\nAuthor: Sam Reed\n\nCHAPTER I\n\n${Array.from(
  { length: 40 },
  (_, i) => `Paragraph ${i}: ${paragraph}`,
).join('\n\n')}\n`;

async function firstRun() {
  const input = $('#import-file');
  const transfer = new DataTransfer();
  transfer.items.add(new File([BOOK], 'closing.txt', { type: 'text/plain' }));
  input.files = transfer.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  (await until(() => $('.book-open'), 'the imported book')).click();
  await until(() => pageText().startsWith('Page 1 of'), 'the open book');
  // Let the opening itself settle, so that only the turn is left to store.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const before = $('#reader').dataset.place;
  $('.reader-next, [aria-label="Next page"]')?.click();
  await until(() => pageText().startsWith('Page 2 of'), 'the next page');
  const turnedAt = performance.now();
  const place = await until(
    () => $('#reader').dataset.place !== before && $('#reader').dataset.place,
    'the new place',
  );
  return { run: 'first', before, place, closingAfterMs: Math.round(performance.now() - turnedAt) };
}

async function secondRun() {
  await until(() => pageText().startsWith('Page '), 'the book opened by itself');
  return { run: 'second', place: $('#reader').dataset.place, page: pageText() };
}

async function drive() {
  await until(() => document.body.dataset.ready === 'true', 'the page');
  return $('.book-open') || localStorage.getItem('parchway.openBook') ? secondRun() : firstRun();
}

if (window.parchway?.call) {
  drive()
    .then(
      (result) => ({ ok: true, ...result }),
      (error) => ({ ok: false, error: String(error?.message || error) }),
    )
    .then(async (result) => {
      await window.parchway.call('report', result);
      await window.parchway.call('done');
    });
}
