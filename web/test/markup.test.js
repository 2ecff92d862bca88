import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseXml, textOf, first } from '../src/markup.js';
import { sanitizeDocument } from '../src/sanitize.js';

const SUBSETS = [
  ['an external entity', '<!ENTITY xxe SYSTEM "file:///etc/passwd">'],
  ['a parameter entity holding ">"', `<!ENTITY % pe "<!ENTITY inner '>'>"> %pe; <!ENTITY xxe "x">`],
  ['a comment with "]>" in it', '<!-- ]> --><!ENTITY xxe "expanded">'],
  ['an entity bomb', '<!ENTITY a "aaaa"><!ENTITY xxe "&a;&a;&a;&a;&a;&a;&a;&a;">'],
];

test('a DOCTYPE internal subset is skipped whole, and the entities it declares are never expanded nor shown', () => {
  for (const [name, subset] of SUBSETS) {
    const source = `<?xml version="1.0"?>\n<!DOCTYPE html [\n  ${subset}\n]>\n<html xmlns="http://www.w3.org/1999/xhtml"><body><p title="t&xxe;">Before &xxe; after &amp; &copy; &unknown;.</p></body></html>`;
    const { html } = sanitizeDocument(source);
    assert.equal(html.trim(), '<p title="t">Before  after &amp; © &amp;unknown;.</p>', name);
    const tree = parseXml(source);
    assert.equal(textOf(first(tree, 'p')), 'Before  after & © &unknown;.', name);
  }
  // A DOCTYPE without a subset still ends at its ">", quoted identifiers and all.
  const plain = sanitizeDocument(
    '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd"><p>Text</p>',
  );
  assert.equal(plain.html, '<p>Text</p>');
});
