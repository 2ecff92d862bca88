import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeRequest, wrapRequest, PART_BYTES } from '../src/sync/remote.js';

// The host's limit on one call's text; the page must never reach it.
const MAX_CALL_BYTES = 8 * 1024 * 1024;

function bytesOf(size, seed = 1) {
  const bytes = new Uint8Array(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const unb64 = (text) => new Uint8Array(Buffer.from(text, 'base64'));

// The host's sync operations over files kept here, answering Range as Apache does unless told
// to ignore it. `onGet(at)` runs before each GET, `at` being the first byte asked for.
class FakeHost {
  constructor({ ranges = true, tags = true } = {}) {
    this.ranges = ranges;
    // Without tags, as lighttpd without its MIME-type map: none in a GET's answer, and a
    // PROPFIND that gives the length and the time of last writing only.
    this.tags = tags;
    this.files = new Map();
    this.uploads = new Map();
    this.calls = [];
    this.onGet = null;
    this.versions = 0;
  }

  put(path, bytes) {
    this.files.set(path, { bytes, etag: `"v${++this.versions}"` });
  }

  async call(name, ...args) {
    const text = JSON.stringify({ name, args });
    assert.ok(text.length <= MAX_CALL_BYTES, `${name} sent ${text.length} bytes in one call`);
    this.calls.push(name);
    if (name === 'sync_upload_part') {
      const [id, part] = args;
      const upload = id ?? `upload-${this.uploads.size + 1}`;
      if (id !== null && !this.uploads.has(id)) return { error: 'no such upload' };
      const before = this.uploads.get(upload) || new Uint8Array(0);
      const joined = new Uint8Array(before.length + unb64(part).length);
      joined.set(before);
      joined.set(unb64(part), before.length);
      this.uploads.set(upload, joined);
      return { upload, bytes: joined.length };
    }
    assert.equal(name, 'sync_request');
    const [method, path, headers, body] = args;
    if (method === 'PUT') {
      let bytes;
      if (typeof body === 'string') bytes = unb64(body);
      else {
        bytes = this.uploads.get(body.upload);
        this.uploads.delete(body.upload);
        if (!bytes) return { error: 'no such upload' };
      }
      this.put(path, bytes);
      return { status: 201, headers: {}, body: '' };
    }
    if (method === 'PROPFIND') {
      const file = this.files.get(path);
      if (!file) return { status: 404, headers: {}, body: '' };
      const modified = new Date(Number(file.etag.slice(2, -1)) * 1000).toUTCString();
      const xml = `<D:multistatus xmlns:D="DAV:"><D:response><D:prop><D:getcontentlength>${file.bytes.length}</D:getcontentlength><D:getlastmodified ns0:dt="dateTime.rfc1123">${modified}</D:getlastmodified></D:prop></D:response></D:multistatus>`;
      return { status: 207, headers: {}, body: b64(new TextEncoder().encode(xml)) };
    }
    const range = /^bytes=(\d+)-(\d+)$/.exec(headers.Range || '');
    this.onGet?.(range ? Number(range[1]) : 0, path);
    const file = this.files.get(path);
    if (!file) return { status: 404, headers: {}, body: '' };
    const { bytes } = file;
    const etag = this.tags ? file.etag : undefined;
    if (!range || !this.ranges)
      return {
        status: 200,
        headers: { etag, 'content-length': String(bytes.length) },
        body: b64(bytes),
      };
    const first = Number(range[1]);
    if (first >= bytes.length) return { status: 416, headers: {}, body: '' };
    const last = Math.min(Number(range[2]), bytes.length - 1);
    const piece = bytes.subarray(first, last + 1);
    return {
      status: 206,
      headers: {
        etag,
        'content-length': String(piece.length),
        'content-range': `bytes ${first}-${last}/${bytes.length}`,
      },
      body: b64(piece),
    };
  }
}

test('a body too large for one call goes up in parts, and the server gets it whole', async () => {
  const cases = [
    { name: 'small', size: 1000, parts: 0 },
    { name: 'exactly one part', size: PART_BYTES, parts: 0 },
    { name: 'one byte over', size: PART_BYTES + 1, parts: 2 },
    { name: 'a large book', size: 3 * PART_BYTES + 12345, parts: 4 },
  ];
  for (const { name, size, parts } of cases) {
    const host = new FakeHost();
    const heard = [];
    const request = wrapRequest(bridgeRequest(host), { onProgress: (p) => heard.push(p) });
    const body = bytesOf(size, size);
    const answer = await request('PUT', 'books/b/original.epub', {}, body, { label: 'Big' });
    assert.equal(answer.status, 201, name);
    assert.deepEqual(host.files.get('books/b/original.epub').bytes, body, name);
    assert.equal(host.calls.filter((c) => c === 'sync_upload_part').length, parts, name);
    // Nothing staged stays behind on the host.
    assert.equal(host.uploads.size, 0, name);
    assert.equal(heard.length, parts, name);
    if (parts) {
      assert.deepEqual(
        heard.at(-1),
        { method: 'PUT', path: 'books/b/original.epub', label: 'Big', done: size, total: size },
        name,
      );
      for (let i = 1; i < heard.length; i++) assert.ok(heard[i].done > heard[i - 1].done, name);
    }
  }
});

test('a part the host refuses fails the upload with its reason', async () => {
  const host = new FakeHost();
  const call = host.call.bind(host);
  let parts = 0;
  host.call = async (name, ...args) =>
    name === 'sync_upload_part' && ++parts === 2
      ? { error: 'too many uploads at once (4)' }
      : call(name, ...args);
  const request = wrapRequest(bridgeRequest(host, { partBytes: 100 }));
  await assert.rejects(request('PUT', 'a.epub', {}, bytesOf(350)), /Too many uploads at once/);
  assert.equal(host.files.has('a.epub'), false);
});

test('a file comes down in pieces and is put together whole, or read again when it changes', async () => {
  const size = 2500;
  const cases = [
    { name: 'in pieces', gets: 3 },
    { name: 'a server that ignores Range', ranges: false, gets: 1, progress: 0 },
    { name: 'a file within one piece', size: 700, gets: 1, progress: 0 },
    { name: 'a file exactly one piece long', size: 1000, gets: 1, progress: 0 },
    {
      name: 'changed between two pieces',
      onGet(at, host) {
        if (at === 2000 && host.versions === 1) host.put('b.epub', bytesOf(size, 99));
      },
      seed: 99,
      gets: 6,
    },
    {
      // As Apache tags a file written within the last second.
      name: 'tagged weakly at first, strongly once the second is over',
      answer: (a) =>
        a.status === 206 && a.headers['content-range'].startsWith('bytes 0-')
          ? { ...a, headers: { ...a.headers, etag: `W/${a.headers.etag}` } }
          : a,
      gets: 3,
    },
    {
      name: 'changing all the time',
      onGet(at, host) {
        if (at > 0) host.put('b.epub', bytesOf(size, host.versions));
      },
      error: /kept changing while it was downloaded/,
    },
    {
      name: 'a piece that is not the one asked for',
      answer: (a) =>
        a.status === 206 && a.headers['content-range'].startsWith('bytes 1000-')
          ? { ...a, headers: { ...a.headers, 'content-range': 'bytes 900-1899/2500' } }
          : a,
      error: /wrong part of b\.epub/,
      skipped: true,
    },
    {
      name: 'a piece shorter than it says',
      answer: (a) => (a.status === 206 ? { ...a, body: a.body.slice(0, 8) } : a),
      error: /download of b\.epub was cut off/,
    },
    {
      name: 'a size beyond what the host takes',
      answer: (a) =>
        a.status === 206
          ? { ...a, headers: { ...a.headers, 'content-range': 'bytes 0-999/999999999999' } }
          : a,
      error: /larger than Parchway takes/,
      skipped: true,
    },
    { name: 'an empty file', size: 0, gets: 2, progress: 0 },
    { name: 'no such file', missing: true, gets: 1, progress: 0 },
  ];
  for (const c of cases) {
    const host = new FakeHost({ ranges: c.ranges !== false });
    const length = c.size ?? size;
    if (!c.missing) host.put('b.epub', bytesOf(length, 7));
    host.onGet = c.onGet && ((at) => c.onGet(at, host));
    if (c.answer) {
      const call = host.call.bind(host);
      host.call = async (...args) => c.answer(await call(...args));
    }
    const heard = [];
    const request = wrapRequest(bridgeRequest(host, { partBytes: 1000 }), {
      onProgress: (p) => heard.push(p.done),
    });
    const got = request('GET', 'b.epub', {}, null, { label: 'B' });
    if (c.error) {
      // A file the server serves wrongly is one book named and skipped; the others stop the sync.
      await assert.rejects(
        got,
        (error) => c.error.test(error.message) && (error.status === -1) === !!c.skipped,
        c.name,
      );
      continue;
    }
    const answer = await got;
    assert.equal(host.calls.length, c.gets, c.name);
    if (c.missing) {
      assert.equal(answer.status, 404, c.name);
      continue;
    }
    assert.equal(answer.status, 200, c.name);
    assert.deepEqual(answer.body, bytesOf(length, c.seed ?? 7), c.name);
    assert.equal(answer.headers['content-range'], undefined, c.name);
    assert.equal(answer.headers.etag, host.files.get('b.epub').etag, c.name);
    if (c.progress === 0) assert.deepEqual(heard, [], c.name);
    else assert.equal(heard.at(-1), length, c.name);
  }
});

test('a file served without version tags comes down whole, its pieces held together by its PROPFIND', async () => {
  const size = 2500;
  const cases = [
    { name: 'in pieces', calls: ['GET', 'PROPFIND', 'GET', 'GET', 'GET', 'PROPFIND'] },
    { name: 'within one piece, as the index and states are', size: 700, calls: ['GET'] },
    {
      name: 'changed between two pieces',
      onGet(at, host) {
        if (at === 2000 && host.versions === 1) host.put('b.epub', bytesOf(size, 99));
      },
      seed: 99,
      calls: [
        'GET',
        'PROPFIND',
        'GET',
        'GET',
        'GET',
        'PROPFIND',
        'PROPFIND',
        'GET',
        'GET',
        'GET',
        'PROPFIND',
      ],
    },
    {
      name: 'changing all the time',
      onGet(at, host) {
        if (at > 0) host.put('b.epub', bytesOf(size, host.versions));
      },
      error: /kept changing while it was downloaded/,
    },
    {
      name: 'a PROPFIND that says nothing of the file',
      answer: (a, name, method) =>
        method === 'PROPFIND' ? { status: 207, headers: {}, body: '' } : a,
      error: /nothing to tell its versions apart/,
      skipped: true,
    },
  ];
  for (const c of cases) {
    const host = new FakeHost({ tags: false });
    const length = c.size ?? size;
    host.put('b.epub', bytesOf(length, 7));
    host.onGet = c.onGet && ((at) => c.onGet(at, host));
    const call = host.call.bind(host);
    const methods = [];
    host.call = async (name, ...args) => {
      methods.push(args[0]);
      const answer = await call(name, ...args);
      return c.answer ? c.answer(answer, name, args[0]) : answer;
    };
    const request = wrapRequest(bridgeRequest(host, { partBytes: 1000 }));
    const got = request('GET', 'b.epub', {}, null, { label: 'B' });
    if (c.error) {
      await assert.rejects(
        got,
        (error) => c.error.test(error.message) && (error.status === -1) === !!c.skipped,
        c.name,
      );
      continue;
    }
    const answer = await got;
    assert.equal(answer.status, 200, c.name);
    assert.deepEqual(answer.body, bytesOf(length, c.seed ?? 7), c.name);
    assert.deepEqual(methods, c.calls, c.name);
  }
});

test('a large book on a slow line is not cut off while its parts keep coming', async () => {
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const cases = [
    // Each piece comes well inside the limit, all of them together well beyond it.
    { name: 'download', method: 'GET', slow: (name) => name === 'sync_request' && 30 },
    // Handing the parts over is quick; the server takes its time with the whole PUT.
    { name: 'upload', method: 'PUT', slow: (name, method) => method === 'PUT' && 200 },
  ];
  for (const { name, method, slow } of cases) {
    const host = new FakeHost();
    host.put('b.epub', bytesOf(5000));
    const call = host.call.bind(host);
    host.call = async (op, ...args) => {
      await pause(slow(op, args[0]) || 0);
      return call(op, ...args);
    };
    const request = wrapRequest(bridgeRequest(host, { partBytes: 1000 }), { timeoutMs: 80 });
    const answer = await request(method, 'b.epub', {}, method === 'PUT' ? bytesOf(5000, 3) : null);
    assert.ok(answer.status === 200 || answer.status === 201, name);
  }
  // A request that gives no sign of life still times out.
  const silent = wrapRequest(() => new Promise(() => {}), { timeoutMs: 30 });
  await assert.rejects(silent('GET', 'b.epub'), /did not answer in time/);
});
