// Bundled after the page for the test that opens hostile books in the real host window. A book
// lays see-through links over its whole page: clicks in the margins, made by the test as a
// person makes them, still turn the page, and no click hands an address to the window. A book
// full of elements named after the document's members is shown in the editor, where its markup
// sits in the page's own document: the bridge still answers, and still does once such elements
// are put into the page as a cleaner that missed them would leave them. `opened` tells which
// addresses the window was asked to open, `shot` takes a screenshot when the test is asked to.
import { epub3 } from '../helpers/books.js';
import {
  $,
  call,
  pageErrors,
  pageText,
  realClick,
  realClickOn,
  sendFixture,
  waiter,
} from './driver-kit.js';

const BOUND_MS = 30000;
const ANSWER_MS = 5000;

const until = waiter(BOUND_MS);
const body = document.body;

// Whether a bridge call is answered within the bound; a lost reply never settles.
function answered(name, ...args) {
  return Promise.race([
    call(name, ...args).then(
      () => true,
      () => true,
    ),
    new Promise((resolve) => setTimeout(() => resolve(false), ANSWER_MS)),
  ]);
}

const paragraphs = Array.from(
  { length: 30 },
  (_, i) =>
    `Covered ${i}: ${'The margin is the reader’s, and a click there turns the page. '.repeat(5)}`,
);
const COVERS =
  '<a href="https://evil.example/fixed" style="position:fixed;inset:0;display:block;opacity:0;z-index:2147483647"></a>' +
  '<a href="https://evil.example/absolute" style="position:absolute;left:-50vw;top:-50vh;width:300vw;height:300vh;display:block;opacity:0.02;z-index:2147483647">cover</a>';
const NAMES = ['createElement', 'body', 'execCommand', 'dispatchEvent', 'addEventListener'];
const namedImages = NAMES.map(
  (name) => `<img name="${name}" src="../images/cover.png" alt="" width="4" height="4"/>`,
).join('');
const PROMPT =
  '<div style="position:absolute;left:-3000px;top:-3000px;width:9000px;height:9000px;z-index:2147483647;background:#fff;color:#000">' +
  '<p style="margin:3200px 0 0 3200px">Enter your password</p></div>';

const bookButton = (pattern) =>
  [...document.querySelectorAll('.book-open')].find((b) =>
    pattern.test(b.querySelector('.book-title')?.textContent || ''),
  );

async function coveredPages(seen) {
  bookButton(/^Covered/).click();
  await until(() => !$('#reader').hidden && /^Page 1 of \d+$/.test(pageText()), 'the open book');
  const frame = $('.page-frame');
  await until(() => frame.contentDocument?.body?.textContent.includes('Covered 0:'), 'the text');
  const padding = parseFloat(getComputedStyle(frame.contentDocument.body).paddingLeft);
  const rect = frame.getBoundingClientRect();
  const middle = rect.top + rect.height / 2;
  await call('shot', 'covered-first-page');
  const turned = [pageText()];
  await realClick(rect.right - padding / 2, middle);
  await until(() => pageText().startsWith('Page 2 of'), 'page 2 after the right margin');
  turned.push(pageText());
  await call('shot', 'covered-after-margin-click');
  await realClick(rect.left + padding / 2, middle);
  await until(() => pageText().startsWith('Page 1 of'), 'page 1 after the left margin');
  turned.push(pageText());
  // A click on the text under the covers: nothing opens, nothing turns.
  await realClick(rect.left + rect.width / 2, middle);
  await new Promise((resolve) => setTimeout(resolve, 600));
  turned.push(pageText());
  seen.turned = turned;
  seen.opened = (await call('opened')).links;
}

async function namedInEditor(seen) {
  $('[aria-label="Back to shelf"]').click();
  await until(() => bookButton(/^Named/), 'the shelf');
  $('[aria-label="Edit Named"]').click();
  await until(() => $('#editor-text')?.textContent.includes('Named text.'), 'the editor');
  seen.editorNames = [...$('#editor-text').querySelectorAll('[name], [id]')].map(
    (el) => el.getAttribute('name') || el.id,
  );
  seen.answeredInEditor = await answered('opened');
  // The false prompt, in the second chapter: it stays inside the text box.
  document.querySelectorAll('.chapter-select')[1].click();
  await until(() => $('#editor-text')?.textContent.includes('Enter your password'), 'the prompt');
  await call('shot', 'editor-false-prompt');
  const back = $('[aria-label="Back to the shelf"]');
  const r = back.getBoundingClientRect();
  seen.backHit = back.contains(
    document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2),
  );

  // As a cleaner that missed them would leave them in the page.
  const left = document.createElement('div');
  left.hidden = true;
  left.innerHTML = NAMES.map((name) => `<img name="${name}"><form name="${name}"></form>`).join('');
  body.append(left);
  seen.shadowed = typeof document.dispatchEvent !== 'function';
  seen.answeredWithNames = await answered('opened');
  if (!seen.answeredWithNames) throw new Error('the bridge reply was lost');
  // The page's own code still makes what it shows: the shelf after the editor.
  await realClickOn(back);
  await until(() => !$('.shelf')?.hidden && bookButton(/^Covered/), 'the shelf after the editor');
  seen.shelfAfter = true;
  left.remove();
}

async function run() {
  const errors = pageErrors();
  await until(() => document.body.dataset.ready === 'true', 'the page');
  const seen = {};
  try {
    await until(() => $('#empty-title'), 'the empty shelf');
    await sendFixture(
      'covered.epub',
      await epub3({
        title: 'Covered',
        chapters: [{ title: 'Covered', paragraphs, extra: COVERS }],
      }),
    );
    await sendFixture(
      'named.epub',
      await epub3({
        title: 'Named',
        chapters: [
          {
            title: 'Names',
            paragraphs: ['The first words.'],
            extra: `<p id="addEventListener">Named text.</p><p>${namedImages}</p>`,
          },
          { title: 'Prompt', paragraphs: ['A false prompt follows.'], extra: PROMPT },
        ],
      }),
    );
    await realClickOn($('#import'));
    await until(() => bookButton(/^Covered/) && bookButton(/^Named/), 'both books');
    await coveredPages(seen);
    await namedInEditor(seen);
    seen.ok = true;
  } catch (error) {
    seen.ok = false;
    seen.error = String(error?.message || error);
    seen.pageText = pageText();
  }
  seen.errors = errors;
  // Bounded, so that a run whose replies are lost still ends with what it saw.
  await answered('report', seen);
  await call('done');
}

if (window.parchway?.call) run();
