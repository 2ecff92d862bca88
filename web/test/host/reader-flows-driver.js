// Bundled after the page for the test that runs the main reader flows in the real host window:
// import through the file chooser, open, turn pages by key and by a click in the margin, change
// the font size, close and reopen at the same words, remove a book and undo. The page reloads
// twice along the way (a restart of the program, as far as the page can tell); the test counts
// the stages through the bridge operation `stage`. What each stage saw goes back through
// `report`, and `done` ends the run. Files reach the chooser through `fixture` (the test writes
// them and hands them to the window's chooser), and `click` has the test press the mouse at a
// point of the window as a person would: WebKit opens the chooser only for a real gesture.
import { epubFromParts, riverBook, FIELD_NOTES } from '../helpers/books.js';
import {
  $,
  bookButton,
  bookName,
  call,
  openBook,
  pageErrors,
  pages,
  pageText,
  place,
  pressInFrame,
  realClick,
  realClickOn,
  realKey,
  sendFixture,
  waiter,
} from './driver-kit.js';

const BOUND_MS = 30000;

const until = waiter(BOUND_MS);

function frameText() {
  const frame = $('.page-frame');
  const doc = frame.contentDocument;
  const nodes = [];
  const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT, {
    acceptNode: (node) =>
      node.parentElement.closest('style') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT,
  });
  for (let node = walk.nextNode(); node; node = walk.nextNode()) nodes.push(node);
  return { frame, doc, nodes };
}

// The first characters drawn inside the page frame's viewport: their offset in the chapter's
// text and the words from there.
function firstVisibleWords() {
  const { frame, doc, nodes } = frameText();
  const width = frame.clientWidth;
  const height = frame.clientHeight;
  const inside = (r) =>
    r.width > 0 && r.right > 0 && r.left < width && r.bottom > 0 && r.top < height;
  const range = doc.createRange();
  let before = 0;
  for (const node of nodes) {
    range.selectNodeContents(node);
    if ([...range.getClientRects()].some(inside)) {
      for (let i = 0; i < node.nodeValue.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        if (!/\s/.test(node.nodeValue[i]) && [...range.getClientRects()].some(inside)) {
          return {
            offset: before + i,
            words: node.nodeValue.slice(i).trim().split(/\s+/).slice(0, 8).join(' '),
          };
        }
      }
    }
    before += node.nodeValue.length;
  }
  return null;
}

// Whether the reader's place is drawn inside the page frame's viewport.
function placeShown() {
  const offset = Number(/^c\d+:(\d+)$/.exec(place())?.[1]);
  const { frame, doc, nodes } = frameText();
  let left = offset;
  for (const node of nodes) {
    if (left < node.nodeValue.length) {
      const range = doc.createRange();
      range.setStart(node, left);
      range.setEnd(node, left + 1);
      const r = range.getBoundingClientRect();
      return r.left >= 0 && r.left < frame.clientWidth && r.top >= 0 && r.top < frame.clientHeight;
    }
    left -= node.nodeValue.length;
  }
  return false;
}

async function backToShelf() {
  $('[aria-label="Back to shelf"]').click();
  await until(
    () => !$('.shelf')?.hidden && $('#reader').hidden && document.querySelector('.book-open'),
    'the shelf',
  );
}

