// The editor screen: metadata and cover, the chapter list, the chapter text in a limited
// rich-text editor with its own undo, autosave, export, and the way back to the original.
import { h, icon, pathIcon } from '../dom.js';
import { cleanPastedHtml, pastedTextHtml, pasteLosses, BOOK_IMAGE_TYPES } from './normalize.js';
import { editorHtml, ResourceUrls } from './chapter.js';
import {
  editableBook, setMetadata, addChapter, renameChapter, removeChapter, restoreChapter, moveChapter,
  commitEdit, restoreTitle, restoreOrder, History, EditError, MAX_COVER_BYTES, blobDataUrl, newBook, bookFromText,
} from './model.js';
import { loadStored, saveBook, createBook, revertBook, discardOriginal } from './store.js';
import { exportEpub, exportName } from '../export/epub.js';
import { exportText, exportMarkdown } from '../export/text.js';
import { startDownload } from '../export/download.js';

const SAVE_DELAY = 700;
const MAX_PICTURE_BYTES = 16 * 1024 * 1024;
const IMAGE_ACCEPT = [...BOOK_IMAGE_TYPES].join(',');

const EDIT_PATHS = {
  edit: 'M4 20h4L19 9l-4-4L4 16zM14 6l4 4',
  up: 'M12 19V5M6 11l6-6 6 6',
  down: 'M12 5v14M6 13l6 6 6-6',
  undo: 'M9 14L4 9l5-5M4 9h10a6 6 0 0 1 0 12h-3',
  redo: 'M15 14l5-5-5-5M20 9H10a6 6 0 0 0 0 12h3',
  link: 'M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1M14 10a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 6l1-1',
  image: 'M4 5h16v14H4zM4 16l5-5 4 4 3-3 4 4M15 9h.01',
  download: 'M12 4v12M7 11l5 5 5-5M4 20h16',
};

export function editIcon(name) {
  return pathIcon(EDIT_PATHS[name]);
}

export class Editor {
  constructor(app) {
    this.app = app;
    this.id = null;
    this.book = null;
    this.base = [];
    this.cover = null;
    this.coverChange = undefined;
    this.current = 0;
    this.histories = new Map();
    this.saveTimer = 0;
    this.saving = Promise.resolve();
    this.dirty = false;
    this.root = h('main', { class: 'editor', id: 'editor', hidden: true, 'aria-label': 'Book editor' });
    this.#build();
  }

  #build() {
    this.heading = h('h1', { class: 'editor-title', id: 'editor-heading' });
    this.status = h('span', { class: 'editor-status', role: 'status', 'aria-live': 'polite' });
    const exportButton = (label, kind) => h('button', { type: 'button', class: 'secondary', 'data-export': kind, onclick: () => this.export(kind) }, editIcon('download'), h('span', { text: label }));
    this.root.append(h('header', { class: 'editor-header' },
      h('button', { type: 'button', class: 'icon-button', 'aria-label': 'Back to the shelf', title: 'Back to the shelf', onclick: () => this.app.showShelf() }, icon('back')),
      this.heading, this.status,
      h('div', { class: 'editor-exports', role: 'group', 'aria-label': 'Export' }, exportButton('EPUB', 'epub'), exportButton('Text', 'text'), exportButton('Markdown', 'markdown')),
      h('button', { type: 'button', class: 'primary', id: 'editor-read', onclick: () => this.read() }, icon('book'), h('span', { text: 'Read' }))));

