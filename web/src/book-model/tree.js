// Chapter markup as a tree that holds every element and attribute it was given, so that a
// chapter can be cut into blocks, compared and written back without losing what the editor
// has no tool for (tables, MathML, SVG, ruby, notes).
import { tokenize, escapeText, escapeAttribute, VOID, FOREIGN } from '../markup.js';
import { PARAGRAPH_CLOSERS } from '../block-elements.js';

// Elements whose end the HTML parser implies when a sibling starts.
const CLOSED_BY_SIBLING = {
  p: null,
  li: new Set(['li']),
  dt: new Set(['dt', 'dd']),
  dd: new Set(['dt', 'dd']),
  tr: new Set(['tr']),
  td: new Set(['td', 'th', 'tr']),
  th: new Set(['td', 'th', 'tr']),
  rt: new Set(['rt', 'rp']),
  rp: new Set(['rt', 'rp']),
};

// { name, attrs: [[name, value]], children } for elements, { text } for text.
export function parseNodes(html) {
  const root = { name: '#root', attrs: [], children: [] };
  const stack = [root];
  // Whether each open element is SVG or MathML (or inside them), where names keep their case
  // and "/>" closes.
  const foreign = [false];
  for (const token of tokenize(String(html ?? ''), { html: true })) {
    const top = stack[stack.length - 1];
    const inForeign = foreign[foreign.length - 1];
    if (token.type === 'text') {
      const last = top.children[top.children.length - 1];
      if (last && last.text !== undefined) last.text += token.text;
      else top.children.push({ text: token.text });
      continue;
    }
    if (token.type === 'start') {
      const lower = token.name.toLowerCase();
      const isForeign = inForeign || FOREIGN.has(lower);
      const name = isForeign ? token.name : lower;
      if (!inForeign) {
        const closes = CLOSED_BY_SIBLING[top.name];
        if ((top.name === 'p' && PARAGRAPH_CLOSERS.has(lower)) || closes?.has(lower)) {
          stack.pop();
          foreign.pop();
        }
      }
      const node = { name, attrs: token.attrs.map(([key, value]) => [key, value]), children: [] };
      stack[stack.length - 1].children.push(node);
      if (token.selfClosing || (!isForeign && VOID.has(lower))) continue;
      stack.push(node);
      foreign.push(isForeign);
    } else if (token.type === 'end') {
      const lower = token.name.toLowerCase();
      for (let i = stack.length - 1; i > 0; i--) {
        if (stack[i].name.toLowerCase() === lower) {
          stack.length = i;
          foreign.length = i;
          break;
        }
      }
    }
  }
  return root.children;
}

export function attrOf(node, name) {
  return node.attrs?.find(([key]) => key.toLowerCase() === name)?.[1] ?? null;
}

// Writes nodes as HTML, or as XHTML with `xml`. `rename` may change an attribute's name on the
// way out (epub:type is held as data-epub-type while the book is being edited).
export function writeNodes(nodes, { xml = false, attribute = null } = {}) {
  let out = '';
  const write = (node, inForeign) => {
    if (node.text !== undefined) {
      out += escapeText(node.text);
      return;
    }
    const foreign = inForeign || FOREIGN.has(node.name.toLowerCase());
    out += `<${node.name}`;
    for (const pair of attribute ? attribute(node, node.attrs) : node.attrs)
      out += ` ${pair[0]}="${escapeAttribute(pair[1])}"`;
    if (!foreign && VOID.has(node.name)) {
      out += xml ? '/>' : '>';
      return;
    }
    if (foreign && !node.children.length) {
      out += xml ? '/>' : `></${node.name}>`;
      return;
    }
    out += '>';
    for (const child of node.children) write(child, foreign);
    out += `</${node.name}>`;
  };
  for (const node of nodes) write(node, false);
  return out;
}

export function writeNode(node, options) {
  return writeNodes([node], options);
}

// A key for comparing markup regardless of how it was written: attribute order, quoting,
// entities, empty foreign elements and the tbody the HTML parser adds to a table.
export function nodeKey(node) {
  if (node.text !== undefined) return JSON.stringify(node.text.replace(/[\t\n\r\f ]+/g, ' '));
  if (node.name === 'tbody' && !node.attrs.length) return node.children.map(nodeKey).join('');
  const attrs = node.attrs
    .map(([k, v]) => `${k.toLowerCase()}=${JSON.stringify(v)}`)
    .sort()
    .join(' ');
  return `<${node.name.toLowerCase()} ${attrs}>${node.children.map(nodeKey).join('')}</>`;
}

export function isBlank(node) {
  return node.text !== undefined && !/\S/.test(node.text);
}

// Every element in document order.
export function* walkNodes(nodes) {
  for (const node of nodes) {
    if (node.text !== undefined) continue;
    yield node;
    yield* walkNodes(node.children);
  }
}

export function textOfNodes(nodes) {
  let text = '';
  for (const node of nodes)
    text += node.text !== undefined ? node.text : textOfNodes(node.children);
  return text;
}
