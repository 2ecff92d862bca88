// The navigation document's contents list, written from the book's contents as they are now:
// nested as the book nests them, each entry leading to where its chapter is written.
import { escapeText, escapeAttribute } from '../markup.js';
import { xmlSafe } from './normalize.js';
import { relativePath } from './chapter.js';

const text = (value) => escapeText(xmlSafe(value));
const attribute = (value) => escapeAttribute(xmlSafe(value));

// `entries`: live entries ({ label, chapter, fragment, children }); `targets[chapter]`:
// { path, ids } of the chapter as written. An entry whose fragment is gone leads to the start
// of its chapter.
export function contentsList(entries, navPath, targets) {
  const item = (entry) => {
    const children = entry.children.length ? contentsList(entry.children, navPath, targets) : '';
    const target = targets[entry.chapter];
    if (!target) return `<li><span>${text(entry.label)}</span>${children}</li>`;
    const file = relativePath(navPath, target.path);
    const href =
      entry.fragment && target.ids.has(entry.fragment)
        ? `${file}#${encodeURIComponent(entry.fragment)}`
        : file;
    return `<li><a href="${attribute(href)}">${text(entry.label || 'Untitled')}</a>${children}</li>`;
  };
  return `<ol>${entries.map(item).join('')}</ol>`;
}

export function countEntries(entries) {
  return (entries || []).reduce((sum, entry) => sum + 1 + countEntries(entry.children), 0);
}

// The toc nav among `nodes` (epub:type "toc", or the first nav), for its list to be replaced.
export function tocNav(nodes, walk) {
  const navs = [...walk(nodes)].filter((node) => node.name.toLowerCase() === 'nav');
  const typed = (node) =>
    node.attrs.some(
      ([key, value]) => /^(epub:type|data-epub-type)$/i.test(key) && /\btoc\b/.test(value),
    );
  return navs.find(typed) || navs[0] || null;
}
