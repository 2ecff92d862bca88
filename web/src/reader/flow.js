// Which way a chapter's pages go. Horizontal text is laid out in columns that follow the text's
// direction (left to right, or right to left for Arabic and Hebrew); vertical text (Japanese and
// Chinese books) in columns stacked top to bottom, each one a page of vertical lines read from
// right to left. The page shown is moved into view with a transform, never by scrolling: an
// engine caps a scroll at the scroll width, which falls short of whole pages by the side margin,
// and would draw the last page shifted.

// Languages written right to left, for a book that says so only by its page progression.
const RTL_LANGUAGES = /^(ar|arc|ckb|dv|fa|he|iw|ji|ks|ku|ps|sd|syr|ug|ur|yi)(-|$)/i;

export function isRtlLanguage(lang) {
  return RTL_LANGUAGES.test(String(lang || ''));
}

// `progression` is the package's page-progression-direction ('ltr', 'rtl' or '').
export function detectFlow(doc, progression = '') {
  const view = doc.defaultView;
  const style = view.getComputedStyle(doc.body);
  const mode = style.writingMode || style.webkitWritingMode || 'horizontal-tb';
  const vertical = /^(vertical|sideways|tb)/.test(mode);
  const rtlText = style.direction === 'rtl';
  let forward;
  if (vertical) forward = /lr$/.test(mode) ? 'ltr' : 'rtl';
  else if (progression === 'rtl' || progression === 'ltr') forward = progression;
  else forward = rtlText ? 'rtl' : 'ltr';
  // The columns of horizontal text run the way the text does, whatever the package says.
  const axis = vertical ? 'y' : 'x';
  return {
    vertical,
    axis,
    rtlColumns: !vertical && rtlText,
    forward,
    verticalLr: vertical && /lr$/.test(mode),
  };
}

export const HORIZONTAL = {
  vertical: false,
  axis: 'x',
  rtlColumns: false,
  forward: 'ltr',
  verticalLr: false,
};

// The transform that shows `page` of a chapter whose pages are `step` pixels apart.
export function pageTransform(flow, page, step) {
  const shift = page * step;
  if (flow.axis === 'y') return `translateY(${-shift}px)`;
  return `translateX(${flow.rtlColumns ? shift : -shift}px)`;
}

// The page on which a box drawn at `rect` (as shown with `page` in view) lies.
export function pageOfRect(flow, rect, page, step) {
  if (flow.axis === 'y') return Math.floor((rect.top + page * step + 1) / step);
  if (flow.rtlColumns) return Math.floor((step - (rect.right - page * step) + 1) / step);
  return Math.floor((rect.left + page * step + 1) / step);
}

// Whether a box drawn at `rect` ends at or after the start of what shows: on this page or a later
// one (`size` is the frame's width and height).
export function endsAfterStart(flow, rect, { paginated, width }) {
  if (paginated) {
    if (flow.axis === 'y') return rect.bottom > 1;
    if (flow.rtlColumns) return rect.left < width - 1;
    return rect.right > 1;
  }
  if (flow.vertical) return flow.verticalLr ? rect.right > 1 : rect.left < width - 1;
  return rect.bottom > 1;
}

// Which way a press, a click or a key moves through the book: 1 forward, -1 back, 0 neither.
// Left and right follow the book's progression; up and down always go back and forward.
export function keyStep(key, forward) {
  const rtl = forward === 'rtl';
  if (key === 'ArrowRight') return rtl ? -1 : 1;
  if (key === 'ArrowLeft') return rtl ? 1 : -1;
  return 0;
}
