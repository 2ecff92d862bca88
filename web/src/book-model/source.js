// What an imported EPUB brings to the editor besides its chapters: its files (stylesheets,
// fonts, pictures, everything the manifest lists that is not a chapter), and the package's
// own settings and metadata, so that the export can give them back.
import { first, childElements, attr, escapeText, escapeAttribute } from '../markup.js';
import { dirOf } from '../paths.js';
import { contentsOf } from './contents.js';

// Metadata the editor writes itself; the rest of the package's metadata is kept as written.
const OWN_ELEMENTS = new Set(['title', 'creator', 'language', 'description', 'identifier']);

function writeXml(node) {
  if (typeof node === 'string') return escapeText(node);
  let out = `<${node.name}`;
  for (const [key, value] of node.attrs) out += ` ${key}="${escapeAttribute(value)}"`;
  if (!node.children.length) return `${out}/>`;
  return `${out}>${node.children.map(writeXml).join('')}</${node.name}>`;
}

// The rest of the package's metadata, written as it was. What refines the elements the editor
// writes itself stays too: the export keeps it while what it refines is written unchanged.
function keptMetadata(metadata) {
  if (!metadata) return [];
  return childElements(metadata)
    .filter((node) => {
      if (OWN_ELEMENTS.has(node.local)) return false;
      if (node.local !== 'meta') return true;
      if (attr(node, 'property') === 'dcterms:modified') return false;
      return attr(node, 'name') !== 'cover';
    })
    .map(writeXml);
}

const textOfElement = (node) =>
  node.children
    .filter((c) => typeof c === 'string')
    .join('')
    .trim();

// The elements the editor writes itself, as the book wrote them: while the book's value is
// unchanged the export writes the element as it was, with its id and what refines it.
function ownMetadata(metadata) {
  if (!metadata) return [];
  const roles = new Map();
  for (const meta of childElements(metadata, 'meta'))
    if (attr(meta, 'property') === 'role' && attr(meta, 'refines'))
      roles.set(attr(meta, 'refines').replace(/^#/, ''), textOfElement(meta));
  return childElements(metadata)
    .filter((node) => OWN_ELEMENTS.has(node.local))
    .map((node) => ({
      local: node.local,
      id: attr(node, 'id') || '',
      text: textOfElement(node),
      xml: writeXml(node),
      // A creator is an author unless the book gives another role (as the shelf reads it).
      ...(node.local === 'creator'
        ? { role: attr(node, 'role') || roles.get(attr(node, 'id') || '') || 'aut' }
        : {}),
    }));
}

// The unique identifier the package names, else its first identifier.
function identifierOf(opf, metadata) {
  const ids = metadata ? childElements(metadata, 'identifier') : [];
  const packageNode = first(opf, 'package');
  const unique = packageNode ? attr(packageNode, 'unique-identifier') : null;
  const node = ids.find((id) => unique && attr(id, 'id') === unique) || ids[0];
  return node
    ? node.children
        .filter((c) => typeof c === 'string')
        .join('')
        .trim()
    : '';
}

export async function packageOf(epub) {
  const packageNode = first(epub.opf, 'package');
  const metadata = first(epub.opf, 'metadata');
  return {
    uniqueId: (packageNode && attr(packageNode, 'unique-identifier')) || '',
    own: ownMetadata(metadata),
    nav: await navOf(epub),
    root: dirOf(epub.packagePath),
    file: epub.packagePath.slice(dirOf(epub.packagePath).length),
    identifier: identifierOf(epub.opf, metadata),
    direction: epub.direction || '',
    dir: (packageNode && attr(packageNode, 'dir')) || '',
    prefix: (packageNode && attr(packageNode, 'prefix')) || '',
    metadata: keptMetadata(metadata),
  };
}

// The book's navigation document, kept to be written back: byte for byte while the contents
// are as the book had them. A navigation document in the spine is a chapter and kept there.
async function navOf(epub) {
  const item = [...epub.manifest.values()].find((entry) => entry.properties.includes('nav'));
  if (!item || !epub.archive.has(item.path)) return null;
  const inSpine = epub.spine.some((entry) => entry.path === item.path);
  let source = null;
  if (!inSpine) {
    try {
      source = await epub.archive.read(item.path);
    } catch {
      return null;
    }
  }
  return {
    path: item.path,
    id: item.id,
    inSpine,
    source,
    toc: JSON.stringify(contentsOf(epub.toc)),
  };
}

// Every file of the manifest that is neither a chapter nor a table of contents (the export
// writes those), as a Blob with its path, media type and manifest id.
export async function resourcesOf(epub) {
  const chapters = new Set(epub.spine.map((item) => item.path));
  const out = [];
  const seen = new Set();
  for (const item of epub.manifest.values()) {
    if (chapters.has(item.path) || seen.has(item.path) || !epub.archive.has(item.path)) continue;
    if (item.properties.includes('nav') || item.mediaType === 'application/x-dtbncx+xml') continue;
    seen.add(item.path);
    try {
      // Kept as the book means it: an obfuscated font is stored decoded, since an edited book
      // goes out without the original's encryption.xml.
      const bytes = await epub.readResource(item.path);
      const type = item.mediaType || epub.mediaTypeOf(item.path);
      out.push({
        path: item.path,
        id: item.id,
        mediaType: type,
        properties: item.properties.filter((p) => p !== 'nav'),
        blob: new Blob([bytes], { type }),
      });
    } catch {
      // A damaged file is left out; whatever used it shows without it.
    }
  }
  return out;
}
