// The way back to the book as it was imported: while that original is kept, the edit can be
// reverted to it, or the original discarded to keep only the edited book.
import { h } from '../dom.js';
import { revertBook, discardOriginal } from '../book-model/store.js';

export class OriginalBox {
  // `editor` is the Editor screen the box belongs to.
  constructor(editor) {
    this.editor = editor;
    this.root = h(
      'section',
      { class: 'editor-original', 'aria-label': 'Original import' },
      h('p', { text: 'The book as it was imported is kept until you discard it.' }),
      h('button', {
        type: 'button',
        class: 'secondary',
        id: 'edit-revert',
        text: 'Revert to the original',
        onclick: () => this.revert(),
      }),
      h('button', {
        type: 'button',
        class: 'secondary',
        id: 'edit-discard',
        text: 'Discard the original',
        onclick: () => this.discard(),
      }),
    );
  }

  // `has`: whether the library holds the original; `keeps`: whether the first save will keep one.
  show(has, keeps) {
    this.has = has;
    this.keeps = keeps;
    this.root.hidden = !has;
  }

  saved() {
    if (this.keeps && !this.has) this.show(true, this.keeps);
  }

  async revert() {
    const { editor } = this;
    const id = editor.id;
    await editor.flush();
    try {
      await revertBook(editor.app.library, id);
    } catch (error) {
      editor.app.toast(`The book could not be reverted: ${error.message}`, { kind: 'error' });
      return;
    }
    editor.id = null;
    await editor.open(id);
    editor.app.toast('The book is back as it was imported.', {});
  }

  async discard() {
    const { editor } = this;
    await editor.flush();
    try {
      await discardOriginal(editor.app.library, editor.id);
      this.show(false, this.keeps);
      editor.app.toast('The original was discarded; the edited book stays.', {});
    } catch (error) {
      editor.app.toast(`The original could not be discarded: ${error.message}`, { kind: 'error' });
    }
  }
}
