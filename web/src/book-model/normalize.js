// Holds chapter markup to what a book needs: paragraphs, headings, bold, italic, lists, block
// quotes, links and pictures. Whatever the editor, a paste or an imported book brings in is
// parsed into a small tree and written back in that shape, so the stored text, the reader and
// the export all see the same few elements.
import { tokenize, escapeText, escapeAttribute, localName, VOID as HTML_VOID } from '../markup.js';
import { sanitizeHtml, isSafeDataImage } from '../sanitize.js';
import { schemeOf } from '../paths.js';
import { LINE_BLOCKS } from '../block-elements.js';

// Old pages still write <isindex>, which never had content either.
const VOID = new Set([...HTML_VOID, 'isindex']);
const HEADINGS = new Set(['h1', 'h2', 'h3', 'h4', 'h5', 'h6']);
const LISTS = new Set(['ul', 'ol']);
const BOLD = new Set(['b', 'strong']);
const ITALIC = new Set(['i', 'em', 'cite', 'dfn', 'var']);
const SKIP = new Set(['style', 'script', 'head', 'title', 'svg', 'math', 'rt', 'rp']);
const ID = /^[A-Za-z_][A-Za-z0-9_.-]{0,63}$/;

// The picture formats every EPUB reader must show; others are kept out of books.
export const BOOK_IMAGE_TYPES = new Set(['image/jpeg', 'image/png', 'image/gif', 'image/svg+xml']);

export function dataImageType(src) {
  const match = /^data:(image\/[a-z0-9.+-]+)[;,]/i.exec(src || '');
  if (!match) return null;
  const type = match[1].toLowerCase();
  return type === 'image/jpg' ? 'image/jpeg' : type;
}

// A tree from markup, forgiving about unclosed and stray tags.
export function parseTree(html) {
  const root = { name: '#root', attrs: new Map(), children: [] };
  const stack = [root];
  let skipping = 0;
  for (const token of tokenize(String(html ?? ''), { html: true })) {
    const top = stack[stack.length - 1];
    if (token.type === 'text') {
      if (!skipping) top.children.push({ text: token.text });
      continue;
    }
    if (token.type !== 'start' && token.type !== 'end') continue;
    const name = localName(token.name);
    if (token.type === 'start') {
      if (skipping || SKIP.has(name)) {
        if (!token.selfClosing && !VOID.has(name)) skipping++;
        continue;
      }
      const node = {
        name,
        attrs: new Map(token.attrs.map(([key, value]) => [key.toLowerCase(), value])),
        children: [],
      };
      // A new paragraph or block closes an open paragraph, as the HTML parser does.
      if (LINE_BLOCKS.has(name) && top.name === 'p' && stack.length > 1) stack.pop();
      stack[stack.length - 1].children.push(node);
      if (!token.selfClosing && !VOID.has(name)) stack.push(node);
    } else if (skipping) {
      if (SKIP.has(name)) skipping--;
    } else {
      const at = stack.map((node) => node.name).lastIndexOf(name);
      if (at > 0) stack.length = at;
    }
  }
  return root;
}

function safeHref(href) {
  const value = String(href || '').trim();
  if (!value || /[\u0000-\u0020]/.test(value.replace(/ /g, ''))) return null;
  if (value.startsWith('#')) return ID.test(value.slice(1)) ? value : null;
  const scheme = schemeOf(value);
  return scheme === 'http' || scheme === 'https' || scheme === 'mailto' ? value : null;
}

function idOf(node, ids) {
  const id = node.attrs?.get('id');
  if (!id || !ID.test(id) || ids.has(id)) return null;
  ids.add(id);
  return id;
}

// Inline content: text, <strong>, <em>, <a href>, <br>, <img>. `marks` says which of bold,
// italic and link are already open, so none of them nests in itself.
function inline(children, ctx, marks = {}) {
  const out = [];
  for (const child of children) {
    if ('text' in child) {
      out.push({ text: xmlSafe(child.text) });
      continue;
    }
    const { name } = child;
    if (name === 'br') {
      out.push({ name: 'br' });
    } else if (name === 'img') {
      const src = child.attrs.get('src');
      if (src && isSafeDataImage(src))
        out.push({ name: 'img', src, alt: xmlSafe(child.attrs.get('alt') || '') });
    } else if (BOLD.has(name) && !marks.bold) {
      out.push({ name: 'strong', children: inline(child.children, ctx, { ...marks, bold: true }) });
    } else if (ITALIC.has(name) && !marks.italic) {
      out.push({ name: 'em', children: inline(child.children, ctx, { ...marks, italic: true }) });
    } else if (name === 'a' && !marks.link) {
      const href = safeHref(child.attrs.get('href'));
      const id = idOf(child, ctx.ids);
      const content = inline(child.children, ctx, { ...marks, link: true });
      if (href) out.push({ name: 'a', href, id, children: content });
      else if (id) out.push({ name: 'a', id, children: content });
      else out.push(...content);
    } else {
      if (LINE_BLOCKS.has(name)) out.push({ text: ' ' });
      const id = idOf(child, ctx.ids);
      if (id) out.push({ name: 'a', id, children: [] });
      out.push(...inline(child.children, ctx, marks));
      if (LINE_BLOCKS.has(name)) out.push({ text: ' ' });
    }
  }
  return out;
}

