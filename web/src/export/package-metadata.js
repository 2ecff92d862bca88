// The package's metadata as the export writes it. What the editor lets the reader change
// (title, authors, language, description, identifier) is written as the book wrote it while
// its value is the same, so its ids and everything that refines it stay; a changed value is
// written anew, and whatever refined the old one is left out, as is any refinement of
// something no longer in the package.
import { escapeText, escapeAttribute } from '../markup.js';
import { xmlSafe } from '../book-model/normalize.js';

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
  // EPUB 2's opf: attributes have no place in an EPUB 3 package; a creator's role becomes the
  // refinement EPUB 3 says it with.
  const epub3 = (entry) => {
    if (!/\sopf:[\w-]+="/.test(entry.xml)) return [entry.xml];
    let xml = entry.xml.replace(/\sopf:[\w-]+="[^"]*"/g, '');
    const role = /\sopf:role="([^"]*)"/.exec(entry.xml)?.[1];
    if (entry.local !== 'creator' || !role) return [xml];
    let id = entry.id;
    if (!id) {
      id = freeId('creator');
      xml = xml.replace(/^<([\w:]+)/, `<$1 id="${id}"`);
    }
    return [
      xml,
      `<meta refines="#${id}" property="role" scheme="marc:relators">${text(role)}</meta>`,
    ];
  };
  const written = (entries) => entries.flatMap(epub3);

  const identifiers = ownOf('identifier');
  let uniqueId = identifiers.some((e) => e.id && e.id === pack.uniqueId) ? pack.uniqueId : '';
  if (uniqueId) out.push(...written(identifiers));
  else {
    uniqueId = used.has('book-id') ? freeId('book-id') : 'book-id';
    used.add(uniqueId);
    out.push(`<dc:identifier id="${uniqueId}">${text(identifier)}</dc:identifier>`);
  }

  const titles = ownOf('title');
  const title = collapsed(book.title) || 'Untitled book';
  if (titles.length && collapsed(titles[0].text) === title) out.push(...written(titles));
  else out.push(`<dc:title>${text(title)}</dc:title>`, ...written(titles.slice(1)));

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
    out.push(...written(creators));
  else {
    for (const name of authors) {
      const id = freeId('creator');
      out.push(
        `<dc:creator id="${id}">${text(name)}</dc:creator>`,
        `<meta refines="#${id}" property="role" scheme="marc:relators">aut</meta>`,
      );
    }
    out.push(...written(creators.filter((e) => !ownAuthors.includes(e))));
  }

  const languages = ownOf('language');
  if (languages.length && collapsed(languages[0].text) === language)
    out.push(...written(languages));
  else out.push(`<dc:language>${text(language)}</dc:language>`);

  const descriptions = ownOf('description');
  const description = String(book.description || '').trim();
  if (descriptions.length && descriptions[0].text === description)
    out.push(...written(descriptions));
  else if (description) out.push(`<dc:description>${text(description)}</dc:description>`);

  out.push(`<meta property="dcterms:modified">${stamp}</meta>`);
  if (coverId) out.push(`<meta name="cover" content="${escapeAttribute(coverId)}"/>`);
  out.push(...(pack.metadata || []).flatMap((xml) => epub3({ xml, local: '', id: '' })));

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
