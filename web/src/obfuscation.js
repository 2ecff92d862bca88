// Fonts a book obfuscates so they are not lifted out of it whole: the start of the file is
// XORed with a key made from the book's identifier. META-INF/encryption.xml names each such
// file and the way it was done. Two ways exist: the IDPF one (the first 1040 bytes, with the
// SHA-1 of the package's unique identifier) and Adobe's older one (the first 1024 bytes, with
// the 16 bytes of the identifier's UUID). Anything else named there is truly encrypted and
// stays as it is.
import { parseXml, attr, elements, first } from './markup.js';
import { normalizePath } from './paths.js';

export const IDPF_OBFUSCATION = 'http://www.idpf.org/2008/embedding';
export const ADOBE_OBFUSCATION = 'http://ns.adobe.com/pdf/enc#RC';

// The files that encryption.xml says are obfuscated, as a map from path to the way.
export function readObfuscated(xml) {
  const found = new Map();
  for (const data of elements(parseXml(xml), 'encrypteddata')) {
    const algorithm = attr(first(data, 'encryptionmethod') || { attrs: new Map() }, 'algorithm');
    const uri = attr(first(data, 'cipherreference') || { attrs: new Map() }, 'uri');
    if (!uri || (algorithm !== IDPF_OBFUSCATION && algorithm !== ADOBE_OBFUSCATION)) continue;
    let path;
    try {
      path = normalizePath(decodeURIComponent(uri));
    } catch {
      continue;
    }
    if (path) found.set(path, algorithm);
  }
  return found;
}

// The key for a way, from the package's unique identifier and all its identifiers; null when
// the book has no identifier that makes one.
export function obfuscationKey(algorithm, unique, identifiers = []) {
  if (algorithm === IDPF_OBFUSCATION) {
    const id = String(unique ?? '').replace(/[\u0020\u0009\u000d\u000a]/g, '');
    return id ? sha1(new TextEncoder().encode(id)) : null;
  }
  for (const id of [unique, ...identifiers]) {
    const hex = String(id ?? '')
      .trim()
      .replace(/^urn:uuid:/i, '')
      .replace(/-/g, '');
    if (/^[0-9a-f]{32}$/i.test(hex))
      return Uint8Array.from(hex.match(/../g), (pair) => parseInt(pair, 16));
  }
  return null;
}

// The font as it was before it was obfuscated (the same XOR undoes it).
export function deobfuscate(bytes, algorithm, key) {
  const out = new Uint8Array(bytes);
  const count = Math.min(out.length, algorithm === IDPF_OBFUSCATION ? 1040 : 1024);
  for (let i = 0; i < count; i++) out[i] ^= key[i % key.length];
  return out;
}

// SHA-1 of a byte string. Written here because WebCrypto is only there in secure contexts and
// only asynchronously; the key is the one place it is needed.
export function sha1(bytes) {
  const length = bytes.length;
  const padded = new Uint8Array((((length + 8) >> 6) + 1) * 64);
  padded.set(bytes);
  padded[length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, Math.floor(length / 0x20000000));
  view.setUint32(padded.length - 4, (length * 8) >>> 0);
  const h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0];
  const w = new Uint32Array(80);
  const rotl = (x, n) => (x << n) | (x >>> (32 - n));
  for (let block = 0; block < padded.length; block += 64) {
    for (let t = 0; t < 16; t++) w[t] = view.getUint32(block + t * 4);
    for (let t = 16; t < 80; t++) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    let [a, b, c, d, e] = h;
    for (let t = 0; t < 80; t++) {
      let f;
      let k;
      if (t < 20) [f, k] = [(b & c) | (~b & d), 0x5a827999];
      else if (t < 40) [f, k] = [b ^ c ^ d, 0x6ed9eba1];
      else if (t < 60) [f, k] = [(b & c) | (b & d) | (c & d), 0x8f1bbcdc];
      else [f, k] = [b ^ c ^ d, 0xca62c1d6];
      const temp = (rotl(a, 5) + f + e + k + w[t]) >>> 0;
      [e, d, c, b, a] = [d, c, rotl(b, 30) >>> 0, a, temp];
    }
    h[0] = (h[0] + a) >>> 0;
    h[1] = (h[1] + b) >>> 0;
    h[2] = (h[2] + c) >>> 0;
    h[3] = (h[3] + d) >>> 0;
    h[4] = (h[4] + e) >>> 0;
  }
  const out = new Uint8Array(20);
  const outView = new DataView(out.buffer);
  h.forEach((word, i) => outView.setUint32(i * 4, word));
  return out;
}
