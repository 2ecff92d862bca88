// Paths inside a book. Every path that reaches the archive goes through normalizePath, so
// neither an entry name nor a link in the book can point outside the book.

// Returns the path with "." and ".." resolved, or null when it leaves the root, is absolute
// or names a drive.
export function normalizePath(path) {
  if (typeof path !== 'string' || path === '') return null;
  const unified = path.replace(/\\/g, '/');
  if (unified.startsWith('/') || /^[a-zA-Z]:/.test(unified) || unified.includes('\0')) return null;
  const parts = [];
  for (const part of unified.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (parts.length === 0) return null;
      parts.pop();
    } else {
      parts.push(part);
    }
  }
  return parts.length ? parts.join('/') : null;
}

export function dirOf(path) {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at + 1);
}

const SCHEME = /^([a-zA-Z][a-zA-Z0-9+.-]*):/;

export function schemeOf(href) {
  const match = SCHEME.exec(String(href).trim());
  return match ? match[1].toLowerCase() : '';
}

export function isExternalHref(href) {
  const scheme = schemeOf(href);
  return scheme === 'http' || scheme === 'https' || scheme === 'mailto';
}

function safeDecode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// Resolves a relative link found in the file at `base` to { path, fragment }. Returns null
// for links that carry a scheme, protocol-relative links and links that climb out of the book.
// A bare "#id" resolves to the base file itself.
export function resolveHref(base, href) {
  if (typeof href !== 'string') return null;
  const trimmed = href.trim();
  if (trimmed === '' || schemeOf(trimmed) || trimmed.startsWith('//')) return null;
  const hash = trimmed.indexOf('#');
  const pathPart = (hash < 0 ? trimmed : trimmed.slice(0, hash)).replace(/\?.*$/, '');
  const fragment = hash < 0 ? '' : safeDecode(trimmed.slice(hash + 1));
  if (pathPart === '') return base ? { path: base, fragment } : null;
  const path = normalizePath(dirOf(base || '') + safeDecode(pathPart));
  return path ? { path, fragment } : null;
}

// Resolves a resource address the way a browser would inside the container: a leading "/" is
// the container's root, and ".." past the root stays at the root. Some books address their
// pictures so; the path found still names a file in the book or nothing. Null for addresses
// with a scheme and protocol-relative ones.
export function resolveFromRoot(base, href) {
  if (typeof href !== 'string') return null;
  const trimmed = href.trim();
  if (trimmed === '' || schemeOf(trimmed) || trimmed.startsWith('//') || /^[\\/]{2}/.test(trimmed))
    return null;
  const pathPart = trimmed.replace(/[?#].*$/, '');
  if (!pathPart) return null;
  const full = pathPart.startsWith('/')
    ? safeDecode(pathPart)
    : dirOf(base || '') + safeDecode(pathPart);
  const parts = [];
  for (const part of full.replace(/\\/g, '/').split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '' && part !== '.') parts.push(part);
  }
  const path = normalizePath(parts.join('/'));
  return path ? { path, fragment: '' } : null;
}
