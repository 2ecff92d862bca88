// Blocks wider than the page (tables, display math, preformatted text a book sets wide) would run
// into the margin and on into the next column, where their cut edge shows on a page of its own.
// A wide block scrolls sideways inside its page.

// Left as they are: pictures fit by their own rules, and what cannot hold a scroll box.
const SKIP = new Set(['img', 'svg', 'video', 'canvas', 'audio', 'iframe', 'br', 'wbr', 'style']);
// A scroll box is set on the block around a wide inline piece (math in a paragraph).
const INLINE = /^inline/;

function unmark(doc) {
  for (const el of doc.querySelectorAll('[data-pw-wide]')) {
    el.removeAttribute('data-pw-wide');
  }
}

// `column` is the width of the text on a page, `room` its height (Infinity when scrolling).
export function fitWideBlocks(doc, { column, room, vertical }) {
  unmark(doc);
  if (vertical || !(column > 0)) return;
  // Each box of an element as drawn: a paragraph split over two pages has one per page, none
  // wider than the page, while its bounding box and scroll width span both.
  const widest = (el) => {
    let width = 0;
    for (const r of el.getClientRects()) width = Math.max(width, r.width);
    return width;
  };
  const wide = [];
  const visit = (parent) => {
    for (const el of parent.children) {
      if (SKIP.has(el.localName)) continue;
      if (widest(el) > column + 1) wide.push(el);
      else visit(el);
    }
  };
  visit(doc.body);
  for (const el of wide) {
    const box = scrollBoxFor(doc, el);
    // Capped to the page first: a block the book only sets wide (code it lets wrap) then fits.
    box.setAttribute('data-pw-wide', 'fit');
    const still =
      widest(el) > column + 1 ||
      (box.getClientRects().length === 1 && box.scrollWidth > box.clientWidth + 1);
    if (!still) continue;
    box.setAttribute('data-pw-wide', 'scroll');
    // A scroll box is never split over pages: one taller than a page is a page tall, and scrolls
    // down as well as sideways. (Scaling it down instead leaves WebKit drawing the parts of a
    // split table over each other.)
    let height = 0;
    for (const r of box.getClientRects()) height += r.height;
    if (height > room) box.setAttribute('data-pw-wide', 'page');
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

// The rules for the marks; the page's height for a 'page' box comes with the layout.
export const wideBlockCss = `[data-pw-wide] { max-width: 100% !important; box-sizing: border-box !important; }
[data-pw-wide='scroll'], [data-pw-wide='page'] { overflow: auto !important; break-inside: avoid; }
table[data-pw-wide='scroll'], table[data-pw-wide='page'], math[data-pw-wide='scroll'], math[data-pw-wide='page'] {
  display: block !important; }`;
