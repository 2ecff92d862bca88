// Cleans CSS from books. The text is read token by token the way a browser reads it, so that
// escapes ("@imp\ort", "u\72l("), comments inside names and an unclosed "url(" mean here exactly
// what they mean to the engine. Tokens that are not touched are written back as the book wrote
// them: only what could load or run is changed.

const NEWLINE = /[\n\r\f]/;
const WHITESPACE = /[ \t\n\r\f]/;
const HEX = /[0-9a-fA-F]/;

const isNameStart = (c) => c !== undefined && (/[a-zA-Z_]/.test(c) || c.charCodeAt(0) >= 0x80);
const isNameChar = (c) => isNameStart(c) || (c !== undefined && /[0-9-]/.test(c));
const isValidEscape = (a, b) => a === '\\' && b !== undefined && !NEWLINE.test(b);

// Functions whose bare string arguments are image addresses, as url() arguments are.
const IMAGE_FUNCTIONS = new Set(['image-set', '-webkit-image-set', 'image', '-webkit-image']);
// Functions that take one address, written quoted.
const URL_FUNCTIONS = new Set(['url', 'src']);
// At-rules that fetch what they name or change how names resolve: a book needs neither.
const DROPPED_AT_RULES = new Set(['import', 'namespace']);
// Old engines ran code from these; none has a use in a book.
const CODE_PROPERTIES = new Set(['-moz-binding', 'behavior', '-ms-behavior']);
const CODE_FUNCTIONS = new Set(['expression']);
// Properties that load an image or a font. A var() in one is read only once the engine
// substitutes it, after this cleaner has had its look, so such a declaration goes whole.
const LOADING_PROPERTIES = new Set([
  'background',
  'background-image',
  'border-image',
  'border-image-source',
  'mask',
  'mask-image',
  'mask-border',
  'mask-border-source',
  'mask-box-image',
  'mask-box-image-source',
  'list-style',
  'list-style-image',
  'content',
  'cursor',
  'shape-outside',
  'box-reflect',
  'src',
  'symbols',
  'additive-symbols',
  'pad',
  'negative',
  'prefix',
  'suffix',
]);
const VENDOR_PREFIX = /^-(webkit|moz|ms|o)-/;
// A book's element may not be laid over the reader's own parts (the margins that turn pages,
// the editor's buttons): it stays in the flow of the text.
const PINNED_POSITIONS = new Set(['fixed', 'sticky', '-webkit-sticky']);

