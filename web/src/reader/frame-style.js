// How a chapter looks in the frame: the theme colours, the frame's content policy, the chapter
// document around the book's own markup, the reader's styles over the book's, and the colours
// of the search and reading-aloud highlights.
import { FONTS } from '../settings.js';
import { noteCss } from './notes.js';
import { applyBookLayer, bookLayerCss } from './book-layer.js';
import { wideBlockCss } from './wide-blocks.js';

const THEME_COLOURS = {
  dark: {
    bg: '#0e1512',
    fg: '#dfe7e2',
    link: '#8fd3ae',
    mark: 'rgba(127,200,160,.35)',
    scheme: 'dark',
  },
  sepia: {
    bg: '#f4ecd8',
    fg: '#3b2f22',
    link: '#8a4b1f',
    mark: 'rgba(196,140,60,.35)',
    scheme: 'light',
  },
  light: {
    bg: '#fbfbf8',
    fg: '#1d2320',
    link: '#1f6b4a',
    mark: 'rgba(40,140,90,.25)',
    scheme: 'light',
  },
};
// The spoken sentence and the spoken word, per theme.
const HIGHLIGHT_CSS = {
  dark: ['rgba(127,200,160,.16)', 'rgba(127,200,160,.45)'],
  sepia: ['rgba(196,140,60,.14)', 'rgba(196,140,60,.42)'],
  light: ['rgba(40,140,90,.10)', 'rgba(40,140,90,.30)'],
};
export const MARGINS = [12, 24, 40, 64, 96];
// The frame may show book images, fonts and styles, and load, run, connect to or frame nothing
// else. This policy keeps scripts out of a chapter even if the sanitiser missed one; the page's
// own policy (scripts by hash only) applies to the frame as well. No policy covers connection
// hints (preconnect) or looking up a link's host, so the sanitiser leaves no <link> and the
// frame turns host look-ups off. The frame is not sandboxed: WebKit does not deliver events from
// a script-less sandboxed frame to the page's listeners, and the reader needs them for keys,
// margin clicks and links.
export const FRAME_CSP =
  "default-src 'none'; script-src 'none'; object-src 'none'; connect-src 'none'; frame-src 'none'; " +
  "child-src 'none'; worker-src 'none'; manifest-src 'none'; form-action 'none'; base-uri 'none'; " +
  "img-src blob: data:; style-src 'unsafe-inline'; font-src blob: data:; media-src blob: data:";

