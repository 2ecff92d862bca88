// What an imported EPUB brings to the editor besides its chapters: its files (stylesheets,
// fonts, pictures, everything the manifest lists that is not a chapter), and the package's
// own settings and metadata, so that the export can give them back.
import { first, childElements, attr, escapeText, escapeAttribute } from '../markup.js';
import { dirOf } from '../paths.js';

// Metadata the editor writes itself; the rest of the package's metadata is kept as written.
const OWN_ELEMENTS = new Set(['title', 'creator', 'language', 'description', 'identifier']);

function writeXml(node) {
  if (typeof node === 'string') return escapeText(node);
  let out = `<${node.name}`;
  for (const [key, value] of node.attrs) out += ` ${key}="${escapeAttribute(value)}"`;
  if (!node.children.length) return `${out}/>`;
  return `${out}>${node.children.map(writeXml).join('')}</${node.name}>`;
}

function keptMetadata(metadata) {
  if (!metadata) return [];
  const elements = childElements(metadata);
  const owned = new Set();
  for (const node of elements) {
    if (OWN_ELEMENTS.has(node.local) && attr(node, 'id')) owned.add(`#${attr(node, 'id')}`);
  }
  return elements
    .filter((node) => {
      if (OWN_ELEMENTS.has(node.local)) return false;
      if (node.local !== 'meta') return true;
      if (owned.has(attr(node, 'refines') || '')) return false;
      if (attr(node, 'property') === 'dcterms:modified') return false;
      return attr(node, 'name') !== 'cover';
    })
    .map(writeXml);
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

export function packageOf(epub) {
  const packageNode = first(epub.opf, 'package');
  const metadata = first(epub.opf, 'metadata');
  return {
    root: dirOf(epub.packagePath),
    file: epub.packagePath.slice(dirOf(epub.packagePath).length),
    identifier: identifierOf(epub.opf, metadata),
    direction: epub.direction || '',
    dir: (packageNode && attr(packageNode, 'dir')) || '',
    prefix: (packageNode && attr(packageNode, 'prefix')) || '',
    metadata: keptMetadata(metadata),
  };
}

// Every file of the manifest that is neither a chapter nor a table of contents (the export
// writes its own), as a Blob with its path and media type.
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
