// Book ids as the page makes them (the sync takes no other): `testId(0xb1)`.
export const testId = (n) => `00000000-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;

// An in-memory WebDAV folder with ETags and conditional writes, and a way to make any request
// fail the way real servers do. Its modes play servers that differ from Apache:
// `ignoresConditions` (nginx, rclone: If-Match and If-None-Match on a PUT go unread),
// `noEtag` (no version tag in any answer, not even a PROPFIND's), `mkcolNeedsSlash` (nginx: a
// MKCOL without a trailing slash is refused with 409) and `locks: false` (no LOCK at all).
export class FakeDav {
  constructor({
    ignoresConditions = false,
    noEtag = false,
    mkcolNeedsSlash = false,
    locks = true,
  } = {}) {
    this.files = new Map();
    this.folders = new Set(['']);
    this.counter = 0;
    this.log = [];
    this.modes = { ignoresConditions, noEtag, mkcolNeedsSlash, locks };
    this.locks = new Map();
    // fault(method, path) -> a response or an Error to throw, or undefined for the real answer.
    this.fault = null;
    this.before = null;
    // keep(path, bytes) -> the bytes the server really stores of a write it answers success
    // to: less than it was sent when its disk is full.
    this.keep = null;
  }

  request = async (method, path, headers = {}, body = null) => {
    this.log.push(`${method} ${path}`);
    const fault = this.fault?.(method, path, headers);
    if (fault instanceof Error) throw fault;
    if (fault) return fault;
    await this.before?.(method, path);
    const slash = path.endsWith('/');
    const name = slash ? path.slice(0, -1) : path;
    const file = this.files.get(name);
    const header = (key) => headers[key] ?? headers[key.toLowerCase()];
    const tagged = (etag, rest = {}) => (this.modes.noEtag ? rest : { etag, ...rest });
    if (method === 'GET') {
      if (!file) return this.#status(404);
      return {
        status: 200,
        headers: tagged(file.etag, { 'content-length': String(file.bytes.length) }),
        body: file.bytes.slice(),
      };
    }
    if (method === 'PROPFIND') return this.#propfind(name, header('Depth'));
    if (method === 'PUT') {
      const parent = name.includes('/') ? name.slice(0, name.lastIndexOf('/')) : '';
      if (!this.folders.has(parent)) return this.#status(409);
      if (!this.modes.ignoresConditions) {
        if (header('If-None-Match') === '*' && file) return this.#status(412);
        const match = header('If-Match');
        if (match && (!file || file.etag !== match)) return this.#status(412);
      }
      const etag = `"e${++this.counter}"`;
      const bytes = new Uint8Array(body || 0);
      const kept = this.keep ? this.keep(name, bytes) : bytes;
      this.files.set(name, { bytes: kept, etag, modified: this.counter });
      return { status: file ? 204 : 201, headers: tagged(etag), body: new Uint8Array(0) };
    }
    if (method === 'MKCOL') {
      if (this.folders.has(name)) return this.#status(405);
      if (this.modes.mkcolNeedsSlash && !slash) return this.#status(409);
      this.folders.add(name);
      return this.#status(201);
    }
    if (method === 'DELETE') {
      const folder = this.folders.delete(name);
      if (folder)
        for (const key of [...this.files.keys()])
          if (key.startsWith(`${name}/`)) this.files.delete(key);
      return this.#status(this.files.delete(name) || folder ? 204 : 404);
    }
    if (method === 'LOCK' && this.modes.locks) {
      const held = this.locks.get(name);
      if (held && held.until > Date.now()) return this.#status(423);
      const token = `<urn:fake-lock-${++this.counter}>`;
      const seconds = Number(/^Second-(\d+)$/.exec(header('Timeout') || '')?.[1] || 60);
      this.locks.set(name, { token, until: Date.now() + seconds * 1000 });
      if (!file)
        this.files.set(name, {
          bytes: new Uint8Array(0),
          etag: `"e${++this.counter}"`,
          modified: this.counter,
        });
      return { status: 201, headers: { 'lock-token': token }, body: new Uint8Array(0) };
    }
    if (method === 'UNLOCK' && this.modes.locks) {
      const held = this.locks.get(name);
      if (!held || held.token !== header('Lock-Token')) return this.#status(409);
      this.locks.delete(name);
      return this.#status(204);
    }
    return this.#status(405);
  };

  // As Apache answers: the href of each member as an absolute path, the folder's own first;
  // Depth 1 lists a folder's members.
  #propfind(path, depth) {
    const file = this.files.get(path);
    if (!file && !this.folders.has(path)) return this.#status(404);
    const href = (p, folder) =>
      `/dav/Parchway/${p.split('/').map(encodeURIComponent).join('/')}${folder && p ? '/' : ''}`;
    const entry = (p) => {
      const f = this.files.get(p);
      const props = f
        ? `<D:resourcetype/><D:getcontentlength>${f.bytes.length}</D:getcontentlength>` +
          `<D:getlastmodified>${new Date(f.modified * 1000).toUTCString()}</D:getlastmodified>` +
          (this.modes.noEtag ? '' : `<D:getetag>${f.etag.replaceAll('"', '&quot;')}</D:getetag>`)
        : '<D:resourcetype><D:collection/></D:resourcetype>';
      return `<D:response><D:href>${href(p, !f)}</D:href><D:propstat><D:prop>${props}</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>`;
    };
    const members =
      depth === '1' && !file
        ? [...this.folders, ...this.files.keys()].filter(
            (p) =>
              p !== path &&
              p.startsWith(path ? `${path}/` : '') &&
              !p.slice(path ? path.length + 1 : 0).includes('/'),
          )
        : [];
    const xml = `<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">${[path, ...members].map(entry).join('')}</D:multistatus>`;
    return { status: 207, headers: {}, body: new TextEncoder().encode(xml) };
  }

  #status(status) {
    return { status, headers: {}, body: new Uint8Array(0) };
  }

  json(path) {
    const file = this.files.get(path);
    return file ? JSON.parse(new TextDecoder().decode(file.bytes)) : null;
  }

  // Changes a file behind everyone's back, as another computer would.
  write(path, value) {
    const bytes = new TextEncoder().encode(JSON.stringify(value));
    this.files.set(path, { bytes, etag: `"e${++this.counter}"`, modified: this.counter });
  }
}

