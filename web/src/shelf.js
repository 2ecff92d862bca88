// The shelf: every book as a cover (grid) or a row (list), sorted and filtered, with import
// by the file chooser or by dropping files, and removal that can be undone.
import { h, icon, relativeTime } from './dom.js';
import { generatedCover } from './cover.js';
import { titleDirection } from './book.js';
import { importFile, ImportError } from './importer.js';
import { editIcon } from './editor/view.js';
import { cappedBook } from './text-caps.js';

const ACCEPT =
  '.epub,.txt,.text,.md,.markdown,.html,.htm,.xhtml,application/epub+zip,text/plain,text/markdown,text/html';

export function sortBooks(books, sort, filter = '') {
  const needle = filter.trim().toLocaleLowerCase();
  const shown = needle
    ? books.filter((book) => `${book.title} ${book.author}`.toLocaleLowerCase().includes(needle))
    : books.slice();
  const byText = (key) => (a, b) =>
    (a[key] || '').localeCompare(b[key] || '', undefined, { sensitivity: 'base', numeric: true });
  if (sort === 'title') shown.sort(byText('title'));
  else if (sort === 'author') shown.sort((a, b) => byText('author')(a, b) || byText('title')(a, b));
  else shown.sort((a, b) => Math.max(b.openedAt, b.addedAt) - Math.max(a.openedAt, a.addedAt));
  return shown;
}

export class Shelf {
  constructor(app) {
    this.app = app;
    this.books = [];
    this.filter = '';
    this.coverUrls = new Map();
    this.imports = new Map();
    this.root = h('main', { class: 'shelf', id: 'shelf', 'aria-labelledby': 'shelf-heading' });
    this.input = h('input', {
      type: 'file',
      multiple: true,
      accept: ACCEPT,
      hidden: true,
      id: 'import-file',
      'aria-hidden': 'true',
      tabindex: '-1',
      onchange: () => {
        this.importFiles([...this.input.files]);
        this.input.value = '';
      },
    });
    this.#build();
  }

