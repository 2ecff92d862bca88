// One sync of this computer's library with the reader's WebDAV folder.
//
// The engine remembers what it last agreed with the server (the memo). What differs from the
// memo locally was changed here since and still has to be sent: that difference is the queue,
// so a sync that fails half-way leaves it for the next one. Every write is conditional on the
// ETag just read; when another computer got in between (412) the file is read again, merged and
// written once more.
import {
  cleanIndex,
  cleanState,
  emptyIndex,
  emptyState,
  indexFile,
  mergeIndex,
  mergeState,
  sameState,
  stateFile,
  cleanMark,
  idTable,
  validId,
} from './merge.js';
import {
  SyncError,
  wrapRequest,
  expect,
  readJson,
  jsonBytes,
  weak,
  opaque,
  davStamp,
  MAX_BODY_BYTES,
} from './remote.js';
import { withIndexLock } from './index-lock.js';

const INDEX = 'library.json';
const MAX_RETRIES = 5;
// A server may tag a file written within the last second weakly (Apache does), and If-Match
// never accepts a weak tag: a write naming one fails however often it is tried at once. Once
// the second is over the file's tag is strong again, so the engine waits that long before
// reading again, a few times at most, and these waits do not count as lost races.
export const WEAK_WAIT_MS = 1100;
export const MAX_WEAK_WAITS = 3;
const bookPath = (id, name) => `books/${id}/${name}`;
// Folders are named with their trailing slash: nginx refuses a MKCOL without one.
const bookFolder = (id) => `books/${id}/`;
// A write that must fail on a server that keeps to conditions; what it tells is remembered
// until the next sign-in.
const PROBE_TEXT = 'Parchway checks whether this server keeps to conditional writes.\n';

const STORM = 'Another computer kept changing the library at the same time. Try again in a moment.';

// `local` is the page's side (see adapter.js): books(), readFile(id, which), addBook(meta,
// files, state), setEdited(id, bytes), setState(id, state), removeBook(id), loadMemo(),
// saveMemo(memo), newId(). `onProgress({title, direction: 'up'|'down', done, total})` hears how
// far a large book has got, in bytes.
export class SyncEngine {
  constructor({
    request,
    local,
    clock = () => Date.now(),
    timeoutMs,
    onProgress,
    sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    retryPause,
  } = {}) {
    this.request = wrapRequest(request, {
      timeoutMs,
      onProgress: ({ method, label, done, total }) => {
        if (label)
          onProgress?.({ title: label, direction: method === 'PUT' ? 'up' : 'down', done, total });
      },
    });
    // Another computer writing at the same moment loses again if asked again at once: each
    // lost race waits a little longer before the file is read again.
    this.retryPause = retryPause || ((attempt) => this.sleep(250 * attempt));
    this.local = local;
    this.clock = clock;
    this.sleep = sleep;
    this.running = null;
    // Names this computer's lock on the index.
    this.owner = `parchway-${Math.random().toString(36).slice(2)}`;
  }

