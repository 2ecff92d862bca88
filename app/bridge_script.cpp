#include "app/bridge_script.hpp"

namespace parchway {

// The two halves meet through DOM events on the top document whose details are JSON text: the
// page's world and the isolated world share the DOM but no script objects, and text crosses
// between worlds unchanged. Frames get neither half, and the page's world never sees the native
// handler, so only the top document of the app's own origin can start a call.
const char* const BRIDGE_PAGE_SCRIPT = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'parchway')) return;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  let last = 0;

  // A reply is the call's id, "r" and the result's JSON text, or the id, "e" and the failure's
  // text: a result of megabytes (speech audio) is then read once, not unwrapped and read again.
  const head = /^([0-9]+)([re])/;
  const exec = RegExp.prototype.exec;
  const slice = String.prototype.slice;
  const toNumber = Number;
  doc.addEventListener('parchway-bridge-reply', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const match = exec.call(head, detail);
    if (!match) return;
    const id = toNumber(match[1]);
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    const body = slice.call(detail, match[0].length);
    if (match[2] === 'e') {
      waiting.reject(new Error(body));
      return;
    }
    try {
      waiting.resolve(parse(body));
    } catch {
      waiting.reject(new Error('the host sent a result that is not JSON'));
    }
  });

  function call(name, ...args) {
    return new Promise((resolve, reject) => {
      if (typeof name !== 'string') throw new TypeError('parchway.call needs an operation name');
      const id = ++last;
      // undefined in the list becomes null, which the host reads as an absent value.
      const text = stringify({ id, name, args });
      pending.set(id, { resolve, reject });
      dispatch.call(doc, new Custom('parchway-bridge-call', { detail: text }));
    });
  }

  Object.defineProperty(window, 'parchway', {
    value: Object.freeze({ call }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)JS";

std::string bridge_relay_script(std::string_view token) {
    std::string script = R"JS((() => {
  'use strict';
  const token = '@TOKEN@';
  // Only the top document relays; a copy of this world in a frame has nothing to say.
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.parchway;
  if (!handler) return;
  const doc = document;
  const answer = (id, kind, text) => {
    doc.dispatchEvent(new CustomEvent('parchway-bridge-reply', { detail: String(id) + kind + text }));
  };
  doc.addEventListener('parchway-bridge-call', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    let id;
    try { id = JSON.parse(text).id; } catch { return; }
    if (!Number.isSafeInteger(id) || id < 0) return;
    handler.postMessage(token + text).then(
      (result) => answer(id, 'r', String(result)),
      (error) => answer(id, 'e', String((error && error.message) || error)));
  });
})();
)JS";
    script.replace(script.find("@TOKEN@"), 7, token);
    return script;
}

}  // namespace parchway
