// The reader screen: the bars around the page, keys and clicks, progress, and saving the place.
// The paginator lays the chapter out; the panels are built by their own modules.
import { h, icon } from '../dom.js';
import { openStoredBook, titleDirection } from '../book.js';
import { cancelLink, onLinkAuxClick, onLinkClick } from './frame-links.js';
import { formatPlace, parsePlace, clampPlace, fractionOf } from '../place.js';
import { Paginator, neighbourChapter } from './paginator.js';
import { ReaderHistory } from './history.js';
import { closeNote, notePopupOf } from './notes.js';
import { keyStep } from './flow.js';
import { contentsPanel, markChapter } from './panels/contents.js';
import { searchPanel } from './panels/search.js';
import { bookmarksPanel, syncBookmarkButton, toggleBookmark } from './panels/bookmarks.js';
import { settingsPanel } from './panels/settings.js';
import { shortcutOf } from './shortcuts.js';
import { showShortcutsHelp } from './shortcuts-help.js';
import { DEFAULTS, MIN_FONT_SIZE, MAX_FONT_SIZE } from '../settings.js';
import { FrameFocus } from './frame-focus.js';
import { capText } from '../text-caps.js';
import { ownDocument } from '../page-document.js';

const SAVE_DELAY = 400;
const PANELS = {
  contents: { title: 'Contents', build: (reader) => contentsPanel(reader) },
  search: { title: 'Search', build: (reader) => searchPanel(reader) },
  bookmarks: { title: 'Bookmarks', build: (reader) => bookmarksPanel(reader) },
  settings: { title: 'Reading settings', build: (reader) => settingsPanel(reader.app) },
};

export class Reader {
  constructor(app) {
    this.app = app;
    this.book = null;
    this.record = null;
    this.saveTimer = 0;
    this.texts = new Map();
    // 'chapter' after a chapter is laid out and shown, 'close' when the book closes.
    this.events = new EventTarget();
    this.root = h('main', { class: 'reader', id: 'reader', hidden: true, 'aria-label': 'Reader' });
    this.history = new ReaderHistory(this);
    this.#build();
    this.pager = new Paginator({
      frame: this.frame,
      stage: this.stage,
      settings: () => this.app.settings,
      shown: () => !this.root.hidden,
    });
    this.pager.events.addEventListener('relocate', (event) =>
      this.#update({ save: event.detail.save }),
    );
    this.pager.events.addEventListener('load', () => this.#onLoad());
  }

  #build() {
    this.titleEl = h('span', { class: 'reader-title' });
    this.chapterEl = h('span', { class: 'reader-chapter' });
    this.bookmarkButton = h(
      'button',
      {
        type: 'button',
        class: 'icon-button',
        'aria-label': 'Bookmark this page',
        'aria-pressed': 'false',
        'aria-keyshortcuts': 'Control+D',
        onclick: () => this.toggleBookmark(),
      },
      icon('bookmark'),
    );
    const panelButton = (name, label, iconName, keys = null) =>
      h(
        'button',
        {
          type: 'button',
          class: 'icon-button',
          'aria-label': label,
          'aria-keyshortcuts': keys,
          'aria-expanded': 'false',
          'aria-controls': `panel-${name}`,
          'data-panel': name,
          onclick: () => this.togglePanel(name),
        },
        icon(iconName),
      );
    this.panelButtons = [
      panelButton('contents', 'Contents', 'menu'),
      panelButton('search', 'Search in book', 'search', 'Control+F'),
      panelButton('bookmarks', 'Bookmarks', 'book'),
      panelButton('settings', 'Reading settings', 'type'),
    ];
    this.frame = h('iframe', { class: 'page-frame', title: 'Book page', tabindex: '0' });
    this.prevButton = h(
      'button',
      {
        type: 'button',
        class: 'turn turn-prev',
        'aria-label': 'Previous page',
        onclick: () => this.prev(),
      },
      icon('back'),
    );
    this.nextButton = h(
      'button',
      {
        type: 'button',
        class: 'turn turn-next',
        'aria-label': 'Next page',
        onclick: () => this.next(),
      },
      icon('next'),
    );
    this.stage = h('div', { class: 'stage' }, this.frame);
    this.frameFocus = new FrameFocus(this.stage);
    this.slider = h('input', {
      type: 'range',
      min: 0,
      max: 1000,
      step: 1,
      value: 0,
      class: 'position',
      'aria-label': 'Position in book',
      oninput: () => this.slider.style.setProperty('--fill', `${Number(this.slider.value) / 10}%`),
      onchange: () => this.goToFraction(Number(this.slider.value) / 1000),
    });
    this.progressEl = h('span', { class: 'progress-text', 'aria-live': 'polite' });
    this.pageEl = h('span', { class: 'page-text' });
    this.panel = h('aside', { class: 'panel', hidden: true, 'aria-label': 'Reader panel' });
    this.foot = h('footer', { class: 'reader-foot' }, this.progressEl, this.slider, this.pageEl);
    this.root.append(
      h(
        'header',
        { class: 'reader-bar' },
        h(
          'button',
          {
            type: 'button',
            class: 'icon-button',
            'aria-label': 'Back to shelf',
            onclick: () => this.app.showShelf(),
          },
          icon('back'),
        ),
        h('div', { class: 'reader-heading' }, this.titleEl, this.chapterEl),
        h(
          'div',
          { class: 'reader-actions' },
          this.history.button,
          this.bookmarkButton,
          this.panelButtons,
        ),
      ),
      h('div', { class: 'reader-body' }, this.prevButton, this.stage, this.nextButton, this.panel),
      this.foot,
    );
    // Keys work wherever focus is while the reader shows, the page frame included (wired per chapter).
    ownDocument.addEventListener('keydown', (event) => {
      if (!this.root.hidden) this.#onKey(event);
    });
  }

