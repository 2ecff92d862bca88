// Book ids as the page makes them (the sync takes no other): `testId(0xb1)`.
export const testId = (n) => `00000000-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;

// An in-memory WebDAV folder with ETags and conditional writes, and a way to make any request
// fail the way real servers do.
export class FakeDav {
  constructor() {
    this.files = new Map();
    this.folders = new Set(['']);
    this.counter = 0;
    this.log = [];
    // fault(method, path) -> a response or an Error to throw, or undefined for the real answer.
    this.fault = null;
    this.before = null;
  }

  request = async (method, path, headers = {}, body = null) => {
    this.log.push(`${method} ${path}`);
    const fault = this.fault?.(method, path, headers);
    if (fault instanceof Error) throw fault;
    if (fault) return fault;
    await this.before?.(method, path);
    const file = this.files.get(path);
    const header = (name) => headers[name] ?? headers[name.toLowerCase()];
    if (method === 'GET') {
      if (!file) return { status: 404, headers: {}, body: new Uint8Array(0) };
      return {
        status: 200,
        headers: { etag: file.etag, 'content-length': String(file.bytes.length) },
        body: file.bytes.slice(),
      };
    }
    if (method === 'PUT') {
      const parent = path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '';
      if (!this.folders.has(parent)) return { status: 409, headers: {}, body: new Uint8Array(0) };
      if (header('If-None-Match') === '*' && file) return this.#status(412);
      const match = header('If-Match');
      if (match && (!file || file.etag !== match)) return this.#status(412);
      const etag = `"e${++this.counter}"`;
      this.files.set(path, { bytes: new Uint8Array(body), etag });
      return { status: file ? 204 : 201, headers: { etag }, body: new Uint8Array(0) };
    }
    if (method === 'MKCOL') {
      if (this.folders.has(path)) return this.#status(405);
      this.folders.add(path);
      return this.#status(201);
    }
    if (method === 'DELETE') {
      const folder = this.folders.delete(path);
      return this.#status(this.files.delete(path) || folder ? 204 : 404);
    }
    return this.#status(405);
  };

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
    this.files.set(path, { bytes, etag: `"e${++this.counter}"` });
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

  // The engine's interface.
  local = {
    books: async () =>
      [...this.books.values()].map((b) => ({
        ...b.meta,
        ...structuredClone(b.state),
        editStamp: b.editStamp,
        editTime: b.editTime,
      })),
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
      book.edited = bytes;
      book.editStamp = `${this.name}-got-${++this.ids}`;
      return book.editStamp;
    },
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