// Fresh storage: import, read, change the font size, close and reopen the book.
async function firstStage(seen) {
  await until(() => $('#empty-title')?.textContent === 'Your shelf is empty', 'the empty shelf');
  await sendFixture(
    'river.epub',
    await riverBook(
      [40, 40, 8],
      'The quiet river ran past the old mill, and the miller watched it go. '.repeat(5),
    ),
  );
  await sendFixture(
    'broken.epub',
    new Uint8Array(4000).map((_, i) => (i * 7919) % 256),
  );
  await sendFixture('notes.txt', new TextEncoder().encode(FIELD_NOTES));

  await realClickOn($('#import'));
  const alert = await until(
    () =>
      [...document.querySelectorAll('.toast[role="alert"]')].find((t) =>
        t.textContent.includes('broken.epub'),
      ),
    'the broken file named',
  );
  seen.brokenNamed = Boolean(alert);
  await until(
    () => bookButton(/^Field Notes by Sam Reed/) && bookButton(/^The River Book by Ada Lane/),
    'both good books',
  );
  seen.shelf = document.querySelectorAll('.book').length;

  await openBook(/^The River Book by Ada Lane/);
  seen.opened = { place: place(), page: pageText(), chapter: $('.reader-chapter').textContent };

  // Three pages on by keys in the chapter's frame, one by a click in its right margin.
  const turned = [];
  for (const [i, key] of ['ArrowRight', 'PageDown', 'ArrowDown'].entries()) {
    pressInFrame(key);
    await until(
      () => pageText().startsWith(`Page ${i + 2} of`),
      `page ${i + 2} after ${JSON.stringify(key)}`,
    );
    turned.push(pageText());
  }
  const frameRect = $('.page-frame').getBoundingClientRect();
  await realClick(frameRect.right - 10, frameRect.top + frameRect.height / 2);
  await until(() => pageText().startsWith('Page 5 of'), 'page 5 after the margin click');
  turned.push(pageText());
  seen.turned = turned;
  seen.kept = place();
  seen.keptShown = placeShown();
  const pagesBefore = pages();

  $('[aria-label="Reading settings"]').click();
  const size = await until(() => $('.panel input[aria-label="Font size"]'), 'the font size slider');
  size.value = '28';
  size.dispatchEvent(new Event('input', { bubbles: true }));
  size.dispatchEvent(new Event('change', { bubbles: true }));
  $('.panel [aria-label="Close panel"]').click();
  const frameFont = () => getComputedStyle($('.page-frame').contentDocument.body).fontSize;
  await until(
    () => frameFont() === '28px' && pages() !== pagesBefore && place(),
    'the chapter laid out again',
  );
  seen.font = {
    place: place(),
    shown: placeShown(),
    pagesBefore,
    pagesAfter: pages(),
    frameFontSize: frameFont(),
  };

  await until(() => $('#reader').dataset.saved === place(), 'the place saved');
  const beforeClose = { place: place(), first: firstVisibleWords() };
  await backToShelf();
  seen.shelfLabel = bookName(bookButton(/^The River Book/));
  await openBook(/^The River Book by Ada Lane/);
  await until(() => firstVisibleWords(), 'the reopened page');
  seen.reopen = {
    before: beforeClose,
    after: { place: place(), first: firstVisibleWords() },
    shown: placeShown(),
  };
}

// The reader's shortcuts, pressed on the window's keyboard: the help, chapters, text size, the
// bookmark, search, and Space, which reads aloud (this window has no voice, so reading stops
// with its notice, and the page stays where it was).
async function shortcutKeys() {
  const keys = {};
  const chapterOf = () => Number(/^c(\d+):/.exec(place())?.[1]);
  const fontSize = () => JSON.parse(localStorage.getItem('parchway.settings') || '{}').fontSize;
  const pressed = () => $('.reader-actions button[aria-pressed]').getAttribute('aria-pressed');
  $('.page-frame').focus();
  await realKey('question');
  const help = await until(() => $('.shortcuts-dialog[open]'), 'the shortcuts help');
  keys.help = {
    title: help.querySelector('h2').textContent,
    rows: help.querySelectorAll('.shortcut').length,
  };
  await realKey('Escape');
  await until(() => !$('.shortcuts-dialog'), 'the help closed');
  keys.focusAfterHelp = document.activeElement?.className || '';

  const from = chapterOf();
  await realKey('<Control>Page_Down');
  await until(() => chapterOf() === from + 1, 'the next chapter');
  keys.nextChapter = $('.reader-chapter').textContent;
  await realKey('<Control>Page_Up');
  await until(() => chapterOf() === from, 'the chapter before');
  keys.prevChapter = $('.reader-chapter').textContent;

  const size = fontSize();
  await realKey('<Control>minus');
  await until(() => fontSize() === size - 1, 'smaller text');
  await realKey('<Control>equal');
  await until(() => fontSize() === size, 'larger text');
  keys.sizes = [size - 1, fontSize()];

  const wasPressed = pressed();
  await realKey('<Control>d');
  await until(() => pressed() !== wasPressed, 'the bookmark');
  keys.bookmark = [wasPressed, pressed()];
  await realKey('<Control>d');
  await until(() => pressed() === wasPressed, 'the bookmark removed');

  await realKey('<Control>f');
  await until(() => document.activeElement?.matches('input[type="search"]'), 'the search field');
  keys.searchFocused = true;
  await realKey('Escape');
  await until(() => $('.panel').hidden, 'the panel closed');

  const page = pageText();
  $('.page-frame').focus();
  await realKey('space');
  await until(() => document.body.dataset.speech !== 'idle', 'reading aloud to start');
  keys.space = { speech: document.body.dataset.speech, pageBefore: page, pageAfter: pageText() };
  $('[data-speech="stop"]').click();
  return keys;
}

