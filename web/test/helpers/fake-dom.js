// A tiny DOM stand-in for node tests: enough tree for the text walker and block lookups
// (nodeType, nodeName, children, siblings, text).
export function el(name, ...children) {
  const node = {
    nodeType: 1,
    nodeName: name.toUpperCase(),
    childNodes: children,
    parentNode: null,
  };
  children.forEach((child, i) => {
    child.parentNode = node;
    child.nextSibling = children[i + 1] || null;
  });
  node.firstChild = children[0] || null;
  node.nextSibling = null;
  return node;
}

export const text = (value) => ({
  nodeType: 3,
  nodeName: '#text',
  nodeValue: value,
  childNodes: [],
});
