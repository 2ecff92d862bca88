// Cleans book markup before it is shown. Book files come from anywhere, so nothing in them
// may run (scripts, handlers, javascript: links, scripted or animated SVG), submit (forms) or
// reach the network (remote images, fonts, styles, prefetch hints, refreshes): the reader only
// shows text and the book's own files, and a link only goes somewhere when the reader is clicked.
import { tokenize, escapeText, escapeAttribute, VOID, FOREIGN } from './markup.js';
import { schemeOf } from './paths.js';
import { cleanCss, escapeLessThan, importsOf } from './css.js';
import { standardDeclarations, standardEpubCss } from './epub-css.js';
import { NestingCounter } from './nesting.js';
import { PAGE_MEMBER_NAMES } from './page-names.js';

// Dropped together with everything inside them.
const DROP_WITH_CONTENT = new Set([
  'script',
  'noscript',
  'iframe',
  'frame',
  'frameset',
  'embed',
  'applet',
  'template',
  'textarea',
  'select',
  'button',
  'portal',
  'fencedframe',
  'foreignobject',
  'handler',
  'listener',
  'animate',
  'set',
  'animatemotion',
  'animatetransform',
  'animatecolor',
  'discard',
  'noembed',
  'noframes',
  'xmp',
  'plaintext',
  'title',
  'style',
  'datalist',
  'menu',
  'math-annotation-xml',
  'annotation-xml',
]);
// Dropped, their content kept.
// An <object> never runs, and what it holds is the book's fallback for readers that do not.
const UNWRAP = new Set([
  'html',
  'body',
  'form',
  'fieldset',
  'legend',
  'label',
  'dialog',
  'optgroup',
  'option',
  'object',
]);
// Shown as another element. A canvas never draws without a script, so the words a book put in
// it for readers that cannot draw are all it shows, as the block it stands in; the editor keeps
// those words too, and both must count a place over the same text.
const RENAME = new Map([['canvas', 'div']]);
// Dropped, and they have no content.
const DROP_EMPTY = new Set([
  'input',
  'keygen',
  'meta',
  'link',
  'base',
  'basefont',
  'bgsound',
  'param',
  'command',
  'isindex',
]);

const HREF_ATTRS = new Set(['href', 'xlink:href']);
// Elements whose href is followed when clicked; on any other element an href may only point to
// a place in the same document (<use>, gradients, text paths), except for the pictures below.
const LINK_ELEMENTS = new Set(['a', 'area']);
const IMAGE_HREF = new Set(['image', 'feimage']);
const RESOURCE_ATTRS = new Set(['src', 'poster']);
const LINK_SCHEMES = new Set(['', 'http', 'https', 'mailto']);
const DROPPED_ATTRS = new Set([
  'srcdoc',
  'srcset',
  'imagesrcset',
  'imagesizes',
  'action',
  'formaction',
  'ping',
  'attributionsrc',
  'download',
  'target',
  'http-equiv',
  'autofocus',
  'background',
  'dynsrc',
  'lowsrc',
  'longdesc',
  'cite',
  'data',
  'codebase',
  'classid',
  'archive',
  'manifest',
  'contenteditable',
  'xmlns',
  'xml:base',
  'form',
  'nonce',
  'is',
  'slot',
  'popover',
  'popovertarget',
  'popovertargetaction',
  'commandfor',
  'command',
  'interestfor',
  'interesttarget',
  'shadowrootmode',
]);
// Attributes that only ever hold words for people, never CSS.
const TEXT_ATTRS = new Set(['alt', 'title', 'summary', 'abbr', 'label']);

const SAFE_NAME = /^[a-zA-Z_][a-zA-Z0-9_.:-]*$/;

// A document answers for its named elements before its own members (an <img name=body> is
// document.body), and a window for ids and names before the EventTarget and Object members
// (addEventListener, toString). Book markup shown in a live document (the chapter frame, the
// editor in the page itself) therefore keeps no id or name that matches a member of a document
// or a form element, the engine's own members as well as those listed. Such a value is kept in
// `data-pw-id` / `data-pw-name`, which name nothing: the reader finds a link's target by it, and
// the editor writes it back as it was.
const LIVE_PROTOTYPES = globalThis.document
  ? [Object.getPrototypeOf(globalThis.document), globalThis.HTMLFormElement?.prototype].filter(
      Boolean,
    )
  : [];
const MOVED_NAMES = { id: 'data-pw-id', name: 'data-pw-name' };

// Ids the reader gives its own elements in a chapter's document (the note pop-up) start so.
const READER_ID = /^pw-/i;

export function isPageMemberName(value) {
  return PAGE_MEMBER_NAMES.has(value) || LIVE_PROTOTYPES.some((proto) => value in proto);
}

// The element a fragment ("#note-3") names in a chapter shown by the reader: by id, by the name
// of an old-style anchor, or by the id or name the sanitiser moved aside.
export function fragmentTarget(doc, fragment) {
  if (!fragment) return null;
  const found = doc.getElementById(fragment) || doc.getElementsByName(fragment)[0];
  if (found) return found;
  for (const el of doc.querySelectorAll('[data-pw-id], [data-pw-name]'))
    if (el.getAttribute('data-pw-id') === fragment || el.getAttribute('data-pw-name') === fragment)
      return el;
  return null;
}