  // One run at a time: a second call while one runs waits for that one.
  sync() {
    if (!this.running)
      this.running = this.#run().finally(() => {
        this.running = null;
      });
    return this.running;
  }

  async #readIndex() {
    const { response, tag } = await this.#versioned(INDEX);
    if (!response) return { index: emptyIndex(), etag: null, exists: false };
    return { index: cleanIndex(readJson(response, INDEX)), etag: tag, exists: true };
  }

  // A small file and the version it was read at. A server that tags no answer (lighttpd without
  // its MIME-type map) may still name the version in a PROPFIND: asked before the file is read,
  // so that a change in between makes the write that names it fail rather than overwrite.
  async #versioned(path) {
    const before = this.tagless ? await this.#stampTag(path) : null;
    const response = await this.#get(path, { optional: true });
    if (!response) return { response: null, tag: null };
    if (response.headers.etag) return { response, tag: response.headers.etag };
    if (!this.tagless) {
      this.tagless = true;
      return this.#versioned(path);
    }
    return { response, tag: before };
  }

  async #stampTag(path) {
    const answer = await this.request('PROPFIND', path, { Depth: '0' });
    return answer.status === 207
      ? davStamp(new TextDecoder().decode(answer.body))?.etag || null
      : null;
  }

  // Whether the server refuses a write whose condition does not hold. Unknown (null) when the
  // probe itself cannot be written: the sync's own writes then say why.
  async #keepsConditions() {
    const path = `probe-${Math.random().toString(36).slice(2)}.txt`;
    const bytes = new TextEncoder().encode(PROBE_TEXT);
    const made = await this.request('PUT', path, {}, bytes);
    if (made.status < 200 || made.status >= 300) return null;
    try {
      const fresh = await this.request('PUT', path, { 'If-None-Match': '*' }, bytes);
      const matched = await this.request(
        'PUT',
        path,
        { 'If-Match': '"parchway-no-such-version"' },
        bytes,
      );
      return fresh.status === 412 && matched.status === 412;
    } finally {
      await this.request('DELETE', path).catch(() => {});
    }
  }

  async #folder(path) {
    expect(await this.request('MKCOL', path), path, 201, 405, '2xx');
  }

  async #put(path, bytes, condition, label = '') {
    // Refused here, before its parts fill the host's memory; the book is named and skipped.
    if (bytes && bytes.length > MAX_BODY_BYTES)
      throw new SyncError(
        `too large to send to the server (${Math.ceil(bytes.length / 2 ** 20)} MB; at most ${MAX_BODY_BYTES / 2 ** 20} MB)`,
        { status: -1 },
      );
    const headers = condition ? { ...condition } : {};
    return expect(await this.request('PUT', path, headers, bytes, { label }), path, '2xx', 412);
  }

  async #get(path, { optional = false, label = '' } = {}) {
    const response = expect(
      await this.request('GET', path, {}, null, { label }),
      path,
      200,
      ...(optional ? [404] : []),
    );
    return response.status === 404 ? null : response;
  }

  // After a write refused while holding `etag`: whether to wait for the server to tag the file
  // strongly and read it again, rather than count a lost race. `waits` counts per write.
  async #waitedForStrongTag(etag, waits) {
    if (!weak(etag) || waits.count >= MAX_WEAK_WAITS) return false;
    waits.count++;
    await this.sleep(WEAK_WAIT_MS);
    return true;
  }

  async #run() {
    const now = this.clock();
    const stored = (await this.local.loadMemo()) || {};
    // Every table keyed by book ids has no prototype: a book named `constructor` must find
    // nothing but its own entry, here and on the server.
    const memo = { ...stored, books: idTable(stored.books), copies: idTable(stored.copies) };
    const next = { ...memo, books: idTable(memo.books), copies: idTable(memo.copies) };
    this.agreed = memo;
    const report = { uploaded: 0, downloaded: 0, removed: 0, copies: 0, failed: [] };
    this.tagless = false;
    let { index, etag, exists } = await this.#readIndex();
    // The host may have made the Parchway folder already, or may not let it be named at all:
    // a failure here shows up, with its own message, at the first write.
    if (!exists) await this.#folder('').catch(() => {});
    if (typeof memo.conditions !== 'boolean') {
      const kept = await this.#keepsConditions();
      if (kept !== null) next.conditions = kept;
    }
    this.ignoresConditions = next.conditions === false;
    const ours = { books: idTable(index.books), removed: idTable(index.removed) };
    const gone = [];

    // A book kept here under a name the page never makes (restored before such names were
    // refused) stays on this computer: the other computers would refuse it.
    const locals = new Map(
      (await this.local.books()).filter((book) => validId(book.id)).map((book) => [book.id, book]),
    );
    const ids = new Set([
      ...locals.keys(),
      ...Object.keys(index.books),
      ...Object.keys(memo.books),
    ]);
    const queue = [...ids];
    while (queue.length) {
      const id = queue.shift();
      const book = locals.get(id);
      const entry = ours.books[id];
      const known = memo.books[id];
      if (book && !entry) {
        if (known && id in ours.removed && !this.#changedHere(book, known)) {
          await this.local.removeBook(id);
          delete next.books[id];
          report.removed++;
        } else {
          delete ours.removed[id];
          await this.#alone(book, id, report, async () => {
            next.books[id] = await this.#upload(book, ours, now);
            report.uploaded++;
          });
        }
      } else if (!book && entry) {
        if (known) {
          delete ours.books[id];
          ours.removed[id] = now;
          gone.push(id);
        } else {
          // One book that cannot be fetched (its file missing or damaged on the server) must
          // not hold back the rest of the library; it is tried again next time.
          await this.#alone(entry, id, report, async () => {
            next.books[id] = await this.#download(id, entry);
            report.downloaded++;
          });
        }
      } else if (book && entry) {
        await this.#alone(entry, id, report, async () => {
          const copy = await this.#edits(book, entry, known, ours, next, now);
          if (copy) {
            locals.set(copy.id, copy);
            queue.push(copy.id);
            report.copies++;
          }
          next.books[id] = { ...next.books[id], state: await this.#state(book, known, ours, now) };
        });
      } else {
        delete next.books[id];
      }
    }

    if (JSON.stringify(indexFile(ours)) !== JSON.stringify(indexFile(index)) || !exists)
      await this.#writeIndex(ours, etag, exists);
    for (const id of gone) delete next.books[id];
    await this.local.saveMemo(next);
    // The index no longer names them; their files are only tidied away, and a failure to do
    // so costs nothing but space on the server.
    for (const id of gone)
      for (const name of ['state.json', 'edited.epub', 'original.epub', ''])
        await this.request('DELETE', name ? bookPath(id, name) : bookFolder(id)).catch(() => {});
    return report;
  }

  // One book whose files are missing or damaged on the server, or that cannot be stored here,
  // must not hold back the rest of the library; it is tried again next time. A server that
  // fails as a whole still ends the sync.
  async #alone(entry, id, report, work) {
    try {
      await work();
    } catch (error) {
      if (error instanceof SyncError && error.status !== 404 && error.status !== -1) throw error;
      report.failed.push(`“${entry.title || id}”: ${error?.message || error}`);
    }
  }

  #changedHere(book, known) {
    return (
      book.editStamp !== known.editStamp || !sameState(localState(book, known, 0), known.state)
    );
  }

  async #writeIndex(ours, etag, exists) {
    if (this.ignoresConditions || (exists && !etag)) return this.#writeIndexLocked(ours);
    const waits = { count: 0 };
    for (let attempt = 0; attempt < MAX_RETRIES;) {
      const condition = etag ? { 'If-Match': etag } : { 'If-None-Match': '*' };
      const response = await this.#put(INDEX, jsonBytes(indexFile(ours)), condition);
      if (response.status !== 412) return;
      if (!(await this.#waitedForStrongTag(etag, waits))) await this.retryPause(++attempt);
      const fresh = await this.#readIndex();
      const merged = mergeIndex(fresh.index, ours);
      ours.books = merged.books;
      ours.removed = merged.removed;
      etag = fresh.etag;
    }
    throw new SyncError(STORM);
  }

  // Where a write's condition means nothing, the index is merged and written under a lock, and
  // read back: a computer that wrote it meanwhile without taking the lock shows as a change of
  // ours gone missing, which is merged in and written again.
  async #writeIndexLocked(ours) {
    const options = { owner: this.owner, clock: this.clock, sleep: this.sleep };
    await withIndexLock(this.request, options, async () => {
      for (let attempt = 0; attempt < MAX_RETRIES; attempt++) {
        const fresh = await this.#readIndex();
        const merged = mergeIndex(fresh.index, ours);
        ours.books = merged.books;
        ours.removed = merged.removed;
        const condition = fresh.etag ? { 'If-Match': fresh.etag } : {};
        const put = await this.#put(INDEX, jsonBytes(indexFile(ours)), condition);
        if (put.status !== 412) {
          const back = await this.#readIndex();
          if (holds(back.index, ours)) return;
        }
        await this.retryPause(attempt + 1);
      }
      throw new SyncError(STORM);
    });
  }

  async #upload(book, ours, now) {
    await this.#folder('books/');
    await this.#folder(bookFolder(book.id));
    const original = await this.local.readFile(book.id, 'original');
    if (original)
      await this.#put(
        bookPath(book.id, 'original.epub'),
        original,
        { 'If-None-Match': '*' },
        book.title || book.id,
      );
    let edited = null;
    if (book.editStamp) {
      const bytes = await this.local.readFile(book.id, 'edited');
      const response = await this.#put(
        bookPath(book.id, 'edited.epub'),
        bytes,
        {},
        book.title || book.id,
      );
      edited = { time: book.editTime || now, etag: response.headers.etag || null };
    }
    const state = await this.#state(book, null, ours, now, { created: true });
    ours.books[book.id] = {
      title: book.title,
      author: book.author,
      addedAt: book.addedAt,
      updated: now,
      edited: edited ? { time: edited.time } : null,
    };
    return {
      state,
      editStamp: book.editStamp,
      editTime: edited?.time || 0,
      editEtag: edited?.etag,
    };
  }

  async #download(id, entry) {
    const label = entry.title || id;
    const original = await this.#get(bookPath(id, 'original.epub'), {
      optional: !!entry.edited,
      label,
    });
    const edited = entry.edited ? await this.#get(bookPath(id, 'edited.epub'), { label }) : null;
    const stateResponse = await this.#get(bookPath(id, 'state.json'), { optional: true });
    const state = stateResponse
      ? cleanState(readJson(stateResponse, bookPath(id, 'state.json')))
      : emptyState();
    const editStamp = await this.local.addBook(
      { id, title: entry.title, author: entry.author, addedAt: entry.addedAt },
      { original: original?.body || null, edited: edited?.body || null },
      pageState(state),
    );
    return {
      state,
      editStamp: editStamp || null,
      editTime: entry.edited?.time || 0,
      editEtag: edited?.headers.etag || null,
    };
  }

  // Brings this computer's edit and the server's together. Returns the local book made to keep
  // the edit that lost, if any.
  async #edits(book, entry, known, ours, next, now) {
    const editedHere = known ? book.editStamp !== known.editStamp : !!book.editStamp;
    const editedThere = known ? (entry.edited?.time || 0) > (known.editTime || 0) : !!entry.edited;
    const kept = { ...known, editStamp: book.editStamp, editTime: known?.editTime || 0 };
    if (!editedHere || !editedThere) delete next.copies[book.id];
    if (!editedHere && !editedThere) {
      next.books[book.id] = kept;
      return null;
    }
    const path = bookPath(book.id, 'edited.epub');
    const hereTime = book.editTime || now;
    let copy = null;
    if (editedThere) {
      const theirs = await this.#get(path, { label: book.title || book.id });
      if (editedHere) {
        // Both changed the book: the newer edit keeps the book, the other becomes a copy.
        const hereWins = hereTime > entry.edited.time;
        const pair = { there: entry.edited.time, here: book.editStamp };
        const made = next.copies[book.id];
        if (made?.there !== pair.there || made?.here !== pair.here) {
          const copyId = this.local.newId();
          const original = await this.local.readFile(book.id, 'original');
          const loser = hereWins ? theirs.body : await this.local.readFile(book.id, 'edited');
          const meta = {
            id: copyId,
            title: `${book.title} (other copy)`,
            author: book.author,
            addedAt: now,
          };
          const stamp = await this.local.addBook(
            meta,
            { original, edited: loser },
            { ...pageState(localState(book, known, now)) },
          );
          copy = { ...book, ...meta, editStamp: stamp || 'copy', editTime: now };
          await this.#rememberCopy(book.id, pair, next);
        }
        if (hereWins) return this.#sendEdit(book, ours, next, hereTime, theirs.headers.etag, copy);
      }
      const stamp = await this.local.setEdited(book.id, theirs.body);
      // Their edit is this computer's now: a run that fails later must not take it for a third.
      if (editedHere)
        await this.#rememberCopy(book.id, { there: entry.edited.time, here: stamp }, next);
      next.books[book.id] = {
        ...kept,
        editStamp: stamp || null,
        editTime: entry.edited.time,
        editEtag: theirs.headers.etag || null,
      };
      return copy;
    }
    return this.#sendEdit(book, ours, next, hereTime, known?.editEtag, copy);
  }

  // The copy made of one of two edits is a book of its own from now on. A run that fails after
  // making it is not remembered, so the copy is, at once: the next run, finding the same two
  // edits, must not make a second one.
  async #rememberCopy(id, pair, next) {
    next.copies[id] = pair;
    const copies = idTable(this.agreed.copies);
    copies[id] = pair;
    this.agreed = { ...this.agreed, copies };
    await this.local.saveMemo(this.agreed);
  }

  async #sendEdit(book, ours, next, time, etag, copy) {
    const bytes = await this.local.readFile(book.id, 'edited');
    const path = bookPath(book.id, 'edited.epub');
    const label = book.title || book.id;
    const waits = { count: 0 };
    let response;
    for (;;) {
      const condition = etag ? { 'If-Match': etag } : {};
      response = await this.#put(path, bytes, condition, label);
      if (response.status !== 412 || !(await this.#waitedForStrongTag(etag, waits))) break;
      // The edit on the server is still the one this computer knows when its tag is the same
      // but for being weak; any other tag is another computer's edit.
      const fresh = await this.#get(path, { optional: true, label });
      if (!fresh || opaque(fresh.headers.etag) !== opaque(etag)) break;
      etag = fresh.headers.etag;
    }
    if (response.status === 412)
      throw new SyncError(
        'Another computer saved an edit of the same book just now. Sync again to keep both.',
      );
    // An edit may change the title and author the other computers show before they fetch it.
    ours.books[book.id] = {
      ...ours.books[book.id],
      title: book.title,
      author: book.author,
      edited: { time },
      updated: this.clock(),
    };
    next.books[book.id] = {
      ...next.books[book.id],
      editStamp: book.editStamp,
      editTime: time,
      editEtag: response.headers.etag || null,
    };
    return copy;
  }

  // Merges the book's state with the server's copy and writes back what the server lacks.
  async #state(book, known, ours, now, { created = false } = {}) {
    const path = bookPath(book.id, 'state.json');
    const here = localState(book, known, now);
    const waits = { count: 0 };
    for (let attempt = 0; attempt < MAX_RETRIES; attempt++) {
      const { response, tag } = await this.#versioned(path);
      const theirs = response ? cleanState(readJson(response, path)) : null;
      const merged = theirs ? mergeState(theirs, here) : here;
      if (!theirs || !sameState(merged, theirs)) {
        // A file with no version to name at all is written as read.
        const condition = tag ? { 'If-Match': tag } : response ? {} : { 'If-None-Match': '*' };
        const put = await this.#put(path, jsonBytes(stateFile(book.id, merged)), condition);
        if (put.status === 412) {
          if (await this.#waitedForStrongTag(tag, waits)) attempt--;
          else await this.retryPause(attempt + 1);
          continue;
        }
        if (!created && ours.books[book.id])
          ours.books[book.id] = { ...ours.books[book.id], updated: now };
      }
      if (!samePageState(pageStateOf(book), pageState(merged)))
        await this.local.setState(book.id, pageState(merged));
      return merged;
    }
    throw new SyncError(STORM);
  }
}

