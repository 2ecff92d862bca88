// The reader: one chapter at a time in a frame whose policy forbids scripts, laid out
// in pages (CSS columns) or as one scrolled column. Places are chapter + text offset, so a
// change of font, size or window keeps the reader on the same words.
import { h, icon } from './dom.js';
import { openStoredBook, parseBookLink, parseWebLink } from './book.js';
import { openOutside } from './links.js';
import { TextWalker } from './walker.js';
import { formatPlace, parsePlace, clampPlace, fractionOf, chapterAtFraction, comparePlaces } from './place.js';
import { FONTS, THEMES } from './settings.js';

const THEME_COLOURS = {
  dark: { bg: '#0e1512', fg: '#dfe7e2', link: '#8fd3ae', mark: 'rgba(127,200,160,.35)', scheme: 'dark' },
  sepia: { bg: '#f4ecd8', fg: '#3b2f22', link: '#8a4b1f', mark: 'rgba(196,140,60,.35)', scheme: 'light' },
  light: { bg: '#fbfbf8', fg: '#1d2320', link: '#1f6b4a', mark: 'rgba(40,140,90,.25)', scheme: 'light' },
};
const MARGINS = [12, 24, 40, 64, 96];
// The frame may show book images, fonts and styles, and load, run, connect to or frame nothing
// else. This policy keeps scripts out of a chapter even if the sanitiser missed one; the page's
// own policy (scripts by hash only) applies to the frame as well. No policy covers connection
// hints (preconnect) or looking up a link's host, so the sanitiser leaves no <link> and the
// frame turns host look-ups off. The frame is not sandboxed: WebKit does not deliver events from
// a script-less sandboxed frame to the page's listeners, and the reader needs them for keys,
// margin clicks and links.
const FRAME_CSP = "default-src 'none'; script-src 'none'; object-src 'none'; connect-src 'none'; frame-src 'none'; " +
  "child-src 'none'; worker-src 'none'; manifest-src 'none'; form-action 'none'; base-uri 'none'; " +
  "img-src blob: data:; style-src 'unsafe-inline'; font-src blob: data:; media-src blob: data:";
// Links in a chapter: HTML and SVG anchors (SVG's may carry only xlink:href) and image map areas.
const LINK_SELECTOR = 'a[href], a[*|href], area[href]';
const XLINK = 'http://www.w3.org/1999/xlink';
const SAVE_DELAY = 400;

function hrefOf(link) {
  return link.getAttribute('href') ?? link.getAttributeNS(XLINK, 'href') ?? '';
}

