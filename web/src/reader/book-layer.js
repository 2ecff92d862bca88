// The reader's theme and font as a layer over the book's own styles, not in place of them.
// Colours the book gives stay wherever they can be read on the page: only text that would be
// too faint on the theme's background changes, a coloured one to a lighter or darker shade of
// its own hue (so red stays red), a grey or black one to the theme's text colour; a background
// the book paints stays, except white paper, which becomes the theme's. The reader's font
// replaces the book's text font, and the fonts the book gives to particular parts (ornaments,
// small capitals, code, display headings) stay. Pictures and SVG keep their own colours.

// Elements looked at in a chapter; past this a chapter keeps the theme's plain colours.
const MAX_ELEMENTS = 20000;
// Text below this contrast with what is behind it is too faint; a changed colour is made to
// reach READABLE.
const FAINT = 3;
const READABLE = 4.5;
const UNTOUCHED = new Set(['svg', 'math', 'img', 'video', 'audio', 'picture', 'canvas', 'style']);

export function parseColour(text) {
  const hex = /^#([0-9a-f]{6})$/i.exec(text);
  if (hex)
    return {
      r: parseInt(hex[1].slice(0, 2), 16),
      g: parseInt(hex[1].slice(2, 4), 16),
      b: parseInt(hex[1].slice(4), 16),
      a: 1,
    };
  const match = /^rgba?\(([^)]*)\)$/.exec(text);
  if (!match) return null;
  const [r, g, b, a = '1'] = match[1].split(/[\s,/]+/).filter(Boolean);
  const alpha = a.endsWith('%') ? parseFloat(a) / 100 : parseFloat(a);
  return [r, g, b].every((v) => Number.isFinite(parseFloat(v)))
    ? { r: +r, g: +g, b: +b, a: alpha }
    : null;
}

function luminance({ r, g, b }) {
  const lin = (v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrast(x, y) {
  const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
}

const chroma = ({ r, g, b }) => Math.max(r, g, b) - Math.min(r, g, b);
const mix = (x, y, t) => ({
  r: Math.round(x.r + (y.r - x.r) * t),
  g: Math.round(x.g + (y.g - x.g) * t),
  b: Math.round(x.b + (y.b - x.b) * t),
  a: 1,
});
const over = (top, below) => (top.a >= 1 ? top : mix(below, top, top.a));
const css = ({ r, g, b }) => `rgb(${r}, ${g}, ${b})`;
// White or near-white paper, which the theme's page replaces.
const isPaper = (c) => c.a > 0.5 && chroma(c) < 24 && luminance(c) > 0.75;

// The colour text of `ink` takes on `behind` so it can be read, or null when it can already.
export function readableInk(ink, behind, theme) {
  if (contrast(ink, behind) >= FAINT) return null;
  if (chroma(ink) < 40 && behind === theme.bg) return theme.fg;
  const toward = luminance(behind) < 0.4 ? { r: 255, g: 255, b: 255 } : { r: 0, g: 0, b: 0 };
  for (let t = 0.1; t < 1; t += 0.1) {
    const shade = mix(ink, toward, t);
    if (contrast(shade, behind) >= READABLE) return shade;
  }
  return toward;
}

function hasText(el) {
  for (const node of el.childNodes)
    if (node.nodeType === 3 && /\S/.test(node.nodeValue)) return true;
  return false;
}

// Looks at the chapter as the book styles it and marks what the layer changes. `theme` holds
// the theme's colours as "#rrggbb"; `userFont` is whether the reader sets a font of its own.
export function applyBookLayer(doc, theme, userFont) {
  const root = doc.documentElement;
  for (const el of doc.querySelectorAll('[data-pw-ink], [data-pw-paper], [data-pw-own-font]')) {
    el.style.removeProperty('--pw-ink');
    el.removeAttribute('data-pw-ink');
    el.removeAttribute('data-pw-paper');
    el.removeAttribute('data-pw-own-font');
  }
  // The book's own fonts, with the reader's taken away while they are read.
  root.setAttribute('data-pw-book-fonts', '');
  const view = doc.defaultView;
  const page = parseColour(theme.bg);
  const bodyFont = view.getComputedStyle(doc.body).fontFamily;
  const inks = [];
  const papers = [];
  const fonts = [];
  const textByFont = new Map();
  let count = 0;
  const walk = (parent, behind, parentFont) => {
    for (const el of parent.children) {
      if (++count > MAX_ELEMENTS || UNTOUCHED.has(el.localName)) continue;
      const style = view.getComputedStyle(el);
      let here = behind;
      const paint = parseColour(style.backgroundColor);
      if (paint && paint.a > 0.05) {
        if (isPaper(paint)) papers.push(el);
        else here = over(paint, behind);
      }
      const ink = parseColour(style.color);
      if (ink && hasText(el)) {
        const fixed = readableInk(over(ink, here), here, { ...theme, bg: page });
        if (fixed) inks.push([el, typeof fixed === 'string' ? fixed : css(fixed)]);
      }
      const family = style.fontFamily;
      if (userFont && family !== parentFont && family !== bodyFont) fonts.push([el, family]);
      if (userFont)
        for (const node of el.childNodes)
          if (node.nodeType === 3)
            textByFont.set(family, (textByFont.get(family) || 0) + node.nodeValue.trim().length);
      walk(el, here, family);
    }
  };
  walk(doc.body, page, bodyFont);
  root.removeAttribute('data-pw-book-fonts');
  for (const el of papers) el.setAttribute('data-pw-paper', '');
  for (const [el, colour] of inks) {
    el.style.setProperty('--pw-ink', colour);
    el.setAttribute('data-pw-ink', '');
  }
  // The font most of the text is set in is the book's text font, which the reader's replaces.
  let main = bodyFont;
  for (const [family, length] of textByFont)
    if (length > (textByFont.get(main) || 0)) main = family;
  for (const [el, family] of fonts) if (family !== main) el.setAttribute('data-pw-own-font', '');
}

// The rules that carry out the marks, and the theme's page and font under the book's styles.
export function bookLayerCss(theme, font, dark) {
  return `
html { background: ${theme.bg} !important; }
body { color: ${theme.fg} !important; background: transparent !important; }
${
  font
    ? `html:not([data-pw-book-fonts]) body { font-family: ${font} !important; }
html:not([data-pw-book-fonts]) body *:not([data-pw-own-font]) { font-family: inherit !important; }`
    : ''
}
[data-pw-ink] { color: var(--pw-ink) !important; }
[data-pw-paper] { background-color: transparent !important; }
a[href]:not([data-pw-ink]), a[href]:not([data-pw-ink]) * { color: ${theme.link} !important; }
${dark ? 'body img, body svg:not(svg svg) { background-color: #f4f1ea; }' : ''}`;
}
