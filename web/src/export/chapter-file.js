// A chapter's file as the export writes it. A chapter read from a book keeps its file: written
// byte for byte while its text is unchanged, and otherwise the book's own head, root and body
// elements (their attributes, prefixes, languages and styles) around the new body. No text is
// written outside the body, so a chapter counts the same characters wherever it is read again.
import { escapeText, escapeAttribute, tokenize } from '../markup.js';
import { xmlSafe } from '../book-model/normalize.js';
import { decodeXmlText } from '../zip.js';

const XHTML_NS = 'http://www.w3.org/1999/xhtml';
const EPUB_NS = 'http://www.idpf.org/2007/ops';

// The file's text cut around its body's content: `before` ends with the body's start tag,
// `after` starts with its end tag. Null for a file with no body to cut around.
export function bodyParts(bytes) {
  const text = decodeXmlText(bytes);
  const open = /<body(?=[\s/>])[^>]*>/i.exec(text);
  if (!open || open[0].endsWith('/>')) return null;
  const start = open.index + open[0].length;
  const close = text.toLowerCase().lastIndexOf('</body');
  if (close < start) return null;
  const [tag] = tokenize(open[0], { html: false });
  const id = tag?.attrs?.find(([name]) => name === 'id')?.[1] || '';
  return {
    text,
    before: text.slice(0, start),
    body: text.slice(start, close),
    after: text.slice(close),
    id,
  };
}

// Whitespace between tags outside the body is text a reader counts; it goes, and the file says
// it is UTF-8, which is what the export writes.
function tidy(markup) {
  return markup.replace(/>\s+</g, '><');
}

// The chapter's new body inside the book's own file around it.
export function writtenAround(parts, body) {
  let before = tidy(parts.before).replace(/^(<\?xml[^>]*?encoding\s*=\s*["'])[^"']*/i, '$1utf-8');
  // A body that now uses epub: attributes needs the prefix its file may never have declared.
  if (/\sepub:[\w-]+=/.test(body) && !/xmlns:epub\s*=/.test(before))
    before = before.replace(/<html(?=[\s>])/i, `<html xmlns:epub="${EPUB_NS}"`);
  return `${before}${body}${tidy(parts.after).trimEnd()}`;
}

const text = (value) => escapeText(xmlSafe(value));
const attribute = (value) => escapeAttribute(xmlSafe(value));

// A file for a chapter the book did not have: only what the chapter says of itself (its own
// language, direction and class), the package's language standing for the rest.
export function xhtmlDocument({ title, language = '', dir = '', head = '', bodyClass = '', body }) {
  const lang = language ? ` xml:lang="${attribute(language)}" lang="${attribute(language)}"` : '';
  return (
    `<?xml version="1.0" encoding="utf-8"?><!DOCTYPE html>` +
    `<html xmlns="${XHTML_NS}" xmlns:epub="${EPUB_NS}"${lang}${dir ? ` dir="${attribute(dir)}"` : ''}>` +
    `<head><meta charset="utf-8"/><title>${text(title)}</title>${head}</head>` +
    `<body${bodyClass ? ` class="${attribute(bodyClass)}"` : ''}>${body}</body></html>`
  );
}
