// The book's details and cover in the editor. It shows them and reports changes:
// `onChange(details)` as fields are typed, `onCover(blob or null)` for a new or removed cover.
import { h } from '../dom.js';
import { BOOK_IMAGE_TYPES } from '../book-model/normalize.js';
import { MAX_COVER_BYTES } from '../book-model/model.js';

const IMAGE_ACCEPT = [...BOOK_IMAGE_TYPES].join(',');

export class MetadataForm {
  constructor({ onChange, onCover, toast }) {
    this.onCover = onCover;
    this.toast = toast;
    const field = (label, control) =>
      h('label', { class: 'editor-field' }, h('span', { text: label }), control);
    const onMeta = () =>
      onChange({
        title: this.fields.title.value,
        authors: this.fields.authors.value,
        language: this.fields.language.value,
        description: this.fields.description.value,
      });
    this.fields = {
      title: h('input', { type: 'text', id: 'edit-title', maxlength: 500, oninput: onMeta }),
      authors: h('textarea', {
        id: 'edit-authors',
        rows: 2,
        maxlength: 2000,
        placeholder: 'One author per line',
        oninput: onMeta,
      }),
      language: h('input', {
        type: 'text',
        id: 'edit-language',
        maxlength: 35,
        placeholder: 'e.g. en, fr, de-AT',
        oninput: onMeta,
      }),
      description: h('textarea', {
        id: 'edit-description',
        rows: 3,
        maxlength: 20000,
        oninput: onMeta,
      }),
    };
    this.coverImage = h('img', { class: 'editor-cover-image', alt: 'Cover' });
    this.coverInput = h('input', {
      type: 'file',
      accept: IMAGE_ACCEPT,
      hidden: true,
      id: 'edit-cover-file',
      onchange: () => this.#chooseCover(),
    });
    this.coverRemove = h('button', {
      type: 'button',
      class: 'secondary',
      text: 'Remove cover',
      onclick: () => this.onCover(null),
    });
    this.root = h(
      'section',
      { class: 'editor-meta', 'aria-label': 'About the book' },
      field('Title', this.fields.title),
      field('Authors', this.fields.authors),
      field('Language', this.fields.language),
      field('Description', this.fields.description),
      h(
        'div',
        { class: 'editor-cover' },
        this.coverImage,
        h(
          'div',
          { class: 'editor-cover-actions' },
          h('button', {
            type: 'button',
            class: 'secondary',
            id: 'edit-cover',
            text: 'Choose cover…',
            onclick: () => this.coverInput.click(),
          }),
          this.coverRemove,
        ),
      ),
      this.coverInput,
    );
  }

  show(book) {
    this.fields.title.value = book.title;
    this.fields.authors.value = book.authors.join('\n');
    this.fields.language.value = book.language;
    this.fields.description.value = book.description;
  }

  showCover(blob) {
    if (this.coverUrl) URL.revokeObjectURL(this.coverUrl);
    this.coverUrl = blob ? URL.createObjectURL(blob) : null;
    this.coverImage.hidden = !blob;
    if (blob) this.coverImage.src = this.coverUrl;
    this.coverRemove.hidden = !blob;
  }

  async #chooseCover() {
    const file = this.coverInput.files[0];
    this.coverInput.value = '';
    if (!file) return;
    if (!BOOK_IMAGE_TYPES.has(file.type)) {
      this.toast(`${file.name}: a cover is a JPEG, PNG, GIF or SVG picture.`, { kind: 'error' });
      return;
    }
    if (file.size > MAX_COVER_BYTES) {
      this.toast(`${file.name}: the picture is too large for a cover.`, { kind: 'error' });
      return;
    }
    this.onCover(new Blob([await file.arrayBuffer()], { type: file.type }));
  }
}
