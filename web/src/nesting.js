// How deep a chapter's elements nest, counted as the HTML parser would close them: a paragraph
// ends where a block begins, a list item, table row or cell where the next one does, so a
// chapter that never closes its paragraphs is not taken for a deep one. Past MAX_NESTING the
// chapter is refused (NestingError): a hundred thousand levels (the engine stops nesting at
// 512 and lays the rest out side by side) held the reader for half a minute.
import { PARAGRAPH_CLOSERS } from './block-elements.js';
import { MAX_NESTING, NestingError, VOID } from './markup.js';

// The HTML parser also ends an open <p> at a list item or a definition's term or description.
const CLOSES_P = new Set([...PARAGRAPH_CLOSERS, 'li', 'dd', 'dt']);
// An element that ends an earlier one of its kind, and the elements that stop the search.
const SIBLINGS = new Map([
  ['li', { same: ['li'], within: ['ul', 'ol', 'menu'] }],
  ['dd', { same: ['dd', 'dt'], within: ['dl'] }],
  ['dt', { same: ['dd', 'dt'], within: ['dl'] }],
  ['tr', { same: ['tr', 'td', 'th'], within: ['table', 'tbody', 'thead', 'tfoot'] }],
  ['td', { same: ['td', 'th'], within: ['tr', 'table'] }],
  ['th', { same: ['td', 'th'], within: ['tr', 'table'] }],
  ['tbody', { same: ['tbody', 'thead', 'tfoot', 'tr', 'td', 'th'], within: ['table'] }],
  ['thead', { same: ['tbody', 'thead', 'tfoot', 'tr', 'td', 'th'], within: ['table'] }],
  ['tfoot', { same: ['tbody', 'thead', 'tfoot', 'tr', 'td', 'th'], within: ['table'] }],
  ['option', { same: ['option'], within: ['select', 'datalist'] }],
]);
const P_SCOPE = new Set(['td', 'th', 'table', 'button', 'caption', 'svg', 'math']);

export class NestingCounter {
  constructor() {
    this.open = [];
  }

  #closeFrom(names, stops) {
    for (let i = this.open.length - 1; i >= 0; i--) {
      const name = this.open[i];
      if (names.includes(name)) {
        this.open.length = i;
        return;
      }
      if (stops.has(name)) return;
    }
  }

  start(name, selfClosing) {
    if (CLOSES_P.has(name)) this.#closeFrom(['p'], P_SCOPE);
    const sibling = SIBLINGS.get(name);
    if (sibling) this.#closeFrom(sibling.same, new Set(sibling.within));
    if (selfClosing || VOID.has(name)) return;
    this.open.push(name);
    if (this.open.length > MAX_NESTING) throw new NestingError();
  }

  end(name) {
    const at = this.open.lastIndexOf(name);
    if (at >= 0) this.open.length = at;
  }
}
