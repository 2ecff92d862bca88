// Scrolled text, across the lines or, for vertical books, sideways: right to left, the scroll
// position of vertical lines runs below zero.

// Whether there is more to see forward (1) or back (-1).
export function scrollRoom(scroller, flow, towards) {
  if (!flow.vertical) {
    return towards > 0
      ? scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 2
      : scroller.scrollTop > 2;
  }
  const sign = flow.verticalLr ? 1 : -1;
  const along = scroller.scrollLeft * sign;
  return towards > 0 ? along + scroller.clientWidth < scroller.scrollWidth - 2 : along > 2;
}

// One screen forward (1) or back (-1), keeping a little of the last one in view.
export function scrollScreen(scroller, flow, towards) {
  if (!flow.vertical) scroller.scrollBy({ top: towards * scroller.clientHeight * 0.9 });
  else
    scroller.scrollBy({ left: towards * (flow.verticalLr ? 1 : -1) * scroller.clientWidth * 0.9 });
}

export function scrollToEnd(scroller, flow) {
  if (!flow.vertical) scroller.scrollTop = scroller.scrollHeight;
  else scroller.scrollLeft = (flow.verticalLr ? 1 : -1) * scroller.scrollWidth;
}

// Brings `rect` (a box in the frame; null for the start) to the start of the view.
export function scrollToRect(scroller, flow, rect, { width, padH, padV }) {
  if (!flow.vertical) {
    scroller.scrollTop = rect ? Math.max(0, rect.top + scroller.scrollTop - padV) : 0;
  } else if (!rect) {
    scroller.scrollLeft = 0;
  } else if (flow.verticalLr) {
    scroller.scrollLeft = Math.max(0, rect.left + scroller.scrollLeft - padH);
  } else {
    scroller.scrollLeft = Math.min(0, rect.right + scroller.scrollLeft - width + padH);
  }
}
