// The chapter frame's wheel and scroll: in pages a wheel turns one page at a time (across
// chapters too, so the pause is the paginator's), and the frame
// itself never scrolls, since pages are shown by a transform and a focused link or a find must
// not scroll them away; scrolled text takes each scroll as the reader's new place.
const WHEEL_PAUSE_MS = 350;

export function wireFrameInput(doc, pager, { relocate }) {
  doc.addEventListener(
    'wheel',
    (event) => {
      if (!pager.paginated) return;
      if (Math.abs(event.deltaY) < 4 && Math.abs(event.deltaX) < 4) return;
      event.preventDefault();
      const now = Date.now();
      if (now - (pager.lastWheel || 0) < WHEEL_PAUSE_MS) return;
      pager.lastWheel = now;
      if (event.deltaY > 0 || event.deltaX > 0) pager.next();
      else pager.prev();
    },
    { passive: false },
  );
  doc.addEventListener(
    'scroll',
    () => {
      const scroller = doc.scrollingElement || doc.documentElement;
      if (pager.paginated) {
        if (scroller.scrollLeft || scroller.scrollTop) {
          scroller.scrollLeft = 0;
          scroller.scrollTop = 0;
        }
        return;
      }
      if (!pager.restoring) relocate();
    },
    { passive: true },
  );
}
