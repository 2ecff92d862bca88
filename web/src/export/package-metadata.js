// The package's metadata as the export writes it. What the editor lets the reader change
// (title, authors, language, description, identifier) is written as the book wrote it while
// its value is the same, so its ids and everything that refines it stay; a changed value is
// written anew, and whatever refined the old one is left out, as is any refinement of
// something no longer in the package.
import { escapeText, escapeAttribute } from '../markup.js';
import { xmlSafe } from '../editor/normalize.js';

const text = (value) => escapeText(xmlSafe(value));
const collapsed = (value) =>
  String(value ?? '')
    .replace(/\s+/g, ' ')
    .trim();
const idsIn = (xml) => [...xml.matchAll(/\sid="([^"]*)"/g)].map((m) => m[1]);
const refinesOf = (xml) => /^<[^>]*\srefines="#([^"]*)"/.exec(xml)?.[1] ?? null;

// { elements: [xml], uniqueId, ids }: `taken` are ids the package uses elsewhere.
export function packageMetadata(book, { pack, language, identifier, stamp, coverId, manifestIds }) {
  const own = Array.isArray(pack.own) ? pack.own : [];
  const ownOf = (local) => own.filter((entry) => entry.local === local);
  const used = new Set([...manifestIds, ...own.map((e) => e.id).filter(Boolean)]);
  for (const xml of pack.metadata || []) for (const id of idsIn(xml)) used.add(id);
  const freeId = (stem) => {
    for (let n = 1; ; n++) {
      const id = `${stem}-${n}`;
      if (!used.has(id)) {
        used.add(id);
        return id;
      }
    }
  };
  const out = [];

  const identifiers = ownOf('identifier');
  let uniqueId = identifiers.some((e) => e.id && e.id === pack.uniqueId) ? pack.uniqueId : '';
  if (uniqueId) out.push(...identifiers.map((e) => e.xml));
  else {
    uniqueId = used.has('book-id') ? freeId('book-id') : 'book-id';
    used.add(uniqueId);
    out.push(`<dc:identifier id="${uniqueId}">${text(identifier)}</dc:identifier>`);
  }

  const titles = ownOf('title');
  const title = collapsed(book.title) || 'Untitled book';
  if (titles.length && collapsed(titles[0].text) === title) out.push(...titles.map((e) => e.xml));
  else out.push(`<dc:title>${text(title)}</dc:title>`, ...titles.slice(1).map((e) => e.xml));

  // The authors are the creators the shelf took as authors (the others when none is); the
  // rest (editors, illustrators) stay whatever happens to the authors.
  const creators = ownOf('creator');
  const marked = creators.filter((e) => e.role === 'aut');
  const ownAuthors = marked.length ? marked : creators;
  const authors = (book.authors || []).map(collapsed).filter(Boolean);
  if (
    ownAuthors.length === authors.length &&
    ownAuthors.every((e, i) => collapsed(e.text) === authors[i])
  )
    out.push(...creators.map((e) => e.xml));
  else {
    for (const name of authors) {
      const id = freeId('creator');
      out.push(
        `<dc:creator id="${id}">${text(name)}</dc:creator>`,
        `<meta refines="#${id}" property="role" scheme="marc:relators">aut</meta>`,
      );
    }
    out.push(...creators.filter((e) => !ownAuthors.includes(e)).map((e) => e.xml));
  }

  const languages = ownOf('language');
  if (languages.length && collapsed(languages[0].text) === language)
    out.push(...languages.map((e) => e.xml));
  else out.push(`<dc:language>${text(language)}</dc:language>`);

  const descriptions = ownOf('description');
  const description = String(book.description || '').trim();
  if (descriptions.length && descriptions[0].text === description)
    out.push(...descriptions.map((e) => e.xml));
  else if (description) out.push(`<dc:description>${text(description)}</dc:description>`);

  out.push(`<meta property="dcterms:modified">${stamp}</meta>`);
  if (coverId) out.push(`<meta name="cover" content="${escapeAttribute(coverId)}"/>`);
  out.push(...(pack.metadata || []));

  // Refinements of what is gone go too, and then refinements of those.
  let kept = out;
  for (;;) {
    const present = new Set(manifestIds);
    for (const xml of kept) for (const id of idsIn(xml)) present.add(id);
    const next = kept.filter((xml) => {
      const target = refinesOf(xml);
      return target === null || present.has(target);
    });
    if (next.length === kept.length) break;
    kept = next;
  }
  return { elements: kept, uniqueId };
}