// Whether `index` has every change of `ours`: merging ours in changes nothing.
function holds(index, ours) {
  return JSON.stringify(indexFile(mergeIndex(index, ours))) === JSON.stringify(indexFile(index));
}

// The sync status while a large book goes up or down: "Uploading Moby Dick: 40%".
export function progressText({ title, direction, done, total }) {
  const percent = total > 0 ? Math.min(100, Math.floor((done / total) * 100)) : 0;
  return `${direction === 'up' ? 'Uploading' : 'Downloading'} ${title}: ${percent}%`;
}

// The book's state here, with times: a place or voice unchanged since the last sync keeps the
// time it had then; a bookmark gone since then was removed here.
export function localState(book, known, now) {
  const before = known?.state || emptyState();
  const state = emptyState();
  if (book.place) {
    state.place =
      before.place?.at === book.place
        ? before.place
        : { at: book.place, time: book.placeTime || now };
  } else state.place = before.place;
  if (book.voice)
    state.voice =
      before.voice?.name === book.voice ? before.voice : { name: book.voice, time: now };
  else state.voice = before.voice;
  const marks = (book.bookmarks || []).map(cleanMark).filter(Boolean);
  const present = new Set(marks.map((mark) => mark.place));
  const removed = { ...before.bookmarks.removed };
  for (const mark of before.bookmarks.marks)
    if (!present.has(mark.place)) removed[mark.place] = Math.max(now, mark.createdAt + 1);
  for (const key of present) delete removed[key];
  state.bookmarks = { marks, removed };
  return cleanState(stateFile('', state));
}

// What the page keeps of a state: the place, the bookmarks and the voice, without times.
export function pageState(state) {
  return {
    place: state.place?.at || null,
    placeTime: state.place?.time || 0,
    bookmarks: state.bookmarks.marks.map((mark) => ({ ...mark })),
    voice: state.voice?.name || null,
  };
}

function samePageState(a, b) {
  return sameState({ ...a, placeTime: 0 }, { ...b, placeTime: 0 });
}

function pageStateOf(book) {
  return {
    place: book.place || null,
    placeTime: book.placeTime || 0,
    bookmarks: (book.bookmarks || []).map(cleanMark).filter(Boolean),
    voice: book.voice || null,
  };
}