// One computer's library as the sync engine sees it.
export class FakeComputer {
  static copies = 0;

  constructor(name) {
    this.name = name;
    this.books = new Map();
    this.memo = null;
    this.ids = 0;
    // How an arriving edit moves the places kept here onto its text, as the page does: a
    // function of a place's stored form, or null to leave places as they are.
    this.moveOnEdit = null;
  }

  add(id, { title = id, original = `epub of ${id}`, ...rest } = {}) {
    this.books.set(id, {
      meta: { id, title, author: 'A', addedAt: 1 },
      original: new TextEncoder().encode(original),
      edited: null,
      editStamp: null,
      editTime: 0,
      state: { place: null, placeTime: 0, bookmarks: [], voice: null },
      ...rest,
    });
  }

  edit(id, text, time) {
    const book = this.books.get(id);
    book.edited = new TextEncoder().encode(text);
    book.editStamp = `${this.name}-${text}`;
    book.editTime = time;
  }

  move(id, place, time) {
    Object.assign(this.books.get(id).state, { place, placeTime: time });
  }

  text(id, which = 'edited') {
    const bytes = this.books.get(id)?.[which];
    return bytes ? new TextDecoder().decode(bytes) : null;
  }

  snapshot() {
    return JSON.stringify([...this.books.entries()].map(([id, b]) => [id, b.state, b.editStamp]));
  }

  // A book as the engine's interface shows it.
  seen(id) {
    const b = this.books.get(id);
    return {
      ...b.meta,
      ...structuredClone(b.state),
      editStamp: b.editStamp,
      editTime: b.editTime,
    };
  }

  // The engine's interface.
  local = {
    books: async () => [...this.books.keys()].map((id) => this.seen(id)),
    book: async (id) => (this.books.has(id) ? this.seen(id) : null),
    readFile: async (id, which) => this.books.get(id)?.[which] || null,
    addBook: async (meta, files, state) => {
      const stamp = files.edited ? `${this.name}-got-${++this.ids}` : null;
      this.books.set(meta.id, {
        meta: { ...meta },
        original: files.original,
        edited: files.edited,
        editStamp: stamp,
        editTime: 0,
        state: structuredClone(state),
      });
      return stamp;
    },
    setEdited: async (id, bytes) => {
      const book = this.books.get(id);
      if (this.moveOnEdit) {
        const move = this.moveOnEdit;
        book.state.place = book.state.place && move(book.state.place);
        book.state.bookmarks = book.state.bookmarks.map((m) => ({ ...m, place: move(m.place) }));
      }
      book.edited = bytes;
      book.editStamp = `${this.name}-got-${++this.ids}`;
      return book.editStamp;
    },
    placeMover: async () => this.moveOnEdit || ((place) => place),
    setState: async (id, state) => {
      this.books.get(id).state = structuredClone(state);
    },
    removeBook: async (id) => {
      this.books.delete(id);
    },
    loadMemo: async () => structuredClone(this.memo),
    saveMemo: async (memo) => {
      this.memo = structuredClone(memo);
    },
    newId: () => testId(0xc0b1000 + ++FakeComputer.copies),
  };
}