function escapeAttr(text) {
  return String(text).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

export function chapterDocument(rendered, userCss) {
  const lang = rendered.lang ? ` lang="${escapeAttr(rendered.lang)}"` : '';
  const dir = rendered.dir ? ` dir="${escapeAttr(rendered.dir)}"` : '';
  const bodyClass = rendered.bodyClass ? ` class="${escapeAttr(rendered.bodyClass)}"` : '';
  return `<!DOCTYPE html><html${lang}${dir}><head><meta charset="utf-8">` +
    `<meta http-equiv="Content-Security-Policy" content="${FRAME_CSP}">` +
    '<meta http-equiv="x-dns-prefetch-control" content="off">' +
    rendered.styles.map((css) => `<style>${css}</style>`).join('') +
    `<style id="pw-user">${userCss}</style></head><body${bodyClass}>${rendered.html}</body></html>`;
}

export class Reader {
  constructor(app) {
    this.app = app;
    this.book = null;
    this.record = null;
    this.chapter = 0;
    this.page = 0;
    this.pages = 1;
    this.walker = null;
    this.offset = 0;
    this.saveTimer = 0;
    this.loadToken = 0;
    this.texts = new Map();
    // 'chapter' after a chapter is laid out and shown, 'close' when the book closes.
    this.events = new EventTarget();
    this.root = h('main', { class: 'reader', id: 'reader', hidden: true, 'aria-label': 'Reader' });
    this.#build();
    this.resizeObserver = new ResizeObserver(() => this.#relayoutSoon());
    this.resizeObserver.observe(this.stage);
  }

  #build() {
    this.titleEl = h('span', { class: 'reader-title' });
    this.chapterEl = h('span', { class: 'reader-chapter' });
    this.bookmarkButton = h('button', { type: 'button', class: 'icon-button', 'aria-label': 'Bookmark this page', 'aria-pressed': 'false', onclick: () => this.toggleBookmark() }, icon('bookmark'));
    const panelButton = (name, label, iconName) => h('button', { type: 'button', class: 'icon-button', 'aria-label': label, 'aria-expanded': 'false', 'aria-controls': `panel-${name}`, 'data-panel': name,
      onclick: () => this.togglePanel(name) }, icon(iconName));
    this.panelButtons = [panelButton('contents', 'Contents', 'menu'), panelButton('search', 'Search in book', 'search'), panelButton('bookmarks', 'Bookmarks', 'book'), panelButton('settings', 'Reading settings', 'type')];
    this.frame = h('iframe', { class: 'page-frame', title: 'Book page', tabindex: '0' });
    this.prevButton = h('button', { type: 'button', class: 'turn turn-prev', 'aria-label': 'Previous page', onclick: () => this.prev() }, icon('back'));
    this.nextButton = h('button', { type: 'button', class: 'turn turn-next', 'aria-label': 'Next page', onclick: () => this.next() }, icon('next'));
    this.stage = h('div', { class: 'stage' }, this.frame);
    this.slider = h('input', { type: 'range', min: 0, max: 1000, step: 1, value: 0, class: 'position', 'aria-label': 'Position in book',
      oninput: () => this.slider.style.setProperty('--fill', `${Number(this.slider.value) / 10}%`),
      onchange: () => this.goToFraction(Number(this.slider.value) / 1000) });
    this.progressEl = h('span', { class: 'progress-text', 'aria-live': 'polite' });
    this.pageEl = h('span', { class: 'page-text' });
    this.panel = h('aside', { class: 'panel', hidden: true, 'aria-label': 'Reader panel' });
    this.root.append(
      h('header', { class: 'reader-bar' },
        h('button', { type: 'button', class: 'icon-button', 'aria-label': 'Back to shelf', onclick: () => this.app.showShelf() }, icon('back')),
        h('div', { class: 'reader-heading' }, this.titleEl, this.chapterEl),
        h('div', { class: 'reader-actions' }, this.bookmarkButton, this.panelButtons)),
      h('div', { class: 'reader-body' }, this.prevButton, this.stage, this.nextButton, this.panel),
      h('footer', { class: 'reader-foot' }, this.progressEl, this.slider, this.pageEl),
    );
    // Keys work wherever focus is while the reader shows, the page frame included (wired per chapter).
    document.addEventListener('keydown', (event) => {
      if (!this.root.hidden) this.#onKey(event);
    });
  }

  // --- opening and closing -------------------------------------------------------------

  async open(id) {
    this.close();
    const [record, file] = await Promise.all([this.app.library.book(id), this.app.library.file(id)]);
    if (!record) throw new Error('the book is no longer on the shelf');
    this.book = await openStoredBook(record, file);
    this.record = record;
    this.texts.clear();
    this.titleEl.textContent = record.title || 'Untitled';
    document.title = `${record.title || 'Untitled'} · Parchway`;
    this.root.hidden = false;
    this.closePanel();
    const place = clampPlace(parsePlace(record.place) || this.#firstLinear(), this.book.chapters.length);
    await this.app.library.update(id, { openedAt: Date.now() });
    await this.#show(place.chapter, { offset: place.offset });
    this.frame.focus();
  }

  #firstLinear() {
    const index = this.book.chapters.findIndex((chapter) => chapter.linear);
    return { chapter: Math.max(0, index), offset: 0 };
  }

  close() {
    this.flushSave();
    if (this.book) this.book.close();
    this.book = null;
    this.record = null;
    this.walker = null;
    this.root.hidden = true;
    this.frame.srcdoc = '<!DOCTYPE html><html><body></body></html>';
    this.events.dispatchEvent(new Event('close'));
  }

  // --- layout ----------------------------------------------------------------------------

  #metrics() {
    const s = this.app.settings;
    const width = this.stage.clientWidth || 600;
    const height = this.stage.clientHeight || 400;
    const measure = s.fontSize * 34;
    const margin = MARGINS[s.margin] ?? 40;
    const padH = Math.round(Math.max(Math.min(margin, width / 8), (width - measure) / 2));
    const padV = Math.round(Math.min(48, Math.max(16, height / 18)));
    return { width, height, padH, padV };
  }

  #userCss() {
    const s = this.app.settings;
    const theme = THEME_COLOURS[s.theme] || THEME_COLOURS.dark;
    const { width, padH, padV } = this.#metrics();
    const font = FONTS[s.font]?.stack;
    const paginated = s.layout === 'paginated';
    return `
:root { color-scheme: ${theme.scheme}; }
html { background: ${theme.bg} !important; color: ${theme.fg} !important; -webkit-text-size-adjust: none; }
body { margin: 0 !important; font-size: ${s.fontSize}px !important; line-height: ${s.lineHeight} !important;
  ${font ? `font-family: ${font} !important;` : ''} color: ${theme.fg} !important; background: transparent !important;
  overflow-wrap: break-word; font-kerning: normal; text-rendering: optimizeLegibility; }
body * { color: inherit !important; background-color: transparent !important; border-color: currentColor; }
body p, body li, body div, body blockquote, body dd, body td { line-height: inherit !important;
  ${font ? 'font-family: inherit !important;' : ''} }
body p { text-align: ${s.justify ? 'justify' : 'start'} !important; hyphens: ${s.justify ? 'auto' : 'manual'}; }
a[href], a[href] * { color: ${theme.link} !important; }
img, svg, video { max-width: 100% !important; height: auto; object-fit: contain; }
pre { white-space: pre-wrap !important; }
::selection { background: ${theme.mark}; }
::highlight(pw-search) { background-color: ${theme.mark}; color: inherit; }
${paginated ? `
html { height: 100% !important; overflow: hidden !important; }
body { box-sizing: border-box !important; height: 100vh !important; max-width: none !important; width: auto !important;
  padding: ${padV}px ${padH}px !important; column-width: ${width - 2 * padH}px !important;
  column-gap: ${2 * padH}px !important; column-fill: auto !important; column-count: auto !important; }
img, svg, video { max-height: calc(100vh - ${2 * padV + 4}px) !important; break-inside: avoid; }
h1, h2, h3, h4 { break-after: avoid; }
` : `
html { overflow-x: hidden !important; overflow-y: auto !important; height: auto !important; }
body { box-sizing: border-box !important; padding: ${padV}px ${padH}px ${padV * 4}px !important; column-count: auto !important; columns: auto !important; height: auto !important; }
`}`;
  }

  applySettings() {
    if (!this.book) return;
    const offset = this.offset;
    const style = this.frame.contentDocument?.getElementById('pw-user');
    if (!style) return;
    style.textContent = this.#userCss();
    this.#measure();
    this.#goToOffset(offset);
    this.#update({ save: false, keepOffset: offset });
  }

  #relayoutSoon() {
    if (!this.book || this.root.hidden) return;
    cancelAnimationFrame(this.relayoutFrame);
    this.relayoutFrame = requestAnimationFrame(() => {
      const style = this.frame.contentDocument?.getElementById('pw-user');
      if (!style) return;
      // The place as it is now: a page turned since the resize is where the reader is.
      const offset = this.offset;
      style.textContent = this.#userCss();
      this.#measure();
      this.#goToOffset(offset);
      this.#update({ save: false, keepOffset: offset });
    });
  }

  get doc() {
    return this.frame.contentDocument;
  }

  get #paginated() {
    return this.app.settings.layout === 'paginated';
  }

  #measure() {
    const doc = this.doc;
    const scroller = doc.scrollingElement || doc.documentElement;
    const { width } = this.#metrics();
    this.pageWidth = width;
    this.pages = this.#paginated ? Math.max(1, Math.ceil((scroller.scrollWidth - 2) / width)) : 1;
  }

  // --- chapters -------------------------------------------------------------------------

  async #show(index, { offset = 0, fragment = '', atEnd = false, highlight = null } = {}) {
    const token = ++this.loadToken;
    let rendered;
    try {
      rendered = await this.book.render(index);
    } catch (error) {
      // One damaged chapter must not lock the reader out of the rest of the book.
      rendered = { html: `<h2>This chapter could not be shown</h2><p>${escapeAttr(error.message || 'It is damaged.')}</p>`, styles: [], lang: '', dir: '', bodyClass: '' };
    }
    if (token !== this.loadToken) return;
    const loaded = new Promise((resolve) => this.frame.addEventListener('load', resolve, { once: true }));
    this.frame.srcdoc = chapterDocument(rendered, this.#userCss());
    await loaded;
    if (token !== this.loadToken) return;
    this.chapter = index;
    const doc = this.doc;
    await this.#settle(doc);
    if (token !== this.loadToken) return;
    this.walker = new TextWalker(doc.body);
    this.#wireFrame(doc);
    this.#measure();
    if (fragment) {
      const target = doc.getElementById(fragment) || doc.getElementsByName(fragment)[0];
      offset = target ? this.walker.offsetOf(target, 0) : 0;
    }
    if (atEnd) {
      // Going back into a chapter starts on its last page, however its last paragraph falls.
      this.#goToOffset(this.walker.length);
      if (this.#paginated) this.#setPage(this.pages - 1);
      else this.doc.scrollingElement.scrollTop = this.doc.scrollingElement.scrollHeight;
      this.#update({ save: true });
      this.#renderContents();
      this.events.dispatchEvent(new Event('chapter'));
      return;
    }
    this.#goToOffset(offset);
    if (highlight) this.#highlight(highlight.offset, highlight.length);
    this.#update({ save: true, keepOffset: offset });
    this.#renderContents();
    this.events.dispatchEvent(new Event('chapter'));
  }

  // Brings the character at `offset` into view: reading aloud follows the voice with it.
  reveal(offset) {
    if (!this.walker) return;
    this.#goToOffset(offset);
    this.#update({ save: false, keepOffset: offset });
  }

  // Keeps `offset` of this chapter as the place, as reading aloud advances.
  keepPlace(offset) {
    if (this.walker) this.#update({ save: true, keepOffset: offset });
  }

  // Waits for the book's images and fonts, which change the layout, for a bounded time.
  async #settle(doc) {
    const images = [...doc.images].filter((img) => !img.complete);
    const waits = images.map((img) => new Promise((resolve) => {
      img.addEventListener('load', resolve, { once: true });
      img.addEventListener('error', resolve, { once: true });
    }));
    if (doc.fonts?.ready) waits.push(doc.fonts.ready);
    await Promise.race([Promise.all(waits), new Promise((resolve) => setTimeout(resolve, 1500))]);
  }

  #wireFrame(doc) {
    doc.addEventListener('keydown', (event) => this.#onKey(event));
    doc.addEventListener('click', (event) => this.#onFrameClick(event));
    doc.addEventListener('auxclick', (event) => this.#onFrameAuxClick(event));
    doc.addEventListener('wheel', (event) => {
      if (!this.#paginated) return;
      if (Math.abs(event.deltaY) < 4 && Math.abs(event.deltaX) < 4) return;
      event.preventDefault();
      const now = Date.now();
      if (now - (this.lastWheel || 0) < 350) return;
      this.lastWheel = now;
      if (event.deltaY > 0 || event.deltaX > 0) this.next();
      else this.prev();
    }, { passive: false });
    doc.addEventListener('scroll', () => {
      if (!this.#paginated && !this.restoring) this.#update({ save: true });
    }, { passive: true });
  }

  #onFrameClick(event) {
    const link = event.target.closest?.(LINK_SELECTOR);
    if (link) {
      // The frame never follows a link itself: the reader decides where each one goes. Only a
      // person's click does that; one made up by markup or script goes nowhere.
      event.preventDefault();
      if (event.isTrusted) this.#follow(hrefOf(link));
      return;
    }
    const selection = this.doc.getSelection();
    if (selection && !selection.isCollapsed) return;
    if (!this.#paginated) return;
    const x = event.clientX;
    if (x < this.pageWidth * 0.2) this.prev();
    else if (x > this.pageWidth * 0.8) this.next();
  }

  // A middle click opens an outside link as a click does, and never a window of the frame's own.
  #onFrameAuxClick(event) {
    const link = event.target.closest?.(LINK_SELECTOR);
    if (!link) return;
    event.preventDefault();
    const address = parseWebLink(hrefOf(link));
    if (event.isTrusted && event.button === 1 && address) this.#openOutside(address);
  }

  #follow(href) {
    const place = parseBookLink(href);
    if (place) {
      if (place.chapter < this.book.chapters.length) this.goTo(place.chapter, { fragment: place.fragment });
      return;
    }
    const address = parseWebLink(href);
    if (address) this.#openOutside(address);
  }

  async #openOutside(address) {
    const reason = await openOutside(address);
    if (reason) this.app.toast(`Parchway could not open the link: ${reason}`, { kind: 'error' });
  }

  // --- positions -------------------------------------------------------------------------

  #rectsOf(node, start, end) {
    const range = this.doc.createRange();
    range.setStart(node, start);
    range.setEnd(node, end);
    return range.getClientRects();
  }

  // The offset of the first character at or after the start of what is shown.
  #visibleOffset() {
    const walker = this.walker;
    if (!walker || !walker.nodes.length) return 0;
    const paginated = this.#paginated;
    const ends = (rect) => (paginated ? rect.right > 1 : rect.bottom > 1);
    const nodeEndsAfter = (i) => {
      const node = walker.nodes[i];
      const rects = this.#rectsOf(node, 0, node.nodeValue.length);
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
        const rects = this.#rectsOf(node, j, j + 1);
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

  #goToOffset(offset) {
    const doc = this.doc;
    const scroller = doc.scrollingElement || doc.documentElement;
    this.restoring = true;
    const point = this.walker?.pointAt(offset);
    let rect = null;
    if (point) {
      const length = point.node.nodeValue.length;
      const rects = this.#rectsOf(point.node, Math.min(point.offset, length), Math.min(point.offset + 1, length));
      rect = rects[0] || point.node.parentElement?.getBoundingClientRect() || null;
    }
    if (this.#paginated) {
      let page = 0;
      if (rect) page = Math.floor((rect.left + scroller.scrollLeft + 1) / this.pageWidth);
      this.#setPage(Math.min(this.pages - 1, Math.max(0, page)));
    } else {
      scroller.scrollTop = rect ? Math.max(0, rect.top + scroller.scrollTop - this.#metrics().padV) : 0;
    }
    this.offset = offset;
    requestAnimationFrame(() => { this.restoring = false; });
  }

  #setPage(page) {
    const scroller = this.doc.scrollingElement || this.doc.documentElement;
    this.page = page;
    scroller.scrollLeft = page * this.pageWidth;
  }

  #highlight(offset, length) {
    const win = this.frame.contentWindow;
    const range = this.walker.rangeOf(offset, offset + length);
    if (!range) return;
    if (win.CSS?.highlights && win.Highlight) {
      win.CSS.highlights.set('pw-search', new win.Highlight(range));
    } else {
      const selection = this.doc.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    }
  }

  // --- moving ---------------------------------------------------------------------------

  async next() {
    if (!this.book) return;
    if (this.#paginated) {
      if (this.page < this.pages - 1) {
        this.#setPage(this.page + 1);
        this.#update({ save: true });
        return;
      }
    } else {
      const scroller = this.doc.scrollingElement;
      if (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 2) {
        scroller.scrollBy({ top: scroller.clientHeight * 0.9 });
        return;
      }
    }
    if (this.chapter < this.book.chapters.length - 1) await this.#show(this.chapter + 1);
  }

  async prev() {
    if (!this.book) return;
    if (this.#paginated) {
      if (this.page > 0) {
        this.#setPage(this.page - 1);
        this.#update({ save: true });
        return;
      }
    } else {
      const scroller = this.doc.scrollingElement;
      if (scroller.scrollTop > 2) {
        scroller.scrollBy({ top: -scroller.clientHeight * 0.9 });
        return;
      }
    }
    if (this.chapter > 0) await this.#show(this.chapter - 1, { atEnd: true });
  }

  async goTo(chapter, options = {}) {
    if (!this.book || chapter < 0 || chapter >= this.book.chapters.length) return;
    if (chapter === this.chapter && this.walker && !options.reload) {
      let offset = options.offset ?? 0;
      if (options.fragment) {
        const target = this.doc.getElementById(options.fragment) || this.doc.getElementsByName(options.fragment)[0];
        offset = target ? this.walker.offsetOf(target, 0) : 0;
      }
      this.#goToOffset(offset);
      if (options.highlight) this.#highlight(options.highlight.offset, options.highlight.length);
      this.#update({ save: true, keepOffset: offset });
      return;
    }
    await this.#show(chapter, options);
  }

  async goToFraction(fraction) {
    if (!this.book) return;
    const { chapter, within } = chapterAtFraction(fraction, this.book.chapters.map((c) => c.weight));
    if (chapter !== this.chapter) await this.#show(chapter);
    await this.goTo(chapter, { offset: Math.round(within * this.walker.length) });
  }

  async chapterStart() {
    await this.goTo(this.chapter, { offset: 0 });
  }

  async chapterEnd() {
    if (this.#paginated) {
      this.#setPage(this.pages - 1);
      this.#update({ save: true });
    } else {
      const scroller = this.doc.scrollingElement;
      scroller.scrollTop = scroller.scrollHeight;
    }
  }

  #onKey(event) {
    if (!this.book || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    const target = event.target;
    if (target && (target.closest?.('input, select, textarea, .panel') && target !== this.slider)) {
      if (event.key === 'Escape') this.closePanel(true);
      return;
    }
    if (target === this.slider && event.key !== 'Escape') return;
    const paginated = this.#paginated;
    const actions = {
      ArrowRight: () => this.next(),
      ArrowLeft: () => this.prev(),
      PageDown: () => this.next(),
      PageUp: () => this.prev(),
      ' ': () => (event.shiftKey ? this.prev() : this.next()),
      Home: () => this.chapterStart(),
      End: () => this.chapterEnd(),
      Escape: () => this.closePanel(true),
    };
    if (paginated) {
      actions.ArrowDown = () => this.next();
      actions.ArrowUp = () => this.prev();
    }
    if (target?.closest?.('button') && (event.key === ' ' || event.key === 'Enter')) return;
    const action = actions[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  }

  // --- progress and saving ----------------------------------------------------------------

  #update({ save, keepOffset } = {}) {
    if (!this.book || !this.walker) return;
    this.offset = keepOffset ?? this.#visibleOffset();
    const weights = this.book.chapters.map((c) => c.weight);
    const fraction = fractionOf({ chapter: this.chapter, offset: this.offset }, weights, this.walker.length);
    const atEnd = this.chapter === this.book.chapters.length - 1 && (this.#paginated ? this.page >= this.pages - 1 : false);
    const percent = atEnd ? 100 : Math.floor(fraction * 100);
    const chapterTitle = this.book.chapters[this.chapter]?.title || '';
    this.chapterEl.textContent = chapterTitle;
    this.progressEl.textContent = `${percent}%`;
    this.pageEl.textContent = this.#paginated ? `Page ${this.page + 1} of ${this.pages}` : chapterTitle ? '' : '';
    const position = atEnd ? 1000 : Math.round(fraction * 1000);
    this.slider.value = String(position);
    this.slider.style.setProperty('--fill', `${position / 10}%`);
    this.slider.setAttribute('aria-valuetext', `${percent}%, ${chapterTitle}`);
    this.prevButton.disabled = this.chapter === 0 && (this.#paginated ? this.page === 0 : false);
    this.nextButton.disabled = atEnd;
    this.#syncBookmarkButton();
    this.root.dataset.place = formatPlace({ chapter: this.chapter, offset: this.offset });
    if (save) this.#scheduleSave(atEnd ? 1 : fraction, chapterTitle);
  }

  #scheduleSave(progress, chapterTitle) {
    const id = this.record?.id;
    if (!id) return;
    this.pendingSave = { id, change: { place: formatPlace({ chapter: this.chapter, offset: this.offset }), progress, chapterTitle, openedAt: Date.now() } };
    clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => this.flushSave(), SAVE_DELAY);
  }

  flushSave() {
    clearTimeout(this.saveTimer);
    const pending = this.pendingSave;
    this.pendingSave = null;
    if (!pending) return Promise.resolve();
    if (this.record && this.record.id === pending.id) Object.assign(this.record, pending.change);
    return this.app.library.update(pending.id, pending.change).then(() => {
      this.root.dataset.saved = pending.change.place;
    }).catch((error) => this.app.toast(`Could not save your place: ${error.message}`, { kind: 'error' }));
  }

  // --- panels -----------------------------------------------------------------------------

  togglePanel(name) {
    if (this.openPanel === name) this.closePanel(true);
    else this.showPanel(name);
  }

  showPanel(name) {
    this.openPanel = name;
    for (const button of this.panelButtons) button.setAttribute('aria-expanded', String(button.dataset.panel === name));
    this.panel.hidden = false;
    this.panel.id = `panel-${name}`;
    const builders = { contents: () => this.#contentsPanel(), search: () => this.#searchPanel(), bookmarks: () => this.#bookmarksPanel(), settings: () => this.#settingsPanel() };
    const titles = { contents: 'Contents', search: 'Search', bookmarks: 'Bookmarks', settings: 'Reading settings' };
    this.panel.replaceChildren(
      h('div', { class: 'panel-head' }, h('h2', { text: titles[name] }),
        h('button', { type: 'button', class: 'icon-button', 'aria-label': 'Close panel', onclick: () => this.closePanel(true) }, icon('close'))),
      builders[name]());
    const focusable = this.panel.querySelector('input, [aria-current="true"], .panel-body button, select');
    focusable?.focus();
  }

  closePanel(returnFocus = false) {
    const was = this.openPanel;
    this.openPanel = null;
    this.panel.hidden = true;
    for (const button of this.panelButtons) button.setAttribute('aria-expanded', 'false');
    if (returnFocus && was) this.panelButtons.find((b) => b.dataset.panel === was)?.focus();
  }

  #renderContents() {
    if (this.openPanel === 'contents') {
      this.panel.querySelectorAll('[data-chapter]').forEach((button) => {
        if (Number(button.dataset.chapter) === this.chapter) button.setAttribute('aria-current', 'true');
        else button.removeAttribute('aria-current');
      });
    }
  }

  #contentsPanel() {
    const toc = this.book.toc.length ? this.book.toc : this.book.chapters.map((c, i) => ({ label: c.title, chapter: i, fragment: '', children: [] }));
    let marked = false;
    const list = (entries, depth) => h('ol', { class: depth ? 'toc-sub' : 'toc' }, entries.map((entry) => {
      const current = !marked && entry.chapter === this.chapter;
      if (current) marked = true;
      return h('li', {},
        h('button', { type: 'button', class: 'toc-entry', disabled: entry.chapter < 0, 'data-chapter': entry.chapter, 'aria-current': current ? 'true' : null,
          onclick: () => {
            this.closePanel();
            this.goTo(entry.chapter, { fragment: entry.fragment });
            this.frame.focus();
          } }, entry.label),
        entry.children.length ? list(entry.children, depth + 1) : null);
    }));
    return h('nav', { class: 'panel-body', 'aria-label': 'Table of contents' }, list(toc, 0));
  }

  async #chapterText(index) {
    if (!this.texts.has(index)) {
      const html = await this.book.plain(index);
      const doc = new DOMParser().parseFromString(`<!DOCTYPE html><body>${html}</body>`, 'text/html');
      this.texts.set(index, new TextWalker(doc.body));
    }
    return this.texts.get(index);
  }

  #searchPanel() {
    const results = h('ol', { class: 'search-results', 'aria-live': 'polite' });
    const status = h('p', { class: 'panel-note', role: 'status' });
    const input = h('input', { type: 'search', placeholder: 'Words to find', 'aria-label': 'Search in book', value: this.lastQuery || '' });
    const run = async () => {
      const query = input.value.trim();
      this.lastQuery = query;
      const token = (this.searchToken = (this.searchToken || 0) + 1);
      results.replaceChildren();
      if (query.length < 2) {
        status.textContent = 'Type at least two letters.';
        return;
      }
      status.textContent = 'Searching…';
      let count = 0;
      for (let i = 0; i < this.book.chapters.length && count < 500; i++) {
        let walker;
        try {
          walker = await this.#chapterText(i);
        } catch {
          continue;
        }
        if (token !== this.searchToken) return;
        for (const hit of walker.search(query, 500 - count)) {
          count++;
          results.append(h('li', {}, h('button', { type: 'button', class: 'search-hit',
            onclick: () => this.goTo(i, { offset: hit.offset, highlight: { offset: hit.offset, length: hit.length } }) },
          h('span', { class: 'hit-chapter', text: this.book.chapters[i].title }),
          h('span', { class: 'hit-text' }, `…${hit.before}`, h('mark', { text: hit.match }), `${hit.after}…`))));
        }
      }
      status.textContent = count ? `${count === 500 ? 'First 500' : count} result${count === 1 ? '' : 's'}` : `No results for “${query}”.`;
    };
    const form = h('form', { class: 'search-form', role: 'search', onsubmit: (event) => { event.preventDefault(); run(); } }, input,
      h('button', { type: 'submit', class: 'secondary', text: 'Find' }));
    if (this.lastQuery) queueMicrotask(run);
    return h('div', { class: 'panel-body' }, form, status, results);
  }

  #bookmarks() {
    return Array.isArray(this.record?.bookmarks) ? this.record.bookmarks : [];
  }

  #syncBookmarkButton() {
    const here = this.#bookmarkHere();
    this.bookmarkButton.setAttribute('aria-pressed', String(Boolean(here)));
    this.bookmarkButton.setAttribute('aria-label', here ? 'Remove bookmark' : 'Bookmark this page');
  }

  // A bookmark belongs to the page that shows it: between this page's first word and the next page's.
  #bookmarkHere() {
    const start = this.offset;
    const marks = this.#bookmarks().map((mark) => ({ mark, place: parsePlace(mark.place) })).filter((m) => m.place && m.place.chapter === this.chapter);
    if (!this.#paginated) return marks.find((m) => Math.abs(m.place.offset - start) < 40)?.mark || null;
    const end = this.page < this.pages - 1 ? this.#offsetOfPage(this.page + 1) : Infinity;
    return marks.find((m) => m.place.offset >= start && m.place.offset < end)?.mark || null;
  }

  #offsetOfPage(page) {
    const saved = this.page;
    this.#setPage(page);
    const offset = this.#visibleOffset();
    this.#setPage(saved);
    return offset;
  }

  async toggleBookmark() {
    if (!this.book) return;
    const existing = this.#bookmarkHere();
    let bookmarks = this.#bookmarks();
    if (existing) {
      bookmarks = bookmarks.filter((mark) => mark !== existing);
      this.app.announce('Bookmark removed');
    } else {
      const text = this.walker.text().slice(this.offset, this.offset + 90).replace(/\s+/g, ' ').trim();
      bookmarks = [...bookmarks, { place: formatPlace({ chapter: this.chapter, offset: this.offset }), label: text, chapterTitle: this.book.chapters[this.chapter].title, createdAt: Date.now() }];
      bookmarks.sort((a, b) => comparePlaces(parsePlace(a.place) || { chapter: 0, offset: 0 }, parsePlace(b.place) || { chapter: 0, offset: 0 }));
      this.app.announce('Bookmark added');
    }
    this.record.bookmarks = bookmarks;
    await this.app.library.update(this.record.id, { bookmarks });
    this.#syncBookmarkButton();
    if (this.openPanel === 'bookmarks') this.showPanel('bookmarks');
  }

  #bookmarksPanel() {
    const marks = this.#bookmarks();
    if (!marks.length) {
      return h('div', { class: 'panel-body' }, h('p', { class: 'panel-note', text: 'No bookmarks yet. Use the bookmark button at the top to keep this page.' }));
    }
    return h('div', { class: 'panel-body' }, h('ol', { class: 'bookmarks' }, marks.map((mark) => {
      const place = parsePlace(mark.place);
      return h('li', {},
        h('button', { type: 'button', class: 'bookmark-go', disabled: !place,
          onclick: () => place && this.goTo(place.chapter, { offset: place.offset }) },
        h('span', { class: 'hit-chapter', text: mark.chapterTitle || '' }), h('span', { class: 'hit-text', text: mark.label ? `${mark.label}…` : '(empty page)' })),
        h('button', { type: 'button', class: 'icon-button', 'aria-label': `Delete bookmark ${mark.label || ''}`.trim(),
          onclick: async () => {
            this.record.bookmarks = this.#bookmarks().filter((m) => m !== mark);
            await this.app.library.update(this.record.id, { bookmarks: this.record.bookmarks });
            this.#syncBookmarkButton();
            this.showPanel('bookmarks');
          } }, icon('trash')));
    })));
  }

  #settingsPanel() {
    const s = this.app.settings;
    const set = (change) => this.app.updateSettings(change);
    const choice = (name, label, options, value, onchange) => h('fieldset', { class: 'choice' }, h('legend', { text: label }),
      h('div', { class: 'choice-row' }, options.map(([key, text]) => h('label', { class: `choice-item ${name}-${key}` },
        h('input', { type: 'radio', name, value: key, checked: value === key, onchange: () => onchange(key) }), h('span', { text })))));
    const range = (label, min, max, step, value, format, onchange) => {
      const output = h('output', { text: format(value) });
      const fill = () => input.style.setProperty('--fill', `${((Number(input.value) - min) / (max - min)) * 100}%`);
      const input = h('input', { type: 'range', min, max, step, value, 'aria-label': label,
        oninput: () => {
          output.textContent = format(Number(input.value));
          fill();
          onchange(Number(input.value));
        } });
      fill();
      return h('label', { class: 'range-row' }, h('span', { class: 'range-label', text: label }), input, output);
    };
    const font = h('select', { 'aria-label': 'Font', onchange: () => set({ font: font.value }) },
      Object.entries(FONTS).map(([key, f]) => h('option', { value: key, text: f.label, selected: s.font === key })));
    return h('div', { class: 'panel-body settings' },
      choice('theme', 'Theme', THEMES.map((t) => [t, t[0].toUpperCase() + t.slice(1)]), s.theme, (theme) => set({ theme })),
      h('label', { class: 'range-row' }, h('span', { class: 'range-label', text: 'Font' }), font),
      range('Font size', 12, 36, 1, s.fontSize, (v) => `${v}px`, (fontSize) => set({ fontSize })),
      range('Line height', 1.1, 2.4, 0.1, s.lineHeight, (v) => v.toFixed(1), (lineHeight) => set({ lineHeight: Math.round(lineHeight * 10) / 10 })),
      range('Margins', 0, 4, 1, s.margin, (v) => ['Narrow', 'Small', 'Medium', 'Wide', 'Widest'][v], (margin) => set({ margin })),
      h('label', { class: 'check-row' }, h('input', { type: 'checkbox', checked: s.justify, onchange: (event) => set({ justify: event.target.checked }) }), h('span', { text: 'Justify text' })),
      choice('layout', 'Layout', [['paginated', 'Pages'], ['scrolled', 'Scroll']], s.layout, (layout) => set({ layout })));
  }
}
