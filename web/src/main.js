import { ping, hostBridge } from './bridge.js';
import { filesOfDrop, mayCarryFiles } from './dropped-files.js';
import { h, icon } from './dom.js';
import { Library } from './db.js';
import { loadSettings, saveSettings, cleanSettings } from './settings.js';
import { Shelf } from './shelf.js';
import { Reader } from './reader/view.js';
import { Editor } from './editor/view.js';
import { newBookDialog } from './editor/new-book-dialog.js';
import { Narrator } from './speech/narrator.js';
import { libraryLocal } from './sync/adapter.js';
import { SyncController } from './sync/controller.js';
import { LibraryPanel } from './sync/panel.js';
import { syncBookmarkButton } from './reader/panels/bookmarks.js';
import { ownDocument, ownWindow } from './page-document.js';

const LAST_BOOK = 'parchway.openBook';
// Set while a book opens and cleared once its first page shows: a book that froze or ended the
// page while it opened is still named here at the next start, and is not opened again by itself.
const OPENING_BOOK = 'parchway.openingBook';

class App {
  constructor(root, library) {
    this.root = root;
    this.library = library;
    this.settings = loadSettings();
    this.shelf = new Shelf(this);
    this.reader = new Reader(this);
    this.editor = new Editor(this);
    this.narrator = new Narrator(this, this.reader.forNarrator());
    this.toasts = h('div', { class: 'toasts', role: 'region', 'aria-label': 'Notifications' });
    this.live = h('div', { class: 'visually-hidden', 'aria-live': 'polite', role: 'status' });
    this.dropZone = h(
      'div',
      { class: 'drop-zone', hidden: true, 'aria-hidden': 'true' },
      h('div', {}, icon('upload'), h('p', { text: 'Drop to add to your shelf' })),
    );
    root.replaceChildren(
      this.shelf.root,
      this.reader.root,
      this.editor.root,
      this.toasts,
      this.live,
      this.dropZone,
    );
    this.#applyTheme();
    this.#wireDrop();
    this.#wireLibrary();
    ownWindow.addEventListener('pagehide', () => this.saveNow());
    ownDocument.addEventListener('visibilitychange', () => {
      if (ownDocument.visibilityState === 'hidden') this.saveNow();
    });
    // The window says "closing" before it goes, and waits (a second at most) for the page to
    // answer once the place and the editor's edits are stored.
    ownDocument.addEventListener('parchway-closing', async () => {
      await this.saveNow();
      await hostBridge()
        ?.call('closing')
        .catch(() => {});
    });
  }

  // Stores the place and the editor's pending edits now; settles once both are written.
  saveNow() {
    return Promise.allSettled([this.reader.flushSave(), this.editor.flush()]);
  }

