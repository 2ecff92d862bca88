// Books whose chapters tend to end on a blank page or to draw outside their pages, and a survey
// that turns through a whole book in the reader and says, page by page, what each one drew. The
// same books and the same survey run in Chromium (test/e2e) and in the real window (test/host),
// because each engine lays columns out in its own way.
import { epubFromParts, TINY_PNG } from './books.js';

const ja = (n) =>
  `第${n}段、<ruby>静<rt>しず</rt></ruby>かな川は古い水車小屋のそばを流れ、粉屋はそれを見送った。${'川は流れ、時は過ぎ、人は去っていった。'.repeat(3)}`;
const en = (n) =>
  `Line ${n}: ${'The quiet river ran past the old mill, and the miller watched it go. '.repeat(3)}`;

// A Japanese book in vertical lines, set the way publishers' templates set them: the writing mode
// on the root, blank lines as empty paragraphs, indented blocks, a title page with big type set as
// tall as the window (which, in vertical lines, makes its lines longer than a page). Its
// chapters grow a paragraph at a time, so some of them fill their last page nearly to the edge.
function verticalChapters() {
  const chapters = [
    {
      path: 'text/title.xhtml',
      title: '扉',
      body:
        '<div class="title-page"><p class="book-title">静かな川の物語</p><p><br/></p>' +
        '<p class="author">川辺 静</p><p><br/></p><p class="jisage">まえがき。この本は、川のほとりで書かれた。' +
        '川は流れ、時は過ぎ、人は去っていった。'.repeat(6) +
        '</p></div>',
    },
  ];
  for (let count = 3; count <= 12; count++) {
    const paragraphs = Array.from({ length: count }, (_, i) => `<p>${ja(i)}</p>`).join('');
    chapters.push({
      path: `text/v${count}.xhtml`,
      title: `第${count}章`,
      body: `<div class="main"><h2 class="chapter">第${count}章</h2><p><br/></p>${paragraphs}<p><br/></p></div>`,
    });
  }
  return chapters;
}

const VERTICAL_CSS = `html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; -webkit-writing-mode: vertical-rl; }
body { margin: 0; padding: 0; }
p { margin: 0; text-indent: 1em; }
h2.chapter { font-size: 1.4em; margin: 0 0 1em; padding-top: 2em; }
.title-page { height: 100vh; }
.book-title { font-size: 2em; text-indent: 0; padding-top: 3em; }
.author { text-indent: 0; text-align: end; }
.jisage { margin-top: 2em; text-indent: 0; }`;

// A picture as tall as most of the page, as an image or as a drawing.
const tall = (shape) =>
  shape === 'svg'
    ? '<svg xmlns="http://www.w3.org/2000/svg" class="figure" viewBox="0 0 400 600" width="400" height="600"><rect x="0" y="0" width="400" height="600" fill="#3a6"/><text x="20" y="300" font-size="40">Figure</text></svg>'
    : '<img class="figure" src="../images/pic.png" alt="A figure" style="width: 400px; height: 600px"/>';

// Wide blocks and pictures in a left-to-right book: a table (one of them longer than a page),
// display math and preformatted text wider than the page, chapters ending in empty blocks and margins, and pictures taller
// than the room left under a line of text.
function horizontalChapters() {
  const cells = Array.from({ length: 14 }, (_, i) => `<td>column&#160;${i + 1}&#160;value</td>`);
  const matrixRow = (r) =>
    `<mtr>${Array.from({ length: 16 }, (_, c) => `<mtd><msub><mi>a</mi><mn>${r}${c + 1}</mn></msub></mtd>`).join('')}</mtr>`;
  return [
    {
      path: 'text/picture.xhtml',
      title: 'Picture',
      body: `<p>One line above the picture.</p><div class="fig">${tall('img')}</div><p>After the picture.</p>`,
    },
    {
      path: 'text/drawing.xhtml',
      title: 'Drawing',
      body: `<p>One line above the drawing.</p><div class="fig">${tall('svg')}</div><p>After the drawing.</p>`,
    },
    {
      path: 'text/table.xhtml',
      title: 'Table',
      body: `<h1>A wide table</h1><p>${en(1)}</p><table><tr>${cells.join('')}</tr><tr>${cells.join('')}</tr></table><p>After the table.</p>`,
    },
    {
      path: 'text/long-table.xhtml',
      title: 'Long table',
      body: `<h1>A long wide table</h1><table>${Array.from({ length: 40 }, () => `<tr>${cells.join('')}</tr>`).join('')}</table><p>After the long table.</p>`,
    },
    {
      path: 'text/math.xhtml',
      title: 'Math',
      body:
        `<h1>A wide matrix</h1><p>${en(2)}</p>` +
        `<div class="equation"><math xmlns="http://www.w3.org/1998/Math/MathML" display="block"><mrow><mi>A</mi><mo>=</mo><mrow><mo>[</mo><mtable>${matrixRow(1)}${matrixRow(2)}${matrixRow(3)}</mtable><mo>]</mo></mrow></mrow></math></div>` +
        '<p>After the matrix.</p>',
    },
    {
      path: 'text/pre.xhtml',
      title: 'Code',
      body: `<h1>Wide code</h1><p>${en(3)}</p><pre class="listing">${'x_'.repeat(10)}${'0123456789'.repeat(14)}\nshort line</pre><p>After the code.</p>`,
    },
    ...trailingChapters(en),
  ];
}

