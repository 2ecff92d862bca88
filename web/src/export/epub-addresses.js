// Addresses in a book as the EPUB export writes them: a picture the editor holds as a data URL
// becomes a file of the book, and a reference or link into the book is kept only while it leads
// to a file or place the export writes; what leads nowhere is taken out.
import { tokenize } from '../markup.js';
import { dataImageType, xmlSafe, BOOK_IMAGE_TYPES } from '../book-model/normalize.js';
import { attrOf } from '../book-model/tree.js';
import { relativePath, CANVAS_MARK } from '../book-model/chapter.js';
import { resolveHref, isExternalHref } from '../paths.js';
import { cleanCss } from '../css.js';

export const EXTENSIONS = {
  'image/jpeg': 'jpg',
  'image/png': 'png',
  'image/gif': 'gif',
  'image/svg+xml': 'svg',
};
const NS = { svg: 'http://www.w3.org/2000/svg', math: 'http://www.w3.org/1998/Math/MathML' };
const XLINK_NS = 'http://www.w3.org/1999/xlink';

// How addresses in the book are written out: a picture the editor holds as a data URL becomes
// a file of its own (or is left out when EPUB readers need not show its format), and an address
// into the book is kept only while it leads somewhere.
export function bookAddresses(plan) {
  const images = new Map();
  let skipped = 0;
  const imageFile = (src, from) => {
    const type = dataImageType(src);
    if (!type || !BOOK_IMAGE_TYPES.has(type)) {
      skipped++;
      return null;
    }
    if (!images.has(src))
      images.set(src, {
        path: plan.free(`images/picture-${images.size + 1}.${EXTENSIONS[type]}`),
        type,
      });
    return relativePath(from, images.get(src).path);
  };
  // A reference to a file of the book, or null when the book has no such file.
  const reference = (from, url) => {
    const value = String(url || '').trim();
    if (/^data:/i.test(value)) return imageFile(value, from);
    const target = resolveHref(from, value);
    return target && (plan.resourcePaths.has(target.path) || plan.chapterIds.has(target.path))
      ? value
      : null;
  };
  // A link keeps its target where the target is still in the book; a link to a place that is
  // gone goes to the start of its chapter, and one to a chapter that is gone goes nowhere.
  const link = (from, url) => {
    const value = String(url || '').trim();
    if (isExternalHref(value)) return value;
    const target = resolveHref(from, value);
    if (!target) return null;
    if (plan.resourcePaths.has(target.path)) return value;
    const ids = plan.chapterIds.get(target.path);
    if (!ids) return null;
    if (!target.fragment || ids.has(target.fragment)) return value;
    return target.path === from ? null : relativePath(from, target.path);
  };
  return {
    images,
    reference,
    link,
    get skipped() {
      return skipped;
    },
  };
}

// The nodes as written at `path`; `state.altered` tells whether any address had to change.
export function fixNodes(list, path, state, addresses, inForeign = false) {
  const { reference, link } = addresses;
  return list.flatMap((node) => {
    if (node.text !== undefined) return [{ text: xmlSafe(node.text) }];
    const lower = node.name.toLowerCase();
    const foreign = inForeign || Boolean(NS[lower]);
    let attrs = node.attrs.map(([key, value]) => [
      key === 'data-epub-type' ? 'epub:type' : key,
      xmlSafe(value),
    ]);
    const keep = (old, kept) => {
      if ((kept ?? null) !== old) state.altered = true;
      return kept;
    };
    if (
      lower === 'img' ||
      (!foreign && (lower === 'source' || lower === 'video' || lower === 'audio'))
    ) {
      const src = attrOf(node, 'src');
      const kept = src ? keep(src, reference(path, src)) : null;
      if (!kept && lower === 'img') {
        state.altered = true;
        const alt = attrOf(node, 'alt');
        return alt ? [{ text: xmlSafe(alt) }] : [];
      }
      attrs = replaced(attrs, 'src', kept);
    } else if (lower === 'a' && !foreign) {
      const href = attrOf(node, 'href');
      const kept = href ? keep(href, link(path, href)) : null;
      attrs = replaced(attrs, 'href', kept);
    } else if (foreign) {
      attrs = attrs.filter(([key, value]) => {
        if (key !== 'xlink:href' && key !== 'href') return true;
        const ok =
          value.startsWith('#') ||
          Boolean(lower === 'a' ? link(path, value) : reference(path, value));
        if (!ok) state.altered = true;
        return ok;
      });
    }
    if (NS[lower] && !inForeign) {
      state.properties.add(lower === 'math' ? 'mathml' : 'svg');
      attrs = attrs.filter(([key]) => !key.startsWith('xmlns'));
      attrs.unshift(['xmlns', NS[lower]]);
      if (lower === 'svg') attrs.push(['xmlns:xlink', XLINK_NS]);
    }
    let name = node.name;
    if (lower === 'div' && attrs.some(([key]) => key === CANVAS_MARK)) {
      name = 'canvas';
      attrs = attrs.filter(([key]) => key !== CANVAS_MARK);
    }
    return [{ name, attrs, children: fixNodes(node.children, path, state, addresses, foreign) }];
  });
}

// The head's stylesheet links, less those to files the book does not have.
export function keptLinks(before, path, reference, state) {
  return before.replace(/<link\b[^>]*>/gi, (tag) => {
    const [token] = tokenize(tag, { html: false });
    const attrs = new Map((token?.attrs || []).map(([key, value]) => [key.toLowerCase(), value]));
    const stylesheet = (attrs.get('rel') || '').toLowerCase().split(/\s+/).includes('stylesheet');
    if (!stylesheet || !attrs.get('href') || reference(path, attrs.get('href'))) return tag;
    state.altered = true;
    return '';
  });
}

// The attributes with `name` set to `value` in its place, or taken out when value is null.
function replaced(attrs, name, value) {
  return attrs.flatMap(([key, old]) =>
    key.toLowerCase() !== name ? [[key, old]] : value == null ? [] : [[key, value]],
  );
}

// CSS whose every address still names a file of the book goes out as it was; otherwise the
// addresses that lead nowhere are taken out, so no reader looks for a file that is not there.
export function keptCss(css, path, reference) {
  const { css: cleaned, refused } = cleanCss(css, { resource: (url) => reference(path, url) });
  return refused ? cleaned : css;
}

export function keptStylesheet(bytes, path, reference) {
  const css = new TextDecoder().decode(bytes);
  const kept = keptCss(css, path, reference);
  return kept === css ? bytes : kept;
}
