// The reader's WebDAV folder as the sync engine sees it: a request function that either answers
// with a status, lower-case headers and the body bytes, or throws when the server could not be
// reached. Every answer the engine relies on is checked here, so a refused sign-in, a full
// server or a cut-off body ends in one clear message.

export class SyncError extends Error {
  constructor(message, { status = 0, retry = true } = {}) {
    super(message);
    this.name = 'SyncError';
    this.status = status;
    this.retry = retry;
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

export function statusMessage(status, path) {
  return (
    STATUS_MESSAGES[status] ||
    (status >= 500
      ? `The server had a problem (${status}) with ${path || 'the library'}.`
      : `The server answered ${status} for ${path || 'the library'}.`)
  );
}

export function wrapRequest(request, { timeoutMs = 120000 } = {}) {
  return async (method, path, headers = {}, body = null) => {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('timed out')), timeoutMs);
    });
    let response;
    try {
      response = await Promise.race([request(method, path, headers, body), timeout]);
    } catch (error) {
      throw new SyncError(
        `Could not reach the server (${error?.message || error}). Your changes are kept and will be sent next time.`,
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

export function readJson(response, path) {
  if (response.body.length > MAX_JSON_BYTES)
    throw new SyncError(`${path} on the server is too large to be Parchway's.`);
  try {
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(response.body));
  } catch {
    // Its own status: one damaged file is not the server failing.
    throw new SyncError(`${path} on the server is damaged; nothing was changed here.`, {
      status: -1,
    });
  }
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

// The host's sync_request in the engine's terms.
export function bridgeRequest(host) {
  return async (method, path, headers, body) => {
    const answer = await host.call(
      'sync_request',
      method,
      path,
      headers || {},
      body ? toBase64(body) : '',
    );
    if (!answer || answer.error) throw new Error(answer?.error || 'no answer from the host');
    return { status: answer.status, headers: answer.headers || {}, body: fromBase64(answer.body) };
  };
}
