// Plain-text books: decoding and chapters. Old texts come in many encodings; a BOM decides
// when there is one, valid UTF-8 wins next, and Windows-1252 reads the rest.
import { escapeText } from './markup.js';

export function decodeText(bytes) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (data[0] === 0xef && data[1] === 0xbb && data[2] === 0xbf) {
    return { text: new TextDecoder('utf-8').decode(data.subarray(3)), encoding: 'utf-8' };
  }
  if (data[0] === 0xff && data[1] === 0xfe) {
    return { text: new TextDecoder('utf-16le').decode(data.subarray(2)), encoding: 'utf-16le' };
  }
  if (data[0] === 0xfe && data[1] === 0xff) {
    return { text: new TextDecoder('utf-16be').decode(data.subarray(2)), encoding: 'utf-16be' };
  }
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(data), encoding: 'utf-8' };
  } catch {
    return { text: decodeWindows1252(data), encoding: 'windows-1252' };
  }
}

// 0x80..0x9F of Windows-1252. Some engines decode the label as Latin-1 and would leave C1
// controls where the text has curly quotes and dashes, so the table is applied here.
const CP1252_HIGH =
  '\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u008d\u017d\u008f' +
  '\u0090\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u009d\u017e\u0178';

export function decodeWindows1252(bytes) {
  let out = '';
  const CHUNK = 8192;
  for (let at = 0; at < bytes.length; at += CHUNK) {
    const part = bytes.subarray(at, at + CHUNK);
    const chars = new Array(part.length);
    for (let i = 0; i < part.length; i++) {
      const b = part[i];
      chars[i] = b >= 0x80 && b <= 0x9f ? CP1252_HIGH[b - 0x80] : String.fromCharCode(b);
    }
    out += chars.join('');
  }
  return out;
}

const NUMBER_WORDS =
  'one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|sixteen|seventeen|eighteen|nineteen|twenty|thirty|forty|fifty|first|second|third|fourth|fifth|sixth|seventh|eighth|ninth|tenth|last';
const NUMBER = `(?:\\d{1,4}|[IVXLCDM]{1,9}|(?:${NUMBER_WORDS})(?:[- ](?:${NUMBER_WORDS}))?)`;
const HEADING = new RegExp(
  `^(?:(?:chapter|chap\\.|book|part|volume|section)\\s+${NUMBER}|prologue|epilogue|preface|foreword|introduction|afterword|interlude)\\b(.*)$`,
  'i',
);

// A heading is a short line that starts like "Chapter 12", "CHAPTER XII", "Part One" or
// "Prologue", in title or upper case, and whatever follows is a title ("Chapter 1: The
// Boy", "CHAPTER I. LOOMINGS"), not the rest of a sentence ("Chapter 12 was long.").
export function isChapterHeading(line) {
  const text = line.trim();
  if (text.length === 0 || text.length > 80 || !/^[A-Z]/.test(text)) return false;
  const match = HEADING.exec(text);
  if (!match) return false;
  const rest = match[1].replace(/^[\s.:\u2014\u2013-]+/, '');
  return rest === '' || /^[\p{Lu}\p{N}"'\u201c\u2018(]/u.test(rest);
}

function readHeaderField(lines, name) {
  const pattern = new RegExp(`^${name}:\\s*(.+)$`, 'i');
  for (const line of lines.slice(0, 60)) {
    const match = pattern.exec(line.trim());
    if (match) return match[1].trim();
  }
  return '';
}

function paragraphsOf(lines) {
  const paragraphs = [];
  let current = [];
  // Texts with a blank line between paragraphs wrap lines inside them; texts without any
  // blank lines put one paragraph on each line.
  const blankSeparated = lines.some((line) => line.trim() === '');
  for (const line of lines) {
    if (line.trim() === '') {
      if (current.length) paragraphs.push(current.join(' '));
      current = [];
    } else if (blankSeparated) {
      current.push(line.trim());
    } else {
      paragraphs.push(line.trim());
    }
  }
  if (current.length) paragraphs.push(current.join(' '));
  return paragraphs;
}

// Splits a text into chapters at its headings. Text before the first heading becomes an
// opening chapter when it has any; a text without headings is one chapter.
export function splitTextChapters(text, fallbackTitle = 'Untitled') {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const title = readHeaderField(lines, 'title') || fallbackTitle;
  const author = readHeaderField(lines, 'author');
  const chapters = [];
  let current = { title: '', lines: [] };
  lines.forEach((line, index) => {
    const before = index === 0 || lines[index - 1].trim() === '';
    if (before && isChapterHeading(line)) {
      if (current.lines.some((l) => l.trim()) || current.title) chapters.push(current);
      current = { title: line.trim(), lines: [] };
      // A subtitle on the next line ("CHAPTER I." then "THE BEGINNING.") belongs to the heading.
      const next = lines[index + 1]?.trim() || '';
      if (
        next &&
        next.length < 60 &&
        next === next.toUpperCase() &&
        /[A-Z]/.test(next) &&
        lines[index + 2]?.trim() === ''
      ) {
        current.subtitle = next;
        current.skip = index + 1;
      }
      return;
    }
    if (current.skip === index) return;
    current.lines.push(line);
  });
  if (current.lines.some((l) => l.trim()) || current.title) chapters.push(current);
  // An opening made only of header fields ("Title: ...", "Author: ...") is not reading matter.
  const opening = chapters[0];
  if (
    opening &&
    !opening.title &&
    chapters.length > 1 &&
    opening.lines.every((line) => !line.trim() || /^[A-Z][A-Za-z ]{1,24}:\s*\S/.test(line.trim()))
  ) {
    chapters.shift();
  }
  const result = chapters.map((chapter, index) => ({
    title: chapter.title
      ? chapter.subtitle
        ? `${chapter.title} ${chapter.subtitle}`
        : chapter.title
      : index === 0
        ? 'Opening'
        : `Part ${index + 1}`,
    heading: chapter.title,
    subtitle: chapter.subtitle || '',
    paragraphs: paragraphsOf(chapter.lines),
  }));
  if (!result.length) result.push({ title, heading: '', subtitle: '', paragraphs: [] });
  return { title, author, chapters: result };
}

export function textChapterHtml(chapter) {
  let html = '';
  if (chapter.heading) {
    html += `<h2>${escapeText(chapter.heading)}`;
    if (chapter.subtitle) html += `<br><small>${escapeText(chapter.subtitle)}</small>`;
    html += '</h2>';
  }
  for (const paragraph of chapter.paragraphs) html += `<p>${escapeText(paragraph)}</p>`;
  return html;
}
