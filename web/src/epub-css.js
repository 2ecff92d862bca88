// EPUB 3.0 books write some properties in its own prefixed forms (`-epub-writing-mode`,
// `-epub-text-emphasis-position`, `-epub-text-transform: fullwidth`), and engines know few of them
// any more. Each such declaration is given its standard twin beside it, with the values the
// standard spells differently; a rule that already sets the standard property keeps its own.

const VALUES = {
  'writing-mode': {
    'tb-rl': 'vertical-rl',
    tb: 'vertical-rl',
    'tb-lr': 'vertical-lr',
    'lr-tb': 'horizontal-tb',
    'rl-tb': 'horizontal-tb',
    lr: 'horizontal-tb',
    rl: 'horizontal-tb',
  },
  'text-transform': { fullwidth: 'full-width' },
  'text-orientation': {
    'vertical-right': 'mixed',
    'rotate-right': 'sideways',
    'rotate-normal': 'sideways',
    'sideways-right': 'sideways',
  },
  'text-combine-upright': { horizontal: 'all' },
};
const NAMES = {
  'writing-mode': 'writing-mode',
  'text-transform': 'text-transform',
  'text-orientation': 'text-orientation',
  'text-combine': 'text-combine-upright',
  'text-combine-upright': 'text-combine-upright',
  'text-emphasis': 'text-emphasis',
  'text-emphasis-style': 'text-emphasis-style',
  'text-emphasis-color': 'text-emphasis-color',
  'text-emphasis-position': 'text-emphasis-position',
  'word-break': 'word-break',
  'line-break': 'line-break',
  hyphens: 'hyphens',
};

const DECLARATION = /(?:^|[;\s])-epub-([a-z-]+)\s*:\s*([^;!]*?)\s*(!\s*important)?\s*(?=;|$)/gi;

// The standard twins a declaration list (a rule's body, a style attribute) needs, as text to
// append, or ''.
function twins(list) {
  const plain = list.replace(/\/\*[\s\S]*?\*\//g, ' ');
  let added = '';
  for (const [, prefixed, value, important] of plain.matchAll(DECLARATION)) {
    const name = NAMES[prefixed.toLowerCase()];
    if (!name || !value) continue;
    const own = new RegExp(`(?:^|[;\\s])${name}\\s*:`, 'i');
    if (own.test(plain) || own.test(added)) continue;
    const mapped = value
      .split(/\s+/)
      .map((word) => VALUES[name]?.[word.toLowerCase()] ?? word)
      .join(' ');
    added += `; ${name}: ${mapped}${important ? ' !important' : ''}`;
  }
  return added;
}

// A style attribute's declarations with their standard twins.
export function standardDeclarations(list) {
  if (!/-epub-/i.test(list)) return list;
  const added = twins(list);
  return added ? `${list.replace(/[\s;]*$/, '')}${added}` : list;
}

// A style sheet with the standard twins written at the end of each rule that needs them.
export function standardEpubCss(css) {
  if (!/-epub-/i.test(css)) return css;
  return css.replace(/\{([^{}]*)\}/g, (whole, body) => {
    const added = twins(body);
    return added ? `{${body.replace(/[\s;]*$/, '')}${added}}` : whole;
  });
}
