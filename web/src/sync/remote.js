// The reader's WebDAV folder as the sync engine sees it: a request function that either answers
// with a status, lower-case headers and the body bytes, or throws when the server could not be
// reached. Every answer the engine relies on is checked here, so a refused sign-in, a full
// server or a cut-off body ends in one clear message.

export class SyncError extends Error {
  constructor(message, { status = 0, retry = true, repair = false } = {}) {
    super(message);
    this.name = 'SyncError';
    this.status = status;
    this.retry = retry;
    // The library's index on the server is beyond reading: only rebuilding it helps.
    this.repair = repair;
  }
}

const MAX_JSON_BYTES = 8 * 1024 * 1024;

const STATUS_MESSAGES = {
  401: 'The server did not accept the user name or password. Sign in again.',
  403: 'The server refused access to the Parchway folder.',
  404: 'The Parchway folder or a file in it is missing on the server.',
  409: 'The Parchway folder could not be made on the server.',
  507: 'The server has no room left for your library. Free some space there and try again.',
};

// `what` names the file as the reader knows it ("the list of your books", “Moby Dick”); the
// status itself means nothing to a reader and is left out.
export function statusMessage(status, what) {
  const name = what || 'the library';
  return (
    STATUS_MESSAGES[status] ||
    (status >= 500
      ? `The server ran into a problem with ${name}. Try again later; if it goes on, the server may be full or need its administrator.`
      : `The server gave an answer Parchway does not understand about ${name}.`)
  );
}

// The host words a reason as part of a sentence, with what the network library or the keyring
// said in parentheses at the end: words for a log, not for the reader. Only how long the host
// waited, and for what, is its own and stays.
export function plainReason(reason) {
  const text = String(reason).trim();
  const detail = /\s*\(([^()]*)\)$/.exec(text);
  return detail && !detail[1].startsWith('timed out:') ? text.slice(0, detail.index) : text;
}

// `onProgress({method, path, label, done, total})` hears of each part of a large body sent or
// received. The time limit counts from the last sign of life rather than from the start, so a
// large book on a slow line is not cut off while its parts keep arriving; a request may ask for
// longer before a step it knows to be slow.
export function wrapRequest(request, { timeoutMs = 120000, onProgress } = {}) {
  return async (method, path, headers = {}, body = null, { label = '' } = {}) => {
    let timer;
    let fail;
    const timeout = new Promise((_, reject) => {
      fail = reject;
    });
    const arm = (ms = timeoutMs) => {
      clearTimeout(timer);
      timer = setTimeout(() => fail(new Error('the server did not answer in time')), ms);
    };
    const progress = (done, total, waitMs = timeoutMs) => {
      arm(waitMs);
      onProgress?.({ method, path, label, done, total });
    };
    arm();
    let response;
    try {
      response = await Promise.race([request(method, path, headers, body, { progress }), timeout]);
    } catch (error) {
      // What the request found wrong with an answer says so itself.
      if (error instanceof SyncError) throw error;
      throw new SyncError(
        `${asSentence(plainReason(error?.message || error || 'the request failed'))}. Your changes are kept and will be sent next time.`,
      );
    } finally {
      clearTimeout(timer);
    }
    if (!response || !Number.isInteger(response.status))
      throw new SyncError('The server gave an answer Parchway cannot read.');
    const bytes = response.body instanceof Uint8Array ? response.body : new Uint8Array(0);
    const length = response.headers?.['content-length'];
    if (method === 'GET' && length !== undefined && Number(length) !== bytes.length)
      throw new SyncError(`The download of ${path} was cut off. Try again.`);
    return { status: response.status, headers: response.headers || {}, body: bytes };
  };
}

// Fails with the status's own message unless the status is one the caller can handle.
export function expect(response, path, ...allowed) {
  if (allowed.includes(response.status)) return response;
  if (response.status >= 200 && response.status < 300 && allowed.includes('2xx')) return response;
  throw new SyncError(statusMessage(response.status, path), {
    status: response.status,
    retry: response.status !== 401 && response.status !== 403,
  });
}

// `what` names the file as the reader knows it.
export function readJson(response, what) {
  if (response.body.length > MAX_JSON_BYTES)
    throw new SyncError(`The server's copy of ${what} is too large to be Parchway's.`);
  try {
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(response.body));
  } catch {
    // Its own status: one damaged file is not the server failing.
    throw new SyncError(`The server's copy of ${what} is damaged; nothing was changed here.`, {
      status: -1,
    });
  }
}

// What a file's PROPFIND names: its size and version tag, enough to see whether a write was
// kept whole.
export const FILE_PROPS =
  '<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop>' +
  '<d:resourcetype/><d:getcontentlength/><d:getetag/><d:getlastmodified/></d:prop></d:propfind>';

