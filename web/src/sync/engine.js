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
  validId,
  stateFile,
  cleanMark,
  idTable,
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
  asSentence,
  davEntries,
  FILE_PROPS,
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

const BUSY_RETRIES = 5;
const BUSY_PAUSE_MS = 200;

const STORM = 'Another computer kept changing the library at the same time. Try again in a moment.';
const DAMAGED_INDEX =
  'The list of books on the server (library.json) is damaged, so nothing was synced and nothing was changed here. Repairing it rebuilds the list from the books on the server and in this library.';
const LIST = 'the list of your books';

// A server whose disk is full may answer success to a write it kept none or only part of.
// `tag` is the version tag of what the server kept instead, when it kept anything: this
// computer's own failed write, which the next try may replace.
function notStored(what, tag = null) {
  const error = new SyncError(
    `The server could not store ${what}; it may be full. Free some space there and sync again. Nothing was lost here.`,
    { status: 507 },
  );
  error.unstoredTag = tag;
  return error;
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function parses(bytes) {
  try {
    JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
    return true;
  } catch {
    return false;
  }
}

// `local` is the page's side (see adapter.js): books(), book(id), readFile(id, which), addBook(meta,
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
    computer = '',
  } = {}) {
    // This computer's name, given to its edits so that a copy kept of one says where it came
    // from.
    this.computer = computer;
    // A body handed to the host in parts has not reached the server yet: how far an upload has
    // got counts only what the server has confirmed it holds (see #put).
    const wrapped = wrapRequest(request, {
      timeoutMs,
      onProgress: ({ method, label, done, total }) => {
        if (label && method === 'GET')
          onProgress?.({ title: label, direction: 'down', done, total });
      },
    });
    // What a request found wrong names the file by its path; the reader knows it by its book.
    this.request = async (method, path, ...rest) => {
      try {
        return await this.#busyAgain(wrapped, method, path, ...rest);
      } catch (error) {
        if (error instanceof SyncError && path && error.message.includes(path))
          error.message = asSentence(error.message.replaceAll(path, this.named(path)));
        throw error;
      }
    };
    this.titles = new Map();
    this.onProgress = onProgress;
    this.sending = null;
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

  // rclone answers 423 to a write that comes while another request on the same path is still
  // at work (two computers making "books/" at once): the write is made again after a pause.
  // A LOCK refused so is another computer's lock, which the lock's own waits deal with.
  async #busyAgain(send, method, ...rest) {
    for (let attempt = 1; ; attempt++) {
      const answer = await send(method, ...rest);
      if (answer.status !== 423 || method === 'LOCK' || attempt > BUSY_RETRIES) return answer;
      await this.sleep(BUSY_PAUSE_MS * attempt);
    }
  }

  // A file on the server as the reader knows it.
  named(path) {
    if (path === INDEX) return LIST;
    const [top, id, file] = path.split('/');
    if (top !== 'books' || !id) return 'the Parchway folder';
    const title = this.titles.get(id);
    const book = title ? `“${title}”` : 'a book';
    if (!file) return book;
    return file === 'state.json' ? `the place and bookmarks of ${book}` : book;
  }

  #learnTitles(books) {
    for (const [id, book] of books) if (book?.title) this.titles.set(id, book.title);
  }

  // One run at a time: a second call while one runs waits for that one.
  sync() {
    if (!this.running)
      this.running = this.#run().finally(() => {
        this.running = null;
      });
    return this.running;
  }

  // Rebuilds a damaged index, then syncs as usual; one run at a time like sync().
  repair() {
    if (!this.running)
      this.running = this.#repair()
        .then(() => this.#run())
        .finally(() => {
          this.running = null;
        });
    return this.running;
  }

  async #readIndex() {
    const { response, tag } = await this.#versioned(INDEX);
    if (!response) return { index: emptyIndex(), etag: null, exists: false };
    let raw;
    try {
      raw = readJson(response, LIST);
    } catch (error) {
      if (error instanceof SyncError && error.status === -1) {
        const damaged = new SyncError(DAMAGED_INDEX, { status: -1, repair: true });
        damaged.etag = tag;
        throw damaged;
      }
      throw error;
    }
    return { index: cleanIndex(raw), etag: tag, exists: true };
  }

  // Where writes are not conditional a server may store a file as it arrives (rclone does), so
  // the index can be read half-written while another computer writes it; read again under the
  // lock, which every writer holds, it is whole or truly damaged.
  async #firstRead(memo) {
    try {
      return await this.#readIndex();
    } catch (error) {
      // Damaged (-1) or cut off (0), not refused by the server.
      if (!(error instanceof SyncError && error.status <= 0 && memo.conditions === false))
        throw error;
      return withIndexLock(this.request, this.#lockOptions(), () => this.#readIndex());
    }
  }

  #lockOptions() {
    return { owner: this.owner, clock: this.clock, sleep: this.sleep };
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
    expect(await this.request('MKCOL', path), this.named(path), 201, 405, '2xx');
  }

  // A write counts once the server is seen to hold it: its size for a book, its very bytes for
  // the small files the whole library depends on. `what` names the file for the reader.
  async #put(path, bytes, condition, { label = '', what = label ? `“${label}”` : LIST } = {}) {
    // Refused here, before its parts fill the host's memory; the book is named and skipped.
    if (bytes && bytes.length > MAX_BODY_BYTES)
      throw new SyncError(
        `too large to send to the server (${Math.ceil(bytes.length / 2 ** 20)} MB; at most ${MAX_BODY_BYTES / 2 ** 20} MB)`,
        { status: -1 },
      );
    const headers = condition ? { ...condition } : {};
    const response = await this.request('PUT', path, headers, bytes, { label });
    if (response.status >= 500) throw notStored(what);
    expect(response, what, '2xx', 412);
    if (response.status === 412) return response;
    if (path.endsWith('.json')) await this.#confirmJson(path, bytes, response, what);
    else await this.#confirmSize(path, bytes.length, what);
    this.#acknowledged(label, bytes.length);
    return response;
  }

  // The file's size and tag as the server lists them, or null when it has no such file.
  async #held(path) {
    const response = expect(
      await this.request(
        'PROPFIND',
        path,
        { Depth: '0', 'Content-Type': 'application/xml; charset=utf-8' },
        new TextEncoder().encode(FILE_PROPS),
      ),
      this.named(path),
      207,
      404,
    );
    return response.status === 404 ? null : davEntries(response.body)[0] || null;
  }

  async #confirmSize(path, size, what) {
    const held = await this.#held(path);
    // A server that does not list a file's size leaves only the write's own answer to go by.
    if (!held || (held.size !== null && held.size !== size)) throw notStored(what, held?.etag);
  }

  async #confirmJson(path, bytes, put, what) {
    const back = expect(await this.request('GET', path), what, 200, 404);
    if (back.status === 200 && sameBytes(back.body, bytes)) return;
    // Another computer's write since this one leaves a whole file of its own, with its own tag
    // (or none, from a server that tags nothing). What a full disk leaves of a JSON file never
    // parses: cut anywhere, it loses its closing brace.
    const tag = opaque(put.headers.etag || '');
    const backTag = back.headers.etag ? opaque(back.headers.etag) : '';
    const theirs = back.status === 200 && (!tag || !backTag || backTag !== tag);
    if (!theirs || !parses(back.body)) throw notStored(what, back.headers.etag || '');
  }

  // How far a book's upload has got: the bytes of its files the server has confirmed.
  #sendingBook(label, total) {
    this.sending = { label, done: 0, total };
    if (label) this.onProgress?.({ title: label, direction: 'up', done: 0, total });
  }

  #acknowledged(label, bytes) {
    const sending = this.sending;
    if (!label || !sending || sending.label !== label) return;
    sending.done = Math.min(sending.total, sending.done + bytes);
    this.onProgress?.({ title: label, direction: 'up', done: sending.done, total: sending.total });
  }

  async #get(path, { optional = false, label = '' } = {}) {
    const response = expect(
      await this.request('GET', path, {}, null, { label }),
      this.named(path),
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

  async #run({ repaired = false } = {}) {
    const now = this.clock();
    const stored = (await this.local.loadMemo()) || {};
    // Every table keyed by book ids has no prototype: a book named `constructor` must find
    // nothing but its own entry, here and on the server.
    const memo = { ...stored, books: idTable(stored.books), copies: idTable(stored.copies) };
    const next = { ...memo, books: idTable(memo.books), copies: idTable(memo.copies) };
    this.agreed = memo;
    const report = {
      uploaded: 0,
      downloaded: 0,
      removed: 0,
      removedTitles: [],
      copies: 0,
      failed: [],
    };
    this.tagless = false;
    let index;
    let etag;
    let exists;
    try {
      ({ index, etag, exists } = await this.#firstRead(memo));
    } catch (error) {
      if (!error.repair || !memo.unstoredIndex || repaired) throw error;
      // The damage is this computer's own write, which the server answered but did not keep:
      // the index it meant to write is written again.
      await this.#replaceIndex(jsonBytes(memo.unstoredIndex), error.etag);
      return this.#run({ repaired: true });
    }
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
    this.#learnTitles(Object.entries(index.books));
    this.#learnTitles(locals);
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
          report.removedTitles.push(book.title || 'A book without a title');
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

    for (const id of gone) delete next.books[id];
    delete next.unstoredIndex;
    if (JSON.stringify(indexFile(ours)) !== JSON.stringify(indexFile(index)) || !exists)
      // Everything else of this run is on the server: if the index is not kept, what was
      // agreed is kept all the same, with the index that belongs to it, for the next run to
      // write again.
      await this.#writeIndex(ours, etag, exists).catch((error) =>
        this.#unstored(error, () => ({ ...next, unstoredIndex: indexFile(ours) })),
      );
    await this.local.saveMemo(next);
    // The index no longer names them; their files are only tidied away, and a failure to do
    // so costs nothing but space on the server.
    for (const id of gone)
      for (const name of ['state.json', 'edited.epub', 'original.epub', ''])
        await this.request('DELETE', name ? bookPath(id, name) : bookFolder(id)).catch(() => {});
    return report;
  }

  // Rebuilds library.json from what is left of the library: the book folders on the server and
  // the books here. What this computer agreed with the server before tells which books were
  // removed here since; a book only on the server is fetched so that its title is known.
  // Removals that other computers made are lost with the old index: such a book, if its folder
  // is still there, comes back.
  async #repair() {
    const now = this.clock();
    const memo = (await this.local.loadMemo()) || { books: {} };
    const { tag } = await this.#versioned(INDEX);
    const folders = await this.#listing('books/');
    const locals = new Map((await this.local.books()).map((book) => [book.id, book]));
    this.#learnTitles(locals);
    const index = emptyIndex();
    const agreed = { ...memo, books: { ...memo.books } };
    for (const folder of folders.filter((entry) => entry.folder)) {
      const id = folder.name;
      const files = new Map(
        (await this.#listing(`books/${id}/`)).map((entry) => [entry.name, entry]),
      );
      const original = files.get('original.epub');
      const edit = files.get('edited.epub');
      if (!original && !edit) continue;
      const known = memo.books[id];
      let book = locals.get(id);
      // An edit there that this computer never agreed to is another computer's, unless the
      // book is here but was never agreed at all: then it went up in a run that failed later,
      // and this computer's edit is sent again.
      const edited =
        edit && (known || !book) ? { time: known?.editTime || edit.modified || now } : null;
      if (!book && known) {
        index.removed[id] = now;
        continue;
      }
      if (!book) {
        try {
          agreed.books[id] = await this.#download(id, {
            title: '',
            author: '',
            addedAt: 0,
            edited,
          });
        } catch {
          // Left out: a computer that still has the book sends it again.
          continue;
        }
        book = (await this.local.books()).find((candidate) => candidate.id === id);
        if (!book) continue;
      }
      index.books[id] = {
        title: book.title,
        author: book.author,
        addedAt: book.addedAt,
        updated: now,
        edited,
      };
    }
    await this.local.saveMemo(agreed);
    await this.#replaceIndex(jsonBytes(indexFile(index)), tag);
  }

  // Writes the index over a damaged one, naming the damaged file's version. A file written this
  // very second may carry a weak tag that no If-Match accepts: once the second is over its tag
  // is read again.
  async #replaceIndex(bytes, etag) {
    const waits = { count: 0 };
    for (;;) {
      const put = await this.#put(INDEX, bytes, etag ? { 'If-Match': etag } : {});
      if (put.status !== 412) return;
      if (!(await this.#waitedForStrongTag(etag, waits))) throw new SyncError(STORM);
      ({ tag: etag } = await this.#versioned(INDEX));
    }
  }

  // The members of a folder on the server, each named by the last part of its address.
  async #listing(path) {
    const response = expect(
      await this.request(
        'PROPFIND',
        path,
        { Depth: '1', 'Content-Type': 'application/xml; charset=utf-8' },
        new TextEncoder().encode(FILE_PROPS),
      ),
      this.named(path),
      207,
      404,
    );
    if (response.status === 404) return [];
    const entries = davEntries(response.body).map((entry) => {
      const address = entry.href.replace(/^[a-z]+:\/\/[^/]+/i, '').replace(/\/+$/, '');
      let name = address.slice(address.lastIndexOf('/') + 1);
      try {
        name = decodeURIComponent(name);
      } catch {
        name = '';
      }
      return { ...entry, address, name };
    });
    // The folder itself is listed too: the one address every other one lies within.
    const own = entries.reduce((a, b) => (b.address.length < a.address.length ? b : a), entries[0]);
    return entries.filter(
      (entry) => entry !== own && (entry.folder ? validId(entry.name) : entry.name.length > 0),
    );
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
    await withIndexLock(this.request, this.#lockOptions(), async () => {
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
    const label = book.title || book.id;
    const original = await this.local.readFile(book.id, 'original');
    const bytes = book.editStamp ? await this.local.readFile(book.id, 'edited') : null;
    this.#sendingBook(label, (original?.length || 0) + (bytes?.length || 0));
    if (original) await this.#sendOriginal(bookPath(book.id, 'original.epub'), original, label);
    let edited = null;
    if (book.editStamp) {
      const response = await this.#put(bookPath(book.id, 'edited.epub'), bytes, {}, { label });
      edited = { time: book.editTime || now, etag: response.headers.etag || null };
    }
    const state = await this.#state(book, null, ours, now, { created: true });
    ours.books[book.id] = {
      title: book.title,
      author: book.author,
      addedAt: book.addedAt,
      updated: now,
      edited: edited ? this.#editedEntry(edited.time) : null,
    };
    return {
      state,
      editStamp: book.editStamp,
      editTime: edited?.time || 0,
      editEtag: edited?.etag,
    };
  }

  // An original never changes, so one already on the server is taken as it is: unless it is
  // shorter or longer than this one, left so by a server that ran out of space.
  async #sendOriginal(path, bytes, label) {
    const put = await this.#put(path, bytes, { 'If-None-Match': '*' }, { label });
    if (put.status !== 412) return;
    const held = await this.#held(path);
    if (held && (held.size === null || held.size === bytes.length)) {
      this.#acknowledged(label, bytes.length);
      return;
    }
    const replaced = await this.#put(path, bytes, held?.etag ? { 'If-Match': held.etag } : {}, {
      label,
    });
    if (replaced.status === 412)
      throw new SyncError(`“${label}” changed on the server while it was sent. Sync again.`);
  }

  async #download(id, entry) {
    const label = entry.title || 'a book';
    const original = await this.#get(bookPath(id, 'original.epub'), {
      optional: !!entry.edited,
      label,
    });
    const edited = entry.edited ? await this.#get(bookPath(id, 'edited.epub'), { label }) : null;
    const stateResponse = await this.#get(bookPath(id, 'state.json'), { optional: true });
    const state = stateResponse
      ? cleanState(readJson(stateResponse, this.named(bookPath(id, 'state.json'))))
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
            title: copyTitle(
              book.title,
              hereWins ? entry.edited.by : this.computer,
              hereWins ? entry.edited.time : hereTime,
            ),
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
      // The place and bookmarks kept here moved onto their text with it: the state is merged
      // with the server's from there, not from where they were counted before.
      const moved = await this.local.book(book.id);
      if (moved)
        Object.assign(book, {
          place: moved.place,
          placeTime: moved.placeTime,
          bookmarks: moved.bookmarks,
        });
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

  #editedEntry(time) {
    return this.computer ? { time, by: this.computer } : { time };
  }

  // A write the server answered but did not keep leaves this computer's own damaged file there:
  // remembered at once, although the run fails, so that the next run replaces it rather than
  // taking it for another computer's.
  async #unstored(error, change) {
    if (error?.unstoredTag !== undefined && error.unstoredTag !== null) {
      this.agreed = change(this.agreed);
      await this.local.saveMemo(this.agreed);
    }
    throw error;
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
    this.#sendingBook(label, bytes.length);
    let response;
    for (;;) {
      const condition = etag ? { 'If-Match': etag } : {};
      response = await this.#put(path, bytes, condition, { label }).catch((error) =>
        this.#unstored(error, (memo) => withEditTag(memo, book.id, error.unstoredTag)),
      );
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
    // The file on the server is this computer's from now on, even if the run fails later: the
    // next run sends the edit again over its own file rather than take it for another's. The
    // edit itself is agreed only with the index that names it.
    if (response.headers.etag && this.agreed.books?.[book.id]) {
      this.agreed = withEditTag(this.agreed, book.id, response.headers.etag);
      await this.local.saveMemo(this.agreed);
    }
    // An edit may change the title and author the other computers show before they fetch it.
    ours.books[book.id] = {
      ...ours.books[book.id],
      title: book.title,
      author: book.author,
      edited: this.#editedEntry(time),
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
      // A state the server cut short when it ran out of space holds nothing to merge: this
      // computer's state takes its place.
      const theirs =
        response && parses(response.body) ? cleanState(readJson(response, this.named(path))) : null;
      const merged = theirs ? mergeState(theirs, here) : here;
      if (!theirs || !sameState(merged, theirs)) {
        // A file with no version to name at all is written as read.
        const condition = tag ? { 'If-Match': tag } : response ? {} : { 'If-None-Match': '*' };
        const put = await this.#put(path, jsonBytes(stateFile(book.id, merged)), condition, {
          what: `the place and bookmarks of “${book.title || book.id}”`,
        });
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

// The copy kept of an edit that lost says which computer made that edit and when, so that it
// does not look like the book itself on the shelf: "Moby Dick (edited on study-pc, 3 Jan, 14:05)".
export function copyTitle(title, computer, time) {
  const when = new Date(time).toLocaleString(undefined, {
    day: 'numeric',
    month: 'short',
    hour: '2-digit',
    minute: '2-digit',
  });
  return computer ? `${title} (edited on ${computer}, ${when})` : `${title} (other copy, ${when})`;
}

function withEditTag(memo, id, etag) {
  if (!memo.books?.[id]) return memo;
  return { ...memo, books: { ...memo.books, [id]: { ...memo.books[id], editEtag: etag } } };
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
