// The page's library (IndexedDB books, the voice chosen per book, and the sync memo in
// localStorage) in the terms the sync engine and the backup use. Books travel as EPUB: an
// imported text or an edited book is written out as one, and a book that arrives is imported
// the way a chosen file would be.
import { importFile, newId } from '../importer.js';
import { editableBook, chapterTexts, relocatePlace } from '../book-model/model.js';
import { parsePlace, formatPlace } from '../place.js';
import { saveBook, discardOriginal, loadStored } from '../book-model/store.js';
import { exportEpub } from '../export/epub.js';
import { loadSpeechPrefs, saveSpeechPrefs } from '../speech/voices.js';
import { capText } from '../text-caps.js';

const MEMO_KEY = 'parchway.sync';

async function blobBytes(blob) {
  return new Uint8Array(await blob.arrayBuffer());
}

// Changes whenever an edited book is saved again, without keeping a copy of it.
function fingerprint(record, file) {
  let hash = 0x811c9dc5;
  const add = (text) => {
    for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193);
  };
  add(`${record.title}\u0000${record.author}\u0000`);
  for (const chapter of file.chapters || []) add(`${chapter.title}\u0000${chapter.html}\u0000`);
  for (const item of file.resources || []) add(`${item.path}:${item.blob?.size ?? 0}\u0000`);
  return `${(hash >>> 0).toString(16)}-${(file.chapters || []).length}`;
}

async function asEpub(record, file, cover) {
  if (file.kind === 'epub') return blobBytes(file.blob);
  const { book } = await editableBook(record, file);
  const { bytes } = await exportEpub(book, { cover, id: record.id });
  return bytes;
}

// The editor finds a place's chapter again by the chapter's id, but a book read from a file
// gets new ids: the arriving chapters take the ids of the chapters they replace, by path, or by
// position when the book has as many chapters as before.
export function matchChapters(before, after) {
  const byPath = new Map(before.filter((c) => c.path).map((c) => [c.path, c.id]));
  const taken = new Set();
  for (const chapter of after) {
    const id = byPath.get(chapter.path);
    if (id && !taken.has(id)) {
      chapter.id = id;
      taken.add(id);
    }
  }
  if (taken.size || before.length !== after.length) return;
  after.forEach((chapter, i) => {
    chapter.id = before[i].id;
  });
}