export function isSafeDataImage(url) {
  return /^data:image\/(png|jpe?g|gif|webp|avif|bmp|svg\+xml)[;,]/i.test(url.trim());
}

// Without a book to resolve against: links may be relative or go to the web or mail;
// resources may only be inline images.
export const defaultResolver = {
  link(url) {
    const scheme = schemeOf(url);
    if (scheme === '') return url.trim().startsWith('//') ? null : url;
    return scheme === 'http' || scheme === 'https' || scheme === 'mailto' ? url : null;
  },
  resource(url) {
    return isSafeDataImage(url) ? url : null;
  },
};

// Rewrites CSS for a <style> element so that it can only use what the resolver allows:
// @import goes, every address goes through resolver.resource (see css.js). With `twins`, for
// showing, EPUB 3.0's prefixed properties get their standard twins (epub-css.js); a book kept
// for editing keeps its own text.
export function sanitizeCss(css, resolver = defaultResolver, { twins = false } = {}) {
  const clean = cleanCss(css, resolver).css;
  // The result goes inside a <style> element, which must not be closed early.
  return escapeLessThan(twins ? standardEpubCss(clean) : clean);
}

// Whether an attribute value, read as CSS (SVG presentation attributes such as fill, mask,
// clip-path and filter are), refers to nothing but places in the same document.
function onlyLocalReferences(value) {
  return !value.includes('(') || cleanCss(value, { resource: () => null }).refused === 0;
}

function cleanUrl(value) {
  // Browsers ignore control characters and spaces inside a scheme ("java\tscript:").
  return value
    .replace(/[\u0000-\u0020\u007f-\u009f]+/g, (match, offset) => (offset === 0 ? '' : match))
    .replace(/[\t\n\r]/g, '');
}

function cleanAttributes(tagLower, attrs, resolver, { twins, guardNames }) {
  const kept = [];
  for (const [rawName, rawValue] of attrs) {
    let name = rawName;
    const lower = name.toLowerCase();
    if (!SAFE_NAME.test(name) || lower.startsWith('on') || DROPPED_ATTRS.has(lower)) continue;
    if (lower.startsWith('xmlns')) continue;
    let value = rawValue;
    if (guardNames && (lower === 'data-pw-id' || lower === 'data-pw-name')) continue;
    if (
      guardNames &&
      MOVED_NAMES[lower] &&
      (isPageMemberName(value.trim()) || READER_ID.test(value))
    ) {
      kept.push([MOVED_NAMES[lower], value]);
      continue;
    }
    if (lower === 'epub:type') {
      name = 'data-epub-type';
    } else if (lower === 'xml:lang') {
      name = 'lang';
    } else if (lower.includes(':') && lower !== 'xlink:href') {
      continue;
    }
    if (HREF_ATTRS.has(lower)) {
      const url = cleanUrl(value);
      if (LINK_ELEMENTS.has(tagLower)) {
        value = resolver.link(url);
        // Whatever the resolver says, a link never leads to a document made of its own address
        // (data:) or to anything but the web, mail or a place in the book.
        if (value != null && !LINK_SCHEMES.has(schemeOf(value))) value = null;
      } else if (IMAGE_HREF.has(tagLower)) {
        value = resolver.resource(url);
      } else {
        value = /^#[^\s]*$/.test(url) ? url : null;
      }
      if (value == null) continue;
    } else if (RESOURCE_ATTRS.has(lower)) {
      value = resolver.resource(cleanUrl(value));
      if (value == null) continue;
    } else if (lower === 'style') {
      value = cleanCss(value, resolver).css;
      if (twins) value = standardDeclarations(value);
    } else if (lower === 'values' || lower === 'to' || lower === 'from' || lower === 'by') {
      if (/javascript\s*:/i.test(value)) continue;
    } else if (
      !TEXT_ATTRS.has(lower) &&
      !lower.startsWith('aria-') &&
      !lower.startsWith('data-') &&
      !onlyLocalReferences(value)
    ) {
      // Checked on every element, not only inside <svg>: the browser's idea of where SVG ends
      // need not match this cleaner's.
      continue;
    }
    kept.push([name, value]);
  }
  return kept;
}