function hasContent(nodes) {
  return nodes.some((node) =>
    node.text !== undefined
      ? /\S/.test(node.text)
      : node.name === 'img' ||
        (node.name === 'a' && node.id && !node.href) ||
        hasContent(node.children || []),
  );
}

// Collapses white space the way it will be shown, and trims it at both ends of a block.
function tidy(nodes) {
  let last = ' ';
  const walk = (list) => {
    const kept = [];
    for (const node of list) {
      if (node.text !== undefined) {
        let text = node.text.replace(/[\t\n\r\f ]+/g, ' ');
        if (last === ' ' && text.startsWith(' ')) text = text.slice(1);
        if (!text) continue;
        last = text[text.length - 1];
        kept.push({ text });
      } else if (node.name === 'br') {
        if (kept.length && kept[kept.length - 1].text !== undefined)
          kept[kept.length - 1].text = kept[kept.length - 1].text.replace(/ $/, '');
        last = ' ';
        kept.push(node);
      } else if (node.name === 'img') {
        last = '';
        kept.push(node);
      } else {
        const children = walk(node.children);
        if (hasContent(children) || (node.name === 'a' && node.id && !node.href))
          kept.push({ ...node, children });
      }
    }
    return kept;
  };
  const out = walk(nodes);
  // Trailing spaces and breaks end nothing: drop them.
  const trimEnd = (list) => {
    while (list.length) {
      const tail = list[list.length - 1];
      if (tail.name === 'br') list.pop();
      else if (tail.text !== undefined) {
        tail.text = tail.text.replace(/ +$/, '');
        if (tail.text) break;
        list.pop();
      } else if (tail.children && tail.name !== 'a') {
        trimEnd(tail.children);
        if (tail.children.length) break;
        list.pop();
      } else break;
    }
  };
  trimEnd(out);
  while (out.length && out[0].name === 'br') out.shift();
  return out;
}

// Block content of a container: runs of inline content become paragraphs.
function blocks(children, ctx) {
  const out = [];
  let run = [];
  const flush = () => {
    const content = tidy(inline(run, ctx));
    if (hasContent(content)) out.push({ name: 'p', children: content });
    run = [];
  };
  for (const child of children) {
    if ('text' in child || !LINE_BLOCKS.has(child.name)) {
      run.push(child);
      continue;
    }
    flush();
    const { name } = child;
    if (HEADINGS.has(name)) {
      const id = idOf(child, ctx.ids);
      const content = tidy(inline(child.children, ctx));
      if (hasContent(content)) out.push({ name, id, children: content });
    } else if (LISTS.has(name)) {
      const id = idOf(child, ctx.ids);
      const items = listItems(child.children, ctx);
      if (items.length) out.push({ name, id, children: items });
    } else if (name === 'blockquote') {
      const content = blocks(child.children, ctx);
      if (content.length) out.push({ name, children: content });
    } else if (name === 'p') {
      const id = idOf(child, ctx.ids);
      const content = tidy(inline(child.children, ctx));
      if (hasContent(content)) out.push({ name: 'p', id, children: content });
    } else if (name !== 'hr') {
      const id = idOf(child, ctx.ids);
      const content = blocks(child.children, ctx);
      if (id && content.length && !content[0].id) content[0].id = id;
      out.push(...content);
    }
  }
  flush();
  return out;
}

// A list item holds a line of text and, after it, lists nested in it.
function listItems(children, ctx) {
  const items = [];
  const loose = [];
  const flushLoose = () => {
    if (loose.length)
      items.push(listItem({ name: 'li', attrs: new Map(), children: loose.splice(0) }, ctx));
  };
  for (const child of children) {
    if (child.name === 'li') {
      flushLoose();
      items.push(listItem(child, ctx));
    } else if (child.text === undefined || /\S/.test(child.text)) {
      loose.push(child);
    }
  }
  flushLoose();
  return items.filter(Boolean);
}

function listItem(node, ctx) {
  const id = idOf(node, ctx.ids);
  const lines = [];
  const nested = [];
  for (const child of node.children) {
    if (LISTS.has(child.name)) {
      const items = listItems(child.children, ctx);
      if (items.length) nested.push({ name: child.name, children: items });
    } else {
      if (child.name === 'p' && lines.length) lines.push({ name: 'br' });
      lines.push(child);
    }
  }
  const content = tidy(inline(lines, ctx));
  if (!hasContent(content) && !nested.length) return null;
  return { name: 'li', id, children: [...content, ...nested] };
}