// Splits CSS into tokens { type, start, end, value? }. Types: ws, comment, string, url,
// bad-url, function, ident, at, delim, and the brackets ( ) [ ] { } ; as their own types.
export function tokenizeCss(css) {
  // As the engine reads it: a NUL is a replacement character.
  const text = String(css).replace(/\0/g, '\ufffd');
  const tokens = [];
  let at = 0;

  // Reads an escape whose backslash is at text[at]; returns the character and moves past it.
  const escape = () => {
    at++;
    let hex = '';
    while (hex.length < 6 && HEX.test(text[at] ?? '')) hex += text[at++];
    if (hex) {
      if (text[at] === '\r' && text[at + 1] === '\n') at += 2;
      else if (WHITESPACE.test(text[at] ?? '')) at++;
      const code = parseInt(hex, 16);
      return code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)
        ? '\ufffd'
        : String.fromCodePoint(code);
    }
    if (at >= text.length) return '\ufffd';
    const c = String.fromCodePoint(text.codePointAt(at));
    at += c.length;
    return c;
  };
  const name = () => {
    let value = '';
    for (;;) {
      const c = text[at];
      if (isNameChar(c)) {
        value += c;
        at++;
      } else if (isValidEscape(c, text[at + 1])) {
        value += escape();
      } else {
        return value;
      }
    }
  };
  const startsName = (i) => {
    const [a, b, c] = [text[i], text[i + 1], text[i + 2]];
    if (a === '-') return isNameStart(b) || b === '-' || isValidEscape(b, c);
    return isNameStart(a) || isValidEscape(a, b);
  };
  const startsNumber = (i) => {
    const [a, b, c] = [text[i], text[i + 1], text[i + 2]];
    const digit = (x) => x !== undefined && x >= '0' && x <= '9';
    if (a === '+' || a === '-') return digit(b) || (b === '.' && digit(c));
    if (a === '.') return digit(b);
    return digit(a);
  };
  const number = () => {
    if (text[at] === '+' || text[at] === '-') at++;
    while (/[0-9]/.test(text[at] ?? '')) at++;
    if (text[at] === '.' && /[0-9]/.test(text[at + 1] ?? '')) {
      at++;
      while (/[0-9]/.test(text[at] ?? '')) at++;
    }
    if (
      (text[at] === 'e' || text[at] === 'E') &&
      (/[0-9]/.test(text[at + 1] ?? '') ||
        (/[+-]/.test(text[at + 1] ?? '') && /[0-9]/.test(text[at + 2] ?? '')))
    ) {
      at += 2;
      while (/[0-9]/.test(text[at] ?? '')) at++;
    }
    // A unit or a percent sign belongs to the number: "1url(" is not a url.
    if (startsName(at)) name();
    else if (text[at] === '%') at++;
  };
  const string = (quote) => {
    at++;
    let value = '';
    while (at < text.length) {
      const c = text[at];
      if (c === quote) {
        at++;
        return { type: 'string', value };
      }
      if (NEWLINE.test(c)) return { type: 'string', value, bad: true };
      if (c === '\\') {
        if (at + 1 >= text.length) {
          at++;
        } else if (NEWLINE.test(text[at + 1])) {
          at += text[at + 1] === '\r' && text[at + 2] === '\n' ? 3 : 2;
        } else {
          value += escape();
        }
        continue;
      }
      value += c;
      at++;
    }
    return { type: 'string', value };
  };
  const badUrlRest = () => {
    while (at < text.length) {
      if (text[at] === ')') {
        at++;
        return;
      }
      if (isValidEscape(text[at], text[at + 1])) escape();
      else at++;
    }
  };
  const url = () => {
    while (WHITESPACE.test(text[at] ?? '')) at++;
    let value = '';
    while (at < text.length) {
      const c = text[at];
      if (c === ')') {
        at++;
        return { type: 'url', value };
      }
      if (WHITESPACE.test(c)) {
        while (WHITESPACE.test(text[at] ?? '')) at++;
        if (at >= text.length) return { type: 'url', value };
        if (text[at] === ')') {
          at++;
          return { type: 'url', value };
        }
        badUrlRest();
        return { type: 'bad-url' };
      }
      const code = c.charCodeAt(0);
      if (
        c === '"' ||
        c === "'" ||
        c === '(' ||
        code <= 0x08 ||
        code === 0x0b ||
        (code >= 0x0e && code <= 0x1f) ||
        code === 0x7f
      ) {
        badUrlRest();
        return { type: 'bad-url' };
      }
      if (c === '\\') {
        if (!isValidEscape(c, text[at + 1])) {
          badUrlRest();
          return { type: 'bad-url' };
        }
        value += escape();
        continue;
      }
      value += c;
      at++;
    }
    // An address left open at the end of the text still counts as one.
    return { type: 'url', value };
  };

  while (at < text.length) {
    const start = at;
    const c = text[at];
    let token;
    if (c === '/' && text[at + 1] === '*') {
      const end = text.indexOf('*/', at + 2);
      at = end < 0 ? text.length : end + 2;
      token = { type: 'comment' };
    } else if (WHITESPACE.test(c)) {
      while (WHITESPACE.test(text[at] ?? '')) at++;
      token = { type: 'ws' };
    } else if (c === '"' || c === "'") {
      token = string(c);
    } else if (startsNumber(at)) {
      number();
      token = { type: 'delim' };
    } else if (startsName(at)) {
      const value = name();
      if (text[at] === '(') {
        at++;
        if (value.toLowerCase() === 'url') {
          let look = at;
          while (WHITESPACE.test(text[look] ?? '')) look++;
          token = text[look] === '"' || text[look] === "'" ? { type: 'function', value } : url();
        } else {
          token = { type: 'function', value };
        }
      } else {
        token = { type: 'ident', value };
      }
    } else if (c === '@' && startsName(at + 1)) {
      at++;
      token = { type: 'at', value: name() };
    } else if (
      c === '#' &&
      (isNameChar(text[at + 1]) || isValidEscape(text[at + 1], text[at + 2]))
    ) {
      at++;
      name();
      token = { type: 'delim' };
    } else if ('()[]{};'.includes(c)) {
      at++;
      token = { type: c };
    } else {
      at += String.fromCodePoint(text.codePointAt(at)).length;
      token = { type: 'delim' };
    }
    token.start = start;
    token.end = at;
    tokens.push(token);
  }
  return tokens;
}

const CLOSING = { '(': ')', '[': ']', '{': '}', function: ')' };

// The index just past the block that the opening token at `index` starts.
function blockEnd(tokens, index) {
  const stack = [CLOSING[tokens[index].type]];
  let i = index + 1;
  for (; i < tokens.length && stack.length; i++) {
    const type = tokens[i].type;
    if (type === stack[stack.length - 1]) stack.pop();
    else if (CLOSING[type]) stack.push(CLOSING[type]);
  }
  return i;
}

