// The page's books in IndexedDB: "books" holds what the shelf shows and the reader keeps
// (title, author, place, progress, bookmarks), "covers" the cover images and "files" the book
// itself (the original EPUB, or the chapters of an imported text), so the shelf stays quick.

const NAME = 'parchway';
const VERSION = 1;
const STORES = ['books', 'covers', 'files'];

function promised(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function done(transaction) {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error || new Error('storage transaction aborted'));
  });
}

export class Library {
  static async open(name = NAME) {
    const request = indexedDB.open(name, VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      for (const store of STORES) if (!db.objectStoreNames.contains(store)) db.createObjectStore(store, { keyPath: 'id' });
    };
    return new Library(await promised(request));
  }

  constructor(db) {
    this.db = db;
  }

  async #run(stores, mode, work) {
    const transaction = this.db.transaction(stores, mode);
    const result = work(transaction);
    await done(transaction);
    return result;
  }

  async books() {
    const transaction = this.db.transaction(['books', 'covers'], 'readonly');
    const [books, covers] = await Promise.all([
      promised(transaction.objectStore('books').getAll()),
      promised(transaction.objectStore('covers').getAll()),
    ]);
    const byId = new Map(covers.map((cover) => [cover.id, cover.blob]));
    for (const book of books) book.cover = byId.get(book.id) || null;
    return books;
  }

  async book(id) {
    return promised(this.db.transaction('books').objectStore('books').get(id));
  }

  async file(id) {
    return promised(this.db.transaction('files').objectStore('files').get(id));
  }

  // Adds a book whole or not at all: a failure leaves no half-imported book behind.
  async add(book, file, cover) {
    await this.#run(STORES, 'readwrite', (transaction) => {
      transaction.objectStore('books').put(book);
      transaction.objectStore('files').put({ id: book.id, ...file });
      if (cover) transaction.objectStore('covers').put({ id: book.id, blob: cover });
    });
  }

  async update(id, change) {
    await this.#run(['books'], 'readwrite', (transaction) => {
      const store = transaction.objectStore('books');
      const request = store.get(id);
      request.onsuccess = () => {
        if (request.result) store.put({ ...request.result, ...change, id });
      };
    });
  }

  // Removes a book and hands back everything needed to put it back (undo).
  async remove(id) {
    const transaction = this.db.transaction(STORES, 'readwrite');
    const saved = {};
    await Promise.all(STORES.map(async (store) => {
      saved[store] = await promised(transaction.objectStore(store).get(id));
    }));
    for (const store of STORES) transaction.objectStore(store).delete(id);
    await done(transaction);
    return saved;
  }

  async restore(saved) {
    await this.#run(STORES, 'readwrite', (transaction) => {
      for (const store of STORES) if (saved[store]) transaction.objectStore(store).put(saved[store]);
    });
  }
}