// After a reload: the book comes back where it was; remove a book and undo, then remove one.
async function secondStage(seen) {
  await until(
    () => !$('#reader').hidden && /^Page \d+ of \d+$/.test(pageText()) && place(),
    'the book reopened on start',
  );
  await until(() => firstVisibleWords(), 'the reopened page');
  seen.restart = {
    place: place(),
    first: firstVisibleWords(),
    shown: placeShown(),
    chapter: $('.reader-chapter').textContent,
    fontSize: JSON.parse(localStorage.getItem('parchway.settings') || '{}').fontSize,
  };

  await backToShelf();
  $('[aria-label="Remove The River Book"]').click();
  const toast = await until(
    () =>
      [...document.querySelectorAll('.toast')].find((t) =>
        t.textContent.includes('Removed “The River Book”'),
      ),
    'the removal notice',
  );
  seen.afterRemove = document.querySelectorAll('.book').length;
  toast.querySelector('.toast-action').click();
  const failed = () => document.querySelector('.toast[role="alert"]');
  await until(
    () => bookButton(/^The River Book by Ada Lane/) || failed(),
    'the book back on the shelf',
  );
  if (failed()) throw new Error(`undo failed: ${failed().textContent}`);
  seen.afterUndo = document.querySelectorAll('.book').length;
  await openBook(/^The River Book/);
  seen.restored = { place: place(), page: pageText() };

  await backToShelf();
  $('[aria-label="Remove Field Notes"]').click();
  await until(
    () =>
      [...document.querySelectorAll('.toast')].find((t) =>
        t.textContent.includes('Removed “Field Notes”'),
      ),
    'the second removal notice',
  );
}

// After the second reload: a removal that was not undone lasts. Then the shortcuts, on keys.
async function thirdStage(seen) {
  await until(() => document.querySelector('.book-title'), 'the shelf after reloading');
  seen.titles = [...document.querySelectorAll('.book-title')].map((t) => t.textContent);
  if ($('#reader').hidden) await openBook(/^The River Book/);
  seen.keys = await shortcutKeys();
  await backToShelf();
  seen.package = await packageSays();
}

// What a package says, as this engine shows it: EPUB 3.0's prefixed properties alone, and a book
// in Arabic with neither a direction nor a page progression.
async function packageSays() {
  const books = [
    await epubFromParts({
      title: 'Prefixed Book',
      language: 'ja',
      chapters: [
        {
          path: 'c1.xhtml',
          title: '一',
          css: ['v.css'],
          body: `<p>縦書きの<em id="em">文章</em>と<span id="fw" class="fw">abc</span>。${'これは縦書きの本です。'.repeat(20)}</p>`,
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
    await epubFromParts({
      title: 'Arabic Book',
      language: 'ar',
      chapters: [{ path: 'c1.xhtml', title: 'أ', lang: '', body: '<p>مرحبا بالعالم.</p>' }],
    }),
  ];
  const transfer = new DataTransfer();
  books.forEach((bytes, i) =>
    transfer.items.add(new File([bytes], `package-${i}.epub`, { type: 'application/epub+zip' })),
  );
  const input = $('#import-file');
  input.files = transfer.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => bookButton(/^Arabic Book/) && bookButton(/^Prefixed Book/), 'the two books');
  const says = {};
  await openBook(/^Prefixed Book/);
  const doc = $('.page-frame').contentDocument;
  const style = (el) => doc.defaultView.getComputedStyle(el);
  says.prefixed = {
    writingMode: style(doc.body).writingMode,
    textTransform: style(doc.getElementById('fw')).textTransform,
    emphasisPosition: style(doc.getElementById('em')).textEmphasisPosition,
    progression: $('#reader').dataset.progression,
  };
  await backToShelf();
  await openBook(/^Arabic Book/);
  says.arabic = {
    direction: getComputedStyle($('.page-frame').contentDocument.body).direction,
    progression: $('#reader').dataset.progression,
  };
  return says;
}

const STAGES = [firstStage, secondStage, thirdStage];

async function run() {
  const errors = pageErrors();
  await until(() => document.body.dataset.ready === 'true', 'the page');
  const { stage } = await call('stage');
  const seen = { stage };
  let last = stage >= STAGES.length - 1;
  try {
    if (!STAGES[stage]) throw new Error(`no stage ${stage}`);
    await STAGES[stage](seen);
    seen.ok = true;
  } catch (error) {
    seen.ok = false;
    seen.error = String(error?.message || error);
    seen.pageText = pageText();
    seen.place = $('#reader')?.dataset.place;
    seen.toasts = [...document.querySelectorAll('.toast')].map((t) => t.textContent);
    last = true;
  }
  seen.errors = errors;
  await call('report', seen);
  if (last) await call('done');
  else location.reload();
}

if (window.parchway?.call) run();
