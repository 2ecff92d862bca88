// The book's own contents while it is edited: the tree the book came with, as entries
// { label, path, fragment, children } that point at chapters by their file. The editor changes
// it only where the reader did something: a renamed chapter gets its new label, a new chapter
// an entry of its own, a moved one its place among its siblings. A deleted chapter's entries
// stay in the tree (so undo needs nothing) and are left out wherever the contents are shown or
// written, their children taking their place.

// A clean copy of a contents tree read from a book.
export function contentsOf(entries) {
  return (entries || []).map((entry) => ({
    label: String(entry.label || ''),
    path: entry.path || null,
    fragment: entry.fragment || '',
    children: contentsOf(entry.children),
    ...(entry.added ? { added: true } : {}),
  }));
}

// The first entry, in reading order of the tree, that points into the file at `path`.
function findEntry(entries, path) {
  for (const [index, entry] of entries.entries()) {
    if (entry.path === path) return { list: entries, index, entry };
    const inner = findEntry(entry.children, path);
    if (inner) return inner;
  }
  return null;
}

function mapEntries(entries, change) {
  return entries.map((entry) => change({ ...entry, children: mapEntries(entry.children, change) }));
}

// The tree with the label of `path`'s first entry changed from `old` to `label`; a chapter that
// had no entry of its own (its title came from the one before it) gets one, which the undo of
// that rename (`undo`) takes away again.
export function relabelled(toc, chapters, index, old, label, { undo = false } = {}) {
  const path = chapters[index].path;
  const found = findEntry(toc, path);
  if (undo && found?.entry.added && found.entry.label === old) {
    const copy = contentsOf(toc);
    const again = findEntry(copy, path);
    again.list.splice(again.index, 1, ...again.entry.children);
    return copy;
  }
  if (found && found.entry.label === old) {
    let done = false;
    return mapEntries(toc, (entry) => {
      if (done || entry.path !== path || entry.label !== old) return entry;
      done = true;
      return { ...entry, label };
    });
  }
  if (found) return toc;
  const added = withEntry(toc, chapters, index, label);
  findEntry(added, path).entry.added = true;
  return added;
}

// The tree with a new entry for chapter `index`, right after the entry of the nearest chapter
// before it that has one, or first of all.
export function withEntry(toc, chapters, index, label) {
  const entry = { label, path: chapters[index].path, fragment: '', children: [] };
  const copy = contentsOf(toc);
  for (let before = index - 1; before >= 0; before--) {
    const found = findEntry(copy, chapters[before].path);
    if (!found) continue;
    found.list.splice(found.index + 1, 0, entry);
    return copy;
  }
  copy.unshift(entry);
  return copy;
}

// The tree after entries were moved to other files: `move` takes { path, fragment } and gives
// where that place is now, or null where it stays.
export function movedEntries(toc, move) {
  return mapEntries(toc, (entry) => {
    const now = entry.path ? move({ path: entry.path, fragment: entry.fragment }) : null;
    return now ? { ...entry, path: now.path, fragment: now.fragment || '' } : entry;
  });
}

// The tree with each list's entries in the order of the chapters they point into, after a
// chapter moved. Entries that point nowhere keep their place after the entry before them.
export function inChapterOrder(toc, chapters) {
  const order = new Map(chapters.map((chapter, index) => [chapter.path, index]));
  const rank = (entry) => {
    if (entry.path && order.has(entry.path)) return order.get(entry.path);
    for (const child of entry.children) {
      const inner = rank(child);
      if (inner !== null) return inner;
    }
    return null;
  };
  const sort = (entries) => {
    let last = -1;
    const ranked = entries.map((entry, at) => {
      const own = rank(entry);
      if (own !== null) last = own;
      return { entry: { ...entry, children: sort(entry.children) }, key: own ?? last, at };
    });
    ranked.sort((a, b) => a.key - b.key || a.at - b.at);
    return ranked.map((item) => item.entry);
  };
  return sort(toc);
}

// The entries whose file is still a chapter (`chapterOf` gives a path's chapter or -1), as
// { label, path, fragment, chapter, children }: an entry whose chapter is gone gives its place
// to its children, and a heading without a target stays only while it holds entries.
export function liveEntries(toc, chapterOf) {
  const out = [];
  for (const entry of toc || []) {
    const children = liveEntries(entry.children, chapterOf);
    const chapter = entry.path ? chapterOf(entry.path) : -1;
    if (chapter >= 0) out.push({ ...entry, chapter, children });
    else if (!entry.path && children.length) out.push({ ...entry, chapter: -1, children });
    else out.push(...children);
  }
  return out;
}

// Every file the tree points into, for keeping new chapters off a deleted chapter's file.
export function contentsPaths(toc) {
  const paths = [];
  const walk = (entries) => {
    for (const entry of entries || []) {
      if (entry.path) paths.push(entry.path);
      walk(entry.children);
    }
  };
  walk(toc);
  return paths;
}
