// The editor's chapter list: select, rename in place, move up or down, delete. Each is handed
// to `actions` (select, rename, move, remove); the list only shows the book it is given.
import { h, icon } from '../dom.js';
import { editIcon } from './toolbar.js';

export class ChapterList {
  constructor(actions) {
    this.actions = actions;
    this.root = h('ol', { class: 'editor-chapters', 'aria-label': 'Chapters' });
    this.book = null;
  }

  render(book, current) {
    this.book = book;
    const count = book.chapters.length;
    this.root.replaceChildren(
      ...book.chapters.map((chapter, index) => {
        const title = chapter.title;
        const select = h('button', {
          type: 'button',
          class: 'chapter-select',
          text: title,
          'aria-current': index === current ? 'true' : null,
          onclick: () => this.actions.select(index),
        });
        const small = (label, name, action, disabled = false) =>
          h(
            'button',
            {
              type: 'button',
              class: 'icon-button',
              'aria-label': `${label} “${title}”`,
              title: label,
              disabled,
              onclick: action,
            },
            name === 'trash' ? icon('trash') : editIcon(name),
          );
        return h(
          'li',
          { class: 'editor-chapter', 'data-id': chapter.id },
          select,
          small('Rename', 'edit', () => this.startRename(index)),
          small('Move up', 'up', () => this.actions.move(index, index - 1), index === 0),
          small(
            'Move down',
            'down',
            () => this.actions.move(index, index + 1),
            index === count - 1,
          ),
          small('Delete', 'trash', () => this.actions.remove(index), count === 1),
        );
      }),
    );
  }

  // Moves the focus to a button of chapter `index` (its title when no selector is given).
  focus(index, selector = '.chapter-select') {
    this.root.children[index]?.querySelector(selector)?.focus();
  }

  startRename(index) {
    const item = this.root.children[index];
    const input = h('input', {
      type: 'text',
      class: 'chapter-rename',
      value: this.book.chapters[index].title,
      'aria-label': 'Chapter title',
      maxlength: 500,
    });
    let finished = false;
    const finish = (keep) => {
      if (finished) return;
      finished = true;
      // `rename` shows the list again, with the new title or the old one.
      this.actions.rename(index, keep ? input.value : null);
      this.focus(index);
    };
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        finish(true);
      }
      if (event.key === 'Escape') {
        event.preventDefault();
        finish(false);
      }
    });
    input.addEventListener('blur', () => finish(true));
    item.querySelector('.chapter-select').replaceWith(input);
    input.focus();
    input.select();
  }
}
