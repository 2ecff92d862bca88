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
    // WebKit sets the transaction's error only once it aborts; the failed request has it sooner.
    transaction.onerror = (event) =>
      reject(event.target?.error || transaction.error || new Error('storage request failed'));
    transaction.onabort = () =>
      reject(transaction.error || new Error('storage transaction aborted'));
  });
}

// A copy of a stored value whose blobs hold their bytes in memory.
async function inMemory(value) {
  if (value instanceof Blob) {
    const bytes = await value.arrayBuffer();
    return typeof File !== 'undefined' && value instanceof File
      ? new File([bytes], value.name, { type: value.type, lastModified: value.lastModified })
      : new Blob([bytes], { type: value.type });
  }
  if (Array.isArray(value)) return Promise.all(value.map(inMemory));
  if (value && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    const copy = {};
    for (const [key, item] of Object.entries(value)) copy[key] = await inMemory(item);
    return copy;
  }
  return value;
}

export class Library {
  static async open(name = NAME) {
    const request = indexedDB.open(name, VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      for (const store of STORES)
        if (!db.objectStoreNames.contains(store)) db.createObjectStore(store, { keyPath: 'id' });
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
  // WebKit keeps a stored blob in a file of its own and deletes that file with the record, so
  // the blobs read back are copied into memory before the record goes: put back by an undo,
  // the old ones would fail to store.
  async remove(id) {
    const reading = this.db.transaction(STORES, 'readonly');
    const saved = {};
    await Promise.all(
      STORES.map(async (store) => {
        saved[store] = await promised(reading.objectStore(store).get(id));
      }),
    );
    for (const store of STORES) saved[store] = await inMemory(saved[store]);
    await this.#run(STORES, 'readwrite', (transaction) => {
      for (const store of STORES) transaction.objectStore(store).delete(id);
    });
    return saved;
  }

  async restore(saved) {
    await this.#run(STORES, 'readwrite', (transaction) => {
      for (const store of STORES)
        if (saved[store]) transaction.objectStore(store).put(saved[store]);
    });
  }
}