// Whether a quoted text, taken as an address, would leave the book: one with a host ("//x",
// "scheme://x") or of a web scheme. The engine drops tabs and line breaks from an address and
// spaces before it, and reads a backslash as a slash.
function leavesTheBook(text) {
  const url = text.replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+/, '');
  return (
    /^[\\/]{2}/.test(url) ||
    /^[a-z][a-z0-9+.-]*:[\\/]{2}/i.test(url) ||
    /^(https?|ftps?|wss?|file):/i.test(url)
  );
}

// Declarations whose value is only known once the engine substitutes var(), or that would pin a
// book's element over the reader: a custom property (or a registered one's initial value) that
// holds an address, a var() in a property that loads, a fixed or sticky position. Returns a map
// from the index of each such declaration's name to the index past it (its ";" included).
function refusedDeclarations(text, tokens) {
  const refused = new Map();
  const skip = (i) => {
    while (i < tokens.length && (tokens[i].type === 'ws' || tokens[i].type === 'comment')) i++;
    return i;
  };
  let statement = true;
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i];
    if (token.type === 'ws' || token.type === 'comment') continue;
    const starts = statement;
    statement = token.type === '{' || token.type === '}' || token.type === ';';
    if (!starts || token.type !== 'ident') continue;
    const colon = skip(i + 1);
    if (
      tokens[colon]?.type !== 'delim' ||
      text.slice(tokens[colon].start, tokens[colon].end) !== ':'
    )
      continue;
    const name = token.value.startsWith('--') ? '--' : token.value.toLowerCase();
    // The value, to the ";" or the end of the block around it.
    let end = colon + 1;
    let block = false;
    const inside = [];
    while (end < tokens.length && tokens[end].type !== ';' && tokens[end].type !== '}') {
      if (tokens[end].type === '{') block = true;
      const close = CLOSING[tokens[end].type] ? blockEnd(tokens, end) : end + 1;
      for (let j = end; j < close; j++) inside.push(tokens[j]);
      end = close;
    }
    // "a:hover { … }" inside a block is a nested rule, not a declaration.
    if (block && name !== '--') continue;
    const plain = name.replace(VENDOR_PREFIX, '');
    const usesVar = inside.some((t) => t.type === 'function' && t.value.toLowerCase() === 'var');
    const drop =
      ((name === '--' || name === 'initial-value') &&
        inside.some((t) => t.type === 'string' && leavesTheBook(t.value))) ||
      (LOADING_PROPERTIES.has(plain) && usesVar) ||
      (name === 'position' &&
        (usesVar ||
          inside.some((t) => t.type === 'ident' && PINNED_POSITIONS.has(t.value.toLowerCase()))));
    if (!drop) continue;
    const past = tokens[end]?.type === ';' ? end + 1 : end;
    refused.set(i, past);
    i = past - 1;
    statement = true;
  }
  return refused;
}

function quoted(url) {
  return `"${url.replace(/["\\\n\r\f<]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}"`;
}

// Writes every "<" in CSS text as the escape "\3c ", so that the text can sit inside a <style>
// element without closing it. Escapes are read in pairs as the tokenizer reads them: an escaped
// "<" ("\<") becomes the escape alone, never a backslash left to escape what follows ("\\3c ").
export function escapeLessThan(css) {
  return String(css).replace(/\\[\s\S]|</g, (match) =>
    match === '<' || match === '\\<' ? '\\3c ' : match,
  );
}

