// A chapter as the book has it. Its markup is kept whole (cleaned only of what could run or
// reach out), with its links and pictures written as the book wrote them, relative to the
// chapter's own path. The editor is shown a copy whose pictures are the book's files; what the
// reader edits comes back block by block, and every block the reader did not change is kept
// exactly as it was stored.
import { sanitizeDocument, isSafeDataImage } from '../sanitize.js';
import { resolveHref, isExternalHref, dirOf } from '../paths.js';
import { xmlSafe } from './normalize.js';
import { CHAPTER_BLOCKS } from '../block-elements.js';
import { parseNodes, writeNodes, writeNode, nodeKey, isBlank, walkNodes } from './tree.js';

const RESOURCE_ATTRS = ['src', 'poster', 'xlink:href', 'href'];
// What the shown copy holds in place of an id or a name that would shadow the page's own.
const MOVED_NAMES = { 'data-pw-id': 'id', 'data-pw-name': 'name' };

// The path of `to` as written in a file at `from`.
export function relativePath(from, to) {
  const base = dirOf(from || '')
    .split('/')
    .filter(Boolean);
  const target = to.split('/');
  let common = 0;
  while (common < base.length && common < target.length - 1 && base[common] === target[common])
    common++;
  return [...base.slice(common).map(() => '..'), ...target.slice(common)].join('/');
}

// A resolver that keeps every address that stays inside the book (or goes to the web or mail)
// as it is written: the chapter is stored, not shown.
function keepingResolver(path) {
  return {
    link: (url) => {
      const value = url.trim();
      if (value.startsWith('#') || isExternalHref(value)) return value;
      return path && resolveHref(path, value) ? value : null;
    },
    resource: (url) => {
      const value = url.trim();
      if (isSafeDataImage(value)) return value;
      return path && resolveHref(path, value) ? value : null;
    },
  };
}

// A chapter file read for keeping: its body markup and what its head and root element say.
// Ids and names stay as the book has them (the shown copy moves some aside, see sanitize.js).
export function storedChapter(source, path) {
  const doc = sanitizeDocument(keptCanvases(String(source ?? '')), {
    resolver: keepingResolver(path),
    guardNames: false,
  });
  return {
    // Characters XML does not allow could never be written into the book's files.
    html: writeNodes(parseNodes(xmlSafe(doc.html))),
    lang: doc.lang || '',
    dir: doc.dir || '',
    bodyClass: doc.bodyClass || '',
    stylesheets: doc.stylesheets.filter((href) => resolveHref(path, href)),
    styles: doc.styles,
  };
}

// A canvas never draws without a script, so the words the book put inside it for readers that
// cannot draw are all it shows. Cleaning drops a canvas whole; it is kept as a block marked
// CANVAS_MARK, which the export writes as the canvas again.
export const CANVAS_MARK = 'data-pw-canvas';
function keptCanvases(source) {
  return source
    .replace(/<canvas(?=[\s>])/gi, `<div ${CANVAS_MARK}=""`)
    .replace(/<\/canvas\s*>/gi, '</div>');
}

// Markup from elsewhere (a new chapter, a changed block), cleaned the same way.
export function storedHtml(html, path) {
  return storedChapter(html, path).html;
}

// New markup for a whole chapter, one block a line.
export function storedBlocks(html, path) {
  return topBlocks(storedHtml(html, path))
    .map((node) => `${writeNode(node)}\n`)
    .join('');
}

// The chapter as the editor shows it: cleaned as for reading, pictures pointing at the book's
// files through `urls` (a ResourceUrls).
export function editorHtml(chapter, urls) {
  const path = chapter.path || '';
  return sanitizeDocument(chapter.html, {
    resolver: {
      link: (url) => keepingResolver(path).link(url),
      resource: (url) => {
        if (isSafeDataImage(url)) return url;
        const target = path ? resolveHref(path, url) : null;
        return (target && urls?.urlOf(target.path)) || null;
      },
    },
  }).html;
}

function topBlocks(html) {
  return parseNodes(html).filter((node) => !isBlank(node));
}

// A block the reader changed, written for keeping: the editor's pictures go back to the book's
// paths and the browser's b and i become strong and em.
function keptBlock(node, path, urls) {
  for (const element of walkNodes([node])) {
    if (!element.attrs.length && (element.name === 'b' || element.name === 'i'))
      element.name = element.name === 'b' ? 'strong' : 'em';
    for (const pair of element.attrs) {
      if (MOVED_NAMES[pair[0].toLowerCase()]) pair[0] = MOVED_NAMES[pair[0].toLowerCase()];
      if (!RESOURCE_ATTRS.includes(pair[0].toLowerCase()) || !/^blob:/i.test(pair[1].trim()))
        continue;
      const target = urls?.pathOf(pair[1].trim());
      pair[1] = target ? relativePath(path, target) : '';
    }
  }
  return storedHtml(writeNode(node), path);
}

// Anything that is not a chapter block at the top of a chapter is inline content, which the
// editor leaves bare when the reader types into an empty chapter.
const isInline = (node) => node.text !== undefined || !CHAPTER_BLOCKS.has(node.name.toLowerCase());

// The stored markup after an edit: `edited` is the editor's markup. Blocks the editor shows
// exactly as stored keep their stored markup; only the others are written anew, and loose
// inline content the reader typed becomes a paragraph.
export function mergeEdit(chapter, edited, urls) {
  const path = chapter.path || '';
  const old = topBlocks(chapter.html);
  const byKey = new Map();
  old.forEach((node, index) => {
    const shown = topBlocks(editorHtml({ ...chapter, html: writeNode(node) }, urls));
    const key = shown.map(nodeKey).join('');
    if (!byKey.has(key)) byKey.set(key, []);
    byKey.get(key).push(index);
  });
  const now = parseNodes(edited);
  let same = now.filter((node) => !isBlank(node)).length === old.length;
  const out = [];
  let run = [];
  const flush = () => {
    while (run.length && isBlank(run[run.length - 1])) run.pop();
    if (run.length) out.push(keptBlock({ name: 'p', attrs: [], children: run }, path, urls));
    run = [];
  };
  let at = 0;
  for (const node of now) {
    if (isBlank(node)) {
      if (run.length) run.push(node);
      continue;
    }
    const queue = byKey.get(nodeKey(node));
    if (queue?.length) {
      flush();
      const index = queue.shift();
      if (index !== at) same = false;
      out.push(writeNode(old[index]));
    } else {
      same = false;
      if (isInline(node)) {
        run.push(node);
      } else {
        flush();
        out.push(keptBlock(node, path, urls));
      }
    }
    at++;
  }
  flush();
  return same ? chapter.html : out.filter(Boolean).join('\n');
}

// Blob URLs for the book's files while it is being edited, and the way back from them.
export class ResourceUrls {
  constructor(resources = []) {
    this.byPath = new Map();
    this.byUrl = new Map();
    this.resources = new Map(resources.map((item) => [item.path, item]));
  }

  urlOf(path) {
    if (this.byPath.has(path)) return this.byPath.get(path);
    const item = this.resources.get(path);
    if (!item?.blob || typeof URL.createObjectURL !== 'function') return null;
    const url = URL.createObjectURL(item.blob);
    this.byPath.set(path, url);
    this.byUrl.set(url, path);
    return url;
  }

  pathOf(url) {
    return this.byUrl.get(url) || null;
  }

  close() {
    for (const url of this.byPath.values()) URL.revokeObjectURL(url);
    this.byPath.clear();
    this.byUrl.clear();
  }
}