const he = (n) => `שורה ${n}: ${'הנהר השקט זרם ליד הטחנה הישנה, והטוחן הביט בו הולך. '.repeat(3)}`;

// Chapters of growing length that end in blank paragraphs, empty blocks, margins and white
// space, so that in one of them these fall just past a full page; `line` gives a paragraph.
function trailingChapters(line) {
  return Array.from({ length: 6 }, (_, i) => ({
    path: `text/trailing${i}.xhtml`,
    title: `Trailing ${i}`,
    body:
      `<h1>Trailing space</h1>${Array.from({ length: 4 + i }, (_, n) => `<p>${line(n)}</p>`).join('')}` +
      '<p>&#160;</p><div style="margin-bottom: 6em"></div><p> </p><div class="end" style="height: 3em"></div><br/>\n  \n',
  }));
}

const HORIZONTAL_CSS = `table { border-collapse: collapse; } td { border: 1px solid; padding: 0.3em 0.6em; white-space: nowrap; }
pre.listing { white-space: pre; width: 1400px; font-size: 0.9em; }
.fig { margin: 1em 0; text-align: center; } .fig .figure { height: 90vh; width: auto; }`;

// The books as [file name, bytes, chapter count, title].
export async function pageFitBooks() {
  const vertical = verticalChapters();
  const horizontal = horizontalChapters();
  // A drawing under a line and the same endings in a Hebrew book, whose columns run right to left.
  const hebrew = [
    {
      path: 'text/drawing.xhtml',
      title: 'Drawing',
      body: `<p>שורה אחת מעל הציור.</p><div class="fig">${tall('svg')}</div><p>אחרי הציור.</p>`,
    },
    ...trailingChapters(he),
  ];
  return [
    [
      'fit-vertical.epub',
      await epubFromParts({
        title: 'Vertical Fit',
        language: 'ja',
        direction: 'rtl',
        chapters: vertical.map((c) => ({ ...c, css: ['../styles/v.css'] })),
        files: [{ path: 'styles/v.css', type: 'text/css', data: VERTICAL_CSS }],
      }),
      vertical.length,
      'Vertical Fit',
    ],
    [
      'fit-wide.epub',
      await epubFromParts({
        title: 'Wide Fit',
        chapters: horizontal.map((c) => ({ ...c, css: ['../styles/h.css'] })),
        files: [
          { path: 'styles/h.css', type: 'text/css', data: HORIZONTAL_CSS },
          { path: 'images/pic.png', type: 'image/png', data: TINY_PNG },
        ],
      }),
      horizontal.length,
      'Wide Fit',
    ],
    [
      'fit-hebrew.epub',
      await epubFromParts({
        title: 'Hebrew Fit',
        language: 'he',
        direction: 'rtl',
        chapters: hebrew.map((c) => ({ ...c, dir: 'rtl', css: ['../styles/h.css'] })),
        files: [{ path: 'styles/h.css', type: 'text/css', data: HORIZONTAL_CSS }],
      }),
      hebrew.length,
      'Hebrew Fit',
    ],
  ];
}

