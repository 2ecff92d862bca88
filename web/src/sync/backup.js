// "Back up library" and "Restore": the whole library in one ZIP file laid out like the sync
// folder (an index, and each book's EPUBs), with places, bookmarks and settings. Restoring
// merges by the same rules as a sync, so restoring a backup twice, or onto the computer it came
// from, adds nothing twice and never takes a newer place back.
import { writeZip } from '../export/zip.js';
import { ZipArchive } from '../zip.js';
import {
  cleanState,
  mergeState,
  sameState,
  stateFile,
  validId,
  foreignId,
  idTable,
} from './merge.js';
import { localState, pageState } from './engine.js';
import { capText } from '../text-caps.js';

export const BACKUP_FORMAT = 'parchway-backup';
const MANIFEST = 'parchway-backup.json';
const MAX_BACKUP_BYTES = 2 * 1024 * 1024 * 1024;
const bookPath = (id, name) => `books/${id}/${name}`;

export class BackupError extends Error {}

export function backupName(date = new Date()) {
  return `Parchway backup ${date.toISOString().slice(0, 10)}.zip`;
}

// The book's state as a backup keeps it: the place with the time it was read there, so a
// restore can tell it from a newer one.
function timedState(book) {
  return localState(book, null, book.placeTime || 1);
}

export async function makeBackup(local, { settings = {}, now = Date.now() } = {}) {
  const entries = [];
  const books = [];
  for (const book of await local.books()) {
    const original = await local.readFile(book.id, 'original');
    const edited = book.editStamp ? await local.readFile(book.id, 'edited') : null;
    if (original)
      entries.push({ name: bookPath(book.id, 'original.epub'), data: original, store: true });
    if (edited) entries.push({ name: bookPath(book.id, 'edited.epub'), data: edited, store: true });
    books.push({
      id: book.id,
      title: book.title,
      author: book.author,
      addedAt: book.addedAt,
      original: Boolean(original),
      edited: edited ? { stamp: book.editStamp } : null,
      state: stateFile(book.id, timedState(book)),
    });
  }
  const manifest = { format: BACKUP_FORMAT, version: 1, createdAt: now, settings, books };
  entries.unshift({ name: MANIFEST, data: JSON.stringify(manifest, null, 1) });
  return writeZip(entries, { date: new Date(now) });
}

