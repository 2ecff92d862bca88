// One chapter at a time in a frame whose policy forbids scripts, laid out in pages (CSS
// columns) or as one scrolled column. Places are chapter + text offset, so a change of font,
// size or window keeps the reader on the same words.
// Events: 'load' once a chapter is laid out and shown, 'relocate' (detail.save) when the place
// changes.
import { TextWalker } from '../walker.js';
import { fragmentTarget } from '../sanitize.js';
import { chapterAtFraction } from '../place.js';
import { hideNotes } from './notes.js';
import { MARGINS, applyLayer, chapterDocument, damagedChapter, userCss } from './frame-style.js';
import { fitPictures } from './pictures.js';
import { lastDrawnPage } from './drawn-extent.js';
import { fitWideBlocks } from './wide-blocks.js';
import { scrollRoom, scrollScreen, scrollToEnd, scrollToRect } from './scrolling.js';
import { wireFrameInput } from './frame-input.js';
import {
  HORIZONTAL,
  detectFlow,
  endsAfterStart,
  isRtlLanguage,
  pageOfRect,
  pageTransform,
} from './flow.js';

// The share of the page width at each side where a click turns the page.
export const MARGIN_ZONE = 0.2;

// Two pages side by side: asked for, or on 'auto' when the window holds two full lines of text
// with their margins. Pages only; vertical books keep one page.
export function isSpread(s, flow, width, measure, margin) {
  if (s.layout !== 'paginated' || flow.vertical || s.spread === 'one') return false;
  return s.spread === 'two' || width >= 2 * (measure + 2 * margin);
}

// The page's size and the padding around the text for the settings, the stage and the flow.
export function pageMetrics(s, stage, flow) {
  const width = stage.clientWidth || 600;
  const height = stage.clientHeight || 400;
  const measure = s.fontSize * 34;
  const margin = MARGINS[s.margin] ?? 40;
  const spread = isSpread(s, flow, width, measure, margin);
  const page = spread ? width / 2 : width;
  const padH = Math.round(Math.max(Math.min(margin, page / 8), (page - measure) / 2));
  const padV = Math.round(Math.min(48, Math.max(16, height / 18)));
  return { width, height, padH, padV, spread };
}

// The chapter a page turn leads to from `current`, or -1: from the book's main flow, turns pass
// over the chapters it marks as outside it (answers, notes), which are reached by links.
export function neighbourChapter(chapters, current, towards) {
  const skip = chapters[current]?.linear !== false;
  for (let i = current + towards; i >= 0 && i < chapters.length; i += towards) {
    if (!skip || chapters[i].linear !== false) return i;
  }
  return -1;
}

// Marks a search hit: as a highlight where the engine has them, else as the selection.
function markSearchHit(win, range) {
  if (win.CSS?.highlights && win.Highlight) {
    win.CSS.highlights.set('pw-search', new win.Highlight(range));
  } else {
    const selection = win.document.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }
}

export class Paginator {
  // `settings` gives the reading settings as they are now; `shown` whether the reader shows.
  constructor({ frame, stage, settings, shown }) {
    this.frame = frame;
    this.stage = stage;
    this.settings = settings;
    this.shown = shown;
    this.book = null;
    this.chapter = 0;
    this.page = 0;
    this.pages = 1;
    this.walker = null;
    this.offset = 0;
    this.loadToken = 0;
    this.flow = HORIZONTAL;
    this.events = new EventTarget();
    this.resizeObserver = new ResizeObserver(() => this.#relayoutSoon());
    this.resizeObserver.observe(this.stage);
  }

  get doc() {
    return this.frame.contentDocument;
  }

  get paginated() {
    return this.settings().layout === 'paginated';
  }

  open(book) {
    this.book = book;
  }

  close() {
    // A chapter still on its way belongs to the book closed.
    this.loadToken++;
    this.book = null;
    this.walker = null;
    this.frame.srcdoc = '<!DOCTYPE html><html><body></body></html>';
  }

  // --- layout ----------------------------------------------------------------------------

  metrics() {
    return pageMetrics(this.settings(), this.stage, this.flow);
  }

  #userCss() {
    return userCss(this.settings(), this.metrics(), this.flow);
  }

  // Which way the book's pages go: 'rtl' for Arabic, Hebrew and vertical Japanese books.
  get forward() {
    return this.flow.forward;
  }