  // What the paginator knows, for the panels and the rest of the page.
  get doc() {
    return this.pager.doc;
  }
  get walker() {
    return this.pager.walker;
  }
  get chapter() {
    return this.pager.chapter;
  }
  get page() {
    return this.pager.page;
  }
  get offset() {
    return this.pager.offset;
  }

  // All that reading aloud may see and do of the reader.
  forNarrator() {
    const reader = this;
    const pager = this.pager;
    return {
      events: this.events,
      get shown() {
        return !reader.root.hidden;
      },
      get doc() {
        return pager.doc;
      },
      get walker() {
        return reader.book ? pager.walker : null;
      },
      get chapter() {
        return pager.chapter;
      },
      get offset() {
        return pager.offset;
      },
      get language() {
        return pager.doc?.documentElement?.lang || reader.record?.language || '';
      },
      get bookId() {
        return reader.record?.id;
      },
      get theme() {
        return reader.app.settings.theme;
      },
      about: () => ({
        title: capText(this.record?.title),
        author: capText(this.record?.author),
        chapterTitle: this.book?.chapters[pager.chapter]?.title || '',
      }),
      rectOf: (offset) => pager.rectOf(offset),
      viewport: () => ({ width: this.frame.clientWidth, height: this.frame.clientHeight }),
      // Changes whenever the view moves: another chapter, page or scroll position.
      viewKey: () =>
        `${pager.chapter}:${pager.page}:${Math.round(pager.doc?.scrollingElement?.scrollTop || 0)}`,
      marginSide: (x) => pager.marginSide(x),
      reveal: (offset) => this.reveal(offset),
      keepPlace: (offset) => this.keepPlace(offset),
      // Opens the next chapter at its top; false at the end of the book.
      nextChapter: () => {
        if (!this.book || pager.chapter >= this.book.chapters.length - 1) return false;
        pager.goTo(pager.chapter + 1, { offset: 0 });
        return true;
      },
      // Places a bar between the page and the progress line.
      mountBar: (bar) => this.root.insertBefore(bar, this.foot),
    };
  }

  // --- opening and closing -------------------------------------------------------------

  async open(id) {
    this.close();
    const [record, file] = await Promise.all([
      this.app.library.book(id),
      this.app.library.file(id),
    ]);
    if (!record) throw new Error('the book is no longer on the shelf');
    this.book = await openStoredBook(record, file);
    this.record = record;
    this.pager.open(this.book);
    this.history.clear();
    this.texts.clear();
    // A book kept before texts were capped may still hold a title of any length.
    const title = capText(record.title) || 'Untitled';
    this.titleEl.textContent = title;
    this.titleEl.dir = titleDirection(record);
    ownDocument.title = `${title} · Parchway`;
    this.root.hidden = false;
    this.closePanel();
    const place = clampPlace(
      parsePlace(record.place) || this.#firstLinear(),
      this.book.chapters.length,
    );
    await this.app.library.update(id, { openedAt: Date.now() });
    await this.pager.show(place.chapter, { offset: place.offset });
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
    this.pager.close();
    this.root.hidden = true;
    this.events.dispatchEvent(new Event('close'));
  }

