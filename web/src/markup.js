// A small, forgiving tokenizer for XML and HTML, and a tree builder for the XML files of a
// book (container, package, contents). It never throws on bad markup: what it cannot read
// becomes text, so a damaged chapter still shows what it can.

const NAMED = {
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  apos: "'",
  nbsp: '\u00a0',
  shy: '\u00ad',
  ensp: '\u2002',
  emsp: '\u2003',
  thinsp: '\u2009',
  zwnj: '\u200c',
  zwj: '\u200d',
  ndash: '\u2013',
  mdash: '\u2014',
  lsquo: '\u2018',
  rsquo: '\u2019',
  sbquo: '\u201a',
  ldquo: '\u201c',
  rdquo: '\u201d',
  bdquo: '\u201e',
  hellip: '\u2026',
  bull: '\u2022',
  middot: '\u00b7',
  prime: '\u2032',
  Prime: '\u2033',
  laquo: '\u00ab',
  raquo: '\u00bb',
  lsaquo: '\u2039',
  rsaquo: '\u203a',
  dagger: '\u2020',
  Dagger: '\u2021',
  sect: '\u00a7',
  para: '\u00b6',
  copy: '\u00a9',
  reg: '\u00ae',
  trade: '\u2122',
  deg: '\u00b0',
  plusmn: '\u00b1',
  times: '\u00d7',
  divide: '\u00f7',
  frac12: '\u00bd',
  frac14: '\u00bc',
  frac34: '\u00be',
  sup1: '\u00b9',
  sup2: '\u00b2',
  sup3: '\u00b3',
  micro: '\u00b5',
  cent: '\u00a2',
  pound: '\u00a3',
  euro: '\u20ac',
  yen: '\u00a5',
  iexcl: '\u00a1',
  iquest: '\u00bf',
  ordf: '\u00aa',
  ordm: '\u00ba',
  not: '\u00ac',
  macr: '\u00af',
  acute: '\u00b4',
  cedil: '\u00b8',
  uml: '\u00a8',
  larr: '\u2190',
  rarr: '\u2192',
  uarr: '\u2191',
  darr: '\u2193',
  harr: '\u2194',
  oelig: '\u0153',
  OElig: '\u0152',
  szlig: '\u00df',
  thorn: '\u00fe',
  THORN: '\u00de',
  eth: '\u00f0',
  ETH: '\u00d0',
  aelig: '\u00e6',
  AElig: '\u00c6',
  oslash: '\u00f8',
  Oslash: '\u00d8',
  aring: '\u00e5',
  Aring: '\u00c5',
  ccedil: '\u00e7',
  Ccedil: '\u00c7',
  ntilde: '\u00f1',
  Ntilde: '\u00d1',
  // Punctuation that can spell a URL scheme ("javascript&colon;"): decoded here exactly as the
  // browser would, so that the scheme checks see what the browser sees.
  colon: ':',
  Tab: '\t',
  NewLine: '\n',
  sol: '/',
  bsol: '\\',
  lpar: '(',
  rpar: ')',
  period: '.',
  comma: ',',
  excl: '!',
  num: '#',
  dollar: '$',
  percnt: '%',
  ast: '*',
  plus: '+',
  equals: '=',
  quest: '?',
  commat: '@',
  lsqb: '[',
  rsqb: ']',
  lowbar: '_',
  grave: '`',
  lcub: '{',
  rcub: '}',
  verbar: '|',
  semi: ';',
  hyphen: '\u2010',
};
// Letters with the five common accents: &eacute; &Agrave; &ocirc; &uuml; &atilde; ...
for (const [mark, marks] of Object.entries({
  grave: 'aAeEiIoOuU',
  acute: 'aAeEiIoOuUyY',
  circ: 'aAeEiIoOuU',
  uml: 'aAeEiIoOuUyY',
  tilde: 'aAoO',
})) {
  const combining = {
    grave: '\u0300',
    acute: '\u0301',
    circ: '\u0302',
    uml: '\u0308',
    tilde: '\u0303',
  }[mark];
  for (const letter of marks) NAMED[letter + mark] = (letter + combining).normalize('NFC');
}

// Elements that never have content or an end tag in HTML.
export const VOID = new Set([
  'area',
  'br',
  'col',
  'embed',
  'hr',
  'img',
  'input',
  'link',
  'meta',
  'source',
  'track',
  'wbr',
  'param',
  'base',
]);
// Elements whose content is XML (SVG, MathML): there a tag may close itself.
export const FOREIGN = new Set(['svg', 'math']);