// The id a book from a backup is kept under when the backup names it otherwise than the page
// would: made from that name, so the same book restored twice is the same book.
export async function replacementId(name) {
  const digest = new Uint8Array(
    await crypto.subtle.digest('SHA-256', new TextEncoder().encode(`parchway-book:${name}`)),
  );
  digest[6] = (digest[6] & 0x0f) | 0x80;
  digest[8] = (digest[8] & 0x3f) | 0x80;
  const hex = [...digest.subarray(0, 16)].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

async function readBackup(bytes) {
  let archive;
  let manifest;
  try {
    archive = new ZipArchive(bytes, { maxTotalBytes: MAX_BACKUP_BYTES });
    manifest = JSON.parse(new TextDecoder().decode(await archive.read(MANIFEST)));
  } catch {
    throw new BackupError('This file is not a Parchway backup, or it is damaged.');
  }
  if (manifest?.format !== BACKUP_FORMAT || !Array.isArray(manifest.books))
    throw new BackupError('This file is not a Parchway backup.');
  if (manifest.version !== 1)
    throw new BackupError(
      'This backup was made by a newer Parchway; update Parchway to restore it.',
    );
  const books = [];
  for (const item of manifest.books) {
    if (!item || !(validId(item.id) || foreignId(item.id))) continue;
    const id = validId(item.id) ? item.id : await replacementId(item.id);
    try {
      const read = async (name, wanted) => (wanted ? archive.read(bookPath(item.id, name)) : null);
      books.push({
        meta: {
          id,
          title: capText(item.title),
          author: capText(item.author),
          addedAt: Number.isFinite(item.addedAt) ? item.addedAt : 0,
        },
        original: await read('original.epub', item.original),
        edited: await read('edited.epub', item.edited),
        stamp: typeof item.edited?.stamp === 'string' ? item.edited.stamp : null,
        state: cleanState(item.state),
      });
    } catch (error) {
      throw new BackupError(
        `The backup is damaged (“${capText(item.title) || item.id}”: ${error.message}); nothing was restored.`,
      );
    }
    if (!books.at(-1).original && !books.at(-1).edited)
      throw new BackupError(
        `The backup lacks the book “${capText(item.title) || item.id}”; nothing was restored.`,
      );
  }
  const settings =
    manifest.settings && typeof manifest.settings === 'object' ? manifest.settings : {};
  return { books, settings };
}

// A state with each of its places read through `move`.
function movedState(state, move) {
  const removed = {};
  for (const [place, at] of Object.entries(state.bookmarks.removed))
    removed[move(place)] = Math.max(removed[move(place)] || 0, at);
  return cleanState(
    stateFile('', {
      ...state,
      place: state.place && { ...state.place, at: move(state.place.at) },
      bookmarks: {
        marks: state.bookmarks.marks.map((mark) => ({ ...mark, place: move(mark.place) })),
        removed,
      },
    }),
  );
}

// Returns what happened and the backup's settings for the caller to take on.
export async function restoreBackup(local, bytes) {
  const { books, settings } = await readBackup(bytes);
  const here = new Map((await local.books()).map((book) => [book.id, book]));
  // Which of this computer's edits came from which backup's edit: an edit read back from a
  // backup is stored anew, so it no longer carries the backup's stamp.
  const memo = (await local.loadMemo()) || { books: {} };
  const restored = idTable(memo.restoredEdits);
  const same = (id, stamp, mine) =>
    stamp === mine || (restored[id]?.from === stamp && restored[id]?.as === mine);
  const report = { added: 0, merged: 0, copies: 0, settings };
  for (const item of books) {
    let book = here.get(item.meta.id);
    // The backup's place and bookmarks count over its edit: an edit this computer lacks comes
    // first, moving the places kept here onto its text, so that both are compared there.
    const edit = item.edited && book && !same(book.id, item.stamp, book.editStamp);
    if (edit && !book.editStamp) {
      restored[book.id] = { from: item.stamp, as: await local.setEdited(book.id, item.edited) };
      book = (await local.books()).find((one) => one.id === book.id);
    }
    if (!book) {
      const stamp = await local.addBook(item.meta, item, pageState(item.state));
      if (stamp) restored[item.meta.id] = { from: item.stamp, as: stamp };
      report.added++;
      continue;
    }
    const mine = timedState(book);
    // Both hold an edit of their own: the backup's places are compared here once moved onto
    // this computer's text; its copy below keeps them as they were, over its own.
    const differs = edit && restored[book.id]?.as !== book.editStamp;
    const theirs = differs
      ? movedState(item.state, await local.placeMover(book.id, item.edited))
      : item.state;
    const merged = mergeState(mine, theirs);
    // The voice chosen here stays; the backup's only fills a gap.
    merged.voice = mine.voice || item.state.voice;
    if (!sameState(merged, mine)) {
      await local.setState(book.id, pageState(merged));
      report.merged++;
    }
    if (!differs) continue;
    // Both this computer and the backup hold their own edit of the book: the backup's is kept
    // beside it, once.
    const copyId = `${book.id.slice(0, 56)}-backup`;
    if (here.has(copyId)) continue;
    await local.addBook(
      { ...item.meta, id: copyId, title: `${item.meta.title} (from backup)` },
      item,
      pageState(item.state),
    );
    here.set(copyId, { id: copyId });
    report.copies++;
  }
  await local.saveMemo({ ...((await local.loadMemo()) || { books: {} }), restoredEdits: restored });
  return report;
}
