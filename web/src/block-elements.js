// The block elements of HTML, in one place. Each reader of markup asks a slightly different
// question of them (what stands alone at the top of a chapter, what ends a line of text, what
// closes an open paragraph, what holds one spoken paragraph), so each set below is the one
// shared list with only the few elements its question adds. Names are lower case.

// Elements that stand apart from the running text around them and close an open paragraph.
export const BLOCK_ELEMENTS = new Set([
  'address',
  'article',
  'aside',
  'blockquote',
  'details',
  'div',
  'dl',
  'figure',
  'footer',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'header',
  'hgroup',
  'hr',
  'main',
  'nav',
  'ol',
  'p',
  'pre',
  'section',
  'table',
  'ul',
]);

// What the HTML parser ends an open <p> at: the blocks, and two that hold no flow of their own.
export const PARAGRAPH_CLOSERS = new Set([...BLOCK_ELEMENTS, 'fieldset', 'figcaption']);

// What stands as a block of its own at the top of a chapter: the blocks, the old centred block,
// and formulas and drawings, which the editor keeps whole.
export const CHAPTER_BLOCKS = new Set([...BLOCK_ELEMENTS, 'center', 'math', 'svg']);

// What ends a line of text, so that its content starts a new paragraph: the blocks with
// everything inside lists, tables and details that sits on a line of its own, and the
// document itself.
export const LINE_BLOCKS = new Set([
  ...BLOCK_ELEMENTS,
  'center',
  'figcaption',
  'li',
  'dt',
  'dd',
  'thead',
  'tbody',
  'tfoot',
  'tr',
  'td',
  'th',
  'caption',
  'summary',
  'body',
  'html',
]);

// What one paragraph read aloud is: the blocks that hold their own text, and the cells and
// items inside lists and tables. Containers of other blocks (lists, tables, figures, details,
// the landmarks), the rule and an address are not paragraphs of their own: text loose in them
// is read with the paragraph around them.
const NOT_SPOKEN = new Set([
  'address',
  'details',
  'dl',
  'figure',
  'hgroup',
  'hr',
  'main',
  'nav',
  'ol',
  'table',
  'ul',
]);
export const SPOKEN_BLOCKS = new Set([
  ...[...BLOCK_ELEMENTS].filter((name) => !NOT_SPOKEN.has(name)),
  'li',
  'dt',
  'dd',
  'tr',
  'td',
  'th',
  'caption',
  'figcaption',
  'legend',
  'body',
]);
