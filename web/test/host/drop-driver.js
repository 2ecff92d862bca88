// Bundled after the page for the test of a drop from outside the real host window: the test
// writes the files (`fixture`), and `drag` has it drag them from a file manager's window of
// another program onto this one with the pointer, as a person would. What the page showed along
// the way (the drop overlay, the shelf's titles, the notices) goes back through `report`.
import { call, pageErrors, waiter } from './driver-kit.js';

const BOUND_MS = 30000;
const until = waiter(BOUND_MS);
const bytesOf = (text) => [...new TextEncoder().encode(text)];

async function run() {
  const errors = pageErrors();
  const seen = {};
  try {
    await until(() => document.body.dataset.ready === 'true', 'the page');
    for (const [name, text] of [
      ['Harbour Lights.md', '# Harbour Lights\n\nThe boats came in before the storm.\n'],
      ['river-notes.txt', 'River Notes\n\nThe water was high that spring.\n'],
    ]) {
      const written = await call('fixture', { name, bytes: bytesOf(text) });
      if (!written?.ok) throw new Error(`the test could not write ${name}`);
    }
    const zone = document.querySelector('.drop-zone');
    seen.overlay = false;
    const watch = setInterval(() => (seen.overlay ||= !zone.hidden), 20);
    seen.drag = await call('drag');
    await until(
      () => document.querySelectorAll('.book-title').length >= 2,
      'the dropped books on the shelf',
    );
    clearInterval(watch);
    seen.titles = [...document.querySelectorAll('.book-title')].map((t) => t.textContent).sort();
    seen.overlayAfter = !zone.hidden;
    seen.ok = true;
  } catch (error) {
    seen.ok = false;
    seen.error = String(error?.message || error);
  }
  seen.toasts = [...document.querySelectorAll('.toast')].map((t) => t.textContent);
  seen.errors = errors;
  await call('report', seen);
  await call('done');
}

if (window.parchway?.call) run();
