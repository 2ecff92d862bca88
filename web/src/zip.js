// Reads ZIP archives (EPUB containers) from memory. Entries inflate on demand through the
// engine's DecompressionStream, so opening a large book only costs the central directory.
import { normalizePath } from './paths.js';

export class ZipError extends Error {}

// One entry may inflate to at most this much, whatever its header claims: a book's single
// chapter or picture never needs more, and a ZIP bomb stops here instead of filling memory.
export const MAX_ENTRY_BYTES = 64 * 1024 * 1024;
// All entries of one archive together.
export const MAX_TOTAL_BYTES = 512 * 1024 * 1024;
const MAX_ENTRIES = 20000;

const EOCD_SIG = 0x06054b50;
const ZIP64_LOCATOR_SIG = 0x07064b50;
const ZIP64_EOCD_SIG = 0x06064b50;
const CENTRAL_SIG = 0x02014b50;
const LOCAL_SIG = 0x04034b50;

let crcTable = null;
function crc32(bytes, crc = 0) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let c = ~crc >>> 0;
  for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}
export { crc32 };

const utf8 = new TextDecoder('utf-8');
// Names without the UTF-8 flag are nominally CP437; in practice EPUB tools write ASCII or
// UTF-8, so UTF-8 (lenient) reads them best.
function entryName(bytes) {
  return utf8.decode(bytes);
}

function findEndRecord(view) {
  const min = Math.max(0, view.byteLength - 22 - 0xffff);
  for (let at = view.byteLength - 22; at >= min; at--) {
    if (view.getUint32(at, true) === EOCD_SIG) return at;
  }
  throw new ZipError('not a ZIP archive (no end of central directory)');
}

function u64(view, at) {
  const value = view.getBigUint64(at, true);
  if (value > BigInt(Number.MAX_SAFE_INTEGER)) throw new ZipError('ZIP64 field out of range');
  return Number(value);
}

export class ZipArchive {
  constructor(buffer, { maxEntryBytes = MAX_ENTRY_BYTES, maxTotalBytes = MAX_TOTAL_BYTES } = {}) {
    this.bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
    this.view = new DataView(this.bytes.buffer, this.bytes.byteOffset, this.bytes.byteLength);
    this.maxEntryBytes = maxEntryBytes;
    this.maxTotalBytes = maxTotalBytes;
    this.inflated = 0;
    this.entries = new Map();
    this.#readDirectory();
  }

