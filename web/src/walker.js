// Walks the text of a rendered chapter. Offsets count the characters of its text nodes in
// document order, so the same chapter markup always gives the same offsets; places, search
// hits, bookmarks and (later) spoken sentences all meet on them.

const TEXT_NODE = 3;
const ELEMENT_NODE = 1;
const SKIPPED = new Set(['SCRIPT', 'STYLE', 'HEAD', 'TITLE', 'TEMPLATE', 'NOSCRIPT']);
// Elements that stand as blocks of their own: the text on either side of their edges belongs to
// different lines, so it reads with a space between (a heading and the paragraph after it).
export const BLOCK_ELEMENTS = new Set(
  (
    'P DIV LI H1 H2 H3 H4 H5 H6 BLOCKQUOTE DD DT DL TD TH TR TABLE CAPTION PRE FIGURE FIGCAPTION ' +
    'SECTION ARTICLE ASIDE HEADER FOOTER NAV MAIN BODY LEGEND UL OL ADDRESS HR DETAILS SUMMARY'
  ).split(' '),
);

export class TextWalker {
  constructor(root) {
    this.root = root;
    this.nodes = [];
    this.starts = [];
    // Offsets where one block's text ends and another's begins (or a line break falls).
    this.breaks = new Set();
    let length = 0;
    let edge = false;
    const visit = (node) => {
      for (let child = node.firstChild; child; child = child.nextSibling) {
        if (child.nodeType === TEXT_NODE) {
          const text = child.nodeValue || '';
          if (!text) continue;
          if (edge && length > 0) this.breaks.add(length);
          edge = false;
          this.nodes.push(child);
          this.starts.push(length);
          length += text.length;
        } else if (child.nodeType === ELEMENT_NODE) {
          const name = String(child.nodeName).toUpperCase();
          if (SKIPPED.has(name)) continue;
          const block = BLOCK_ELEMENTS.has(name) || name === 'BR';
          edge ||= block;
          visit(child);
          edge ||= block;
        }
      }
    };
    visit(root);
    this.length = length;
  }

  // The text of [start, end) as a reader sees it in a line: blocks apart by a space (one at
  // either end too, when a block begins or ends there), runs of white space as one.
  snippet(start, end, text = this.text()) {
    const to = Math.min(end, text.length);
    let out = '';
    for (let at = Math.max(0, start); at <= to; at++) {
      if (at > 0 && this.breaks.has(at)) out += ' ';
      if (at < to) out += text[at];
    }
    return out.replace(/\s+/g, ' ');
  }

  text() {
    return this.nodes.map((node) => node.nodeValue).join('');
  }

  // The index of the text node that holds `offset` (the last one for the end).
  #indexAt(offset) {
    let low = 0;
    let high = this.starts.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (this.starts[mid] <= offset) low = mid;
      else high = mid - 1;
    }
    return low;
  }

  // A DOM position { node, offset } for a chapter offset, clamped to the chapter.
  pointAt(offset) {
    if (!this.nodes.length) return null;
    const clamped = Math.max(0, Math.min(this.length, offset));
    const index = this.#indexAt(clamped);
    const node = this.nodes[index];
    return { node, offset: Math.min(node.nodeValue.length, clamped - this.starts[index]) };
  }

  // The chapter offset of a DOM position; positions inside elements count from the text
  // that follows them.
  offsetOf(node, offset = 0) {
    const index = this.nodes.indexOf(node);
    if (index >= 0) return this.starts[index] + Math.min(offset, node.nodeValue.length);
    // An element position: the first text node at or after it.
    let target = node.nodeType === ELEMENT_NODE ? node.childNodes[offset] || null : node;
    if (!target) {
      target = node;
      while (target && !target.nextSibling) target = target.parentNode;
      target = target ? target.nextSibling : null;
    }
    if (!target) return this.length;
    for (let i = 0; i < this.nodes.length; i++) {
      if (
        target === this.nodes[i] ||
        contains(target, this.nodes[i]) ||
        follows(this.nodes[i], target)
      ) {
        return this.starts[i];
      }
    }
    return this.length;
  }

  // A DOM Range over chapter offsets [start, end): what a search hit, a bookmark or a spoken
  // sentence or word needs in order to be highlighted.
  rangeOf(start, end) {
    const from = this.pointAt(start);
    const to = this.pointAt(Math.max(start, end));
    if (!from || !to) return null;
    const range = (this.root.ownerDocument || this.root).createRange();
    range.setStart(from.node, from.offset);
    range.setEnd(to.node, to.offset);
    return range;
  }

  // Every match of `query` (case-insensitive) as { offset, length, before, match, after }.
  search(query, limit = 500) {
    const needle = query.toLocaleLowerCase();
    if (!needle) return [];
    const text = this.text();
    const haystack = text.toLocaleLowerCase();
    const hits = [];
    for (
      let at = haystack.indexOf(needle);
      at >= 0 && hits.length < limit;
      at = haystack.indexOf(needle, at + needle.length)
    ) {
      hits.push({
        offset: at,
        length: needle.length,
        before: this.snippet(at - 40, at, text),
        match: text.slice(at, at + needle.length),
        after: this.snippet(at + needle.length, at + needle.length + 60, text),
      });
    }
    return hits;
  }
}

function contains(ancestor, node) {
  for (let at = node; at; at = at.parentNode) if (at === ancestor) return true;
  return false;
}

function follows(node, reference) {
  if (typeof reference.compareDocumentPosition === 'function') {
    // DOCUMENT_POSITION_FOLLOWING
    return (reference.compareDocumentPosition(node) & 4) !== 0;
  }
  return false;
}