// Runs in the page with a book open at its first page: turns through `chapters` chapters and
// reports each page as { chapter, page, of, ink, pictures, cut, spill, idle, words }: `ink` counts the
// pieces of text and the pictures drawn (`pictures` the pictures alone), `cut` those the page's edge cuts, `spill` those drawn in the
// margins (outside the box the text is set in, where a block wider than the page lands), `idle`
// the scroll boxes that have nothing to scroll (a block of text that would not split over pages).
// Everything it needs is inside, so Playwright can hand it to the page as it is.
export async function surveyBook(chapters) {
  const $ = (s) => document.querySelector(s);
  const pageText = () => $('.page-text')?.textContent || '';
  const place = () => $('#reader').dataset.place || '';
  const forward = $('#reader').dataset.progression === 'rtl' ? 'ArrowLeft' : 'ArrowRight';
  const frames = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 30))),
    );
  const measure = () => {
    const frame = $('.page-frame');
    const doc = frame.contentDocument;
    const view = doc.defaultView;
    const width = frame.clientWidth;
    const height = frame.clientHeight;
    const body = view.getComputedStyle(doc.body);
    const vertical = /^vertical/.test(body.writingMode);
    const box = {
      left: parseFloat(body.paddingLeft) - 2,
      right: width - parseFloat(body.paddingRight) + 2,
      top: parseFloat(body.paddingTop) - 2,
      bottom: height - parseFloat(body.paddingBottom) + 2,
    };
    // What a scroll container of the book's (or the reader's) lets show of its content.
    const clipOf = (el) => {
      let clip = { left: -Infinity, right: Infinity, top: -Infinity, bottom: Infinity };
      for (let e = el; e && e !== doc.body; e = e.parentElement) {
        const s = view.getComputedStyle(e);
        if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
        const r = e.getBoundingClientRect();
        clip = {
          left: Math.max(clip.left, r.left),
          right: Math.min(clip.right, r.right),
          top: Math.max(clip.top, r.top),
          bottom: Math.min(clip.bottom, r.bottom),
        };
      }
      return clip;
    };
    let ink = 0;
    let pictures = 0;
    let cut = 0;
    let spill = 0;
    let words = '';
    const look = (r, clip) => {
      const v = {
        left: Math.max(r.left, clip.left),
        right: Math.min(r.right, clip.right),
        top: Math.max(r.top, clip.top),
        bottom: Math.min(r.bottom, clip.bottom),
      };
      if (v.right - v.left < 0.5 || v.bottom - v.top < 0.5) return false;
      if (v.right <= 0 || v.left >= width || v.bottom <= 0 || v.top >= height) return false;
      ink++;
      if (v.left < -1 || v.right > width + 1 || v.top < -1 || v.bottom > height + 1) cut++;
      const inMargin = vertical
        ? v.top < box.top || v.bottom > box.bottom
        : v.left < box.left || v.right > box.right;
      if (inMargin) spill++;
      return true;
    };
    const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    const range = doc.createRange();
    for (let node = walk.nextNode(); node; node = walk.nextNode()) {
      if (!/[^\s\u00a0]/.test(node.nodeValue) || node.parentElement.closest('style, rt')) continue;
      const clip = clipOf(node.parentElement);
      range.selectNodeContents(node);
      let seen = false;
      for (const r of range.getClientRects()) seen = look(r, clip) || seen;
      if (seen && !words) words = node.nodeValue.trim().slice(0, 30);
    }
    for (const el of doc.body.querySelectorAll('img, svg, video, canvas')) {
      if (el.parentElement.closest('svg')) continue;
      if (!look(el.getBoundingClientRect(), clipOf(el.parentElement))) continue;
      pictures++;
      if (!words) words = `[${el.localName}]`;
    }
    // Scroll boxes drawn on this page with nothing to scroll (these books set none of their own).
    let idle = 0;
    for (const el of doc.body.querySelectorAll('*')) {
      if (!/auto|scroll/.test(view.getComputedStyle(el).overflowX)) continue;
      const r = el.getBoundingClientRect();
      if (r.right <= 0 || r.left >= width) continue;
      if (el.scrollWidth <= el.clientWidth + 1) idle++;
    }
    const [, at, of] = /^Page (\d+) of (\d+)/.exec(pageText()) || [];
    return {
      chapter: Number(/^c(\d+):/.exec(place())?.[1] ?? -1),
      page: Number(at || 0),
      of: Number(of || 0),
      ink,
      pictures,
      cut,
      spill,
      idle,
      words,
    };
  };
  const press = async () => {
    const before = `${pageText()}|${place()}`;
    const doc = $('.page-frame').contentDocument;
    doc.body.dispatchEvent(
      new KeyboardEvent('keydown', { key: forward, bubbles: true, cancelable: true }),
    );
    const end = Date.now() + 10000;
    while (`${pageText()}|${place()}` === before || !/^Page \d+ of/.test(pageText())) {
      if (Date.now() > end) throw new Error(`no turn from ${before}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await frames();
  };
  await frames();
  const pages = [measure()];
  for (let guard = 0; guard < 400; guard++) {
    const last = pages[pages.length - 1];
    if (last.chapter >= chapters - 1 && last.page >= last.of) break;
    await press();
    pages.push(measure());
  }
  return pages;
}

// The faults a survey shows, as readable lines (none when every page is right): a page that
// draws nothing, text or a picture cut by the page's edge, anything drawn in the margins, a box
// that scrolls though nothing in it is wider than the page.
export function pageFaults(pages) {
  const faults = [];
  for (const p of pages) {
    const where = `chapter ${p.chapter} page ${p.page} of ${p.of} (${p.words || 'nothing'})`;
    if (p.ink === 0) faults.push(`${where}: blank`);
    if (p.cut > 0) faults.push(`${where}: ${p.cut} cut by the edge`);
    if (p.spill > 0) faults.push(`${where}: ${p.spill} drawn in the margin`);
    if (p.idle > 0) faults.push(`${where}: ${p.idle} scroll boxes with nothing to scroll`);
  }
  return faults;
}
