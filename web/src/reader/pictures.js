import { HORIZONTAL, pageOfRect } from './flow.js';

// Makes a book's pictures fit a page with the margins around them: a picture as tall as the
// page in a block with margins would move to the next page and leave a blank one before it.
// A chapter that is only a picture (a cover, a plate) shows it whole and centred. A picture the
// rest of a page cannot hold moves to the next page; when that would leave the page before it
// mostly blank, it is made small enough to stay there.
export function fitPictures(doc, { paginated, vertical, height, padV, flow = HORIZONTAL }) {
  const root = doc.documentElement;
  const pictures = [...doc.body.querySelectorAll('img, svg, video')].filter(
    (el) => !el.parentElement.closest('svg'),
  );
  for (const el of pictures) el.style.removeProperty('max-height');
  const plate =
    paginated &&
    pictures.length > 0 &&
    !/\S/.test(doc.body.textContent.replace(/[\u00a0\u200b]/g, ''));
  root.toggleAttribute('data-pw-plate', plate);
  if (!paginated || plate || vertical) return;
  const room = height - 2 * padV;
  const view = doc.defaultView;
  for (const el of pictures) {
    const rect = el.getBoundingClientRect();
    if (rect.height < room * 0.5) continue;
    let block = el;
    while (block.parentElement && block.parentElement !== doc.body) block = block.parentElement;
    let around = 8;
    if (block !== el) {
      const style = view.getComputedStyle(block);
      around = Math.max(
        around,
        block.getBoundingClientRect().height -
          rect.height +
          (parseFloat(style.marginTop) || 0) +
          (parseFloat(style.marginBottom) || 0) +
          4,
      );
    }
    el.style.setProperty(
      'max-height',
      `${Math.max(Math.round(room * 0.4), Math.floor(room - around))}px`,
      'important',
    );
    keepUnderText(doc, el, { room, padV, around, flow });
  }
}

// The last line of text or picture drawn just before `el`: in the block before it, or before it
// in its own block.
function drawnBefore(doc, el) {
  let from = el;
  while (from !== doc.body && !from.previousSibling) from = from.parentNode;
  if (from === doc.body) return null;
  let start = from.previousSibling;
  while (start.previousSibling && !(start.nodeType === 1 && /\S/.test(start.textContent)))
    start = start.previousSibling;
  const range = doc.createRange();
  range.setStartBefore(start);
  range.setEndBefore(el);
  const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
  return rects.length ? rects[rects.length - 1] : null;
}

// Shrinks a picture pushed to the next page to the room left under the text before it, when
// that room is at least half a page; one that still does not fit keeps its size.
function keepUnderText(doc, el, { room, padV, around, flow }) {
  const step = doc.documentElement.clientWidth || doc.defaultView.innerWidth;
  // Measured with the first page in view; the columns run the way the text does.
  const columnOf = (rect) => pageOfRect(flow, rect, 0, step);
  const rect = el.getBoundingClientRect();
  const before = drawnBefore(doc, el);
  if (!before || columnOf(before) >= columnOf(rect)) return;
  const left = padV + room - before.bottom - around;
  if (left < room * 0.5) return;
  const was = el.style.getPropertyValue('max-height');
  el.style.setProperty('max-height', `${Math.floor(left)}px`, 'important');
  if (columnOf(el.getBoundingClientRect()) !== columnOf(before))
    el.style.setProperty('max-height', was, 'important');
}
