// Writes an edited book as plain text or as Markdown, from the same small set of elements
// that the editor keeps.
import { normalizeTree } from '../book-model/normalize.js';

const HEADING = /^h([1-6])$/;

function plainInline(nodes) {
  return nodes
    .map((node) => {
      if (node.text !== undefined) return node.text;
      if (node.name === 'br') return '\n';
      if (node.name === 'img') return node.alt ? `[${node.alt}]` : '';
      return plainInline(node.children);
    })
    .join('');
}

function escapeMarkdown(text) {
  return text.replace(/([\\`*_[\]<>])/g, '\\$1');
}

// Escapes what would start a block at the beginning of a line.
function escapeLineStart(line) {
  return line.replace(
    /^(\s*)([#>+-]|\d+[.)])(?=\s|$)/,
    (whole, space, mark) => `${space}${mark.replace(/([#>+\-.)])$/, '\\$1')}`,
  );
}

function markdownInline(nodes) {
  return nodes
    .map((node) => {
      if (node.text !== undefined) return escapeMarkdown(node.text);
      if (node.name === 'br') return '\\\n';
      if (node.name === 'img') return `![${escapeMarkdown(node.alt)}](${node.src})`;
      const inner = markdownInline(node.children);
      if (!inner.trim()) return inner;
      if (node.name === 'strong') return `**${inner}**`;
      if (node.name === 'em') return `*${inner}*`;
      if (node.name === 'a' && node.href)
        return `[${inner}](<${node.href.replace(/[<>\n]/g, encodeURIComponent)}>)`;
      return inner;
    })
    .join('');
}

function lines(text) {
  return text.split('\n');
}

// Blocks as lines; `markdown` picks the flavour.
function writeBlocks(nodes, markdown) {
  const out = [];
  const inline = (children) =>
    markdown
      ? lines(markdownInline(children)).map(escapeLineStart).join('\n')
      : plainInline(children);
  for (const node of nodes) {
    const level = HEADING.exec(node.name)?.[1];
    if (level) {
      const content = inline(node.children).replace(/\\?\n/g, ' ');
      out.push(markdown ? `${'#'.repeat(Number(level))} ${content}` : content);
    } else if (node.name === 'p') {
      out.push(inline(node.children));
    } else if (node.name === 'ul' || node.name === 'ol') {
      out.push(writeList(node, markdown, ''));
    } else if (node.name === 'blockquote') {
      const inner = writeBlocks(node.children, markdown).join('\n\n');
      out.push(
        lines(inner)
          .map((line) => (markdown ? `> ${line}`.trimEnd() : `    ${line}`.trimEnd()))
          .join('\n'),
      );
    }
  }
  return out;
}

function writeList(list, markdown, indent) {
  return list.children
    .map((item, i) => {
      const marker = list.name === 'ol' ? `${i + 1}. ` : markdown ? '- ' : '* ';
      const nested = item.children.filter((child) => child.name === 'ul' || child.name === 'ol');
      const own = item.children.filter((child) => child.name !== 'ul' && child.name !== 'ol');
      const pad = ' '.repeat(marker.length);
      const first = markdown
        ? lines(markdownInline(own)).map(escapeLineStart).join('\n')
        : plainInline(own);
      let text = `${indent}${marker}${lines(first).join(`\n${indent}${pad}`)}`;
      for (const sub of nested) text += `\n${writeList(sub, markdown, indent + pad)}`;
      return text;
    })
    .join('\n');
}

function sameText(a, b) {
  const clean = (s) => s.replace(/\s+/g, ' ').trim().toLocaleLowerCase();
  return clean(a) === clean(b);
}

function write(book, markdown) {
  const parts = [];
  const title = book.title || 'Untitled book';
  parts.push(markdown ? `# ${escapeMarkdown(title)}` : title);
  if (book.authors?.length)
    parts.push(markdown ? `*${escapeMarkdown(book.authors.join(', '))}*` : book.authors.join(', '));
  if (book.description)
    parts.push(markdown ? escapeLineStart(escapeMarkdown(book.description)) : book.description);
  for (const chapter of book.chapters) {
    const tree = normalizeTree(chapter.html);
    const opening = tree[0] && HEADING.test(tree[0].name) ? plainInline(tree[0].children) : '';
    // A chapter that opens with its own title needs no second one.
    if (!opening || !sameText(opening, chapter.title))
      parts.push(markdown ? `## ${escapeMarkdown(chapter.title)}` : `\n${chapter.title}`);
    parts.push(...writeBlocks(tree, markdown));
  }
  return `${parts.join('\n\n').replace(/\n{4,}/g, '\n\n\n')}\n`;
}

export function exportText(book) {
  return write(book, false);
}

export function exportMarkdown(book) {
  return write(book, true);
}
