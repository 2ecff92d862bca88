// Reader settings, kept in localStorage. Whatever is stored is checked against the allowed
// values, so a damaged or older entry falls back to the default instead of breaking a view.

const KEY = 'parchway.settings';

export const FONTS = {
  publisher: { label: 'Book’s own', stack: '' },
  serif: {
    label: 'Serif',
    stack:
      'Charter, "Bitstream Charter", "Iowan Old Style", Georgia, "Noto Serif", "DejaVu Serif", serif',
  },
  sans: {
    label: 'Sans',
    stack:
      'Inter, "Segoe UI", "Noto Sans", Cantarell, Ubuntu, "DejaVu Sans", system-ui, sans-serif',
  },
  humanist: {
    label: 'Humanist',
    stack: 'Optima, Candara, "Gill Sans", "Linux Biolinum", "Noto Sans", sans-serif',
  },
  mono: {
    label: 'Monospace',
    stack: '"JetBrains Mono", "DejaVu Sans Mono", Menlo, Consolas, monospace',
  },
};

export const THEMES = ['dark', 'sepia', 'light'];

export const DEFAULTS = Object.freeze({
  theme: 'dark',
  font: 'serif',
  fontSize: 19,
  lineHeight: 1.6,
  margin: 2,
  justify: true,
  layout: 'paginated',
  // Two pages side by side: 'auto' when the window holds two full lines of text side by side.
  spread: 'auto',
  shelfView: 'grid',
  shelfSort: 'recent',
});

// The text sizes the reader offers, in pixels.
export const MIN_FONT_SIZE = 12;
export const MAX_FONT_SIZE = 36;

const RULES = {
  theme: (v) => THEMES.includes(v),
  font: (v) => Object.hasOwn(FONTS, v),
  fontSize: (v) => Number.isFinite(v) && v >= MIN_FONT_SIZE && v <= MAX_FONT_SIZE,
  lineHeight: (v) => Number.isFinite(v) && v >= 1.1 && v <= 2.4,
  margin: (v) => Number.isInteger(v) && v >= 0 && v <= 4,
  justify: (v) => typeof v === 'boolean',
  layout: (v) => v === 'paginated' || v === 'scrolled',
  spread: (v) => ['auto', 'one', 'two'].includes(v),
  shelfView: (v) => v === 'grid' || v === 'list',
  shelfSort: (v) => ['recent', 'title', 'author'].includes(v),
};

export function cleanSettings(raw) {
  const out = { ...DEFAULTS };
  if (raw && typeof raw === 'object') {
    for (const [key, valid] of Object.entries(RULES)) if (valid(raw[key])) out[key] = raw[key];
  }
  return out;
}

export function loadSettings(storage = globalThis.localStorage) {
  try {
    return cleanSettings(JSON.parse(storage.getItem(KEY) || 'null'));
  } catch {
    return { ...DEFAULTS };
  }
}

export function saveSettings(settings, storage = globalThis.localStorage) {
  try {
    storage.setItem(KEY, JSON.stringify(cleanSettings(settings)));
  } catch {
    // Storage full or disabled: the settings still hold for this session.
  }
}
