// How two computers' views of the library come together. Every rule here keeps data rather
// than drops it: a place only gives way to a newer place, a bookmark only goes when its removal
// is newer than the bookmark, and of two edits of one book the older one becomes a copy.
import { parsePlace, comparePlaces } from '../place.js';

// A book's id is always one the page made: a UUID, or the short form made where no UUIDs can be
// had, and for a copy kept from a backup the id it copies with "-backup" after it. Any other
// name (`constructor`, `__proto__`) would read the members every plain object has.
const ID =
  /^(?:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|[0-9a-z]{6,12}-[0-9a-z]{1,12})(?:-backup)*$/i;
// What a folder name on the server or in a backup may hold at all.
const SAFE_NAME = /^[A-Za-z0-9_-]{1,64}$/;
const MAX_BOOKMARKS = 5000;
const MAX_TEXT = 500;

export const INDEX_FORMAT = 'parchway-library';
export const STATE_FORMAT = 'parchway-book-state';

export function validId(id) {
  return typeof id === 'string' && id.length <= 64 && ID.test(id);
}

// A name that is safe as a folder of a backup but not an id the page made: such a book is kept
// under an id of the page's own, the same one each time, so a backup restored twice still adds
// it once.
export function foreignId(id) {
  return typeof id === 'string' && SAFE_NAME.test(id) && !validId(id);
}

// A table keyed by book ids: no prototype, so an id never finds what Object.prototype holds.
export function idTable(from = null) {
  const table = Object.create(null);
  if (from && typeof from === 'object')
    for (const [key, value] of Object.entries(from)) table[key] = value;
  return table;
}

const time = (value) => (Number.isFinite(value) && value > 0 ? Math.trunc(value) : 0);
const text = (value) => (typeof value === 'string' ? value.slice(0, MAX_TEXT) : '');

// Of two timed values the newer wins; on a tie the result must not depend on the order of the
// arguments, or two computers would each keep their own and never settle.
function newer(a, b, tieKey) {
  if (!a) return b || null;
  if (!b) return a;
  if (a.time !== b.time) return a.time > b.time ? a : b;
  return tieKey(a) >= tieKey(b) ? a : b;
}

export function mergePlace(a, b) {
  return newer(a, b, (p) => p.at);
}

export function mergeVoice(a, b) {
  return newer(a, b, (v) => v.name);
}

function sortMarks(marks) {
  const origin = { chapter: 0, offset: 0 };
  return marks.sort((x, y) =>
    comparePlaces(parsePlace(x.place) || origin, parsePlace(y.place) || origin),
  );
}

// A bookmark is known by its place. A removal is remembered with its time, so a computer that
// still has the bookmark does not bring it back; a bookmark set again after the removal stays.
export function mergeBookmarks(a, b) {
  const removed = { ...a.removed };
  for (const [key, at] of Object.entries(b.removed)) removed[key] = Math.max(removed[key] || 0, at);
  const byPlace = new Map();
  for (const mark of [...a.marks, ...b.marks]) {
    const held = byPlace.get(mark.place);
    if (!held || mark.createdAt > held.createdAt) byPlace.set(mark.place, mark);
  }
  const marks = [...byPlace.values()].filter((mark) => !(removed[mark.place] >= mark.createdAt));
  for (const mark of marks) delete removed[mark.place];
  return { marks: sortMarks(marks), removed: sortedKeys(removed) };
}

// Key order must not depend on which side a removal came from, or equal states would compare
// unequal and be written again on every sync.
function sortedKeys(object) {
  return Object.fromEntries(Object.entries(object).sort(([a], [b]) => (a < b ? -1 : 1)));
}

export function emptyState() {
  return { place: null, bookmarks: { marks: [], removed: {} }, voice: null };
}

export function mergeState(a, b) {
  return {
    place: mergePlace(a.place, b.place),
    bookmarks: mergeBookmarks(a.bookmarks, b.bookmarks),
    voice: mergeVoice(a.voice, b.voice),
  };
}

