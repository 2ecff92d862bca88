// What every driver bundled after the page needs: a bounded wait for the page to reach a state,
// polled, since the real window gives a driver no events to wait on.

// A wait that gives up after `boundMs`, naming what it waited for.
export function waiter(boundMs) {
  return function until(test, label) {
    const started = performance.now();
    return new Promise((resolve, reject) => {
      const poll = () => {
        let value;
        try {
          value = test();
        } catch (error) {
          reject(error);
          return;
        }
        if (value) resolve(value);
        else if (performance.now() - started > boundMs)
          reject(new Error(`timed out waiting for ${label}`));
        else setTimeout(poll, 50);
      };
      poll();
    });
  };
}

// Every script error and unhandled rejection of the page from now on, as texts.
export function pageErrors() {
  const errors = [];
  window.addEventListener('error', (event) => errors.push(String(event.message)));
  window.addEventListener('unhandledrejection', (event) =>
    errors.push(String(event.reason?.message || event.reason)),
  );
  return errors;
}

// The page's elements and the host's bridge, as every driver reaches them.
export const $ = (selector) => document.querySelector(selector);
export const call = (name, ...args) => window.parchway.call(name, ...args);

// What the reader shows: its place, the page counter's text and the number of pages in it.
export const place = () => $('#reader').dataset.place;
export const pageText = () => $('.page-text')?.textContent || '';
export const pages = () => Number(/of (\d+)/.exec(pageText())?.[1] || 0);

// A book button's name, as a screen reader hears it: the text beside its cover, joined by the
// words its style sets between the parts.
export const bookName = (button) =>
  [...button.querySelectorAll('.book-title, .book-author, .book-percent, .book-opened')]
    .map((part) => part.textContent + (part.dataset.joiner || ''))
    .join(' ');
export const bookButton = (pattern) =>
  [...document.querySelectorAll('.book-open')].find((b) => pattern.test(bookName(b)));

// A key pressed inside the page frame, where the reader listens for its turns.
export function pressInFrame(key) {
  const doc = $('.page-frame').contentDocument;
  doc.body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
}

// A press and release of the left button, made by the test in the window itself.
export async function realClick(x, y) {
  const answer = await call('click', { x: Math.round(x), y: Math.round(y) });
  if (!answer?.ok)
    throw new Error(`the test could not click at ${x},${y}: ${JSON.stringify(answer)}`);
}

export async function realClickOn(element) {
  const rect = element.getBoundingClientRect();
  await realClick(rect.left + rect.width / 2, rect.top + rect.height / 2);
}

// A key pressed on the window's keyboard, named as GTK names accelerators ("<Control>d").
export async function realKey(name) {
  const answer = await call('key', { name });
  if (!answer?.ok) throw new Error(`the test could not press ${name}: ${JSON.stringify(answer)}`);
}

// Has the test write a file where the window's file chooser finds it.
export async function sendFixture(name, bytes) {
  const answer = await call('fixture', { name, bytes: [...bytes] });
  if (!answer?.ok) throw new Error(`the test could not write ${name}: ${JSON.stringify(answer)}`);
}

const untilOpen = waiter(30000);

// Opens the shelf's book whose name matches `pattern` and waits for its page; gives its place.
export async function openBook(pattern) {
  const button = await untilOpen(() => bookButton(pattern), `the book ${pattern}`);
  // The reader keeps showing the last book's place until the new one is laid out and placed.
  delete $('#reader').dataset.place;
  button.click();
  await untilOpen(
    () => !$('#reader').hidden && /^Page \d+ of \d+$/.test(pageText()) && place(),
    'the open book',
  );
  return place();
}