export function escapeAttr(text) {
  return String(text).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

// A language the reader only assumes (the book's, for a chapter that names none) must not change
// what the page shows: quotations keep the marks they have in a document of no language. Without
// weight, before the book's sheets, so a book that styles its quotations still does.
const ASSUMED_LANGUAGE_CSS =
  ':where(html[data-pw-lang-assumed] q:not([lang], body [lang] q)) ' +
  '{ quotes: "\\201C" "\\201D" "\\2018" "\\2019"; }';

// `mark` names this load of the frame on its root, so the paginator knows its own document's load
// from that of a document it replaced.
export function chapterDocument(rendered, userCss, mark = '') {
  const lang = rendered.lang
    ? ` lang="${escapeAttr(rendered.lang)}"${rendered.langAssumed ? ' data-pw-lang-assumed=""' : ''}`
    : '';
  const load = mark ? ` data-pw-load="${escapeAttr(mark)}"` : '';
  const dir = rendered.dir ? ` dir="${escapeAttr(rendered.dir)}"` : '';
  const bodyClass = rendered.bodyClass ? ` class="${escapeAttr(rendered.bodyClass)}"` : '';
  return (
    `<!DOCTYPE html><html${lang}${dir}${load}><head><meta charset="utf-8">` +
    `<meta http-equiv="Content-Security-Policy" content="${FRAME_CSP}">` +
    '<meta http-equiv="x-dns-prefetch-control" content="off">' +
    (rendered.langAssumed ? `<style>${ASSUMED_LANGUAGE_CSS}</style>` : '') +
    rendered.styles.map((css) => `<style>${css}</style>`).join('') +
    `<style id="pw-user">${userCss}</style></head><body${bodyClass}>${rendered.html}</body></html>`
  );
}

// What a chapter that cannot be rendered shows instead, so the rest of the book stays readable.
export function damagedChapter(error) {
  return {
    html: `<h2>This chapter could not be read</h2><p>${escapeAttr(error.message || 'It is damaged.')}</p>`,
    styles: [],
    lang: '',
    dir: '',
    bodyClass: '',
  };
}

// The reader's settings over the book's styles; `metrics` is the page box from the paginator.
// The body is a stacking layer of its own, so nothing of the book's rises over the note pop-up,
// which sits beside it.
// `flow` says how the chapter's text runs (see flow.js).
export function userCss(
  s,
  { width, height, padH, padV, spread = false },
  flow = { vertical: false },
) {
  const theme = THEME_COLOURS[s.theme] || THEME_COLOURS.dark;
  const font = FONTS[s.font]?.stack;
  const paginated = s.layout === 'paginated';
  return `
:root { color-scheme: ${theme.scheme}; }
html { color: ${theme.fg} !important; -webkit-text-size-adjust: none; }
body { margin: 0 !important; isolation: isolate !important; font-size: ${s.fontSize}px !important; line-height: ${s.lineHeight} !important;
  overflow-wrap: break-word; font-kerning: normal; text-rendering: optimizeLegibility; }
body p, body li, body div, body blockquote, body dd, body td { line-height: inherit !important; }
body p { text-align: ${s.justify ? 'justify' : 'start'} !important; hyphens: ${s.justify ? 'auto' : 'manual'}; }
${bookLayerCss(theme, font, theme.scheme === 'dark')}
img, svg, video { max-width: 100% !important; height: auto; object-fit: contain; }
pre { white-space: pre-wrap !important; }
${wideBlockCss}
::selection { background: ${theme.mark}; }
::highlight(pw-search) { background-color: ${theme.mark}; color: inherit; }
${noteCss(theme)}
${layoutCss(paginated, flow, { width, height, padH, padV, spread })}`;
}

// Pages are columns as wide as the frame (as tall, for vertical text), the margins their gaps.
// Side by side, each page is half the frame with its own margins, and a turn moves by two.
function layoutCss(paginated, flow, { width, height, padH, padV, spread }) {
  const plate = `html[data-pw-plate] body { display: flex !important; flex-direction: column !important; align-items: center !important;
  justify-content: center !important; columns: auto !important; column-width: auto !important; width: 100vw !important; height: 100vh !important;
  writing-mode: horizontal-tb !important; }
html[data-pw-plate] body * { margin: 0 !important; }
html[data-pw-plate] img, html[data-pw-plate] video { max-width: ${width - 2 * padH}px !important; max-height: ${height - 2 * padV}px !important; width: auto; height: auto; }
html[data-pw-plate] svg { max-width: ${width - 2 * padH}px !important; max-height: ${height - 2 * padV}px !important; }
html[data-pw-plate] body > svg, html[data-pw-plate] body > * > svg { width: ${width - 2 * padH}px !important; height: ${height - 2 * padV}px !important; }`;
  // A vertical book's block set as tall as the window (centred title pages are) would have lines
  // longer than the page, cut at its foot; no block's lines are longer than the page's. Without
  // weight, so a shorter measure the book gives a block of its own still holds.
  const lines = `:where(body *) { max-inline-size: ${height - 2 * padV}px; }`;
  if (paginated && flow.vertical) {
    return `
html { height: 100% !important; width: 100% !important; overflow: hidden !important; }
body { box-sizing: border-box !important; width: 100vw !important; height: 100vh !important; max-width: none !important; max-height: none !important;
  padding: ${padV}px ${padH}px !important; column-width: ${height - 2 * padV}px !important;
  column-gap: ${2 * padV}px !important; column-fill: auto !important; column-count: auto !important; }
${lines}
img, svg, video { max-height: calc(100vh - ${2 * padV + 4}px) !important; max-width: calc(100vw - ${2 * padH + 4}px) !important; break-inside: avoid; }
${plate}`;
  }
  if (paginated) {
    return `
html { height: 100% !important; overflow: hidden !important; }
body { box-sizing: border-box !important; height: 100vh !important; max-width: none !important; width: auto !important;
  padding: ${padV}px ${padH}px !important; column-width: ${(spread ? Math.floor(width / 2) : width) - 2 * padH}px !important;
  column-gap: ${2 * padH}px !important; column-fill: auto !important; column-count: auto !important; }
img, svg, video { max-height: calc(100vh - ${2 * padV + 4}px) !important; break-inside: avoid; }
h1, h2, h3, h4 { break-after: avoid; }
[data-pw-wide='page'] { max-height: ${height - 2 * padV - 4}px !important; }
${plate}`;
  }
  if (flow.vertical) {
    // Vertical lines scroll sideways, in the page's full height.
    return `
html { overflow-x: auto !important; overflow-y: hidden !important; height: 100% !important; width: auto !important; }
body { box-sizing: border-box !important; padding: ${padV}px ${padH}px !important; padding-block-end: ${padH * 4}px !important;
  column-count: auto !important; columns: auto !important; height: 100vh !important; width: auto !important; max-height: none !important; }
${lines}
img, svg, video { max-height: calc(100vh - ${2 * padV + 4}px) !important; }`;
  }
  return `
html { overflow-x: hidden !important; overflow-y: auto !important; height: auto !important; }
body { box-sizing: border-box !important; padding: ${padV}px ${padH}px ${padV * 4}px !important; column-count: auto !important; columns: auto !important; height: auto !important; }`;
}

// Marks what the theme and font layer changes in the chapter shown, for the settings as they are.
export function applyLayer(doc, s) {
  applyBookLayer(doc, THEME_COLOURS[s.theme] || THEME_COLOURS.dark, Boolean(FONTS[s.font]?.stack));
}

// The reading-aloud highlights, added to each chapter document while the narrator is there.
export function speechHighlightCss(theme) {
  const [sentence, word] = HIGHLIGHT_CSS[theme] || HIGHLIGHT_CSS.dark;
  return `::highlight(pw-sentence) { background-color: ${sentence}; }
::highlight(pw-word) { background-color: ${word}; }`;
}