  #build() {
    const { settings } = this.app;
    this.search = h('input', {
      type: 'search',
      class: 'shelf-filter',
      placeholder: 'Filter books',
      'aria-label': 'Filter books',
      oninput: () => {
        this.filter = this.search.value;
        this.renderBooks();
      },
    });
    this.sort = h(
      'select',
      {
        class: 'shelf-sort',
        'aria-label': 'Sort books',
        onchange: () => {
          this.app.updateSettings({ shelfSort: this.sort.value });
          this.renderBooks();
        },
      },
      h('option', { value: 'recent', text: 'Recent' }),
      h('option', { value: 'title', text: 'Title' }),
      h('option', { value: 'author', text: 'Author' }),
    );
    this.sort.value = settings.shelfSort;
    this.viewButtons = ['grid', 'list'].map((view) =>
      h(
        'button',
        {
          type: 'button',
          class: 'icon-button',
          'aria-label': view === 'grid' ? 'Show as covers' : 'Show as list',
          'aria-pressed': String(settings.shelfView === view),
          'data-view': view,
          onclick: () => {
            this.app.updateSettings({ shelfView: view });
            for (const button of this.viewButtons)
              button.setAttribute('aria-pressed', String(button.dataset.view === view));
            this.renderBooks();
          },
        },
        icon(view),
      ),
    );
    this.progressList = h('ul', {
      class: 'import-progress',
      'aria-live': 'polite',
      'aria-label': 'Imports',
    });
    this.list = h('div', { class: 'shelf-books' });
    this.toolbar = h(
      'div',
      { class: 'shelf-tools' },
      this.search,
      this.sort,
      h('div', { class: 'segmented', role: 'group', 'aria-label': 'View' }, this.viewButtons),
    );
    this.root.append(
      h(
        'header',
        { class: 'shelf-header' },
        h(
          'div',
          { class: 'brand' },
          h('span', { class: 'brand-mark', 'aria-hidden': 'true' }),
          h('h1', { id: 'shelf-heading', text: 'Parchway' }),
        ),
        this.toolbar,
        h(
          'button',
          { type: 'button', class: 'secondary', id: 'new-book', onclick: () => this.app.newBook() },
          icon('plus'),
          h('span', { text: 'New book' }),
        ),
        h(
          'button',
          { type: 'button', class: 'primary', id: 'import', onclick: () => this.input.click() },
          icon('upload'),
          h('span', { text: 'Import' }),
        ),
      ),
      this.progressList,
      this.list,
      this.input,
    );
  }

  async refresh() {
    // A book kept before texts were capped may still hold a title of any length.
    this.books = (await this.app.library.books()).map(cappedBook);
    this.renderBooks();
  }

  #coverUrl(book) {
    if (!book.cover) return null;
    let entry = this.coverUrls.get(book.id);
    if (!entry || entry.blob !== book.cover) {
      if (entry) URL.revokeObjectURL(entry.url);
      entry = { blob: book.cover, url: URL.createObjectURL(book.cover) };
      this.coverUrls.set(book.id, entry);
    }
    return entry.url;
  }

  renderBooks() {
    const { settings } = this.app;
    this.toolbar.hidden = this.books.length === 0;
    if (!this.books.length) {
      this.list.replaceChildren(
        h(
          'section',
          { class: 'empty-state', 'aria-labelledby': 'empty-title' },
          h('div', { class: 'empty-art', 'aria-hidden': 'true' }, h('span'), h('span'), h('span')),
          h('h2', { id: 'empty-title', text: 'Your shelf is empty' }),
          h('p', {
            text: 'Import EPUB, plain text, Markdown or HTML books. They stay here, on this computer, ready to read offline.',
          }),
          h(
            'button',
            { type: 'button', class: 'primary', onclick: () => this.input.click() },
            icon('upload'),
            h('span', { text: 'Import books…' }),
          ),
          h('p', { class: 'hint', text: 'Or drop files anywhere on this window.' }),
        ),
      );
      return;
    }
    const shown = sortBooks(this.books, settings.shelfSort, this.filter);
    const view = settings.shelfView;
    const items = shown.map((book) => this.#bookItem(book, view));
    const container = h(
      view === 'grid' ? 'ul' : 'ul',
      {
        class: `books ${view}`,
        'aria-label': `${shown.length} book${shown.length === 1 ? '' : 's'}`,
      },
      items,
    );
    const note = shown.length
      ? null
      : h('p', { class: 'no-match', text: `No book matches “${this.filter.trim()}”.` });
    this.list.replaceChildren(container, note || '');
  }

  #bookItem(book, view) {
    const url = this.#coverUrl(book);
    const cover = url
      ? h('img', { class: 'cover', src: url, alt: '', loading: 'lazy', decoding: 'async' })
      : generatedCover(book.title, book.author, titleDirection(book));
    const percent = Math.round((book.progress || 0) * 100);
    // The button is named by what it shows, so a voice user can say what they see. The words
    // that join the parts into a sentence for a screen reader come from the style, in line and
    // too small and clear to be seen (`data-joiner`): text hidden any other way would count as
    // a block of its own and the name would read "Ada Lane , 40% read".
    const opened = book.openedAt || view === 'list';
    const meta = h(
      'div',
      { class: 'book-meta' },
      h('span', {
        class: 'book-title',
        dir: titleDirection(book),
        text: book.title || 'Untitled',
        'data-joiner': book.author ? ' by' : ',',
      }),
      h('span', {
        class: 'book-author',
        text: book.author || 'Unknown author',
        'data-joiner': ',',
      }),
      h(
        'span',
        { class: 'book-progress' },
        h(
          'span',
          { class: 'bar', 'aria-hidden': 'true' },
          h('span', { style: { width: `${percent}%` } }),
        ),
        h('span', {
          class: 'book-percent',
          text: book.openedAt ? `${percent}%` : 'New',
          'data-joiner':
            `${book.openedAt ? ' read' : ''}${opened ? ',' : ''}${book.openedAt ? ' last opened' : ''}` ||
            null,
        }),
      ),
      opened ? h('span', { class: 'book-opened', text: relativeTime(book.openedAt) }) : null,
    );
    const open = h(
      'button',
      { type: 'button', class: 'book-open', onclick: () => this.app.openBook(book.id) },
      h('span', { class: 'cover-wrap' }, cover),
      meta,
    );
    const remove = h(
      'button',
      {
        type: 'button',
        class: 'icon-button book-remove',
        'aria-label': `Remove ${book.title || 'Untitled'}`,
        title: 'Remove from shelf',
        onclick: () => this.removeBook(book),
      },
      icon('trash'),
    );
    const edit = h(
      'button',
      {
        type: 'button',
        class: 'icon-button book-edit',
        'aria-label': `Edit ${book.title || 'Untitled'}`,
        title: 'Edit',
        onclick: () => this.app.openEditor(book.id),
      },
      editIcon('edit'),
    );
    return h('li', { class: 'book', 'data-id': book.id }, open, edit, remove);
  }

  async removeBook(book) {
    const saved = await this.app.library.remove(book.id);
    this.books = this.books.filter((b) => b.id !== book.id);
    const entry = this.coverUrls.get(book.id);
    if (entry) URL.revokeObjectURL(entry.url);
    this.coverUrls.delete(book.id);
    this.renderBooks();
    this.app.toast(`Removed “${book.title || 'Untitled'}”`, {
      action: 'Undo',
      timeout: 10000,
      onAction: async () => {
        try {
          await this.app.library.restore(saved);
        } catch (error) {
          this.app.toast(
            `“${book.title || 'Untitled'}” could not be put back: ${error?.message || error}`,
            { kind: 'error' },
          );
          return;
        }
        await this.refresh();
        this.app.announce(`Restored “${book.title || 'Untitled'}”`);
      },
    });
  }

  // Imports files one after another; each shows its own progress and its own failure.
  async importFiles(files) {
    if (!files.length) return;
    const rows = files.map((file) => {
      const bar = h('progress', { max: 1, value: 0, 'aria-label': `Importing ${file.name}` });
      const row = h('li', {}, h('span', { class: 'import-name', text: file.name }), bar);
      this.progressList.append(row);
      return { file, row, bar };
    });
    let added = 0;
    for (const { file, row, bar } of rows) {
      try {
        const {
          book,
          file: stored,
          cover,
        } = await importFile(file, {
          onProgress: (f) => {
            bar.value = f;
          },
        });
        await this.app.library.add(book, stored, cover);
        added++;
        this.books.push(cappedBook({ ...book, cover }));
        this.renderBooks();
      } catch (error) {
        // Import errors name their file already; a failure to store it (a full disk) does not.
        const message =
          error instanceof ImportError
            ? error.message
            : `${file.name}: could not be stored (${error?.message || 'storage error'})`;
        this.app.toast(message, { kind: 'error', timeout: 12000 });
      } finally {
        row.remove();
      }
    }
    if (added) this.app.announce(`${added} book${added === 1 ? '' : 's'} added`);
  }
}
