import { h } from '../dom.js';
import { newBook, bookFromText } from '../book-model/model.js';
import { ownDocument } from '../page-document.js';

// The dialog for a new book: a title, and text to start from if the user pastes some.
export function newBookDialog(onCreate) {
  const title = h('input', {
    type: 'text',
    id: 'new-title',
    maxlength: 500,
    placeholder: 'Untitled book',
  });
  const text = h('textarea', {
    id: 'new-text',
    rows: 10,
    placeholder: 'Paste the book’s text here, or leave this empty to start from a blank page.',
  });
  const dialog = h(
    'dialog',
    { class: 'new-book-dialog', 'aria-labelledby': 'new-book-heading' },
    h(
      'form',
      {
        method: 'dialog',
        onsubmit: (event) => {
          event.preventDefault();
          const pasted = text.value;
          const name = title.value.replace(/\s+/g, ' ').trim();
          let book = pasted.trim()
            ? bookFromText(pasted, name || 'Pasted text')
            : newBook({ title: name || 'Untitled book' });
          if (name) book = { ...book, title: name };
          dialog.close();
          dialog.remove();
          onCreate(book);
        },
      },
      h('h2', { id: 'new-book-heading', text: 'New book' }),
      h('label', { class: 'editor-field' }, h('span', { text: 'Title' }), title),
      h('label', { class: 'editor-field' }, h('span', { text: 'Text (optional)' }), text),
      h(
        'div',
        { class: 'dialog-actions' },
        h('button', {
          type: 'button',
          class: 'secondary',
          text: 'Cancel',
          onclick: () => {
            dialog.close();
            dialog.remove();
          },
        }),
        h('button', { type: 'submit', class: 'primary', id: 'new-create', text: 'Create' }),
      ),
    ),
  );
  ownDocument.body.append(dialog);
  dialog.showModal();
  title.focus();
  return dialog;
}