    // Metadata and cover.
    const field = (label, control) => h('label', { class: 'editor-field' }, h('span', { text: label }), control);
    const onMeta = () => this.#change(setMetadata(this.book, {
      title: this.fields.title.value, authors: this.fields.authors.value, language: this.fields.language.value, description: this.fields.description.value,
    }), { meta: true });
    this.fields = {
      title: h('input', { type: 'text', id: 'edit-title', maxlength: 500, oninput: onMeta }),
      authors: h('textarea', { id: 'edit-authors', rows: 2, maxlength: 2000, placeholder: 'One author per line', oninput: onMeta }),
      language: h('input', { type: 'text', id: 'edit-language', maxlength: 35, placeholder: 'e.g. en, fr, de-AT', oninput: onMeta }),
      description: h('textarea', { id: 'edit-description', rows: 3, maxlength: 20000, oninput: onMeta }),
    };
    this.coverImage = h('img', { class: 'editor-cover-image', alt: 'Cover' });
    this.coverInput = h('input', { type: 'file', accept: IMAGE_ACCEPT, hidden: true, id: 'edit-cover-file', onchange: () => this.#chooseCover() });
    this.coverRemove = h('button', { type: 'button', class: 'secondary', text: 'Remove cover', onclick: () => this.#setCover(null) });
    const meta = h('section', { class: 'editor-meta', 'aria-label': 'About the book' },
      field('Title', this.fields.title), field('Authors', this.fields.authors), field('Language', this.fields.language), field('Description', this.fields.description),
      h('div', { class: 'editor-cover' }, this.coverImage,
        h('div', { class: 'editor-cover-actions' },
          h('button', { type: 'button', class: 'secondary', id: 'edit-cover', text: 'Choose cover…', onclick: () => this.coverInput.click() }), this.coverRemove)),
      this.coverInput);

    this.chapterList = h('ol', { class: 'editor-chapters', 'aria-label': 'Chapters' });
    this.originalBox = h('section', { class: 'editor-original', 'aria-label': 'Original import' },
      h('p', { text: 'The book as it was imported is kept until you discard it.' }),
      h('button', { type: 'button', class: 'secondary', id: 'edit-revert', text: 'Revert to the original', onclick: () => this.revert() }),
      h('button', { type: 'button', class: 'secondary', id: 'edit-discard', text: 'Discard the original', onclick: () => this.discard() }));
    const side = h('aside', { class: 'editor-side' }, meta,
      h('section', { class: 'editor-chapter-box', 'aria-labelledby': 'chapters-heading' },
        h('div', { class: 'editor-chapters-head' }, h('h2', { id: 'chapters-heading', text: 'Chapters' }),
          h('button', { type: 'button', class: 'secondary', id: 'add-chapter', onclick: () => this.addChapter() }, icon('plus'), h('span', { text: 'Add' }))),
        this.chapterList),
      this.originalBox);

    // The text.
    const tool = (label, content, action, extra = {}) => h('button', { type: 'button', class: 'tool', title: label, 'aria-label': label,
      onmousedown: (event) => event.preventDefault(), onclick: action, ...extra }, content);
    this.undoButton = tool('Undo', editIcon('undo'), () => this.undo(), { 'data-tool': 'undo' });
    this.redoButton = tool('Redo', editIcon('redo'), () => this.redo(), { 'data-tool': 'redo' });
    this.pictureInput = h('input', { type: 'file', accept: IMAGE_ACCEPT, hidden: true, onchange: () => this.#insertPicture() });
    this.linkInput = h('input', { type: 'url', placeholder: 'https://…', 'aria-label': 'Link address', maxlength: 2000 });
    this.linkForm = h('form', { class: 'link-form', hidden: true, onsubmit: (event) => { event.preventDefault(); this.#applyLink(); } },
      this.linkInput, h('button', { type: 'submit', class: 'secondary', text: 'Link' }),
      h('button', { type: 'button', class: 'secondary', text: 'Cancel', onclick: () => { this.linkForm.hidden = true; this.text.focus(); } }));
    this.toolbar = h('div', { class: 'editor-toolbar', role: 'toolbar', 'aria-label': 'Formatting' },
      tool('Paragraph', 'P', () => this.#format('formatBlock', 'p'), { 'data-tool': 'p' }),
      tool('Heading', 'H2', () => this.#format('formatBlock', 'h2'), { 'data-tool': 'h2' }),
      tool('Subheading', 'H3', () => this.#format('formatBlock', 'h3'), { 'data-tool': 'h3' }),
      tool('Bold', h('b', { text: 'B' }), () => this.#format('bold'), { 'data-tool': 'bold' }),
      tool('Italic', h('i', { text: 'I' }), () => this.#format('italic'), { 'data-tool': 'italic' }),
      tool('Bulleted list', '•', () => this.#format('insertUnorderedList'), { 'data-tool': 'ul' }),
      tool('Numbered list', '1.', () => this.#format('insertOrderedList'), { 'data-tool': 'ol' }),
      tool('Quote', '“', () => this.#format('formatBlock', 'blockquote'), { 'data-tool': 'quote' }),
      tool('Link', editIcon('link'), () => this.#openLink(), { 'data-tool': 'link' }),
      tool('Picture', editIcon('image'), () => this.pictureInput.click(), { 'data-tool': 'picture' }),
      h('span', { class: 'tool-gap' }), this.undoButton, this.redoButton);
    this.text = h('div', { class: 'editor-text', id: 'editor-text', contenteditable: 'true', role: 'textbox', 'aria-multiline': 'true', 'aria-label': 'Chapter text', spellcheck: 'true' });
    this.text.addEventListener('input', () => this.#typed());
    this.text.addEventListener('paste', (event) => this.#paste(event));
    this.text.addEventListener('drop', (event) => this.#drop(event));
    this.text.addEventListener('beforeinput', (event) => {
      if (event.inputType === 'historyUndo') { event.preventDefault(); this.undo(); }
      if (event.inputType === 'historyRedo') { event.preventDefault(); this.redo(); }
    });
    this.text.addEventListener('keydown', (event) => this.#keys(event));
    this.text.addEventListener('blur', () => this.#commitText());
    const main = h('section', { class: 'editor-main', 'aria-label': 'Chapter text' }, this.toolbar, this.linkForm, this.text, this.pictureInput);
    this.root.append(h('div', { class: 'editor-body' }, side, main));
    // Files dropped on the editor are not books to import.
    this.root.addEventListener('drop', (event) => { event.preventDefault(); event.stopPropagation(); });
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
    this.hasOriginal = Boolean(file?.original);
    // An imported book keeps its original from the first save on.
    this.keepsOriginal = !file?.edited;
    this.histories.clear();
    this.current = 0;
    this.#showMeta();
    this.#renderChapters();
    this.#showChapter(0);
    this.status.textContent = '';
    this.root.hidden = false;
    this.fields.title.focus();
  }

  async createAndOpen(book) {
    const id = await createBook(this.app.library, book);
    await this.open(id);
    return id;
  }

  async close() {
    if (!this.id) return;
    await this.flush();
    if (this.coverUrl) URL.revokeObjectURL(this.coverUrl);
    this.coverUrl = null;
    this.urls?.close();
    this.id = null;
    this.book = null;
    this.root.hidden = true;
  }

  #showMeta() {
    const { book } = this;
    this.fields.title.value = book.title;
    this.fields.authors.value = book.authors.join('\n');
    this.fields.language.value = book.language;
    this.fields.description.value = book.description;
    this.heading.textContent = book.title || 'Untitled book';
    this.#showCover();
    this.originalBox.hidden = !this.hasOriginal;
  }

  #showCover() {
    const blob = this.coverChange === undefined ? this.cover : this.coverChange;
    if (this.coverUrl) URL.revokeObjectURL(this.coverUrl);
    this.coverUrl = blob ? URL.createObjectURL(blob) : null;
    this.coverImage.hidden = !blob;
    if (blob) this.coverImage.src = this.coverUrl;
    this.coverRemove.hidden = !blob;
  }

  #renderChapters() {
    const count = this.book.chapters.length;
    this.chapterList.replaceChildren(...this.book.chapters.map((chapter, index) => {
      const title = chapter.title;
      const select = h('button', { type: 'button', class: 'chapter-select', text: title, 'aria-current': index === this.current ? 'true' : null,
        onclick: () => this.selectChapter(index) });
      const small = (label, name, action, disabled = false) => h('button', { type: 'button', class: 'icon-button', 'aria-label': `${label} “${title}”`, title: label, disabled, onclick: action }, name === 'trash' ? icon('trash') : editIcon(name));
      return h('li', { class: 'editor-chapter', 'data-id': chapter.id },
        select,
        small('Rename', 'edit', () => this.#startRename(index)),
        small('Move up', 'up', () => this.moveChapter(index, index - 1), index === 0),
        small('Move down', 'down', () => this.moveChapter(index, index + 1), index === count - 1),
        small('Delete', 'trash', () => this.deleteChapter(index), count === 1));
    }));
  }

  #startRename(index) {
    const item = this.chapterList.children[index];
    const input = h('input', { type: 'text', class: 'chapter-rename', value: this.book.chapters[index].title, 'aria-label': 'Chapter title', maxlength: 500 });
    let finished = false;
    const finish = (keep) => {
      if (finished) return;
      finished = true;
      if (keep) {
        try {
          const { id, title } = this.book.chapters[index];
          const next = renameChapter(this.book, index, input.value);
          if (next.chapters[index].title !== title) {
            this.#change(next);
            this.#offerUndo(`Renamed “${title}”`, () => restoreTitle(this.book, id, title));
          }
        } catch (error) {
          if (!(error instanceof EditError)) throw error;
          this.app.toast(`The chapter keeps its title: ${error.message}.`, { kind: 'error' });
        }
      }
      this.#renderChapters();
      this.chapterList.children[index]?.querySelector('.chapter-select')?.focus();
    };
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') { event.preventDefault(); finish(true); }
      if (event.key === 'Escape') { event.preventDefault(); finish(false); }
    });
    input.addEventListener('blur', () => finish(true));
    item.querySelector('.chapter-select').replaceWith(input);
    input.focus();
    input.select();
  }

  selectChapter(index) {
    this.#commitText();
    this.#showChapter(index);
    this.#renderChapters();
  }

  #showChapter(index) {
    this.current = Math.max(0, Math.min(this.book.chapters.length - 1, index));
    const chapter = this.book.chapters[this.current];
    this.text.innerHTML = editorHtml(chapter, this.urls);
    this.text.lang = chapter.lang || this.book.language || '';
    this.text.dir = chapter.dir || '';
    if (!this.histories.has(chapter.id)) this.histories.set(chapter.id, new History(this.text.innerHTML));
    this.#updateUndo();
  }

  get #history() {
    return this.histories.get(this.book.chapters[this.current].id);
  }

  addChapter() {
    this.#commitText();
    const { book, index } = addChapter(this.book, this.current + 1);
    this.#change(book);
    this.#showChapter(index);
    this.#renderChapters();
    this.#startRename(index);
  }

  moveChapter(from, to) {
    if (to < 0 || to >= this.book.chapters.length) return;
    this.#commitText();
    const currentId = this.book.chapters[this.current].id;
    const order = this.book.chapters.map((chapter) => chapter.id);
    this.#change(moveChapter(this.book, from, to));
    this.current = this.book.chapters.findIndex((chapter) => chapter.id === currentId);
    this.#renderChapters();
    this.#offerUndo(`Moved “${this.book.chapters[to].title}”`, () => restoreOrder(this.book, order));
    this.chapterList.children[to]?.querySelector(`[aria-label^="${to < from ? 'Move up' : 'Move down'}"]:not([disabled])`)?.focus();
    this.app.announce(`Moved to position ${to + 1}`);
  }

  deleteChapter(index) {
    this.#commitText();
    let result;
    try {
      result = removeChapter(this.book, index);
    } catch (error) {
      if (!(error instanceof EditError)) throw error;
      this.app.toast(`The chapter stays: ${error.message}.`, { kind: 'error' });
      return;
    }
    const currentId = this.book.chapters[this.current].id;
    this.#change(result.book);
    const still = this.book.chapters.findIndex((chapter) => chapter.id === currentId);
    this.#showChapter(still >= 0 ? still : Math.min(index, this.book.chapters.length - 1));
    this.#renderChapters();
    const editorId = this.id;
    this.app.toast(`Deleted “${result.removed.chapter.title}”`, {
      action: 'Undo',
      timeout: 10000,
      onAction: () => {
        if (this.id !== editorId) return;
        this.#commitText();
        const keep = this.book.chapters[this.current].id;
        this.#change(restoreChapter(this.book, result.removed));
        this.current = this.book.chapters.findIndex((chapter) => chapter.id === keep);
        this.#renderChapters();
        this.app.announce(`Restored “${result.removed.chapter.title}”`);
      },
    });
  }

  // A chapter list change that a toast can take back, as a deletion can.
  #offerUndo(message, undo) {
    const editorId = this.id;
    this.app.toast(message, {
      action: 'Undo',
      timeout: 10000,
      onAction: () => {
        if (this.id !== editorId) return;
        this.#commitText();
        const keep = this.book.chapters[this.current].id;
        this.#change(undo());
        this.current = Math.max(0, this.book.chapters.findIndex((chapter) => chapter.id === keep));
        this.#renderChapters();
        this.app.announce(`Undone: ${message}`);
      },
    });
  }

  // Only the blocks the reader changed are written anew; the rest stay as the book has them.
  #commitText() {
    if (!this.book) return;
    if (!this.book.chapters[this.current]) return;
    const next = commitEdit(this.book, this.current, this.text.innerHTML, this.urls);
    if (next !== this.book) this.#change(next);
  }

  #typed() {
    this.#history.record(this.text.innerHTML, { merge: true });
    this.#updateUndo();
    this.dirty = true;
    this.#scheduleSave();
  }

  #stepped() {
    this.#history.record(this.text.innerHTML);
    this.#updateUndo();
    this.dirty = true;
    this.#scheduleSave();
  }

  #updateUndo() {
    const history = this.#history;
    this.undoButton.disabled = !history?.canUndo;
    this.redoButton.disabled = !history?.canRedo;
  }

  undo() {
    this.text.innerHTML = this.#history.undo();
    this.#afterHistory();
  }

  redo() {
    this.text.innerHTML = this.#history.redo();
    this.#afterHistory();
  }

  #afterHistory() {
    this.#updateUndo();
    this.dirty = true;
    this.#scheduleSave();
    const range = document.createRange();
    range.selectNodeContents(this.text);
    range.collapse(false);
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }

  #keys(event) {
    const mod = event.ctrlKey || event.metaKey;
    if (!mod || event.altKey) return;
    const key = event.key.toLowerCase();
    if (key === 'z' && !event.shiftKey) { event.preventDefault(); this.undo(); }
    else if ((key === 'z' && event.shiftKey) || key === 'y') { event.preventDefault(); this.redo(); }
    else if (key === 'b') { event.preventDefault(); this.#format('bold'); }
    else if (key === 'i') { event.preventDefault(); this.#format('italic'); }
    else if (key === 'k') { event.preventDefault(); this.#openLink(); }
  }

  #format(command, value) {
    this.text.focus();
    document.execCommand('defaultParagraphSeparator', false, 'p');
    // A second press of a block format turns the block back into a paragraph.
    if (command === 'formatBlock' && value !== 'p' && document.queryCommandValue('formatBlock').toLowerCase() === value) value = 'p';
    document.execCommand(command, false, value);
    this.#stepped();
  }

  #paste(event) {
    const data = event.clipboardData;
    if (!data) return;
    event.preventDefault();
    const html = data.getData('text/html');
    const text = data.getData('text/plain');
    const paste = () => {
      if (html) this.#insert(cleanPastedHtml(html));
      else if (/\n/.test(text)) this.#insert(pastedTextHtml(text));
      else if (text) document.execCommand('insertText', false, text);
      this.#stepped();
    };
    this.#warnedPaste(html || (/\n/.test(text) ? pastedTextHtml(text) : ''), paste);
  }

  // A paste that would lose something waits until the reader says to go ahead.
  #warnedPaste(html, paste) {
    const selection = getSelection();
    const inside = [];
    for (let node = selection.anchorNode; node && node !== this.text; node = node.parentNode) if (node.nodeType === 1) inside.push(node.localName);
    const losses = pasteLosses(html, inside);
    if (!losses.length) {
      paste();
      return;
    }
    const range = selection.rangeCount ? selection.getRangeAt(0).cloneRange() : null;
    this.app.toast(`Pasting here would lose ${losses.join(', ')}.`, {
      action: 'Paste anyway',
      timeout: 12000,
      onAction: () => {
        this.text.focus();
        if (range) {
          selection.removeAllRanges();
          selection.addRange(range);
        }
        paste();
      },
    });
  }

  #drop(event) {
    event.preventDefault();
    event.stopPropagation();
    const data = event.dataTransfer;
    if (!data) return;
    const html = data.getData('text/html');
    const text = data.getData('text/plain');
    if (!html && !text) return;
    const range = document.caretRangeFromPoint?.(event.clientX, event.clientY);
    if (range) {
      const selection = getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    }
    this.#insert(html ? cleanPastedHtml(html) : pastedTextHtml(text));
    this.#stepped();
  }

  #insert(html) {
    this.text.focus();
    document.execCommand('defaultParagraphSeparator', false, 'p');
    if (html) document.execCommand('insertHTML', false, html);
  }

  #openLink() {
    const selection = getSelection();
    this.linkRange = selection.rangeCount && this.text.contains(selection.anchorNode) ? selection.getRangeAt(0).cloneRange() : null;
    if (!this.linkRange || this.linkRange.collapsed) {
      this.app.toast('Select the words to link first.', {});
      return;
    }
    this.linkInput.value = '';
    this.linkForm.hidden = false;
    this.linkInput.focus();
  }

  #applyLink() {
    const url = this.linkInput.value.trim();
    this.linkForm.hidden = true;
    if (!this.linkRange) return;
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(this.linkRange);
    this.text.focus();
    if (!url) {
      document.execCommand('unlink');
    } else if (/^(https?:\/\/|mailto:|#)/i.test(url)) {
      document.execCommand('createLink', false, url);
    } else {
      this.app.toast('Links go to web pages (https://…), mail addresses (mailto:…) or places in the chapter (#…).', { kind: 'error' });
      return;
    }
    this.#stepped();
  }

  async #insertPicture() {
    const file = this.pictureInput.files[0];
    this.pictureInput.value = '';
    if (!file) return;
    if (!BOOK_IMAGE_TYPES.has(file.type)) {
      this.app.toast(`${file.name}: pictures in a book are JPEG, PNG, GIF or SVG.`, { kind: 'error' });
      return;
    }
    if (file.size > MAX_PICTURE_BYTES) {
      this.app.toast(`${file.name}: the picture is too large for a book.`, { kind: 'error' });
      return;
    }
    const src = await blobDataUrl(file);
    this.#insert(`<img src="${src}" alt="">`);
    this.#stepped();
  }

  async #chooseCover() {
    const file = this.coverInput.files[0];
    this.coverInput.value = '';
    if (!file) return;
    if (!BOOK_IMAGE_TYPES.has(file.type)) {
      this.app.toast(`${file.name}: a cover is a JPEG, PNG, GIF or SVG picture.`, { kind: 'error' });
      return;
    }
    if (file.size > MAX_COVER_BYTES) {
      this.app.toast(`${file.name}: the picture is too large for a cover.`, { kind: 'error' });
      return;
    }
    this.#setCover(new Blob([await file.arrayBuffer()], { type: file.type }));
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
          if (this.keepsOriginal && !this.hasOriginal) {
            this.hasOriginal = true;
            this.originalBox.hidden = false;
          }
        }
        this.root.dataset.saved = String(Date.now());
      } catch (error) {
        this.dirty = true;
        this.status.textContent = 'Not saved';
        this.app.toast(`Your changes could not be saved: ${error.message}`, { kind: 'error', timeout: 12000 });
      }
    });
    return this.saving;
  }

  async export(kind) {
    await this.flush();
    const book = this.book;
    try {
      if (kind === 'epub') {
        const { bytes, skipped } = await exportEpub(book, { cover: this.cover, id: this.id });
        startDownload(new Blob([bytes], { type: 'application/epub+zip' }), exportName(book.title, 'epub'));
        if (skipped) this.app.toast(`${skipped} picture${skipped === 1 ? ' is' : 's are'} in a format EPUB readers need not show and ${skipped === 1 ? 'was' : 'were'} left out of the export.`, {});
      } else if (kind === 'text') {
        startDownload(new Blob([exportText(book)], { type: 'text/plain;charset=utf-8' }), exportName(book.title, 'txt'));
      } else {
        startDownload(new Blob([exportMarkdown(book)], { type: 'text/markdown;charset=utf-8' }), exportName(book.title, 'md'));
      }
    } catch (error) {
      this.app.toast(`The book could not be exported: ${error.message}`, { kind: 'error' });
    }
  }

  async read() {
    const id = this.id;
    await this.close();
    await this.app.openBook(id);
  }

  async revert() {
    const id = this.id;
    await this.flush();
    try {
      await revertBook(this.app.library, id);
    } catch (error) {
      this.app.toast(`The book could not be reverted: ${error.message}`, { kind: 'error' });
      return;
    }
    this.id = null;
    await this.open(id);
    this.app.toast('The book is back as it was imported.', {});
  }

  async discard() {
    await this.flush();
    try {
      await discardOriginal(this.app.library, this.id);
      this.hasOriginal = false;
      this.originalBox.hidden = true;
      this.app.toast('The original was discarded; the edited book stays.', {});
    } catch (error) {
      this.app.toast(`The original could not be discarded: ${error.message}`, { kind: 'error' });
    }
  }
}

