// Bundled after the page for the test that reads books of every direction in the real host
// window: a long left-to-right chapter to its last page, an Arabic book turned right to left, a
// Japanese book in vertical lines, and pictures that must fit their pages. What each book showed
// goes back through `report`; `done` ends the run. Files reach the window's file chooser through
// `fixture`, and `click` presses the mouse where WebKit wants a person's gesture.
import { epub3, TINY_PNG } from '../helpers/books.js';
import { pageFitBooks, pageFaults, surveyBook } from '../helpers/page-fit.js';
import {
  $,
  call,
  openBook,
  pageErrors,
  pages,
  pageText,
  place,
  pressInFrame,
  waiter,
} from './driver-kit.js';

const BOUND_MS = 30000;

const until = waiter(BOUND_MS);

const pageNumber = () => Number(/^Page (\d+)/.exec(pageText())?.[1] || 0);

// What the page frame draws now: the box around all text inside its viewport, the text cut by
// its edges, and the first words shown.
function drawn() {
  const frame = $('.page-frame');
  const doc = frame.contentDocument;
  const width = frame.clientWidth;
  const height = frame.clientHeight;
  const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  const range = doc.createRange();
  let box = null;
  let cut = 0;
  let words = '';
  for (let node = walk.nextNode(); node; node = walk.nextNode()) {
    if (!/\S/.test(node.nodeValue)) continue;
    range.selectNodeContents(node);
    for (const r of range.getClientRects()) {
      if (r.width === 0 || r.height === 0) continue;
      const inside = r.right > 0 && r.left < width && r.bottom > 0 && r.top < height;
      if (!inside) continue;
      if (r.left < -1 || r.right > width + 1 || r.top < -1 || r.bottom > height + 1) cut++;
      if (!words) words = node.nodeValue.trim().slice(0, 40);
      box = box
        ? {
            left: Math.min(box.left, r.left),
            right: Math.max(box.right, r.right),
            top: Math.min(box.top, r.top),
            bottom: Math.max(box.bottom, r.bottom),
          }
        : { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    }
  }
  const round = (v) => Math.round(v);
  return {
    width,
    height,
    cut,
    words,
    box: box && {
      left: round(box.left),
      right: round(box.right),
      top: round(box.top),
      bottom: round(box.bottom),
    },
  };
}

// The layout settles a moment after the first page shows.
async function openBookSettled(pattern) {
  await openBook(pattern);
  await new Promise((resolve) => setTimeout(resolve, 100));
}

async function backToShelf() {
  $('[aria-label="Back to shelf"]').click();
  await until(() => $('#reader').hidden && document.querySelector('.book-open'), 'the shelf');
}

// Presses `key` and waits for the page (or the place) to change.
async function press(key) {
  const before = `${pageText()}|${place()}`;
  pressInFrame(key);
  await until(() => `${pageText()}|${place()}` !== before, `a turn by ${key}`);
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

const english = (count) =>
  Array.from(
    { length: count },
    (_, i) =>
      `Line ${i}: ${'The quiet river ran past the old mill, and the miller watched it go. '.repeat(4)}`,
  );
const arabic = (count) =>
  Array.from(
    { length: count },
    (_, i) =>
      `فقرة ${i}: ${'جرى النهر الهادئ بجانب الطاحونة القديمة، وكان الطحان يراقبه وهو يمضي. '.repeat(4)}`,
  );
const japanese = (count) =>
  Array.from(
    { length: count },
    (_, i) =>
      `第${i}段、<ruby>静<rt>しず</rt></ruby>かな川は古い水車小屋のそばを流れ、粉屋はそれを見送った。${'川は流れ、時は過ぎ、人は去っていった。'.repeat(4)}`,
  );

const xhtml = ({
  lang = 'en',
  dir = '',
  body,
  head = '',
}) => `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="${lang}" lang="${lang}"${dir ? ` dir="${dir}"` : ''}>
<head><title>t</title><link rel="stylesheet" type="text/css" href="../styles/book.css"/>${head}</head>
<body>${body}</body></html>`;

async function fixtures() {
  const files = [
    [
      'left.epub',
      await epub3({
        title: 'Left Book',
        cover: false,
        chapters: [
          { title: 'One', paragraphs: english(40) },
          { title: 'Answers', paragraphs: english(2), linear: false },
          { title: 'Two', paragraphs: english(3) },
        ],
      }),
    ],
    [
      'arabic.epub',
      await epub3({
        title: 'Arabic Book',
        cover: false,
        language: 'ar',
        progression: 'rtl',
        chapters: [
          {
            title: 'أول',
            xhtml: xhtml({
              lang: 'ar',
              dir: 'rtl',
              body: `<h1>الفصل الأول</h1>${arabic(30)
                .map((p) => `<p>${p}</p>`)
                .join('')}`,
            }),
          },
          {
            title: 'ثان',
            xhtml: xhtml({ lang: 'ar', dir: 'rtl', body: '<h1>الفصل الثاني</h1><p>نهاية.</p>' }),
          },
        ],
      }),
    ],
    [
      'vertical.epub',
      await epub3({
        title: 'Vertical Book',
        cover: false,
        language: 'ja',
        progression: 'rtl',
        css: 'html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; } p { text-indent: 1em; }',
        chapters: [
          {
            title: '一',
            xhtml: xhtml({
              lang: 'ja',
              body: `<h1>第一章</h1>${japanese(30)
                .map((p) => `<p>${p}</p>`)
                .join('')}`,
            }),
          },
          { title: '二', xhtml: xhtml({ lang: 'ja', body: '<h1>第二章</h1><p>おわり。</p>' }) },
        ],
      }),
    ],
    [
      'pictures.epub',
      await epub3({
        title: 'Picture Book',
        cover: false,
        extraManifest: '<item id="pic" href="images/pic.png" media-type="image/png"/>',
        extraEntries: [{ name: 'OEBPS/images/pic.png', data: TINY_PNG, store: true }],
        chapters: [
          {
            title: 'Plate',
            xhtml: xhtml({
              body: '<div class="cover"><img src="../images/pic.png" alt="A plate" style="width: 300px; height: 400px"/></div>',
            }),
          },
          {
            title: 'Figure',
            xhtml: xhtml({
              body: '<div style="margin: 3em 0 2em; padding: 1em 0"><img src="../images/pic.png" alt="A figure" style="width: 100%; height: 3000px"/></div><p>After the figure.</p>',
            }),
          },
        ],
      }),
    ],
    [
      'notes.epub',
      await epub3({
        title: 'Noted Book',
        cover: false,
        chapters: [
          {
            title: 'Body',
            paragraphs: [
              'A word with a note<a id="ref" epub:type="noteref" href="#fn1">1</a> and <a id="onward" href="c2.xhtml#far">a link onward</a>.',
            ],
            extra:
              '<aside epub:type="footnote" id="fn1"><p>Footnote one, over the page.</p></aside>',
          },
          { title: 'Far', paragraphs: english(3), extra: '<p id="far">The far paragraph.</p>' },
        ],
      }),
    ],
  ];
  const fit = await pageFitBooks();
  for (const [name, bytes] of fit) files.push([name, bytes]);
  for (const [name, bytes] of files) {
    const answer = await call('fixture', { name, bytes: [...bytes] });
    if (!answer?.ok) throw new Error(`the test could not write ${name}: ${JSON.stringify(answer)}`);
  }
}

async function leftBook(seen) {
  await openBookSettled(/^Left Book/);
  const first = drawn();
  const count = pages();
  const left = [first.box?.left];
  // Every page turned to the chapter's end keeps the text where the first page has it.
  for (let i = 1; i < count; i++) {
    await press('ArrowRight');
    left.push(drawn().box?.left);
  }
  const last = drawn();
  await press('ArrowRight');
  seen.left = {
    first,
    last,
    pages: count,
    lefts: left,
    afterLast: { page: pageText(), chapter: $('.reader-chapter').textContent },
  };
  // End goes to the same last page, drawn the same.
  // And back from the next chapter, past the one outside the book's flow, to the last page.
  await press('ArrowLeft');
  seen.left.backFromTwo = { page: pageText(), chapter: $('.reader-chapter').textContent };
  pressInFrame('Home');
  await until(() => pageNumber() === 1, 'the first page again');
  pressInFrame('End');
  await until(() => pageNumber() === count, 'the last page by End');
  await new Promise((resolve) => requestAnimationFrame(resolve));
  seen.left.end = drawn();
  await backToShelf();
}

async function arabicBook(seen) {
  await openBookSettled(/^Arabic Book/);
  const first = drawn();
  const count = pages();
  const shown = [{ page: pageText(), words: first.words, box: first.box }];
  for (let i = 1; i < count; i++) {
    await press('ArrowLeft');
    const now = drawn();
    shown.push({ page: pageText(), words: now.words, box: now.box });
  }
  await press('ArrowLeft');
  const next = { page: pageText(), chapter: $('.reader-chapter').textContent, place: place() };
  await press('ArrowRight');
  const back = { page: pageText(), place: place(), words: drawn().words };
  seen.arabic = {
    pages: count,
    shown,
    next,
    back,
    progression: $('#reader').dataset.progression,
    sliderDir: $('.position').dir,
    nextButtonLeft:
      $('.turn-next').getBoundingClientRect().left < $('.turn-prev').getBoundingClientRect().left,
  };
  await backToShelf();
}

async function verticalBook(seen) {
  await openBookSettled(/^Vertical Book/);
  const first = drawn();
  const count = pages();
  const doc = $('.page-frame').contentDocument;
  const rt = doc.querySelector('rt');
  const rtRect = rt?.getBoundingClientRect();
  const offset = () => Number(/:(\d+)$/.exec(place())?.[1] ?? -1);
  const shown = [{ page: pageText(), offset: offset(), box: first.box, cut: first.cut }];
  for (let i = 1; i < count; i++) {
    await press('ArrowLeft');
    const now = drawn();
    shown.push({ page: pageText(), offset: offset(), box: now.box, cut: now.cut });
  }
  await press('ArrowLeft');
  seen.vertical = {
    pages: count,
    shown,
    writingMode: getComputedStyle(doc.body).writingMode,
    ruby: Boolean(rtRect && rtRect.width > 0 && rtRect.height > 0),
    next: { chapter: $('.reader-chapter').textContent, place: place() },
  };

  // Scrolled, the vertical lines scroll sideways and every one can be reached.
  await press('ArrowRight');
  $('[aria-label="Reading settings"]').click();
  (
    await until(
      () => $('.panel input[name="layout"][value="scrolled"]'),
      'the scrolled layout choice',
    )
  ).click();
  $('.panel [aria-label="Close panel"]').click();
  await until(() => pageText() === '', 'the scrolled layout');
  await new Promise((resolve) => setTimeout(resolve, 200));
  pressInFrame('Home');
  await new Promise((resolve) => setTimeout(resolve, 200));
  const start = drawn();
  pressInFrame('End');
  await new Promise((resolve) => setTimeout(resolve, 300));
  const end = drawn();
  seen.vertical.scrolled = { start, end, place: place() };
  $('[aria-label="Reading settings"]').click();
  (
    await until(
      () => $('.panel input[name="layout"][value="paginated"]'),
      'the paged layout choice',
    )
  ).click();
  $('.panel [aria-label="Close panel"]').click();
  await until(() => /^Page/.test(pageText()), 'pages again');
  await backToShelf();
}

async function pictureBook(seen) {
  await openBookSettled(/^Picture Book/);
  const frame = $('.page-frame');
  const img = () => frame.contentDocument.querySelector('img');
  await until(() => img()?.complete, 'the plate');
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return {
      left: Math.round(r.left),
      right: Math.round(r.right),
      top: Math.round(r.top),
      bottom: Math.round(r.bottom),
    };
  };
  seen.plate = {
    pages: pages(),
    box: box(img()),
    width: frame.clientWidth,
    height: frame.clientHeight,
  };
  await press('ArrowRight');
  await until(
    () => img()?.complete && /Figure/.test($('.reader-chapter').textContent),
    'the figure',
  );
  await new Promise((resolve) => setTimeout(resolve, 100));
  seen.figure = {
    page: pageText(),
    box: box(img()),
    width: frame.clientWidth,
    height: frame.clientHeight,
  };
  await backToShelf();
}

// A person's click on an element of the page frame.
async function clickInFrame(element) {
  const frame = $('.page-frame').getBoundingClientRect();
  const rect = element.getBoundingClientRect();
  await call('click', {
    x: Math.round(frame.left + rect.left + rect.width / 2),
    y: Math.round(frame.top + rect.top + rect.height / 2),
  });
}

async function notesBook(seen) {
  await openBookSettled(/^Noted Book/);
  const doc = () => $('.page-frame').contentDocument;
  const start = place();
  const aside = doc().getElementById('fn1').getBoundingClientRect();
  await clickInFrame(doc().getElementById('ref'));
  const popup = await until(() => doc().getElementById('pw-note'), 'the note pop-up');
  const r = popup.getBoundingClientRect();
  seen.notes = {
    asideShown: aside.width > 0 && aside.height > 0,
    text: popup.textContent,
    place: place(),
    start,
    box: {
      left: Math.round(r.left),
      right: Math.round(r.right),
      top: Math.round(r.top),
      bottom: Math.round(r.bottom),
    },
    width: $('.page-frame').clientWidth,
    height: $('.page-frame').clientHeight,
  };
  pressInFrame('Escape');
  await until(() => !doc().getElementById('pw-note'), 'the note closed');
  await clickInFrame(doc().getElementById('onward'));
  await until(() => /^c1:/.test(place()), 'the link followed');
  seen.notes.backShown = !$('.reader-back').hidden;
  $('.reader-back').click();
  await until(() => place() === start, 'the way back');
  seen.notes.back = place();
  await backToShelf();
}

// Every page of the books that tend to end on a blank page or draw outside their pages: what
// each page drew, and the faults found (none when all is right).
async function fitBooks(seen) {
  seen.fit = {};
  for (const [file, , chapters, title] of await pageFitBooks()) {
    const name = file.replace(/^fit-|\.epub$/g, '');
    await openBookSettled(new RegExp(`^${title}`));
    const pages = await surveyBook(chapters);
    const firstPages = pages.filter((p) => p.page === 1);
    seen.fit[name] = {
      faults: pageFaults(pages),
      pages: pages.length,
      picturesOnFirstPage: firstPages.map((p) => p.pictures),
    };
    await backToShelf();
  }
}

async function run() {
  const errors = pageErrors();
  await until(() => document.body.dataset.ready === 'true', 'the page');
  const { stage } = await call('stage');
  const seen = { stage };
  try {
    await until(() => $('#empty-title'), 'the empty shelf');
    await fixtures();
    const rect = $('#import').getBoundingClientRect();
    await call('click', {
      x: Math.round(rect.left + rect.width / 2),
      y: Math.round(rect.top + rect.height / 2),
    });
    await until(
      () => document.querySelectorAll('.book-open').length === 8,
      'eight books on the shelf',
    );
    for (const [name, step] of [
      ['left', leftBook],
      ['arabic', arabicBook],
      ['vertical', verticalBook],
      ['pictures', pictureBook],
      ['notes', notesBook],
      ['fit', fitBooks],
    ]) {
      seen.at = name;
      await step(seen);
    }
    seen.ok = true;
  } catch (error) {
    seen.ok = false;
    seen.error = String(error?.message || error);
    seen.pageText = pageText();
    seen.place = $('#reader')?.dataset.place;
  }
  seen.errors = errors;
  await call('report', seen);
  await call('done');
}

if (window.parchway?.call) run();
