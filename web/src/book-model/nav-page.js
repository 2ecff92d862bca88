// A book's navigation document that is also one of its pages (in the spine) shows the contents
// list. Once the contents differ from the book's own, that page's list is written from them,
// as the export writes it, so the page reads the same here, in the export and on every
// computer the book reaches.
import { parseNodes, writeNodes, walkNodes, attrOf } from './tree.js';
import { liveEntries } from './contents.js';
import { contentsList, tocNav } from './nav-list.js';

function idsOf(html) {
  const ids = new Set();
  for (const node of walkNodes(parseNodes(html))) {
    const id = attrOf(node, 'id');
    if (id) ids.add(id);
  }
  return ids;
}

export function withNavPage(book) {
  const index = book.chapters.findIndex((chapter) => chapter.nav);
  const own = book.package?.nav?.toc;
  if (index < 0 || !Array.isArray(book.toc) || own === undefined) return book;
  if (JSON.stringify(book.toc) === own) return book;
  const byPath = new Map();
  book.chapters.forEach((chapter, i) => {
    if (chapter.path && !byPath.has(chapter.path)) byPath.set(chapter.path, i);
  });
  const live = liveEntries(book.toc, (path) => byPath.get(path) ?? -1);
  if (!live.length) return book;
  const targets = book.chapters.map((chapter) => ({
    path: chapter.path,
    get ids() {
      return idsOf(chapter.html);
    },
  }));
  const chapter = book.chapters[index];
  const nodes = parseNodes(chapter.html);
  const nav = tocNav(nodes, walkNodes);
  if (!nav) return book;
  const list = parseNodes(contentsList(live, chapter.path, targets));
  const at = nav.children.findIndex((node) => /^(ol|ul)$/i.test(node.name || ''));
  if (at >= 0) nav.children.splice(at, 1, ...list);
  else nav.children.push(...list);
  const html = writeNodes(nodes);
  if (html === chapter.html) return book;
  return { ...book, chapters: book.chapters.map((c, i) => (i === index ? { ...c, html } : c)) };
}