// The dialog for a new book: a title, and text to start from if the user pastes some.
export function newBookDialog(onCreate) {
  const title = h('input', { type: 'text', id: 'new-title', maxlength: 500, placeholder: 'Untitled book' });
  const text = h('textarea', { id: 'new-text', rows: 10, placeholder: 'Paste the book’s text here, or leave this empty to start from a blank page.' });
  const dialog = h('dialog', { class: 'new-book-dialog', 'aria-labelledby': 'new-book-heading' },
    h('form', { method: 'dialog', onsubmit: (event) => {
      event.preventDefault();
      const pasted = text.value;
      const name = title.value.replace(/\s+/g, ' ').trim();
      let book = pasted.trim() ? bookFromText(pasted, name || 'Pasted text') : newBook({ title: name || 'Untitled book' });
      if (name) book = { ...book, title: name };
      dialog.close();
      dialog.remove();
      onCreate(book);
    } },
    h('h2', { id: 'new-book-heading', text: 'New book' }),
    h('label', { class: 'editor-field' }, h('span', { text: 'Title' }), title),
    h('label', { class: 'editor-field' }, h('span', { text: 'Text (optional)' }), text),
    h('div', { class: 'dialog-actions' },
      h('button', { type: 'button', class: 'secondary', text: 'Cancel', onclick: () => { dialog.close(); dialog.remove(); } }),
      h('button', { type: 'submit', class: 'primary', id: 'new-create', text: 'Create' }))));
  document.body.append(dialog);
  dialog.showModal();
  title.focus();
  return dialog;
}