  applySettings() {
    this.pager.relayout();
  }

  #onLoad() {
    const doc = this.doc;
    doc.addEventListener('keydown', (event) => this.#onKey(event));
    this.frameFocus.watch(doc);
    doc.addEventListener('click', (event) => this.#onFrameClick(event));
    doc.addEventListener('auxclick', (event) => onLinkAuxClick(this, event));
    if (this.openPanel === 'contents') markChapter(this.panel, this.chapter);
    // The buttons, the slider and the arrow keys go the way the book's pages do.
    const forward = this.pager.forward;
    this.root.dataset.progression = forward;
    this.slider.dir = forward;
    this.events.dispatchEvent(new Event('chapter'));
  }

  // Brings the character at `offset` into view: reading aloud follows the voice with it.
  reveal(offset) {
    if (!this.walker) return;
    this.pager.goToOffset(offset);
    this.pager.keep(offset, { save: false });
  }

  // Keeps `offset` of this chapter as the place, as reading aloud advances.
  keepPlace(offset) {
    if (this.walker) this.pager.keep(offset, { save: true });
  }

  #onFrameClick(event) {
    if (notePopupOf(event.target)) {
      onLinkClick(this, event);
      return;
    }
    // A click from the keyboard is the focused link's, and has no point in a margin.
    if (event.detail === 0) {
      onLinkClick(this, event);
      return;
    }
    // The margins are the reader's: whatever a book lays over them, a click there turns the page.
    if (!this.pager.inMargin(event.clientX) && onLinkClick(this, event)) return;
    cancelLink(event);
    // A click beside an open note closes it, and only that.
    if (closeNote(this.doc)) return;
    const selection = this.doc.getSelection();
    if (selection && !selection.isCollapsed) return;
    const side = this.pager.marginSide(event.clientX);
    if (side < 0) this.prev();
    else if (side > 0) this.next();
  }

  // --- moving ---------------------------------------------------------------------------

  next() {
    closeNote(this.doc);
    return this.pager.next();
  }
  prev() {
    closeNote(this.doc);
    return this.pager.prev();
  }
  goTo(chapter, options) {
    return this.pager.goTo(chapter, options);
  }
  goToFraction(fraction) {
    return this.pager.goToFraction(fraction);
  }
  chapterStart() {
    return this.pager.chapterStart();
  }
  chapterEnd() {
    return this.pager.chapterEnd();
  }

