// Writes ZIP archives in memory: entries stored or deflated (the engine's CompressionStream),
// names in UTF-8. EPUB needs its "mimetype" entry first and stored, which callers get by
// listing it first with `store`.
import { crc32 } from '../zip.js';

const encoder = new TextEncoder();

async function deflateRaw(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate-raw'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function dosTime(date) {
  const year = Math.max(1980, date.getUTCFullYear());
  return {
    time: (date.getUTCHours() << 11) | (date.getUTCMinutes() << 5) | (date.getUTCSeconds() >> 1),
    date: ((year - 1980) << 9) | ((date.getUTCMonth() + 1) << 5) | date.getUTCDate(),
  };
}

// entries: [{ name, data: string | Uint8Array, store?: boolean }]. Returns the archive's bytes.
export async function writeZip(entries, { date = new Date() } = {}) {
  const stamp = dosTime(date);
  const parts = [];
  const central = [];
  let offset = 0;
  const names = new Set();
  for (const entry of entries) {
    if (names.has(entry.name)) throw new Error(`two files named ${entry.name} in one archive`);
    names.add(entry.name);
    const data = typeof entry.data === 'string' ? encoder.encode(entry.data) : entry.data;
    let body = entry.store ? data : await deflateRaw(data);
    let method = entry.store ? 0 : 8;
    // Pictures rarely shrink; storing them keeps the archive from growing.
    if (method === 8 && body.length >= data.length) {
      body = data;
      method = 0;
    }
    const name = encoder.encode(entry.name);
    const crc = crc32(data);
    if (offset + 30 + name.length + body.length > 0xfffffffe)
      throw new Error('the archive is too large');
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);
    local.setUint16(6, 0x0800, true);
    local.setUint16(8, method, true);
    local.setUint16(10, stamp.time, true);
    local.setUint16(12, stamp.date, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, body.length, true);
    local.setUint32(22, data.length, true);
    local.setUint16(26, name.length, true);
    local.setUint16(28, 0, true);
    parts.push(new Uint8Array(local.buffer), name, body);
    const record = new DataView(new ArrayBuffer(46));
    record.setUint32(0, 0x02014b50, true);
    record.setUint16(4, 20, true);
    record.setUint16(6, 20, true);
    record.setUint16(8, 0x0800, true);
    record.setUint16(10, method, true);
    record.setUint16(12, stamp.time, true);
    record.setUint16(14, stamp.date, true);
    record.setUint32(16, crc, true);
    record.setUint32(20, body.length, true);
    record.setUint32(24, data.length, true);
    record.setUint16(28, name.length, true);
    record.setUint32(42, offset, true);
    central.push(new Uint8Array(record.buffer), name);
    offset += 30 + name.length + body.length;
  }
  if (entries.length > 0xfffe) throw new Error('too many files for one archive');
  const centralSize = central.reduce((sum, part) => sum + part.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  const all = [...parts, ...central, new Uint8Array(end.buffer)];
  const out = new Uint8Array(all.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of all) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