export function libraryLocal(library, { storage = globalThis.localStorage } = {}) {
  const importBytes = async (bytes, name) =>
    importFile(new File([bytes], name, { type: 'application/epub+zip' }));

  // `title` names the book instead of the edit's own title: a copy kept of an edit that lost
  // must show as the copy it is on every computer. The place and bookmarks kept here move onto
  // the arriving text, unless `counted` says they already count over it.
  const setEdited = async (id, bytes, { title, counted = false } = {}) => {
    const { record, file } = await loadStored(library, id);
    const current = await editableBook(record, file);
    const arrived = await importBytes(bytes, 'edited.epub');
    const named = title ? { ...arrived.book, title: capText(title) } : arrived.book;
    const { book } = await editableBook({ ...named, id }, arrived.file);
    matchChapters(current.book.chapters, book.chapters);
    await saveBook(library, id, book, {
      base: counted ? null : current.base,
      cover: arrived.cover || undefined,
    });
    const stored = await loadStored(library, id);
    return fingerprint(stored.record, stored.file);
  };

  // How a place counted over the text of the edit in `bytes` reads over the text of the book
  // kept here: the same words, found the way a save in the editor finds them.
  const placeMover = async (id, bytes) => {
    const { record, file } = await loadStored(library, id);
    const here = await editableBook(record, file);
    const arrived = await importBytes(bytes, 'edited.epub');
    const { book } = await editableBook({ ...arrived.book, id }, arrived.file);
    matchChapters(here.book.chapters, book.chapters);
    const from = chapterTexts(book);
    return (text) => {
      const place = parsePlace(text);
      return place ? formatPlace(relocatePlace(place, from, here.base)) : text;
    };
  };

  const setState = async (id, state) => {
    const before = await library.book(id);
    const change = { place: state.place, bookmarks: state.bookmarks };
    // A reader window open on this book still shows the place it had, and saves that place
    // again when it is closed; books() tells that from a move of the reader's.
    if (before?.place && state.place && before.place !== state.place)
      change.placeSynced = { from: before.place, to: state.place, at: Date.now() };
    await library.update(id, change);
    const prefs = loadSpeechPrefs(storage);
    if (state.voice && prefs.books[id] !== state.voice) {
      prefs.books[id] = state.voice;
      saveSpeechPrefs(prefs, storage);
    }
  };

  // The book as the sync sees it, or null for a record without its files.
  const describe = async (record, prefs) => {
    const file = await library.file(record.id);
    if (!file) return null;
    let place = record.place || null;
    const synced = record.placeSynced;
    // The place a sync replaced, saved again by a view opened before that sync and not
    // moved since: the newer place stays, and the book opens there next time.
    if (synced && place === synced.from && (record.openedAt || 0) <= synced.at) {
      place = synced.to;
      await library.update(record.id, { place });
    }
    return {
      id: record.id,
      // A book kept before texts were capped may still hold a title of any length.
      title: capText(record.title),
      author: capText(record.author),
      addedAt: record.addedAt || 0,
      place,
      // The reader stores a new place together with the time it was read there.
      placeTime: record.openedAt || 0,
      bookmarks: Array.isArray(record.bookmarks) ? record.bookmarks : [],
      voice: prefs.books[record.id] || null,
      editStamp: file.edited ? fingerprint(record, file) : null,
      editTime: 0,
    };
  };

  return {
    async books() {
      const prefs = loadSpeechPrefs(storage);
      const out = [];
      for (const record of await library.books()) {
        const book = await describe(record, prefs);
        if (book) out.push(book);
      }
      return out;
    },

    async book(id) {
      const record = await library.book(id);
      return record ? describe(record, loadSpeechPrefs(storage)) : null;
    },

    async readFile(id, which) {
      const { record, file, cover } = await loadStored(library, id);
      if (which === 'edited') return file.edited ? asEpub(record, file, cover) : null;
      if (!file.edited) return asEpub(record, file, cover);
      const original = file.original;
      if (!original) return null;
      return asEpub({ ...record, ...original.book }, original.file, original.cover);
    },

    async addBook(meta, files, state) {
      const first = files.original || files.edited;
      if (!first) throw new Error(`“${meta.title}” arrived without its book file`);
      const { book, file, cover } = await importBytes(first, 'original.epub');
      await library.add(
        {
          ...book,
          id: meta.id,
          title: capText(meta.title) || book.title,
          author: capText(meta.author) || book.author,
          addedAt: meta.addedAt || book.addedAt,
          place: state.place,
          bookmarks: state.bookmarks,
          openedAt: state.place ? state.placeTime : 0,
        },
        file,
        cover,
      );
      await setState(meta.id, state);
      if (!files.edited) return null;
      // The state of an edited book, from the server or a backup, counts over the edit's text,
      // not over the original it was imported from first.
      const stamp = await setEdited(meta.id, files.edited, { title: meta.title, counted: true });
      // A book made in the page has no original: it was only imported here to carry the edit.
      if (!files.original) await discardOriginal(library, meta.id);
      return stamp;
    },

    setEdited,
    setState,
    placeMover,

    async removeBook(id) {
      await library.remove(id);
    },

    async loadMemo() {
      try {
        return JSON.parse(storage.getItem(MEMO_KEY) || 'null');
      } catch {
        return null;
      }
    },

    async saveMemo(memo) {
      try {
        storage.setItem(MEMO_KEY, JSON.stringify(memo));
      } catch {
        throw new Error('this computer’s storage is full, so the sync could not be remembered');
      }
    },

    forgetMemo() {
      storage.removeItem(MEMO_KEY);
    },

    newId,
  };
}
