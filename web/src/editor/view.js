// The editor screen: the book's details and cover, the chapter list and the chapter text, each
// its own module; this view holds the book being edited, autosave, export, and the way back
// to the original.
import { h, icon } from '../dom.js';
import {
  editableBook,
  setMetadata,
  addChapter,
  renameChapter,
  removeChapter,
  restoreChapter,
  moveChapter,
  commitEdit,
  restoreTitle,
  headingOf,
  retitleHeading,
  restoreOrder,
  EditError,
} from '../book-model/model.js';
import { ResourceUrls } from '../book-model/chapter.js';
import { splitChapter, joinChapters } from '../book-model/split.js';
import { loadStored, saveBook, createBook } from '../book-model/store.js';
import { exportBook } from '../export/export-book.js';
import { editIcon } from './toolbar.js';
import { MetadataForm } from './metadata-form.js';
import { ChapterList } from './chapter-list.js';
import { TextEditor } from './text-editor.js';
import { OriginalBox } from './original-box.js';

export { editIcon } from './toolbar.js';

const SAVE_DELAY = 700;

export class Editor {
  constructor(app) {
    this.app = app;
    this.id = null;
    this.book = null;
    this.base = [];
    this.cover = null;
    this.coverChange = undefined;
    this.current = 0;
    this.saveTimer = 0;
    this.saving = Promise.resolve();
    this.dirty = false;
    this.root = h('main', {
      class: 'editor',
      id: 'editor',
      hidden: true,
      'aria-label': 'Book editor',
    });
    this.#build();
  }

  #build() {
    this.heading = h('h1', { class: 'editor-title', id: 'editor-heading' });
    this.status = h('span', { class: 'editor-status', role: 'status', 'aria-live': 'polite' });
    const exportButton = (label, kind) =>
      h(
        'button',
        {
          type: 'button',
          class: 'secondary',
          'data-export': kind,
          onclick: () => this.export(kind),
        },
        editIcon('download'),
        h('span', { text: label }),
      );
    this.root.append(
      h(
        'header',
        { class: 'editor-header' },
        h(
          'button',
          {
            type: 'button',
            class: 'icon-button',
            'aria-label': 'Back to the shelf',
            title: 'Back to the shelf',
            onclick: () => this.app.showShelf(),
          },
          icon('back'),
        ),
        this.heading,
        this.status,
        h(
          'div',
          { class: 'editor-exports', role: 'group', 'aria-label': 'Export' },
          exportButton('EPUB', 'epub'),
          exportButton('Text', 'text'),
          exportButton('Markdown', 'markdown'),
        ),
        h(
          'button',
          { type: 'button', class: 'primary', id: 'editor-read', onclick: () => this.read() },
          icon('book'),
          h('span', { text: 'Read' }),
        ),
      ),
    );

    const toast = (text, options) => this.app.toast(text, options);
    this.meta = new MetadataForm({
      onChange: (details) => this.#change(setMetadata(this.book, details), { meta: true }),
      onCover: (blob) => this.#setCover(blob),
      toast,
    });
    this.chapters = new ChapterList({
      select: (index) => this.selectChapter(index),
      rename: (index, title) => this.#rename(index, title),
      move: (from, to) => this.moveChapter(from, to),
      remove: (index) => this.deleteChapter(index),
    });
    this.original = new OriginalBox(this);
    const side = h(
      'aside',
      { class: 'editor-side' },
      this.meta.root,
      h(
        'section',
        { class: 'editor-chapter-box', 'aria-labelledby': 'chapters-heading' },
        h(
          'div',
          { class: 'editor-chapters-head' },
          h('h2', { id: 'chapters-heading', text: 'Chapters' }),
          h(
            'button',
            {
              type: 'button',
              class: 'secondary',
              id: 'add-chapter',
              onclick: () => this.addChapter(),
            },
            icon('plus'),
            h('span', { text: 'Add' }),
          ),
        ),
        this.chapters.root,
      ),
      this.original.root,
    );

    this.textEditor = new TextEditor({
      onEdit: () => {
        this.dirty = true;
        this.#scheduleSave();
      },
      onSplit: (before, after) => this.splitChapter(before, after),
      toast,
    });
    this.textEditor.text.addEventListener('blur', () => this.#commitText());
    this.root.append(h('div', { class: 'editor-body' }, side, this.textEditor.root));
    // Files dropped on the editor are not books to import.
    this.root.addEventListener('drop', (event) => {
      event.preventDefault();
      event.stopPropagation();
    });
    this.root.addEventListener('dragover', (event) => event.preventDefault());
  }