// Cleans one XHTML or HTML document. Returns
//   { html: the cleaned body content, styles: [inline CSS texts, already cleaned],
//     stylesheets: [hrefs of linked stylesheets, unresolved], imports: [{ url, media } that
//     the styles import, unresolved], lang, dir, bodyClass, malformed: whether some of it was
//     markup no XML parser reads }.
// The caller loads linked and imported stylesheets itself, from the book only, and passes them
// through sanitizeCss. `twins` as for sanitizeCss. Markup nested beyond MAX_NESTING throws
// NestingError (see nesting.js). `guardNames: false` keeps ids and names that match a
// document's members, for markup that is stored, never shown.
export function sanitizeDocument(
  source,
  { resolver = defaultResolver, twins = false, guardNames = true } = {},
) {
  const out = [];
  const styles = [];
  const stylesheets = [];
  const imports = [];
  let lang = '';
  let dir = '';
  let bodyClass = '';
  let malformed = false; // markup no XML parser would read (an element named "p::p")
  let foreignDepth = 0;
  let skipping = null; // { name, depth } while inside a dropped element
  let styleOpen = false;
  const nesting = new NestingCounter();
  for (const token of tokenize(source, { html: true })) {
    if (token.type === 'start') nesting.start(token.name.toLowerCase(), token.selfClosing);
    else if (token.type === 'end') nesting.end(token.name.toLowerCase());
    if (skipping) {
      if (
        token.type === 'start' &&
        !token.selfClosing &&
        token.name.toLowerCase() === skipping.name
      )
        skipping.depth++;
      if (
        token.type === 'end' &&
        token.name.toLowerCase() === skipping.name &&
        --skipping.depth === 0
      )
        skipping = null;
      // XHTML books wrap their styles in a CDATA section, which CSS reads as a broken rule that
      // swallows the whole sheet.
      if (styleOpen && token.type === 'text') {
        const css = token.text.replace(/<!\[CDATA\[|\]\]>/g, '');
        imports.push(...importsOf(css));
        styles.push(sanitizeCss(css, resolver, { twins }));
      }
      if (!skipping) styleOpen = false;
      continue;
    }
    if (token.type === 'text') {
      out.push(escapeText(token.text));
      continue;
    }
    if (token.type !== 'start' && token.type !== 'end') continue;
    // The browser reads what follows a prefix's colon as the name, so that is the name checked
    // here and the one written out, and the only one. A name that holds a second colon
    // ("x:y:script") is no element of any book and goes with all it holds.
    const local = token.name.slice(token.name.indexOf(':') + 1);
    const lower = local.toLowerCase();
    if (local.includes(':')) {
      malformed = true;
      if (token.type === 'start' && !token.selfClosing)
        skipping = { name: token.name.toLowerCase(), depth: 1 };
      continue;
    }
    if (token.type === 'start') {
      if (lower === 'html' || lower === 'body') {
        for (const [name, value] of token.attrs) {
          const key = name.toLowerCase();
          if ((key === 'lang' || key === 'xml:lang') && !lang) lang = value;
          if (key === 'dir' && !dir && /^(ltr|rtl|auto)$/i.test(value)) dir = value.toLowerCase();
          if (key === 'class' && lower === 'body') bodyClass = value;
        }
      }
      if (lower === 'link') {
        const rel = (token.attrs.find(([n]) => n.toLowerCase() === 'rel')?.[1] || '').toLowerCase();
        const href = token.attrs.find(([n]) => n.toLowerCase() === 'href')?.[1];
        if (rel.split(/\s+/).includes('stylesheet') && href) stylesheets.push(href);
        continue;
      }
      if (lower === 'head') {
        // The head's styles count, the rest of it (title, meta, scripts) does not.
        continue;
      }
      if (DROP_WITH_CONTENT.has(lower)) {
        if (!token.selfClosing && !VOID.has(lower)) {
          skipping = { name: token.name.toLowerCase(), depth: 1 };
          styleOpen = lower === 'style';
        }
        continue;
      }
      if (UNWRAP.has(lower) || DROP_EMPTY.has(lower)) continue;
      const inForeignNow = foreignDepth > 0 || FOREIGN.has(lower);
      const name = inForeignNow ? local : RENAME.get(lower) || lower;
      if (!SAFE_NAME.test(name)) continue;
      const attrs = cleanAttributes(inForeignNow ? lower : name, token.attrs, resolver, {
        twins,
        guardNames,
      });
      let tag = `<${name}`;
      for (const [key, value] of attrs) tag += ` ${key}="${escapeAttribute(value)}"`;
      const inForeign = foreignDepth > 0 || FOREIGN.has(lower);
      if (token.selfClosing) {
        // HTML honours "/>" only inside SVG and MathML; elsewhere an XHTML "<div/>" must close.
        out.push(VOID.has(lower) ? `${tag}>` : inForeign ? `${tag}/>` : `${tag}></${name}>`);
        continue;
      }
      out.push(`${tag}>`);
      if (FOREIGN.has(lower)) foreignDepth++;
      else if (foreignDepth > 0) foreignDepth++;
    } else {
      if (
        lower === 'head' ||
        UNWRAP.has(lower) ||
        DROP_EMPTY.has(lower) ||
        DROP_WITH_CONTENT.has(lower) ||
        VOID.has(lower)
      )
        continue;
      const name = foreignDepth > 0 ? local : RENAME.get(lower) || lower;
      if (!SAFE_NAME.test(name)) continue;
      if (foreignDepth > 0) foreignDepth--;
      out.push(`</${name}>`);
    }
  }
  return { html: out.join(''), styles, stylesheets, imports, lang, dir, bodyClass, malformed };
}

// Convenience for callers that only need the cleaned body markup.
export function sanitizeHtml(source, options) {
  return sanitizeDocument(source, options).html;
}
