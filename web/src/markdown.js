// Markdown books: the common block and inline forms, enough for novels and notes. Raw HTML
// in the text is shown as text, so nothing in a Markdown file can run or load.
import { escapeText, escapeAttribute, decodeEntities, MAX_NESTING } from './markup.js';
import { defaultResolver } from './sanitize.js';

function inline(text) {
  const codes = [];
  let out = text.replace(/`([^`]+)`/g, (_, code) => {
    codes.push(`<code>${escapeText(code)}</code>`);
    return `\u0000${codes.length - 1}\u0000`;
  });
  out = escapeText(out);
  out = out.replace(
    /!\[([^\]]*)\]\(((?:[^()\s]|\([^()\s]*\))+)(?:\s+"[^"]*")?\)/g,
    (_, alt, url) => {
      const safe = defaultResolver.resource(url);
      return safe
        ? `<img alt="${escapeAttribute(alt)}" src="${escapeAttribute(safe)}">`
        : escapeText(alt);
    },
  );
  out = out.replace(
    /\[([^\]]+)\]\(((?:[^()\s]|\([^()\s]*\))+)(?:\s+"[^"]*")?\)/g,
    (whole, label, url) => {
      const safe = defaultResolver.link(url.replace(/&amp;/g, '&'));
      return safe ? `<a href="${escapeAttribute(safe)}">${label}</a>` : label;
    },
  );
  out = out.replace(/(\*\*|__)(?=\S)([\s\S]*?\S)\1/g, '<strong>$2</strong>');
  out = out.replace(/(\*|_)(?=\S)([\s\S]*?\S)\1/g, (whole, mark, body, offset, all) => {
    // Underscores inside words (snake_case) are not emphasis.
    if (mark === '_' && /\w/.test(all[offset - 1] || '')) return whole;
    return `<em>${body}</em>`;
  });
  out = out.replace(/~~(?=\S)([\s\S]*?\S)~~/g, '<del>$1</del>');
  out = out.replace(/ {2,}\n|\\\n/g, '<br>');
  return out.replace(/\u0000(\d+)\u0000/g, (_, index) => codes[Number(index)]);
}

function slug(text, used) {
  let base =
    text
      .toLowerCase()
      .replace(/<[^>]*>/g, '')
      .replace(/[^\p{L}\p{N}]+/gu, '-')
      .replace(/^-|-$/g, '') || 'section';
  let id = base;
  for (let n = 2; used.has(id); n++) id = `${base}-${n}`;
  used.add(id);
  return id;
}

// Converts Markdown to HTML; returns { html, headings: [{ level, text, id }] }.
const TOO_DEEP = new RegExp(`^(?:[ \\t]*>){${MAX_NESTING + 1}}`, 'm');

// Each level of quotes is read by a call of its own: a text nested beyond reason is refused
// before the first one, not after a minute's work with the stack run out.
export function markdownToHtml(source, { nested = false } = {}) {
  if (!nested && TOO_DEEP.test(source))
    throw new Error(`the text nests its quotes more than ${MAX_NESTING} levels deep`);
  const lines = source.replace(/\r\n?/g, '\n').split('\n');
  const out = [];
  const headings = [];
  const used = new Set();
  let paragraph = [];
  const flush = () => {
    if (paragraph.length) out.push(`<p>${inline(paragraph.join('\n'))}</p>`);
    paragraph = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const fence = /^\s*(```|~~~)/.exec(line);
    if (fence) {
      flush();
      const code = [];
      for (i++; i < lines.length && !lines[i].trim().startsWith(fence[1]); i++) code.push(lines[i]);
      out.push(`<pre><code>${escapeText(code.join('\n'))}</code></pre>`);
      continue;
    }
    const heading = /^(#{1,6})\s+(.*?)\s*#*\s*$/.exec(line);
    const setext =
      i + 1 < lines.length && line.trim() && !paragraph.length && /^(=+|-+)\s*$/.exec(lines[i + 1]);
    if (heading || (setext && !/^\s*([-*+]|\d+\.)\s/.test(line))) {
      flush();
      const level = heading ? heading[1].length : setext[1][0] === '=' ? 1 : 2;
      const text = heading ? heading[2] : line.trim();
      const id = slug(text, used);
      headings.push({ level, text: text.replace(/[*_`]/g, ''), id });
      out.push(`<h${level} id="${id}">${inline(text)}</h${level}>`);
      if (setext && !heading) i++;
      continue;
    }
    if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(line)) {
      flush();
      out.push('<hr>');
      continue;
    }
    if (/^\s*>/.test(line)) {
      flush();
      const quoted = [];
      for (; i < lines.length && /^\s*>/.test(lines[i]); i++)
        quoted.push(lines[i].replace(/^\s*> ?/, ''));
      i--;
      out.push(
        `<blockquote>${markdownToHtml(quoted.join('\n'), { nested: true }).html}</blockquote>`,
      );
      continue;
    }
    const item = /^\s*([-*+]|\d+[.)])\s+(.*)$/.exec(line);
    if (item) {
      flush();
      const ordered = /\d/.test(item[1]);
      const items = [];
      for (; i < lines.length; i++) {
        const match = /^\s*([-*+]|\d+[.)])\s+(.*)$/.exec(lines[i]);
        if (match) items.push(match[2]);
        else if (lines[i].trim() && /^\s{2,}/.test(lines[i]) && items.length)
          items[items.length - 1] += `\n${lines[i].trim()}`;
        else break;
      }
      i--;
      const tag = ordered ? 'ol' : 'ul';
      out.push(`<${tag}>${items.map((text) => `<li>${inline(text)}</li>`).join('')}</${tag}>`);
      continue;
    }
    if (line.trim() === '') {
      flush();
      continue;
    }
    paragraph.push(line.replace(/^\s+/, ''));
  }
  flush();
  return { html: out.join('\n'), headings };
}

// Splits at the top heading level that occurs more than once, so that each chapter is one
// "# Chapter" section; returns [{ title, html }].
export function markdownChapters(source, fallbackTitle = 'Untitled') {
  const { html, headings } = markdownToHtml(source);
  let title = fallbackTitle;
  const ones = headings.filter((h) => h.level === 1);
  if (ones.length === 1) title = ones[0].text;
  const splitLevel = ones.length > 1 ? 1 : headings.filter((h) => h.level === 2).length > 1 ? 2 : 0;
  if (!splitLevel) return { title, chapters: [{ title, html }] };
  const marker = new RegExp(`(?=<h${splitLevel} id=")`);
  const parts = html.split(marker).filter((part) => part.trim());
  const chapters = parts.map((part, index) => {
    const match = new RegExp(`^<h${splitLevel} id="[^"]*">([\\s\\S]*?)</h${splitLevel}>`).exec(
      part,
    );
    const text = match
      ? decodeEntities(match[1].replace(/<[^>]*>/g, '')).trim()
      : index === 0
        ? title
        : `Part ${index + 1}`;
    return { title: text || 'Untitled', html: part };
  });
  return { title, chapters };
}