// `declared` names the entities a document's DOCTYPE declares for itself: those are never
// expanded (an entity may name a file outside the book, or grow a few bytes into gigabytes), and
// their references are dropped rather than shown as "&name;".
export function decodeEntities(text, declared = null) {
  if (!text.includes('&')) return text;
  // Numeric references count without their semicolon too, as browsers read them.
  return text.replace(
    /&(?:(#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7});?|([a-zA-Z][a-zA-Z0-9]{1,31});)/g,
    (whole, numeric, named) => {
      const body = numeric || named;
      if (numeric) {
        const code =
          body[1] === 'x' || body[1] === 'X'
            ? parseInt(body.slice(2), 16)
            : parseInt(body.slice(1), 10);
        if (code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return '\ufffd';
        return String.fromCodePoint(code);
      }
      if (Object.hasOwn(NAMED, body)) return NAMED[body];
      return declared?.has(body) ? '' : whole;
    },
  );
}

export function escapeText(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export function escapeAttribute(text) {
  return escapeText(text).replace(/"/g, '&quot;');
}

// Elements whose content the HTML parser reads as plain text up to the matching end tag.
const RAW_TEXT = new Set([
  'script',
  'style',
  'textarea',
  'title',
  'xmp',
  'iframe',
  'noembed',
  'noframes',
  'noscript',
  'plaintext',
]);

const ATTRIBUTE = /([^\s"'<>/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;

function parseAttributes(source, declared) {
  const attrs = [];
  const seen = new Set();
  ATTRIBUTE.lastIndex = 0;
  let match;
  while ((match = ATTRIBUTE.exec(source))) {
    const name = match[1];
    const key = name.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    const raw = match[2] ?? match[3] ?? match[4] ?? '';
    attrs.push([name, decodeEntities(raw, declared)]);
  }
  return attrs;
}

// The end of the DOCTYPE that starts at `lt`: the first ">" outside quotes and outside its
// internal subset ("[ <!ENTITY …> ]"), or -1. The subset is skipped, never read for meaning: only
// the names of the entities it declares are added to `declared`.
function doctypeEnd(source, lt, declared) {
  let quote = '';
  let subset = -1; // where the internal subset opened, while inside it
  let subsetDone = false;
  for (let at = lt + 2; at < source.length; at++) {
    const c = source[at];
    if (quote) {
      if (c === quote) quote = '';
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (subset >= 0) {
      if (source.startsWith('<!--', at)) {
        const close = source.indexOf('-->', at + 4);
        if (close < 0) return -1;
        at = close + 2;
      } else if (c === ']') {
        const declarations = source.slice(subset + 1, at);
        for (const match of declarations.matchAll(/<!ENTITY\s+(?:%\s+)?([^\s%;'"<>]+)/g))
          declared.add(match[1]);
        subset = -1;
        subsetDone = true;
      }
    } else if (c === '[' && !subsetDone) {
      subset = at;
    } else if (c === '>') {
      return at;
    }
  }
  return -1;
}

// Yields tokens: {type:'start', name, attrs, selfClosing}, {type:'end', name},
// {type:'text', text} (entities decoded), {type:'comment'}, {type:'doctype'}.
// Tag names keep their case; compare them with lowerName.
export function* tokenize(source, { html = true } = {}) {
  const length = source.length;
  let at = 0;
  let textStart = 0;
  const declared = new Set();
  const flushText = function* (end) {
    if (end > textStart)
      yield { type: 'text', text: decodeEntities(source.slice(textStart, end), declared) };
  };
  while (at < length) {
    const lt = source.indexOf('<', at);
    if (lt < 0) break;
    const next = source[lt + 1];
    if (source.startsWith('<!--', lt)) {
      yield* flushText(lt);
      const end = source.indexOf('-->', lt + 4);
      at = textStart = end < 0 ? length : end + 3;
      yield { type: 'comment' };
      continue;
    }
    if (source.startsWith('<![CDATA[', lt)) {
      yield* flushText(lt);
      const end = source.indexOf(']]>', lt + 9);
      const text = source.slice(lt + 9, end < 0 ? length : end);
      at = textStart = end < 0 ? length : end + 3;
      if (text) yield { type: 'text', text };
      continue;
    }
    if (next === '!' || next === '?') {
      yield* flushText(lt);
      const end = /^<!doctype/i.test(source.slice(lt, lt + 9))
        ? doctypeEnd(source, lt, declared)
        : source.indexOf('>', lt + 2);
      at = textStart = end < 0 ? length : end + 1;
      yield { type: next === '!' ? 'doctype' : 'pi' };
      continue;
    }
    if (next === '/') {
      const match = /^<\/([a-zA-Z][^\s/>]*)\s*[^>]*>/.exec(source.slice(lt, lt + 256));
      if (match) {
        yield* flushText(lt);
        at = textStart = lt + match[0].length;
        yield { type: 'end', name: match[1] };
        continue;
      }
      at = lt + 1;
      continue;
    }
    if (!/[a-zA-Z]/.test(next || '')) {
      at = lt + 1;
      continue;
    }
    // A start tag: find its end, skipping '>' inside quoted attribute values.
    let end = lt + 1;
    let quote = '';
    for (; end < length; end++) {
      const c = source[end];
      if (quote) {
        if (c === quote) quote = '';
      } else if (c === '"' || c === "'") {
        quote = c;
      } else if (c === '>') {
        break;
      }
    }
    if (end >= length) break;
    yield* flushText(lt);
    const inner = source.slice(lt + 1, end);
    const nameMatch = /^[^\s/>]+/.exec(inner);
    const name = nameMatch[0];
    const selfClosing = inner.endsWith('/');
    const attrs = parseAttributes(inner.slice(name.length, selfClosing ? -1 : undefined), declared);
    at = textStart = end + 1;
    yield { type: 'start', name, attrs, selfClosing };
    const lower = name.toLowerCase();
    if (html && !selfClosing && RAW_TEXT.has(lower)) {
      const close = new RegExp(`</${lower}[\\s/>]`, 'i');
      close.lastIndex = 0;
      const rest = source.slice(at);
      const found = rest.search(close);
      const stop = found < 0 ? length : at + found;
      const raw = source.slice(at, stop);
      if (raw)
        yield {
          type: 'text',
          text: lower === 'script' || lower === 'style' ? raw : decodeEntities(raw, declared),
          raw: true,
        };
      at = textStart = stop;
    }
  }
  yield* flushText(length);
}

export function localName(name) {
  const at = name.indexOf(':');
  return (at < 0 ? name : name.slice(at + 1)).toLowerCase();
}

// Deeper than any real package, contents or chapter needs. Every level costs the tree's walkers a
// frame of their own, so a file nesting a hundred thousand levels would run them out of stack
// after a minute's work; it is refused at once instead.
export const MAX_NESTING = 1000;

export class NestingError extends Error {
  constructor() {
    super(`its elements nest more than ${MAX_NESTING} levels deep`);
  }
}

// A minimal element tree for the book's XML files: { name, local, attrs: Map, children }.
// Text children are strings. Namespace prefixes are kept in `name` and dropped in `local`.
// Throws NestingError for a file nested deeper than MAX_NESTING.
export function parseXml(source) {
  const root = { name: '#document', local: '#document', attrs: new Map(), children: [] };
  const stack = [root];
  for (const token of tokenize(source, { html: false })) {
    const top = stack[stack.length - 1];
    if (token.type === 'start') {
      const node = {
        name: token.name,
        local: localName(token.name),
        attrs: new Map(token.attrs),
        children: [],
      };
      top.children.push(node);
      if (!token.selfClosing) {
        if (stack.length > MAX_NESTING) throw new NestingError();
        stack.push(node);
      }
    } else if (token.type === 'end') {
      for (let i = stack.length - 1; i > 0; i--) {
        if (stack[i].name === token.name) {
          stack.length = i;
          break;
        }
      }
    } else if (token.type === 'text') {
      top.children.push(token.text);
    }
  }
  return root;
}

export function attr(node, name) {
  if (node.attrs.has(name)) return node.attrs.get(name);
  for (const [key, value] of node.attrs) if (localName(key) === name) return value;
  return null;
}

export function* elements(node, local) {
  for (const child of node.children) {
    if (typeof child === 'string') continue;
    if (!local || child.local === local) yield child;
    yield* elements(child, local);
  }
}

export function first(node, local) {
  for (const found of elements(node, local)) return found;
  return null;
}

export function childElements(node, local) {
  return node.children.filter(
    (child) => typeof child !== 'string' && (!local || child.local === local),
  );
}

export function textOf(node) {
  let text = '';
  for (const child of node.children) text += typeof child === 'string' ? child : textOf(child);
  return text;
}

export function collapse(text) {
  return text.replace(/\s+/g, ' ').trim();
}