  #wireLibrary() {
    const local = libraryLocal(this.library);
    this.sync = new SyncController({
      host: hostBridge(),
      local,
      onChange: () => this.libraryPanel.render(),
      busy: () => !this.editor.root.hidden,
      onSynced: () => this.#synced(),
      // Said once, when the sync that found it is over: a book gone from the shelf.
      onNotice: (text) => this.toast(text, { timeout: 12000 }),
    });
    this.libraryPanel = new LibraryPanel({ app: this, local, sync: this.sync });
    this.shelf.root.querySelector('#import').before(this.libraryPanel.button);
  }

  // A sync may have added, removed or moved books. The open book keeps its page, but takes the
  // bookmarks that arrived: setting one of its own next would otherwise store the list it had
  // and drop them.
  async #synced() {
    const id = this.reader.record?.id;
    if (id) {
      const fresh = await this.library.book(id);
      if (fresh && this.reader.record?.id === id) {
        this.reader.record.bookmarks = fresh.bookmarks;
        if (this.reader.book) syncBookmarkButton(this.reader);
      }
    }
    if (!this.shelf.root.hidden) await this.shelf.refresh();
  }

  #applyTheme() {
    ownDocument.documentElement.dataset.theme = this.settings.theme;
  }

  updateSettings(change) {
    const before = this.settings;
    this.settings = cleanSettings({ ...this.settings, ...change });
    saveSettings(this.settings);
    if (before.theme !== this.settings.theme) this.#applyTheme();
    this.reader.applySettings();
  }

  async showShelf() {
    await this.editor.close();
    await this.reader.flushSave();
    this.reader.close();
    localStorage.removeItem(LAST_BOOK);
    ownDocument.title = 'Parchway';
    this.shelf.root.hidden = false;
    await this.shelf.refresh();
    this.shelf.root.querySelector('.book-open, #import')?.focus();
    this.sync.run();
  }

  async openBook(id) {
    this.shelf.root.hidden = true;
    localStorage.setItem(OPENING_BOOK, id);
    try {
      await this.reader.open(id);
      localStorage.setItem(LAST_BOOK, id);
    } catch (error) {
      this.reader.close();
      this.shelf.root.hidden = false;
      localStorage.removeItem(LAST_BOOK);
      this.toast(`This book could not be opened: ${error.message}`, { kind: 'error' });
    } finally {
      localStorage.removeItem(OPENING_BOOK);
    }
  }

  async openEditor(id) {
    await this.reader.flushSave();
    this.reader.close();
    localStorage.removeItem(LAST_BOOK);
    this.shelf.root.hidden = true;
    try {
      await this.editor.open(id);
    } catch (error) {
      this.shelf.root.hidden = false;
      this.toast(`This book could not be opened for editing: ${error.message}`, { kind: 'error' });
    }
  }

  newBook() {
    newBookDialog(async (book) => {
      this.shelf.root.hidden = true;
      try {
        await this.editor.createAndOpen(book);
      } catch (error) {
        this.shelf.root.hidden = false;
        await this.shelf.refresh();
        this.toast(`The new book could not be stored: ${error.message}`, { kind: 'error' });
      }
    });
  }

  announce(text) {
    this.live.textContent = '';
    requestAnimationFrame(() => {
      this.live.textContent = text;
    });
  }

  toast(message, { kind = 'info', action, onAction, timeout = 6000 } = {}) {
    const close = () => {
      clearTimeout(timer);
      item.remove();
    };
    const item = h(
      'div',
      { class: `toast ${kind}`, role: kind === 'error' ? 'alert' : 'status' },
      h('span', { class: 'toast-text', text: message }),
      action
        ? h('button', {
            type: 'button',
            class: 'toast-action',
            text: action,
            onclick: async () => {
              close();
              await onAction?.();
            },
          })
        : null,
      h(
        'button',
        { type: 'button', class: 'icon-button', 'aria-label': 'Dismiss', onclick: close },
        icon('close'),
      ),
    );
    const timer = setTimeout(close, timeout);
    this.#placeToasts();
    this.toasts.append(item);
    return close;
  }

  // A modal dialog covers the page with its dimmed layer and makes the rest inert: a notice that
  // comes while one is open (a backup, a restore) is shown inside it, above that layer, and goes
  // back to the page when the dialog closes.
  #placeToasts() {
    const modal = [...ownDocument.body.querySelectorAll('dialog[open]')].filter((d) =>
      d.matches(':modal'),
    );
    const holder = modal.at(-1) || this.root;
    if (this.toasts.parentNode === holder) return;
    holder.append(this.toasts);
    if (holder !== this.root)
      holder.addEventListener('close', () => this.#placeToasts(), { once: true });
  }

  #wireDrop() {
    const host = hostBridge();
    let depth = 0;
    // A drag that began in the page (a cover, a link) is not an import.
    let inPage = false;
    ownWindow.addEventListener('dragstart', () => (inPage = true));
    ownWindow.addEventListener('dragend', () => (inPage = false));
    const hasFiles = (event) => !inPage && mayCarryFiles(event.dataTransfer, host);
    ownWindow.addEventListener('dragenter', (event) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      depth++;
      this.dropZone.hidden = false;
    });
    ownWindow.addEventListener('dragover', (event) => {
      if (hasFiles(event)) event.preventDefault();
    });
    ownWindow.addEventListener('dragleave', () => {
      depth = Math.max(0, depth - 1);
      if (!depth) this.dropZone.hidden = true;
    });
    ownWindow.addEventListener('drop', async (event) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      depth = 0;
      this.dropZone.hidden = true;
      const { files, failures } = await filesOfDrop(event.dataTransfer, host);
      for (const { name, error } of failures)
        this.toast(`${name} could not be added: ${error}`, { kind: 'error' });
      if (!files.length) return;
      if (!this.reader.root.hidden || !this.editor.root.hidden) await this.showShelf();
      this.shelf.importFiles(files);
    });
  }

  async start() {
    await this.shelf.refresh();
    const last = localStorage.getItem(LAST_BOOK);
    const unfinished = localStorage.getItem(OPENING_BOOK);
    localStorage.removeItem(OPENING_BOOK);
    const book = last ? this.shelf.books.find((item) => item.id === last) : null;
    if (book && unfinished === last) {
      localStorage.removeItem(LAST_BOOK);
      this.toast(
        `“${book.title || 'Untitled'}” was not opened again: it did not finish opening last time.`,
        { kind: 'error', timeout: 12000 },
      );
    } else if (book) await this.openBook(last);
    ownDocument.body.dataset.ready = 'true';
    this.sync.start();
  }
}

async function main() {
  const root = ownDocument.getElementById('app');
  let library;
  try {
    library = await Library.open();
  } catch (error) {
    root.replaceChildren(
      h(
        'main',
        { class: 'fatal' },
        h('h1', { text: 'Parchway cannot open its library' }),
        h('p', {
          text: `The browser storage is not available (${error?.message || 'unknown error'}). Books cannot be kept until it is.`,
        }),
      ),
    );
    return;
  }
  const app = new App(root, library);
  await app.start();
  ping().then((ok) => {
    if (ok) ownDocument.body.dataset.bridge = 'ready';
  });
}

main();