  // Lays the chapter out again for new settings or a new window size, on the same words.
  relayout() {
    if (!this.book) return;
    const style = this.doc?.getElementById('pw-user');
    if (!style) return;
    // The place as it is now: a page turned since the resize is where the reader is.
    const offset = this.offset;
    style.textContent = this.#userCss();
    applyLayer(this.doc, this.settings());
    this.#fitImages();
    this.#measure();
    this.goToOffset(offset);
    this.#relocate({ save: false, keepOffset: offset });
  }

  #relayoutSoon() {
    if (!this.book || !this.shown()) return;
    cancelAnimationFrame(this.relayoutFrame);
    this.relayoutFrame = requestAnimationFrame(() => this.relayout());
  }

  #measure() {
    const doc = this.doc;
    const scroller = doc.scrollingElement || doc.documentElement;
    const { width, height } = this.metrics();
    this.pageWidth = width;
    this.pageStep = this.flow.axis === 'y' ? height : width;
    if (!this.paginated) {
      this.pages = 1;
      doc.body.style.removeProperty('transform');
      return;
    }
    // Measured unshifted: a shifted body moves part of the chapter out of the scroll extent.
    doc.body.style.removeProperty('transform');
    scroller.scrollLeft = 0;
    scroller.scrollTop = 0;
    const extent = this.flow.axis === 'y' ? scroller.scrollHeight : scroller.scrollWidth;
    const scrolled = Math.max(1, Math.ceil((extent - 2) / this.pageStep));
    const drawn = lastDrawnPage(doc, this.walker?.nodes || [], this.flow, this.pageStep);
    // Pages past the last one that draws anything are left out; a chapter that draws nothing
    // keeps the pages its extent gives.
    this.pages = drawn < 0 ? scrolled : Math.max(1, Math.min(scrolled, drawn + 1));
    this.#applyPage();
  }

  #fitImages() {
    const metrics = this.metrics();
    fitPictures(this.doc, {
      paginated: this.paginated,
      vertical: this.flow.vertical,
      flow: this.flow,
      ...metrics,
    });
    const page = metrics.spread ? Math.floor(metrics.width / 2) : metrics.width;
    fitWideBlocks(this.doc, {
      column: page - 2 * metrics.padH,
      room: this.paginated ? metrics.height - 2 * metrics.padV : Infinity,
      vertical: this.flow.vertical,
    });
  }

  // -1 for a click in the margin zone that goes back, 1 in the one that goes on (the left one in
  // a right-to-left book), 0 on the text (or when scrolling).
  marginSide(x) {
    if (!this.paginated) return 0;
    const width = this.pageWidth || this.frame.clientWidth || 1;
    const towards = this.flow.forward === 'rtl' ? -1 : 1;
    if (x < width * MARGIN_ZONE) return -towards;
    if (x > width * (1 - MARGIN_ZONE)) return towards;
    return 0;
  }

  // Whether `x` (in the frame) is in the blank margin at either side of the page, outside the
  // text's column.
  inMargin(x) {
    if (!this.paginated || this.marginSide(x) === 0) return false;
    const { width, padH } = this.metrics();
    return x < padH || x > width - padH;
  }

  // Takes `offset` (or, without it, what shows now) as the place.
  #relocate({ save, keepOffset } = {}) {
    if (!this.book || !this.walker) return;
    this.offset = keepOffset ?? this.visibleOffset();
    this.events.dispatchEvent(new CustomEvent('relocate', { detail: { save: Boolean(save) } }));
  }

  keep(offset, { save }) {
    this.#relocate({ save, keepOffset: offset });
  }

  // --- chapters -------------------------------------------------------------------------

  async show(index, { offset = 0, fragment = '', atEnd = false, highlight = null } = {}) {
    const token = ++this.loadToken;
    let rendered;
    try {
      rendered = await this.book.render(index);
    } catch (error) {
      // One damaged chapter must not lock the reader out of the rest of the book.
      rendered = damagedChapter(error);
    }
    if (token !== this.loadToken) return;
    // A book in a right-to-left language that gives its chapters no direction reads right to
    // left, unless its pages are said to go left to right.
    if (!rendered.dir && this.book.direction !== 'ltr' && isRtlLanguage(rendered.lang))
      rendered = { ...rendered, dir: 'rtl' };
    this.flow = HORIZONTAL;
    // The load of the document this one replaces (the blank one a closed book leaves) may come
    // after this listener is set, and WebKit may drop a load when a frame is sent to a new
    // document while still loading the last: the chapter's document counts once it is there and
    // complete, however that is learnt (or any load, once a newer chapter is on its way, so
    // this call ends).
    const mark = String(token);
    const loaded = new Promise((resolve) => {
      let poll = 0;
      const check = () => {
        const doc = this.frame.contentDocument;
        const ours = doc?.documentElement?.dataset.pwLoad === mark && doc.readyState === 'complete';
        if (!ours && token === this.loadToken) return;
        this.frame.removeEventListener('load', check);
        clearInterval(poll);
        resolve();
      };
      this.frame.addEventListener('load', check);
      poll = setInterval(check, 50);
    });
    this.frame.srcdoc = chapterDocument(rendered, this.#userCss(), mark);
    await loaded;
    if (token !== this.loadToken) return;
    this.chapter = index;
    const doc = this.doc;
    await settle(doc);
    if (token !== this.loadToken) return;
    this.walker = new TextWalker(doc.body);
    wireFrameInput(doc, this, { relocate: () => this.#relocate({ save: true }) });
    hideNotes(doc, index);
    this.flow = detectFlow(doc, this.book.direction);
    const style = doc.getElementById('pw-user');
    if (style) style.textContent = this.#userCss();
    applyLayer(doc, this.settings());
    this.#fitImages();
    this.#measure();
    if (fragment) offset = this.offsetOfFragment(fragment);
    if (atEnd) {
      // Going back into a chapter starts on its last page, however its last paragraph falls.
      this.goToOffset(this.walker.length);
      if (this.paginated) this.setPage(this.pages - 1);
      else scrollToEnd(this.doc.scrollingElement, this.flow);
      this.#relocate({ save: true });
    } else {
      this.goToOffset(offset);
      if (highlight) this.highlight(highlight.offset, highlight.length);
      this.#relocate({ save: true, keepOffset: offset });
    }
    this.events.dispatchEvent(new Event('load'));
  }

  // The offset of an element named by a link's fragment, or the chapter's start.
  offsetOfFragment(fragment) {
    const target = fragmentTarget(this.doc, fragment);
    return target ? this.walker.offsetOf(target, 0) : 0;
  }

  // --- positions -------------------------------------------------------------------------

  // Where the character at `offset` is drawn, in the frame's coordinates, or null when it has
  // no box (collapsed white space) or the chapter has no such offset.
  rectOf(offset) {
    const point = this.walker?.pointAt(offset);
    if (!point) return null;
    const length = point.node.nodeValue.length;
    return (
      rectsOf(
        this.doc,
        point.node,
        Math.min(point.offset, length),
        Math.min(point.offset + 1, length),
      )[0] || null
    );
  }

  // The offset of the first character at or after the start of what is shown.
  visibleOffset() {
    const ends = (rect) =>
      endsAfterStart(this.flow, rect, {
        paginated: this.paginated,
        width: this.frame.clientWidth || this.pageWidth,
      });
    return visibleOffset(this.doc, this.walker, ends);
  }

  goToOffset(offset) {
    const doc = this.doc;
    const scroller = doc.scrollingElement || doc.documentElement;
    this.restoring = true;
    const rect =
      this.rectOf(offset) ||
      this.walker?.pointAt(offset)?.node.parentElement?.getBoundingClientRect() ||
      null;
    if (this.paginated) {
      const page = rect ? pageOfRect(this.flow, rect, this.page, this.pageStep) : 0;
      this.setPage(Math.min(this.pages - 1, Math.max(0, page)));
    } else {
      scrollToRect(scroller, this.flow, rect, this.metrics());
    }
    this.offset = offset;
    requestAnimationFrame(() => {
      this.restoring = false;
    });
  }

  setPage(page) {
    this.page = page;
    this.#applyPage();
  }

  #applyPage() {
    const body = this.doc?.body;
    if (!body) return;
    if (this.paginated)
      body.style.setProperty(
        'transform',
        pageTransform(this.flow, this.page, this.pageStep),
        'important',
      );
    else body.style.removeProperty('transform');
  }

  offsetOfPage(page) {
    const saved = this.page;
    this.setPage(page);
    const offset = this.visibleOffset();
    this.setPage(saved);
    return offset;
  }

  highlight(offset, length) {
    const range = this.walker.rangeOf(offset, offset + length);
    if (range) markSearchHit(this.frame.contentWindow, range);
  }

  // --- moving ---------------------------------------------------------------------------

  async next() {
    if (!this.book) return;
    if (this.paginated) {
      if (this.page < this.pages - 1) {
        this.setPage(this.page + 1);
        this.#relocate({ save: true });
        return;
      }
    } else if (scrollRoom(this.doc.scrollingElement, this.flow, 1)) {
      scrollScreen(this.doc.scrollingElement, this.flow, 1);
      return;
    }
    const after = neighbourChapter(this.book.chapters, this.chapter, 1);
    if (after >= 0) await this.show(after);
  }

  async prev() {
    if (!this.book) return;
    if (this.paginated) {
      if (this.page > 0) {
        this.setPage(this.page - 1);
        this.#relocate({ save: true });
        return;
      }
    } else if (scrollRoom(this.doc.scrollingElement, this.flow, -1)) {
      scrollScreen(this.doc.scrollingElement, this.flow, -1);
      return;
    }
    const before = neighbourChapter(this.book.chapters, this.chapter, -1);
    if (before >= 0) await this.show(before, { atEnd: true });
  }

  async goTo(chapter, options = {}) {
    if (!this.book || chapter < 0 || chapter >= this.book.chapters.length) return;
    if (chapter === this.chapter && this.walker && !options.reload) {
      let offset = options.offset ?? 0;
      if (options.fragment) offset = this.offsetOfFragment(options.fragment);
      this.goToOffset(offset);
      if (options.highlight) this.highlight(options.highlight.offset, options.highlight.length);
      this.#relocate({ save: true, keepOffset: offset });
      return;
    }
    await this.show(chapter, options);
  }

  async goToFraction(fraction) {
    if (!this.book) return;
    const { chapter, within } = chapterAtFraction(
      fraction,
      this.book.chapters.map((c) => c.weight),
    );
    if (chapter !== this.chapter) await this.show(chapter);
    await this.goTo(chapter, { offset: Math.round(within * this.walker.length) });
  }

  async chapterStart() {
    await this.goTo(this.chapter, { offset: 0 });
  }

  async chapterEnd() {
    if (this.paginated) {
      this.setPage(this.pages - 1);
      this.#relocate({ save: true });
    } else {
      scrollToEnd(this.doc.scrollingElement, this.flow);
    }
  }
}

// Waits for the book's images and fonts, which change the layout, for a bounded time.
async function settle(doc) {
  const images = [...doc.images].filter((img) => !img.complete);
  const waits = images.map(
    (img) =>
      new Promise((resolve) => {
        img.addEventListener('load', resolve, { once: true });
        img.addEventListener('error', resolve, { once: true });
      }),
  );
  if (doc.fonts?.ready) waits.push(doc.fonts.ready);
  await Promise.race([Promise.all(waits), new Promise((resolve) => setTimeout(resolve, 1500))]);
}

function rectsOf(doc, node, start, end) {
  const range = doc.createRange();
  range.setStart(node, start);
  range.setEnd(node, end);
  return range.getClientRects();
}

// The offset of the first character at or after the start of what `doc` shows; `ends` tells
// whether a box ends at or after that start.
function visibleOffset(doc, walker, ends) {
  if (!walker || !walker.nodes.length) return 0;
  const nodeEndsAfter = (i) => {
    const node = walker.nodes[i];
    const rects = rectsOf(doc, node, 0, node.nodeValue.length);
    return rects.length ? ends(rects[rects.length - 1]) : null;
  };
  let low = 0;
  let high = walker.nodes.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    let probe = mid;
    let answer = nodeEndsAfter(probe);
    // Collapsed white space has no boxes: ask the next node that has.
    while (answer === null && probe + 1 < high) answer = nodeEndsAfter(++probe);
    if (answer === null || answer) high = mid;
    else low = probe + 1;
  }
  // The search may stop on white space without boxes; the place starts at the next real text.
  while (low < walker.nodes.length && nodeEndsAfter(low) === null) low++;
  if (low >= walker.nodes.length) return walker.length;
  const node = walker.nodes[low];
  let a = 0;
  let b = node.nodeValue.length;
  const length = node.nodeValue.length;
  // A space where a line wraps has no box of its own; the next character answers for it.
  const charEndsAfter = (i) => {
    for (let j = i; j < Math.min(length, i + 8); j++) {
      const rects = rectsOf(doc, node, j, j + 1);
      if (rects.length) return ends(rects[rects.length - 1]);
    }
    return true;
  };
  while (a < b) {
    const mid = (a + b) >> 1;
    if (charEndsAfter(mid)) b = mid;
    else a = mid + 1;
  }
  // Skip white space, so the place names the first word on the page.
  let offset = walker.starts[low] + Math.min(a, node.nodeValue.length);
  const text = node.nodeValue;
  while (a < text.length && /\s/.test(text[a])) {
    a++;
    offset++;
  }
  return offset;
}
