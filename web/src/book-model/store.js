// Edited books in the library. An edited book is stored as chapters and the book's files; the first save keeps the
// imported book beside them (its file, its metadata and cover), so the edit can be reverted
// until the user discards that original. Each save writes the book whole in one transaction
// and carries the reader's place and bookmarks over to the new text.
import { newId } from '../importer.js';
import { formatPlace, parsePlace } from '../place.js';
import { relocatePlace, chapterTexts } from './model.js';
import { withNavPage } from './nav-page.js';

const STORES = ['books', 'covers', 'files'];

function done(transaction) {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () =>
      reject(transaction.error || new Error('storage transaction aborted'));
  });
}

function promised(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

const META_KEYS = [
  'title',
  'author',
  'authors',
  'language',
  'description',
  'place',
  'bookmarks',
  'progress',
  'chapterTitle',
  'format',
];

export async function loadStored(library, id) {
  const transaction = library.db.transaction(STORES, 'readonly');
  const [record, cover, file] = await Promise.all(
    STORES.map((store) => promised(transaction.objectStore(store).get(id))),
  );
  if (!record) throw new Error('the book is no longer on the shelf');
  return { record, file, cover: cover?.blob || null };
}

// Chapters are stored with everything the editor holds of them (path, language, direction,
// stylesheets), the book's files beside them as Blobs.
function chapterRecords(book) {
  return book.chapters.map((chapter) => ({ ...chapter }));
}

function bookFiles(book) {
  return {
    resources: (book.resources || []).map((item) => ({ ...item })),
    package: book.package || null,
    ...(book.toc ? { toc: book.toc } : {}),
  };
}

function metaOf(book) {
  return {
    title: book.title || 'Untitled book',
    author: book.authors.join(', '),
    authors: book.authors.slice(),
    language: book.language,
    description: book.description,
  };
}

// A new book made in the page, stored as an edited book without an original.
export async function createBook(library, book) {
  const id = newId();
  const record = {
    id,
    addedAt: Date.now(),
    openedAt: 0,
    size: 0,
    fileName: '',
    format: 'doc',
    place: null,
    progress: 0,
    chapterTitle: '',
    bookmarks: [],
    ...metaOf(book),
  };
  await library.add(
    record,
    { kind: 'doc', edited: true, chapters: chapterRecords(book), styles: [], ...bookFiles(book) },
    null,
  );
  return id;
}

// A copy of `value` whose blobs are held in memory. WebKit keeps each stored blob in a file of
// its own and deletes that file once the record holding it is overwritten, so a blob read from a
// record and written back in its place can be gone before it is copied ("The object can not be
// found here"): what the first save keeps as the original is read into memory beforehand.
async function inMemory(value) {
  if (value instanceof Blob) return new Blob([await value.arrayBuffer()], { type: value.type });
  if (Array.isArray(value)) return Promise.all(value.map(inMemory));
  if (!value || typeof value !== 'object') return value;
  const out = {};
  for (const [key, item] of Object.entries(value)) out[key] = await inMemory(item);
  return out;
}

// Saves the book. `base` is the chapter texts as the reader last counted them; the return
// value is the base for the next save. Without a base the stored place and bookmarks already
// count over the new text and stay as they are. `cover`: undefined keeps the cover, null
// removes it.
export async function saveBook(library, id, book, { base, cover } = {}) {
  // The book's contents page shows the contents as they are now.
  book = withNavPage(book);
  const before = await library.file(id);
  const first = before && !before.original && !before.edited;
  const kept = first ? await inMemory(before) : null;
  const keptCover = first
    ? await inMemory(
        (await promised(library.db.transaction('covers').objectStore('covers').get(id)))?.blob ||
          null,
      )
    : null;
  const texts = chapterTexts(book);
  const move = (text) => {
    const place = base && parsePlace(text);
    return place ? formatPlace(relocatePlace(place, base, texts)) : text;
  };
  const transaction = library.db.transaction(STORES, 'readwrite');
  const books = transaction.objectStore('books');
  const files = transaction.objectStore('files');
  const covers = transaction.objectStore('covers');
  const recordRequest = books.get(id);
  const fileRequest = files.get(id);
  const coverRequest = covers.get(id);
  let missing = false;
  coverRequest.onsuccess = () => {
    const record = recordRequest.result;
    const file = fileRequest.result;
    if (!record || !file) {
      missing = true;
      transaction.abort();
      return;
    }
    let original = file.original;
    if (!original && !file.edited) {
      const { id: _, ...rest } = kept || file;
      original = {
        file: rest,
        book: Object.fromEntries(META_KEYS.map((key) => [key, record[key]])),
        cover: (kept ? keptCover : coverRequest.result?.blob) || null,
      };
    }
    const bookmarks = (Array.isArray(record.bookmarks) ? record.bookmarks : []).map((mark) => ({
      ...mark,
      place: move(mark.place),
    }));
    const place = record.place ? move(record.place) : record.place;
    const chapterIndex = parsePlace(place)?.chapter;
    books.put({
      ...record,
      ...metaOf(book),
      format: 'doc',
      place,
      bookmarks,
      chapterTitle:
        chapterIndex !== undefined && book.chapters[chapterIndex]
          ? book.chapters[chapterIndex].title
          : record.chapterTitle,
    });
    files.put({
      id,
      kind: 'doc',
      edited: true,
      chapters: chapterRecords(book),
      styles: [],
      ...bookFiles(book),
      ...(original ? { original } : {}),
    });
    if (cover === null) covers.delete(id);
    else if (cover) covers.put({ id, blob: cover });
  };
  try {
    await done(transaction);
  } catch (error) {
    if (missing) throw new Error('the book is no longer on the shelf');
    throw error;
  }
  return texts;
}

// Puts the imported book back as it was before the first edit.
export async function revertBook(library, id) {
  const { record, file } = await loadStored(library, id);
  if (!file?.original) throw new Error('this book has no original to go back to');
  const { original } = file;
  const transaction = library.db.transaction(STORES, 'readwrite');
  transaction.objectStore('books').put({ ...record, ...original.book, id });
  transaction.objectStore('files').put({ id, ...original.file });
  if (original.cover) transaction.objectStore('covers').put({ id, blob: original.cover });
  else transaction.objectStore('covers').delete(id);
  await done(transaction);
}

// Keeps the edit for good: the original import is dropped.
export async function discardOriginal(library, id) {
  const transaction = library.db.transaction(['files'], 'readwrite');
  const files = transaction.objectStore('files');
  const request = files.get(id);
  request.onsuccess = () => {
    if (request.result?.original) {
      const { original: _, ...kept } = request.result;
      files.put(kept);
    }
  };
  await done(transaction);
}