export function sameState(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

function cleanPlace(raw) {
  if (!raw || typeof raw !== 'object' || !parsePlace(raw.at)) return null;
  return { at: raw.at, time: time(raw.time) };
}

export function cleanMark(raw) {
  if (!raw || typeof raw !== 'object' || !parsePlace(raw.place)) return null;
  return {
    place: raw.place,
    label: text(raw.label),
    chapterTitle: text(raw.chapterTitle),
    createdAt: time(raw.createdAt),
  };
}

// Reads a book's state from whatever the server or a backup held; anything unusable is left
// out rather than trusted.
export function cleanState(raw) {
  const state = emptyState();
  if (!raw || typeof raw !== 'object') return state;
  state.place = cleanPlace(raw.place);
  const marks = Array.isArray(raw.bookmarks) ? raw.bookmarks.slice(0, MAX_BOOKMARKS) : [];
  state.bookmarks.marks = sortMarks(marks.map(cleanMark).filter(Boolean));
  if (raw.removedBookmarks && typeof raw.removedBookmarks === 'object') {
    for (const [key, at] of Object.entries(raw.removedBookmarks).slice(0, MAX_BOOKMARKS))
      if (parsePlace(key) && time(at)) state.bookmarks.removed[key] = time(at);
    state.bookmarks.removed = sortedKeys(state.bookmarks.removed);
  }
  if (raw.voice && typeof raw.voice === 'object' && typeof raw.voice.name === 'string')
    state.voice = { name: text(raw.voice.name), time: time(raw.voice.time) };
  return state;
}

export function stateFile(id, state) {
  return {
    format: STATE_FORMAT,
    version: 1,
    id,
    place: state.place,
    bookmarks: state.bookmarks.marks,
    removedBookmarks: state.bookmarks.removed,
    voice: state.voice,
  };
}

// --- the library index ---------------------------------------------------------------------

export function emptyIndex() {
  return { books: idTable(), removed: idTable() };
}

function cleanEntry(raw) {
  if (!raw || typeof raw !== 'object') return null;
  const edited =
    raw.edited && typeof raw.edited === 'object' && time(raw.edited.time)
      ? { time: time(raw.edited.time) }
      : null;
  // The computer the edit was made on, for naming a copy kept of it.
  const by = raw.edited?.by;
  if (edited && typeof by === 'string' && by.trim()) edited.by = text(by.trim());
  return {
    title: text(raw.title),
    author: text(raw.author),
    addedAt: time(raw.addedAt),
    updated: time(raw.updated),
    edited,
  };
}

export function cleanIndex(raw) {
  const index = emptyIndex();
  if (!raw || typeof raw !== 'object') return index;
  for (const item of Array.isArray(raw.books) ? raw.books : []) {
    const entry = cleanEntry(item);
    if (entry && validId(item.id)) index.books[item.id] = entry;
  }
  for (const item of Array.isArray(raw.removed) ? raw.removed : [])
    if (item && validId(item.id) && time(item.at)) index.removed[item.id] = time(item.at);
  return index;
}

export function indexFile(index) {
  return {
    format: INDEX_FORMAT,
    version: 1,
    books: Object.entries(index.books)
      .map(([id, entry]) => ({ id, ...entry }))
      .sort((a, b) => a.addedAt - b.addedAt || (a.id < b.id ? -1 : 1)),
    removed: Object.entries(index.removed)
      .map(([id, at]) => ({ id, at }))
      .sort((a, b) => (a.id < b.id ? -1 : 1)),
  };
}

// Two indexes as one. A removal takes a book away unless the book changed after it (read or
// edited on a computer that had not heard of the removal): then the reader still wants it.
export function mergeIndex(a, b) {
  const removed = idTable(a.removed);
  for (const [id, at] of Object.entries(b.removed)) removed[id] = Math.max(removed[id] || 0, at);
  const books = idTable();
  for (const [id, entry] of [...Object.entries(a.books), ...Object.entries(b.books)]) {
    const held = books[id];
    if (!held) {
      books[id] = entry;
      continue;
    }
    const later = entry.updated > held.updated ? entry : held;
    const edited = newer(held.edited, entry.edited, () => 0);
    books[id] = { ...later, updated: Math.max(held.updated, entry.updated), edited };
  }
  for (const [id, entry] of Object.entries(books)) {
    if (!(id in removed)) continue;
    if (removed[id] >= entry.updated) delete books[id];
    else delete removed[id];
  }
  return { books, removed };
}