  #readDirectory() {
    const { view } = this;
    if (view.byteLength < 22) throw new ZipError('not a ZIP archive (too short)');
    const end = findEndRecord(view);
    let count = view.getUint16(end + 10, true);
    let size = view.getUint32(end + 12, true);
    let offset = view.getUint32(end + 16, true);
    if (
      (count === 0xffff || size === 0xffffffff || offset === 0xffffffff) &&
      end >= 20 &&
      view.getUint32(end - 20, true) === ZIP64_LOCATOR_SIG
    ) {
      const at = u64(view, end - 12);
      if (at + 56 > view.byteLength || view.getUint32(at, true) !== ZIP64_EOCD_SIG) {
        throw new ZipError('damaged ZIP64 directory');
      }
      count = u64(view, at + 32);
      size = u64(view, at + 40);
      offset = u64(view, at + 48);
    }
    if (count > MAX_ENTRIES) throw new ZipError(`too many entries (${count})`);
    if (offset + size > view.byteLength)
      throw new ZipError('central directory lies outside the file');
    let at = offset;
    for (let i = 0; i < count; i++) {
      if (at + 46 > view.byteLength || view.getUint32(at, true) !== CENTRAL_SIG) {
        throw new ZipError('damaged central directory');
      }
      const flags = view.getUint16(at + 8, true);
      const method = view.getUint16(at + 10, true);
      const crc = view.getUint32(at + 16, true);
      let compressedSize = view.getUint32(at + 20, true);
      let size = view.getUint32(at + 24, true);
      const nameLength = view.getUint16(at + 28, true);
      const extraLength = view.getUint16(at + 30, true);
      const commentLength = view.getUint16(at + 32, true);
      let localOffset = view.getUint32(at + 42, true);
      const nameStart = at + 46;
      if (nameStart + nameLength + extraLength > view.byteLength)
        throw new ZipError('damaged central directory');
      const rawName = entryName(this.bytes.subarray(nameStart, nameStart + nameLength));
      // ZIP64 extra field: the 8-byte values appear only for the fields that overflowed.
      let extra = nameStart + nameLength;
      const extraEnd = extra + extraLength;
      while (extra + 4 <= extraEnd) {
        const id = view.getUint16(extra, true);
        const length = view.getUint16(extra + 2, true);
        if (id === 0x0001) {
          let field = extra + 4;
          if (size === 0xffffffff && field + 8 <= extraEnd) {
            size = u64(view, field);
            field += 8;
          }
          if (compressedSize === 0xffffffff && field + 8 <= extraEnd) {
            compressedSize = u64(view, field);
            field += 8;
          }
          if (localOffset === 0xffffffff && field + 8 <= extraEnd) {
            localOffset = u64(view, field);
          }
        }
        extra += 4 + length;
      }
      at = extraEnd + commentLength;
      if (rawName.endsWith('/')) continue;
      // A name that would land outside the book (absolute, drive, "..") is never reachable.
      const name = normalizePath(rawName);
      if (name === null) continue;
      if (!this.entries.has(name)) {
        this.entries.set(name, { name, method, flags, crc, compressedSize, size, localOffset });
      }
    }
  }

  has(name) {
    return this.entries.has(name);
  }

  names() {
    return [...this.entries.keys()];
  }

  entry(name) {
    return this.entries.get(name) || null;
  }

  #dataRange(entry) {
    const { view } = this;
    const at = entry.localOffset;
    if (at + 30 > view.byteLength || view.getUint32(at, true) !== LOCAL_SIG) {
      throw new ZipError(`damaged entry ${entry.name}`);
    }
    const start = at + 30 + view.getUint16(at + 26, true) + view.getUint16(at + 28, true);
    const end = start + entry.compressedSize;
    if (end > view.byteLength)
      throw new ZipError(`entry ${entry.name} runs past the end of the file`);
    return [start, end];
  }

  // Returns the entry's bytes, or throws ZipError for a missing, damaged or oversized entry.
  async read(name) {
    const entry = this.entries.get(name);
    if (!entry) throw new ZipError(`missing entry ${name}`);
    if (entry.flags & 1) throw new ZipError(`entry ${name} is encrypted`);
    if (entry.size > this.maxEntryBytes) {
      throw new ZipError(`entry ${name} is too large (${entry.size} bytes)`);
    }
    if (this.inflated + entry.size > this.maxTotalBytes) {
      throw new ZipError('the archive inflates beyond the size limit');
    }
    const [start, end] = this.#dataRange(entry);
    const raw = this.bytes.subarray(start, end);
    let out;
    if (entry.method === 0) {
      if (entry.compressedSize !== entry.size)
        throw new ZipError(`entry ${name} has inconsistent sizes`);
      out = raw.slice();
    } else if (entry.method === 8) {
      out = await inflateRaw(raw, entry.size, name);
    } else {
      throw new ZipError(`entry ${name} uses unsupported compression method ${entry.method}`);
    }
    if (out.length !== entry.size) throw new ZipError(`entry ${name} is truncated`);
    if (crc32(out) !== entry.crc)
      throw new ZipError(`entry ${name} is corrupt (checksum mismatch)`);
    this.inflated += out.length;
    return out;
  }

  async readText(name) {
    return decodeXmlText(await this.read(name));
  }
}

// Inflates at most `expected` bytes; more output than the header declared means a forged
// header (a bomb), and inflation stops there instead of running on.
async function inflateRaw(raw, expected, name) {
  const stream = new Blob([raw]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
  const reader = stream.getReader();
  const out = new Uint8Array(expected);
  let filled = 0;
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      if (filled + value.length > expected) {
        throw new ZipError(`entry ${name} inflates beyond its declared size`);
      }
      out.set(value, filled);
      filled += value.length;
    }
  } catch (error) {
    reader.cancel().catch(() => {});
    if (error instanceof ZipError) throw error;
    throw new ZipError(`entry ${name} is corrupt (${error.message || 'bad deflate data'})`);
  }
  return filled === expected ? out : out.subarray(0, filled);
}

// XML files declare their encoding; EPUB requires UTF-8 or UTF-16, told apart by the BOM.
export function decodeXmlText(bytes) {
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe)
    return new TextDecoder('utf-16le').decode(bytes);
  if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff)
    return new TextDecoder('utf-16be').decode(bytes);
  return utf8.decode(bytes);
}