// Cleans CSS for a style element or a style attribute. Every address goes through
// resolver.resource, except references to a place in the same document ("#id"), which are
// kept. Returns { css, refused }: refused counts the addresses that were taken out.
export function cleanCss(css, resolver) {
  const text = String(css).replace(/\0/g, '\ufffd');
  const tokens = tokenizeCss(text);
  let refused = 0;
  const resolve = (value) => {
    const url = value.trim();
    if (/^#[^\s"'()\\]+$/.test(url)) return url;
    const resolved = url ? resolver.resource(url) : null;
    if (!resolved) refused++;
    return resolved || null;
  };
  const source = (token) => text.slice(token.start, token.end);
  const declarations = refusedDeclarations(text, tokens);

  // Writes tokens[from, to) and returns the text.
  const write = (from, to) => {
    let out = '';
    for (let i = from; i < to; i++) {
      const token = tokens[i];
      if (declarations.has(i)) {
        refused++;
        i = declarations.get(i) - 1;
        continue;
      }
      const lower = token.value?.toLowerCase();
      if (token.type === 'comment') {
        // Dropped, but never so that the tokens on either side run together ("u/**/rl(").
        const before = tokens[i - 1];
        const after = tokens[i + 1];
        if (before && after && before.type !== 'ws' && after.type !== 'ws') out += '/**/';
      } else if (token.type === 'url' || token.type === 'bad-url') {
        const resolved = token.type === 'url' ? resolve(token.value) : (refused++, null);
        out += resolved ? `url(${quoted(resolved)})` : 'none';
      } else if (token.type === 'function' && URL_FUNCTIONS.has(lower)) {
        const end = blockEnd(tokens, i);
        const strings = tokens.slice(i + 1, end).filter((t) => t.type === 'string');
        const resolved =
          strings.length === 1 && !strings[0].bad ? resolve(strings[0].value) : (refused++, null);
        out += resolved ? `url(${quoted(resolved)})` : 'none';
        i = end - 1;
      } else if (token.type === 'function' && IMAGE_FUNCTIONS.has(lower)) {
        const end = blockEnd(tokens, i);
        const before = refused;
        let inner = '';
        for (let j = i + 1; j < end; j++) {
          const part = tokens[j];
          if (part.type === 'string') {
            const resolved = part.bad ? null : resolve(part.value);
            if (part.bad) refused++;
            inner += resolved ? quoted(resolved) : '""';
          } else if (part.type === 'function' || CLOSING[part.type]) {
            const close = blockEnd(tokens, j);
            inner += write(j, close);
            j = close - 1;
          } else {
            inner += write(j, j + 1);
          }
        }
        out += refused === before ? source(token) + inner : 'none';
        i = end - 1;
      } else if (token.type === 'function' && CODE_FUNCTIONS.has(lower)) {
        out += 'invalid(';
      } else if (token.type === 'ident' && CODE_PROPERTIES.has(lower)) {
        out += 'invalid';
      } else if (token.type === 'at' && DROPPED_AT_RULES.has(lower)) {
        // The rule runs to its semicolon or through its block, or stops at the end of the block
        // it sits in.
        let j = i + 1;
        for (; j < to; j++) {
          const type = tokens[j].type;
          if (type === ';') {
            j++;
            break;
          }
          if (type === '}') break;
          if (type === '{') {
            j = blockEnd(tokens, j);
            break;
          }
          if (CLOSING[type]) j = blockEnd(tokens, j) - 1;
        }
        i = j - 1;
      } else {
        out += source(token);
      }
    }
    return out;
  };
  return { css: write(0, tokens.length), refused };
}

// Media lists kept when a book's own sheet is imported into another: plain media types and
// feature queries. Anything else (layer(), supports(), odd characters) is not carried over.
const PLAIN_MEDIA = /^[a-z0-9\s,():.-]*$/i;

// The sheets that a stylesheet imports, as the engine takes them: the @import rules before any
// other rule, each as { url, media } with escapes read ('' media for all). Nothing is loaded
// here; whoever loads them keeps to the book's own files.
export function importsOf(css) {
  const text = String(css).replace(/\0/g, '\ufffd');
  const tokens = tokenizeCss(text);
  const found = [];
  let i = 0;
  for (;;) {
    while (i < tokens.length && (tokens[i].type === 'ws' || tokens[i].type === 'comment')) i++;
    const token = tokens[i];
    const name = token?.type === 'at' ? token.value.toLowerCase() : '';
    if (name !== 'import' && name !== 'charset') break;
    let end = i + 1;
    while (end < tokens.length && tokens[end].type !== ';' && tokens[end].type !== '{') {
      end = CLOSING[tokens[end].type] ? blockEnd(tokens, end) : end + 1;
    }
    if (tokens[end]?.type !== ';') break;
    if (name === 'import') {
      const parts = [];
      for (let j = i + 1; j < end; j++)
        if (tokens[j].type !== 'ws' && tokens[j].type !== 'comment') parts.push(j);
      const first = tokens[parts[0]];
      let url = null;
      let after = parts[0] + 1;
      if (first?.type === 'url' || (first?.type === 'string' && !first.bad)) url = first.value;
      else if (first?.type === 'function' && URL_FUNCTIONS.has(first.value.toLowerCase())) {
        const close = blockEnd(tokens, parts[0]);
        const strings = tokens.slice(parts[0] + 1, close).filter((t) => t.type === 'string');
        if (strings.length === 1 && !strings[0].bad) url = strings[0].value;
        after = close;
      }
      const media = text
        .slice(tokens[after]?.start ?? text.length, tokens[end].start)
        .replace(/\/\*[\s\S]*?\*\//g, ' ')
        .trim();
      if (url && PLAIN_MEDIA.test(media) && !/[a-z-]\(/i.test(media))
        found.push({ url: url.trim(), media });
    }
    i = end + 1;
  }
  return found;
}

// A cleaned sheet for the media it was imported for, innermost import last.
export function forMedia(css, media) {
  return media.reduceRight(
    (inner, query) => (query ? `@media ${query} {\n${inner}\n}` : inner),
    css,
  );
}