// The entries of a 207 answer: {href, folder, size, etag, modified}. Servers give the DAV:
// namespace any prefix, or none, and leave out a property they do not keep.
export function davEntries(bytes) {
  const text = new TextDecoder().decode(bytes);
  const entries = [];
  for (const block of text.split(/<(?:[\w.-]+:)?response(?=[\s>])[^>]*>/i).slice(1)) {
    const value = (name) => {
      const found = new RegExp(`<(?:[\\w.-]+:)?${name}(?:\\s[^>]*)?>([^<]*)<`, 'i').exec(block);
      return found ? unescapeXml(found[1].trim()) : null;
    };
    const size = value('getcontentlength');
    const modified = Date.parse(value('getlastmodified') || '');
    entries.push({
      href: value('href') || '',
      folder: /<(?:[\w.-]+:)?collection[\s/>]/i.test(block),
      size: size !== null && /^\d+$/.test(size) ? Number(size) : null,
      etag: value('getetag') || null,
      modified: Number.isFinite(modified) ? modified : 0,
    });
  }
  return entries;
}

export function jsonBytes(value) {
  return new TextEncoder().encode(`${JSON.stringify(value, null, 1)}\n`);
}

function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function fromBase64(text) {
  const binary = atob(text || '');
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The host words its reasons as part of a sentence ("the server cannot be reached (…)"); shown
// alone, one starts with a capital.
export function asSentence(reason) {
  const text = String(reason).trim();
  return `${text.charAt(0).toUpperCase()}${text.slice(1)}`;
}

export const weak = (etag) => typeof etag === 'string' && etag.startsWith('W/');
// The opaque part of a tag, the same in its weak and strong forms.
export const opaque = (etag) => (weak(etag) ? etag.slice(2) : etag);

// One bridge call carries at most 8 MiB of text, and Base64 makes bytes a third larger: a body
// above this goes up in parts that the host keeps until the PUT takes them, and a file comes
// down in pieces of this size. A piece also bounds what one reply holds in memory at each end,
// and lets the status show how far a large book has got.
export const PART_BYTES = 4 * 1024 * 1024;
// The host's bound on one request's body, staged or not.
export const MAX_BODY_BYTES = 256 * 1024 * 1024;
// The PUT of a staged body sends the whole book to the server in one request, with no word of
// how far it got; the host gives that request 10 minutes, and the page waits a little longer
// so that the host's own reason arrives rather than a bare time-out.
const STAGED_PUT_MS = 11 * 60 * 1000;
// A file that changes while it is read in pieces is read again from its start, this often.
const MAX_RESTARTS = 3;

const CONTENT_RANGE = /^bytes (\d+)-(\d+)\/(\d+)$/;

// The host's sync_request in the engine's terms: (method, path, headers, body, {progress}) →
// {status, headers, body}.
export function bridgeRequest(host, { partBytes = PART_BYTES } = {}) {
  const call = async (method, path, headers, body) => {
    const answer = await host.call('sync_request', method, path, headers, body);
    if (!answer || answer.error) throw new Error(answer?.error || 'no answer from the host');
    return { status: answer.status, headers: answer.headers || {}, body: fromBase64(answer.body) };
  };

  const upload = async (method, path, headers, body, progress) => {
    let id = null;
    for (let at = 0; at < body.length; at += partBytes) {
      const part = body.subarray(at, at + partBytes);
      const answer = await host.call('sync_upload_part', id, toBase64(part));
      if (!answer || answer.error || typeof answer.upload !== 'string')
        throw new Error(answer?.error || 'the host did not take a part of the upload');
      id = answer.upload;
      const done = at + part.length;
      progress?.(done, body.length, done === body.length ? STAGED_PUT_MS : undefined);
    }
    return call(method, path, headers, { upload: id });
  };

  // A server that ignores Range answers the first request with the whole file, which is taken
  // as it is; one that knows it answers 206 and says which bytes of how many it sent.
  const download = async (path, headers, progress) => {
    const piece = (at) =>
      call('GET', path, { ...headers, Range: `bytes=${at}-${at + partBytes - 1}` });
    for (let restart = 0; restart <= MAX_RESTARTS; restart++) {
      const first = await piece(0);
      // An empty file has no first byte to ask for.
      if (first.status === 416) return call('GET', path, headers, '');
      if (first.status !== 206) return first;
      const total = fitted(first, 0, path).total;
      if (total > MAX_BODY_BYTES)
        throw new SyncError(
          `${path} on the server is larger than Parchway takes (${Math.ceil(total / 2 ** 20)} MB).`,
          { status: -1 },
        );
      let etag = first.headers.etag;
      // A file that came whole needs no tag to hold its pieces together.
      if (!etag && first.body.length < total) return untagged(path, piece, total, progress);
      const bytes = new Uint8Array(total);
      bytes.set(first.body);
      let at = first.body.length;
      let changed = false;
      while (at < total && !changed) {
        progress?.(at, total);
        const next = await piece(at);
        if (next.status !== 206) return next;
        // A file written within the last second may come tagged weakly and then, the second
        // over, strongly: the same version all the same, and the strong tag is the one a
        // conditional write can name.
        changed = opaque(next.headers.etag) !== opaque(etag);
        if (!changed) {
          etag = next.headers.etag;
          if (fitted(next, at, path).total !== total)
            throw new SyncError(`The pieces of ${path} do not fit together.`, { status: -1 });
          bytes.set(next.body, at);
          at += next.body.length;
        }
      }
      if (changed) continue;
      if (total > first.body.length) progress?.(total, total);
      const whole = { ...first.headers, etag, 'content-length': String(total) };
      delete whole['content-range'];
      return { status: 200, headers: whole, body: bytes };
    }
    throw new SyncError(`${path} kept changing while it was downloaded. Try again in a moment.`);
  };

  // A server that tags no answer (lighttpd without its MIME-type map) still says in a PROPFIND
  // how long the file is and when it was last written: the pieces belong together when that is
  // the same before the first and after the last.
  const untagged = async (path, piece, total, progress) => {
    const stampOf = async () =>
      davStamp(new TextDecoder().decode((await call('PROPFIND', path, { Depth: '0' }, '')).body));
    for (let restart = 0; restart <= MAX_RESTARTS; restart++) {
      const before = await stampOf();
      if (!before?.modified && !before?.etag)
        throw new SyncError(`${path} came in pieces with nothing to tell its versions apart.`, {
          status: -1,
        });
      const bytes = new Uint8Array(total);
      let at = 0;
      let changed = false;
      while (at < total && !changed) {
        progress?.(at, total);
        const next = await piece(at);
        if (next.status !== 206) return next;
        if (fitted(next, at, path).total !== total) changed = true;
        else {
          bytes.set(next.body, at);
          at += next.body.length;
        }
      }
      if (!changed && sameStamp(before, await stampOf(), total)) {
        progress?.(total, total);
        return {
          status: 200,
          headers: { 'content-length': String(total), ...(before.etag && { etag: before.etag }) },
          body: bytes,
        };
      }
    }
    throw new SyncError(`${path} kept changing while it was downloaded. Try again in a moment.`);
  };
  return async (method, path, headers, body, { progress } = {}) => {
    headers = headers || {};
    if (method === 'PUT' && body && body.length > partBytes)
      return upload(method, path, headers, body, progress);
    if (method === 'GET') return download(path, headers, progress);
    return call(method, path, headers, body ? toBase64(body) : '');
  };
}

// The version a PROPFIND answer gives of one file: its tag, length and time of last writing,
// whatever prefix the server gives the DAV: namespace. Null when it names none of them.
export function davStamp(xml) {
  const property = (name) => {
    const match = new RegExp(`<(?:[\\w.-]+:)?${name}\\b[^>]*>([^<]*)<`, 'i').exec(xml || '');
    return match ? unescapeXml(match[1].trim()) : '';
  };
  const stamp = {
    etag: property('getetag') || null,
    size: property('getcontentlength') === '' ? null : Number(property('getcontentlength')),
    modified: property('getlastmodified') || null,
  };
  return stamp.etag || stamp.modified || stamp.size !== null ? stamp : null;
}

function unescapeXml(text) {
  return text.replace(/&(quot|amp|lt|gt|apos|#(\d+));/g, (_, name, code) =>
    code
      ? String.fromCharCode(Number(code))
      : { quot: '"', amp: '&', lt: '<', gt: '>', apos: "'" }[name],
  );
}

export function sameStamp(a, b, size) {
  return (
    !!a &&
    !!b &&
    a.etag === b.etag &&
    a.modified === b.modified &&
    (size === undefined || b.size === null || b.size === size)
  );
}

// The range a 206 answer says it holds, checked against the bytes asked for and the bytes sent.
function fitted(response, at, path) {
  const match = CONTENT_RANGE.exec(response.headers['content-range'] || '');
  const [first, last, total] = match ? match.slice(1).map(Number) : [];
  if (!match || first !== at || last < first || last >= total)
    throw new SyncError(`The server sent the wrong part of ${path}.`, { status: -1 });
  if (response.body.length !== last - first + 1)
    throw new SyncError(`The download of ${path} was cut off. Try again.`);
  return { total };
}