  async open(id) {
    const { record, file, cover } = await loadStored(this.app.library, id);
    const { book, base } = await editableBook(record, file);
    this.id = id;
    this.book = book;
    this.urls?.close();
    this.urls = new ResourceUrls(book.resources);
    this.base = base;
    this.cover = cover;
    this.coverChange = undefined;
    // An imported book keeps its original from the first save on.
    this.original.show(Boolean(file?.original), !file?.edited);
    this.textEditor.reset(this.urls);
    this.current = 0;
    this.#showMeta();
    this.#renderChapters();
    this.#showChapter(0);
    this.status.textContent = '';
    this.root.hidden = false;
    this.meta.fields.title.focus();
  }

  async createAndOpen(book) {
    const id = await createBook(this.app.library, book);
    await this.open(id);
    return id;
  }

  async close() {
    if (!this.id) return;
    await this.flush();
    this.meta.showCover(null);
    this.urls?.close();
    this.id = null;
    this.book = null;
    this.root.hidden = true;
  }

  #showMeta() {
    const { book } = this;
    this.meta.show(book);
    this.heading.textContent = book.title || 'Untitled book';
    this.#showCover();
  }

  #showCover() {
    this.meta.showCover(this.coverChange === undefined ? this.cover : this.coverChange);
  }

  #renderChapters() {
    this.chapters.render(this.book, this.current);
  }

  // A title typed in the list (null when the renaming was cancelled).
  #rename(index, title) {
    const { id, title: old } = this.book.chapters[index] || {};
    const next =
      title === null
        ? null
        : this.#attempt('The chapter keeps its title', () =>
            renameChapter(this.book, index, title),
          );
    if (next && next.chapters[index].title !== old) {
      this.#change(next);
      this.#offerUndo(`Renamed “${old}”`, () => restoreTitle(this.book, id, old));
      this.#offerHeading(id);
    }
    this.#renderChapters();
  }

  // A rename changes the chapter's label in the contents; its heading, which the reader sees on
  // the page, changes only when asked.
  #offerHeading(id) {
    const index = this.book.chapters.findIndex((chapter) => chapter.id === id);
    const heading = headingOf(this.book, index);
    const { title } = this.book.chapters[index];
    if (heading === null || heading === title) return;
    const editorId = this.id;
    this.app.toast(`The chapter’s heading still reads “${heading}”`, {
      action: 'Change heading too',
      timeout: 10000,
      onAction: () => {
        if (this.id !== editorId) return;
        this.#commitText();
        const at = this.book.chapters.findIndex((chapter) => chapter.id === id);
        if (at < 0 || headingOf(this.book, at) !== heading) return;
        const keep = this.book.chapters[this.current].id;
        const old = this.book;
        const before = old.chapters[at].html;
        this.#change(retitleHeading(old, at, title));
        this.#rewritten(old, keep);
        this.app.announce(`The heading reads “${title}”`);
        this.#offerUndo(`Changed the heading to “${title}”`, () => ({
          ...this.book,
          chapters: this.book.chapters.map((chapter) =>
            chapter.id === id ? { ...chapter, html: before } : chapter,
          ),
        }));
      },
    });
  }

  // An edit the book may refuse (an EditError), which is then told and changes nothing.
  #attempt(refusal, edit) {
    try {
      return edit();
    } catch (error) {
      if (!(error instanceof EditError)) throw error;
      this.app.toast(`${refusal}: ${error.message}.`, { kind: 'error' });
      return null;
    }
  }

  selectChapter(index) {
    this.#commitText();
    this.#showChapter(index);
    this.#renderChapters();
  }

  #showChapter(index) {
    this.current = Math.max(0, Math.min(this.book.chapters.length - 1, index));
    this.textEditor.show(this.book.chapters[this.current], this.book.language);
  }

  addChapter() {
    this.#commitText();
    const { book, index } = addChapter(this.book, this.current + 1);
    this.#change(book);
    this.#showChapter(index);
    this.#renderChapters();
    this.chapters.startRename(index);
  }

  moveChapter(from, to) {
    if (to < 0 || to >= this.book.chapters.length) return;
    this.#commitText();
    const currentId = this.book.chapters[this.current].id;
    const order = this.book.chapters.map((chapter) => chapter.id);
    this.#change(moveChapter(this.book, from, to));
    this.current = this.book.chapters.findIndex((chapter) => chapter.id === currentId);
    this.#renderChapters();
    this.#offerUndo(`Moved “${this.book.chapters[to].title}”`, () =>
      restoreOrder(this.book, order),
    );
    this.chapters.focus(
      to,
      `[aria-label^="${to < from ? 'Move up' : 'Move down'}"]:not([disabled])`,
    );
    this.app.announce(`Moved to position ${to + 1}`);
  }

  deleteChapter(index) {
    this.#commitText();
    const result = this.#attempt('The chapter stays', () => removeChapter(this.book, index));
    if (!result) return;
    const currentId = this.book.chapters[this.current].id;
    this.#change(result.book);
    const still = this.book.chapters.findIndex((chapter) => chapter.id === currentId);
    this.#showChapter(still >= 0 ? still : Math.min(index, this.book.chapters.length - 1));
    this.#renderChapters();
    this.#offerUndo(
      `Deleted “${result.removed.chapter.title}”`,
      () => restoreChapter(this.book, result.removed),
      { done: `Restored “${result.removed.chapter.title}”` },
    );
  }

  // The current chapter split where the text editor cut it: the new part is shown.
  splitChapter(before, after) {
    this.#commitText();
    const { id, title } = this.book.chapters[this.current];
    const result = this.#attempt('The chapter stays whole', () =>
      splitChapter(this.book, this.current, before, after, this.urls),
    );
    if (!result) return;
    const old = this.book;
    this.#change(result.book);
    const part = this.book.chapters[result.index];
    this.#rewritten(old, part.id);
    this.#renderChapters();
    this.#offerUndo(`Split “${title}”`, () => joinChapters(this.book, id, part.id), { show: id });
    this.app.announce(`“${part.title}” is a chapter of its own`);
  }

  // A chapter list change that the notice can take back; the chapter shown stays shown
  // unless it is gone, when `show` (an id) is.
  #offerUndo(message, undo, { done = `Undone: ${message}`, show = null } = {}) {
    const editorId = this.id;
    this.app.toast(message, {
      action: 'Undo',
      timeout: 10000,
      onAction: () => {
        if (this.id !== editorId) return;
        this.#commitText();
        const keep = this.book.chapters[this.current].id;
        const old = this.book;
        this.#change(undo());
        this.#rewritten(
          old,
          this.book.chapters.some((chapter) => chapter.id === keep) ? keep : show,
        );
        this.#renderChapters();
        this.app.announce(done);
      },
    });
  }

  // After a change to chapters other than by typing: a chapter whose text changed starts its
  // undo again from that text, and the chapter `id` is shown (again, if its text changed).
  #rewritten(old, id) {
    const was = new Map(old.chapters.map((chapter) => [chapter.id, chapter.html]));
    const changed = this.book.chapters
      .filter((chapter) => was.get(chapter.id) !== chapter.html)
      .map((chapter) => chapter.id);
    this.textEditor.forget(changed);
    const index = Math.max(
      0,
      this.book.chapters.findIndex((chapter) => chapter.id === id),
    );
    if (changed.includes(id) || this.book.chapters[index].id !== this.textEditor.chapterId)
      this.#showChapter(index);
    else this.current = index;
  }

  // Only the blocks the reader changed are written anew; the rest stay as the book has them.
  #commitText() {
    if (!this.book?.chapters[this.current]) return;
    const next = commitEdit(this.book, this.current, this.textEditor.html(), this.urls);
    if (next !== this.book) this.#change(next);
  }

  #setCover(blob) {
    this.coverChange = blob;
    this.#showCover();
    this.dirty = true;
    this.#scheduleSave();
  }

  #change(book, { meta = false } = {}) {
    this.book = book;
    if (meta) this.heading.textContent = book.title || 'Untitled book';
    this.dirty = true;
    this.#scheduleSave();
  }

  #scheduleSave() {
    clearTimeout(this.saveTimer);
    this.status.textContent = 'Editing…';
    this.saveTimer = setTimeout(() => this.flush(), SAVE_DELAY);
  }

  // Saves now whatever is not saved yet. Saves run one after another.
  flush() {
    clearTimeout(this.saveTimer);
    if (!this.book || !this.id) return this.saving;
    this.#commitText();
    if (!this.dirty) return this.saving;
    this.dirty = false;
    const id = this.id;
    const book = this.book;
    const cover = this.coverChange;
    this.saving = this.saving.then(async () => {
      this.status.textContent = 'Saving…';
      try {
        this.base = await saveBook(this.app.library, id, book, { base: this.base, cover });
        if (cover !== undefined && this.coverChange === cover) {
          this.cover = cover;
          this.coverChange = undefined;
        }
        if (this.id === id) {
          this.status.textContent = 'All changes saved';
          this.original.saved();
        }
        this.root.dataset.saved = String(Date.now());
      } catch (error) {
        this.dirty = true;
        this.status.textContent = 'Not saved';
        this.app.toast(`Your changes could not be saved: ${error.message}`, {
          kind: 'error',
          timeout: 12000,
        });
      }
    });
    return this.saving;
  }

  async export(kind) {
    await this.flush();
    await exportBook(this.book, kind, {
      cover: this.cover,
      id: this.id,
      toast: (text, options) => this.app.toast(text, options),
    });
  }

  async read() {
    const id = this.id;
    await this.close();
    await this.app.openBook(id);
  }
}
