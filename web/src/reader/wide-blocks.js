// Blocks wider than the page (tables, display math, preformatted text a book sets wide) would run
// into the margin and on into the next column, where their cut edge shows on a page of its own.
// A wide block that fits a page's height scrolls sideways inside its page; a taller one, which a
// scroll box could not split across pages, is scaled down to the page's width instead.

// Left as they are: pictures fit by their own rules, and what cannot hold a scroll box.
const SKIP = new Set(['img', 'svg', 'video', 'canvas', 'audio', 'iframe', 'br', 'wbr', 'style']);
// A scroll box is set on the block around a wide inline piece (math in a paragraph).
const INLINE = /^inline/;

function unmark(doc) {
  for (const el of doc.querySelectorAll('[data-pw-wide]')) {
    el.removeAttribute('data-pw-wide');
    el.style.removeProperty('zoom');
  }
}

// `column` is the width of the text on a page, `room` its height (Infinity when scrolling).
export function fitWideBlocks(doc, { column, room, vertical }) {
  unmark(doc);
  if (vertical || !(column > 0)) return;
  const wide = [];
  const visit = (parent) => {
    for (const el of parent.children) {
      if (SKIP.has(el.localName)) continue;
      const r = el.getBoundingClientRect();
      if (r.width > column + 1) {
        wide.push([el, r.width]);
        continue;
      }
      // Only a box whose content overflows it can hold a wide one; when none of its children is
      // wider than the page, its own content is (WebKit keeps display math at the page's width
      // and draws the rest past it).
      if (el.scrollWidth <= el.clientWidth + 1 && el.clientWidth > 0) continue;
      const found = wide.length;
      visit(el);
      if (wide.length === found && el.clientWidth > 0 && el.scrollWidth > column + 1)
        wide.push([el, el.scrollWidth]);
    }
  };
  visit(doc.body);
  for (const [el, width] of wide) {
    const box = scrollBoxFor(doc, el);
    if (box.getBoundingClientRect().height <= room) {
      box.setAttribute('data-pw-wide', 'scroll');
    } else if (el.getBoundingClientRect().height > 0) {
      el.setAttribute('data-pw-wide', 'zoom');
      el.style.setProperty('zoom', String(Math.max(0.2, column / width)), 'important');
    }
  }
}

// The box that scrolls for a wide `el`: the block around math or an inline piece, where there
// is one below the body, else `el` itself.
function scrollBoxFor(doc, el) {
  const view = doc.defaultView;
  let box = el.closest('math') || el;
  const around = (b) => b.parentElement && b.parentElement !== doc.body;
  if (box.localName === 'math' && around(box)) return box.parentElement;
  while (INLINE.test(view.getComputedStyle(box).display) && around(box)) box = box.parentElement;
  return box;
}

// The rules for the marks.
export const wideBlockCss = `[data-pw-wide='scroll'] { max-width: 100% !important; overflow-x: auto !important;
  overflow-y: hidden !important; box-sizing: border-box !important; break-inside: avoid; }
table[data-pw-wide='scroll'], math[data-pw-wide='scroll'] { display: block !important; }`;
