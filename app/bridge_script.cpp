#include "app/bridge_script.hpp"

namespace parchway {

// The page's world and a backend's relay (in a world of its own, where it can) share the DOM but
// no script objects, and text crosses between worlds unchanged. The page's world never sees the
// native end, so only a document that the backend gives the relay can start a call.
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
      const text = id + ':' + stringify({ name, args });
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

std::string webview2_document_script(std::string_view origin) {
    // The relay keeps its own references to what it uses before the page's scripts run.
    return std::string(R"JS((() => {
  'use strict';
  if (window.top !== window || location.origin !== ')JS") +
           std::string(origin) + R"JS(') return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
)JS" + BRIDGE_PAGE_SCRIPT +
           R"JS(
  const doc = document;
  const post = webview.postMessage.bind(webview);
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const head = /^[0-9]+:/;
  const test = RegExp.prototype.test;
  doc.addEventListener('parchway-bridge-call', (event) => {
    const text = event.detail;
    if (typeof text === 'string' && test.call(head, text)) post(text);
  });
  const Plain = Event;
  // The host's reply is already what the page reads; it is passed on as it is. "closing" is the
  // window's word that it is about to go: the page saves, then calls "closing" back.
  webview.addEventListener('message', (event) => {
    if (event.data === 'closing') dispatch.call(doc, new Plain('parchway-closing'));
    else if (typeof event.data === 'string')
      dispatch.call(doc, new Custom('parchway-bridge-reply', { detail: event.data }));
  });
})();
)JS";
}

}  // namespace parchway
