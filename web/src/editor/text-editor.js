// The chapter text: a limited rich-text editor with the toolbar, its own undo per chapter,
// paste and drop cleaned to the allowed markup, links and pictures. `onEdit` hears of every
// change to the text; `onSplit` is handed the chapter's markup cut in two at the cursor;
// `toast` tells the user what could not be done.
import { h } from '../dom.js';
import {
  cleanPastedHtml,
  pastedTextHtml,
  pasteLosses,
  BOOK_IMAGE_TYPES,
} from '../book-model/normalize.js';
import { History, blobDataUrl } from '../book-model/model.js';
import { editorHtml } from '../book-model/chapter.js';
import { buildToolbar } from './toolbar.js';
import { ownDocument } from '../page-document.js';

const MAX_PICTURE_BYTES = 16 * 1024 * 1024;
const IMAGE_ACCEPT = [...BOOK_IMAGE_TYPES].join(',');

export class TextEditor {
  constructor({ onEdit, onSplit, toast }) {
    this.onEdit = onEdit;
    this.onSplit = onSplit;
    this.toast = toast;
    this.histories = new Map();
    this.chapterId = null;
    const toolbar = buildToolbar({
      format: (command, value) => this.#format(command, value),
      link: () => this.#openLink(),
      picture: () => this.pictureInput.click(),
      split: () => this.#split(),
      undo: () => this.undo(),
      redo: () => this.redo(),
    });
    this.undoButton = toolbar.undoButton;
    this.redoButton = toolbar.redoButton;
    this.pictureInput = h('input', {
      type: 'file',
      accept: IMAGE_ACCEPT,
      hidden: true,
      onchange: () => this.#insertPicture(),
    });
    this.linkInput = h('input', {
      type: 'url',
      placeholder: 'https://…',
      'aria-label': 'Link address',
      maxlength: 2000,
    });
    this.linkForm = h(
      'form',
      {
        class: 'link-form',
        hidden: true,
        onsubmit: (event) => {
          event.preventDefault();
          this.#applyLink();
        },
      },
      this.linkInput,
      h('button', { type: 'submit', class: 'secondary', text: 'Link' }),
      h('button', {
        type: 'button',
        class: 'secondary',
        text: 'Cancel',
        onclick: () => {
          this.linkForm.hidden = true;
          this.text.focus();
        },
      }),
    );
    this.text = h('div', {
      class: 'editor-text',
      id: 'editor-text',
      contenteditable: 'true',
      role: 'textbox',
      'aria-multiline': 'true',
      'aria-label': 'Chapter text',
      spellcheck: 'true',
    });
    this.text.addEventListener('input', () => this.#typed());
    this.text.addEventListener('paste', (event) => this.#paste(event));
    this.text.addEventListener('drop', (event) => this.#drop(event));
    this.text.addEventListener('beforeinput', (event) => {
      if (event.inputType === 'historyUndo') {
        event.preventDefault();
        this.undo();
      }
      if (event.inputType === 'historyRedo') {
        event.preventDefault();
        this.redo();
      }
    });
    this.text.addEventListener('keydown', (event) => this.#keys(event));
    this.root = h(
      'section',
      { class: 'editor-main', 'aria-label': 'Chapter text' },
      toolbar.root,
      this.linkForm,
      this.text,
      this.pictureInput,
    );
  }

  // A new book, whose pictures the editor shows through `urls` (a ResourceUrls): no chapter's
  // undo carries over.
  reset(urls) {
    this.urls = urls;
    this.histories.clear();
  }

  // The chapter as the book has it, in its own language and direction.
  show(chapter, language = '') {
    this.chapterId = chapter.id;
    this.text.innerHTML = editorHtml(chapter, this.urls);
    this.text.lang = chapter.lang || language || '';
    this.text.dir = chapter.dir || '';
    if (!this.histories.has(chapter.id))
      this.histories.set(chapter.id, new History(this.text.innerHTML));
    this.#updateUndo();
  }

  // Chapters whose text changed other than by typing here start their undo again.
  forget(ids) {
    for (const id of ids) this.histories.delete(id);
  }

  // The editor's markup as it is; the book takes from it only the blocks that changed.
  html() {
    return this.text.innerHTML;
  }

  get #history() {
    return this.histories.get(this.chapterId);
  }

  #typed() {
    this.#history.record(this.text.innerHTML, { merge: true });
    this.#updateUndo();
    this.onEdit();
  }

  #stepped() {
    this.#history.record(this.text.innerHTML);
    this.#updateUndo();
    this.onEdit();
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
    this.onEdit();
    const range = ownDocument.createRange();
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
    if (key === 'z' && !event.shiftKey) {
      event.preventDefault();
      this.undo();
    } else if ((key === 'z' && event.shiftKey) || key === 'y') {
      event.preventDefault();
      this.redo();
    } else if (key === 'b') {
      event.preventDefault();
      this.#format('bold');
    } else if (key === 'i') {
      event.preventDefault();
      this.#format('italic');
    } else if (key === 'k') {
      event.preventDefault();
      this.#openLink();
    }
  }

  #format(command, value) {
    this.text.focus();
    ownDocument.execCommand('defaultParagraphSeparator', false, 'p');
    // A second press of a block format turns the block back into a paragraph.
    if (
      command === 'formatBlock' &&
      value !== 'p' &&
      ownDocument.queryCommandValue('formatBlock').toLowerCase() === value
    )
      value = 'p';
    ownDocument.execCommand(command, false, value);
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
      else if (text) ownDocument.execCommand('insertText', false, text);
      this.#stepped();
    };
    this.#warnedPaste(html || (/\n/.test(text) ? pastedTextHtml(text) : ''), paste);
  }

  // A paste that would lose something waits until the reader says to go ahead.
  #warnedPaste(html, paste) {
    const selection = getSelection();
    const inside = [];
    const start = this.text.contains(selection.anchorNode) ? selection.anchorNode : null;
    for (let node = start; node && node !== this.text; node = node.parentNode)
      if (node.nodeType === 1) inside.push(node.localName);
    const losses = pasteLosses(html, inside);
    if (!losses.length) {
      paste();
      return;
    }
    const range = selection.rangeCount ? selection.getRangeAt(0).cloneRange() : null;
    this.toast(`Pasting here would lose ${losses.join(', ')}.`, {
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
    const range = ownDocument.caretRangeFromPoint?.(event.clientX, event.clientY);
    if (range) {
      const selection = getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
    }
    // A drop is a paste at the place it lands, and is warned of the same way.
    this.#warnedPaste(html || pastedTextHtml(text), () => {
      this.#insert(html ? cleanPastedHtml(html) : pastedTextHtml(text));
      this.#stepped();
    });
  }

  // Cuts between blocks: before the block that holds the cursor, or after it when the cursor
  // is at its end.
  #split() {
    const selection = getSelection();
    const nodes = [...this.text.childNodes];
    const focus = selection.rangeCount ? selection.focusNode : null;
    if (!focus || !this.text.contains(focus)) {
      this.toast('Put the cursor where the new chapter is to begin.', {});
      return;
    }
    let at = focus === this.text ? selection.focusOffset : -1;
    if (at < 0) {
      let block = focus;
      while (block.parentNode !== this.text) block = block.parentNode;
      at = nodes.indexOf(block);
      const rest = ownDocument.createRange();
      rest.setStart(focus, selection.focusOffset);
      rest.setEndAfter(block);
      if (
        !rest.toString().trim() &&
        !rest.cloneContents().querySelector('img, svg, math, table') &&
        block.textContent.trim()
      )
        at++;
    }
    const markup = (list) => {
      const box = ownDocument.createElement('div');
      box.append(...list.map((node) => node.cloneNode(true)));
      return box.innerHTML;
    };
    this.onSplit(markup(nodes.slice(0, at)), markup(nodes.slice(at)));
  }

  #insert(html) {
    this.text.focus();
    ownDocument.execCommand('defaultParagraphSeparator', false, 'p');
    if (html) ownDocument.execCommand('insertHTML', false, html);
  }

  #openLink() {
    const selection = getSelection();
    this.linkRange =
      selection.rangeCount && this.text.contains(selection.anchorNode)
        ? selection.getRangeAt(0).cloneRange()
        : null;
    if (!this.linkRange || this.linkRange.collapsed) {
      this.toast('Select the words to link first.', {});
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
      ownDocument.execCommand('unlink');
    } else if (/^(https?:\/\/|mailto:|#)/i.test(url)) {
      ownDocument.execCommand('createLink', false, url);
    } else {
      this.toast(
        'Links go to web pages (https://…), mail addresses (mailto:…) or places in the chapter (#…).',
        { kind: 'error' },
      );
      return;
    }
    this.#stepped();
  }

  async #insertPicture() {
    const file = this.pictureInput.files[0];
    this.pictureInput.value = '';
    if (!file) return;
    if (!BOOK_IMAGE_TYPES.has(file.type)) {
      this.toast(`${file.name}: pictures in a book are JPEG, PNG, GIF or SVG.`, { kind: 'error' });
      return;
    }
    if (file.size > MAX_PICTURE_BYTES) {
      this.toast(`${file.name}: the picture is too large for a book.`, { kind: 'error' });
      return;
    }
    const src = await blobDataUrl(file);
    this.#insert(`<img src="${src}" alt="">`);
    this.#stepped();
  }
}