// Links into the chapter must land somewhere: a link to an id the chapter lacks loses its
// target but keeps its words.
function dropDanglingLinks(nodes, ids) {
  return nodes.flatMap((node) => {
    if (!node.children) return [node];
    const children = dropDanglingLinks(node.children, ids);
    if (node.name === 'a' && node.href?.startsWith('#') && !ids.has(node.href.slice(1))) {
      return node.id ? [{ ...node, href: undefined, children }] : children;
    }
    return [{ ...node, children }];
  });
}

// Normalises markup into the tree of the allowed elements.
export function normalizeTree(html) {
  const ctx = { ids: new Set() };
  const tree = blocks(parseTree(html).children, ctx);
  return dropDanglingLinks(tree, ctx.ids);
}

// Characters that XML does not allow at all, which a pasted or converted text may still hold.
export function xmlSafe(text) {
  return String(text).replace(
    /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g,
    '',
  );
}

// Writes the tree as HTML, or as XHTML with `xml` (self-closed empty elements). `image`
// may rewrite each picture's source (the export points them at files in the book).
export function serializeTree(nodes, { xml = false, image = (src) => src } = {}) {
  const write = (node) => {
    if (node.text !== undefined) return escapeText(xml ? xmlSafe(node.text) : node.text);
    if (node.name === 'br') return xml ? '<br/>' : '<br>';
    if (node.name === 'img') {
      const src = image(node.src);
      if (!src) return node.alt ? escapeText(node.alt) : '';
      return `<img src="${escapeAttribute(src)}" alt="${escapeAttribute(xml ? xmlSafe(node.alt) : node.alt)}"${xml ? '/>' : '>'}`;
    }
    let open = `<${node.name}`;
    if (node.id) open += ` id="${escapeAttribute(node.id)}"`;
    if (node.href) open += ` href="${escapeAttribute(node.href)}"`;
    return `${open}>${node.children.map(write).join('')}</${node.name}>`;
  };
  return nodes
    .map(
      (node) =>
        write(node) +
        (node.name === 'p' ||
        HEADINGS.has(node.name) ||
        node.name === 'blockquote' ||
        LISTS.has(node.name)
          ? '\n'
          : ''),
    )
    .join('');
}

export function normalizeHtml(html) {
  return serializeTree(normalizeTree(html));
}

// Pasted HTML comes from anywhere: it is cleaned first, then held to the allowed shape.
export function cleanPastedHtml(html) {
  return normalizeHtml(sanitizeHtml(String(html ?? '')));
}

// Pasted plain text: blank lines part paragraphs, single line breaks stay breaks.
export function pastedTextHtml(text) {
  return String(text ?? '')
    .replace(/\r\n?/g, '\n')
    .split(/\n[ \t]*\n+/)
    .map((part) => part.trim())
    .filter(Boolean)
    .map(
      (part) =>
        `<p>${part
          .split('\n')
          .map((line) => escapeText(line.trim()))
          .join('<br>')}</p>\n`,
    )
    .join('');
}

// The text of chapter markup as the reader counts it: every text node, in order.
export function textOfHtml(html) {
  let text = '';
  const walk = (node) => {
    for (const child of node.children) {
      if ('text' in child) text += child.text;
      else walk(child);
    }
  };
  walk(parseTree(html));
  return text;
}

// What a paste would lose, said before it happens: the paste is held to the shape above, so
// tables, formulas, drawings and ruby in it become plain text; and pasted blocks cannot go
// inside a formula, a drawing or ruby, nor paragraphs into a table cell, without the browser
// breaking that structure apart. `inside` names the elements around the place of the paste.
const PASTE_LOSSES = [
  ['table', 'tables'],
  ['math', 'formulas'],
  ['svg', 'drawings'],
  ['ruby', 'ruby (reading aids)'],
];
const FRAGILE_TARGETS = [
  ['math', 'the formula'],
  ['svg', 'the drawing'],
  ['ruby', 'the ruby'],
  ['table', 'the table'],
];

export function pasteLosses(html, inside = []) {
  const found = new Set();
  for (const token of tokenize(sanitizeHtml(String(html ?? '')), { html: true })) {
    if (token.type === 'start') found.add(localName(token.name));
  }
  const losses = PASTE_LOSSES.filter(([name]) => found.has(name)).map(([, label]) => label);
  const around = new Set(inside.map((name) => String(name).toLowerCase()));
  const blocks =
    [...found].some((name) => LINE_BLOCKS.has(name)) || /\n\s*\n/.test(String(html ?? ''));
  for (const [name, label] of FRAGILE_TARGETS) {
    if (around.has(name) && (name !== 'table' || blocks))
      losses.push(`the shape of ${label} the text goes into`);
  }
  return losses;
}
