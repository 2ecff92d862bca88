// How many pages a chapter's columns take, counted by what they draw. An engine's scroll extent
// also counts what draws nothing: blank lines and empty blocks a chapter ends with, margins, the
// padding after the last column (WebKit gives these a column of their own, and vertical text an
// empty page in both engines); a page that shows none of the chapter is no page to turn to.
import { pageOfRect } from './flow.js';

// Elements that draw without text of their own.
const DRAWN = 'img, svg, video, canvas, audio[controls], hr, iframe, object, embed';
const INK = /[^\s\u00a0\u200b\ufeff]/;

// The last page (from 0) on which the chapter in `doc` draws anything, measured with its first
// page in view; -1 when it draws nothing at all. `nodes` are the chapter's text nodes in order.
export function lastDrawnPage(doc, nodes, flow, step) {
  let last = -1;
  const range = doc.createRange();
  // Text runs in document order, so the last node that draws is on the last page it reaches;
  // a few more before it stand in for a float or a note placed after it.
  let found = 0;
  for (let i = nodes.length - 1; i >= 0 && found < 8; i--) {
    const node = nodes[i];
    if (!INK.test(node.nodeValue)) continue;
    range.selectNodeContents(node);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
    if (!rects.length) continue;
    found++;
    for (const r of rects) last = Math.max(last, pageOfRect(flow, r, 0, step));
  }
  for (const el of doc.body.querySelectorAll(DRAWN)) {
    if (el.parentElement.closest('svg')) continue;
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) last = Math.max(last, pageOfRect(flow, r, 0, step));
  }
  return last;
}
