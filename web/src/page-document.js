// The page's own document and window, reached through their members as they were when the page
// started. The editor shows a book's markup in this document, and a document answers for its
// named elements before its own members (an <img name=createElement> is then
// document.createElement), as a window does for ids before addEventListener. The sanitiser keeps
// such names out of what it writes; the page's own code does not rest on that alone.
// Without a document (node's tests of other modules) nothing here is read until it is called.
const doc = globalThis.document;
const target = EventTarget.prototype;

function accessor(name) {
  for (let proto = doc && Object.getPrototypeOf(doc); proto; proto = Object.getPrototypeOf(proto)) {
    const found = Object.getOwnPropertyDescriptor(proto, name);
    if (found) return found;
  }
  return {};
}

const bound =
  (object) =>
  (fn) =>
  (...args) =>
    fn.apply(object, args);
const ofDocument = bound(doc);
const member = (name) => {
  const fn = accessor(name).value;
  return typeof fn === 'function' ? ofDocument(fn) : null;
};

const body = accessor('body').get;
const title = accessor('title');
const documentElement = accessor('documentElement').get;
const visibilityState = accessor('visibilityState').get;
const activeElement = accessor('activeElement').get;

export const ownDocument = {
  createElement: member('createElement'),
  createElementNS: member('createElementNS'),
  createTextNode: member('createTextNode'),
  createRange: member('createRange'),
  getElementById: member('getElementById'),
  querySelector: member('querySelector'),
  execCommand: member('execCommand'),
  queryCommandValue: member('queryCommandValue'),
  // Not in every engine.
  caretRangeFromPoint: member('caretRangeFromPoint'),
  addEventListener: ofDocument(target.addEventListener),
  dispatchEvent: ofDocument(target.dispatchEvent),
  get body() {
    return body.call(doc);
  },
  get title() {
    return title.get.call(doc);
  },
  set title(text) {
    title.set.call(doc, text);
  },
  get documentElement() {
    return documentElement.call(doc);
  },
  get visibilityState() {
    return visibilityState.call(doc);
  },
  get activeElement() {
    return activeElement.call(doc);
  },
};

export const ownWindow = {
  addEventListener: bound(globalThis.window)(target.addEventListener),
};