  #onKey(event) {
    // An open dialog (the shortcuts help, the library) has the keys to itself.
    if (ownDocument.querySelector('dialog[open]')) return;
    if (this.book && !event.defaultPrevented && this.history.onKey(event)) return;
    if (event.key === 'Escape' && closeNote(this.doc)) return;
    if (!this.book || event.defaultPrevented) return;
    const shortcut = shortcutOf(event, this.pager.forward);
    if (event.ctrlKey && shortcut) {
      event.preventDefault();
      this.#shortcut(shortcut);
      return;
    }
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const target = event.target;
    if (target && target.closest?.('input, select, textarea, .panel') && target !== this.slider) {
      if (event.key === 'Escape') this.closePanel(true);
      return;
    }
    if (shortcut === 'help') {
      event.preventDefault();
      this.showShortcuts();
      return;
    }
    if (target === this.slider && event.key !== 'Escape') return;
    const paginated = this.pager.paginated;
    const actions = {
      ArrowRight: () => (keyStep('ArrowRight', this.pager.forward) > 0 ? this.next() : this.prev()),
      ArrowLeft: () => (keyStep('ArrowLeft', this.pager.forward) > 0 ? this.next() : this.prev()),
      PageDown: () => this.next(),
      PageUp: () => this.prev(),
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

  // What a shortcut with Ctrl asks for (see shortcuts.js); Space belongs to reading aloud.
  #shortcut(name) {
    const size = (fontSize) => {
      const next = Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, fontSize));
      if (next === this.app.settings.fontSize) return;
      this.app.updateSettings({ fontSize: next });
      this.app.announce(`Font size ${next}px`);
      if (this.openPanel === 'settings') this.showPanel('settings');
    };
    const chapter = (towards) => {
      const to = neighbourChapter(this.book.chapters, this.chapter, towards);
      if (to >= 0) this.goTo(to, { offset: 0 });
    };
    const actions = {
      search: () => {
        if (this.openPanel === 'search') this.panel.querySelector('input')?.focus();
        else this.showPanel('search');
      },
      bookmark: () => this.toggleBookmark(),
      larger: () => size(this.app.settings.fontSize + 1),
      smaller: () => size(this.app.settings.fontSize - 1),
      defaultSize: () => size(DEFAULTS.fontSize),
      nextChapter: () => chapter(1),
      prevChapter: () => chapter(-1),
    };
    actions[name]?.();
  }

  showShortcuts() {
    return showShortcutsHelp();
  }

  // --- progress and saving ----------------------------------------------------------------

  #update({ save } = {}) {
    if (!this.book || !this.walker) return;
    const { chapter, page, pages, offset, paginated } = this.pager;
    const weights = this.book.chapters.map((c) => c.weight);
    const fraction = fractionOf({ chapter, offset }, weights, this.walker.length);
    // The ends are those of the page turns, which pass over the chapters outside the main flow.
    const chapters = this.book.chapters;
    const atEnd =
      neighbourChapter(chapters, chapter, 1) < 0 && (paginated ? page >= pages - 1 : false);
    const percent = atEnd ? 100 : Math.floor(fraction * 100);
    const chapterTitle = this.book.chapters[chapter]?.title || '';
    this.chapterEl.textContent = chapterTitle;
    this.progressEl.textContent = `${percent}%`;
    this.pageEl.textContent = paginated ? `Page ${page + 1} of ${pages}` : '';
    const position = atEnd ? 1000 : Math.round(fraction * 1000);
    this.slider.value = String(position);
    this.slider.style.setProperty('--fill', `${position / 10}%`);
    this.slider.setAttribute('aria-valuetext', `${percent}%, ${chapterTitle}`);
    this.prevButton.disabled =
      neighbourChapter(chapters, chapter, -1) < 0 && (paginated ? page === 0 : false);
    this.nextButton.disabled = atEnd;
    syncBookmarkButton(this);
    this.root.dataset.place = formatPlace({ chapter, offset });
    if (save) this.#scheduleSave(atEnd ? 1 : fraction, chapterTitle);
  }

  #scheduleSave(progress, chapterTitle) {
    const id = this.record?.id;
    if (!id) return;
    this.pendingSave = {
      id,
      change: {
        place: formatPlace({ chapter: this.chapter, offset: this.offset }),
        progress,
        chapterTitle,
        openedAt: Date.now(),
      },
    };
    clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => this.flushSave(), SAVE_DELAY);
  }

  flushSave() {
    clearTimeout(this.saveTimer);
    const pending = this.pendingSave;
    this.pendingSave = null;
    if (!pending) return Promise.resolve();
    if (this.record && this.record.id === pending.id) Object.assign(this.record, pending.change);
    return this.app.library
      .update(pending.id, pending.change)
      .then(() => {
        this.root.dataset.saved = pending.change.place;
      })
      .catch((error) =>
        this.app.toast(`Could not save your place: ${error.message}`, { kind: 'error' }),
      );
  }

  // --- panels -----------------------------------------------------------------------------

  toggleBookmark() {
    return toggleBookmark(this);
  }

  togglePanel(name) {
    if (this.openPanel === name) this.closePanel(true);
    else this.showPanel(name);
  }

  showPanel(name) {
    this.openPanel = name;
    for (const button of this.panelButtons)
      button.setAttribute('aria-expanded', String(button.dataset.panel === name));
    this.panel.hidden = false;
    this.panel.id = `panel-${name}`;
    this.panel.replaceChildren(
      h(
        'div',
        { class: 'panel-head' },
        h('h2', { text: PANELS[name].title }),
        h(
          'button',
          {
            type: 'button',
            class: 'icon-button',
            'aria-label': 'Close panel',
            onclick: () => this.closePanel(true),
          },
          icon('close'),
        ),
      ),
      PANELS[name].build(this),
    );
    const focusable = this.panel.querySelector(
      'input, [aria-current="true"], .panel-body button, select',
    );
    focusable?.focus();
  }

  closePanel(returnFocus = false) {
    const was = this.openPanel;
    this.openPanel = null;
    this.panel.hidden = true;
    for (const button of this.panelButtons) button.setAttribute('aria-expanded', 'false');
    if (returnFocus && was) this.panelButtons.find((b) => b.dataset.panel === was)?.focus();
  }
}
