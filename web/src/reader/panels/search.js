// The search panel: words found across the book's chapters, each a way to its place.
import { h } from '../../dom.js';
import { TextWalker } from '../../walker.js';

const MAX_HITS = 500;
// The search gives the page a turn to draw (results so far, the progress) this often.
const SLICE_MS = 30;

// What the book's styles hide (display: none, visibility: hidden, the hidden attribute) is not
// text a reader sees, so it is not found. Only rules outside @media count.
function markHidden(doc, styles) {
  const Sheet = globalThis.CSSStyleSheet;
  for (const css of styles) {
    let sheet;
    try {
      sheet = new Sheet();
      sheet.replaceSync(css);
    } catch {
      continue;
    }
    for (const rule of sheet.cssRules) {
      if (
        !rule.selectorText ||
        (rule.style.display !== 'none' && rule.style.visibility !== 'hidden')
      )
        continue;
      try {
        for (const el of doc.body.querySelectorAll(rule.selectorText))
          el.setAttribute('data-pw-hidden', '');
      } catch {
        // A selector this engine cannot read hides nothing.
      }
    }
  }
  for (const el of doc.body.querySelectorAll('[hidden], [style]')) {
    if (
      el.hasAttribute('hidden') ||
      el.style.display === 'none' ||
      el.style.visibility === 'hidden'
    )
      el.setAttribute('data-pw-hidden', '');
  }
}

// The book's text, chapter by chapter, kept while the book is open (`texts` is the reader's).
// Offsets are those of the whole chapter, as the reader counts them, hidden text included.
async function chapterText(reader, index) {
  if (!reader.texts.has(index)) {
    const { html, styles } = await reader.book.plain(index);
    const doc = new DOMParser().parseFromString(`<!DOCTYPE html><body>${html}</body>`, 'text/html');
    markHidden(doc, styles);
    reader.texts.set(index, new TextWalker(doc.body));
  }
  return reader.texts.get(index);
}

function shown(walker, hit) {
  const point = walker.pointAt(hit.offset);
  return !point?.node.parentElement?.closest('[data-pw-hidden]');
}

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

export function searchPanel(reader) {
  const results = h('ol', { class: 'search-results', 'aria-live': 'polite' });
  const status = h('p', { class: 'panel-note', role: 'status' });
  const input = h('input', {
    type: 'search',
    placeholder: 'Words to find',
    'aria-label': 'Search in book',
    value: reader.lastQuery || '',
  });
  const run = async () => {
    const query = input.value.trim();
    reader.lastQuery = query;
    const token = (reader.searchToken = (reader.searchToken || 0) + 1);
    results.replaceChildren();
    if (query.length < 2) {
      status.textContent = 'Type at least two letters.';
      return;
    }
    status.textContent = 'Searching…';
    const book = reader.book;
    let count = 0;
    let since = performance.now();
    for (let i = 0; i < book.chapters.length && count < MAX_HITS; i++) {
      // A large book is searched in slices, so the first results show while the rest goes on.
      if (performance.now() - since > SLICE_MS) {
        status.textContent = `Searching… ${Math.floor((i / book.chapters.length) * 100)}%, ${count} result${count === 1 ? '' : 's'} so far`;
        await nextTurn();
        if (token !== reader.searchToken) return;
        since = performance.now();
      }
      let walker;
      try {
        walker = await chapterText(reader, i);
      } catch {
        continue;
      }
      if (token !== reader.searchToken) return;
      for (const hit of walker.search(query, MAX_HITS)) {
        if (count >= MAX_HITS) break;
        if (!shown(walker, hit)) continue;
        count++;
        results.append(
          h(
            'li',
            {},
            h(
              'button',
              {
                type: 'button',
                class: 'search-hit',
                onclick: () =>
                  reader.goTo(i, {
                    offset: hit.offset,
                    highlight: { offset: hit.offset, length: hit.length },
                  }),
              },
              h('span', { class: 'hit-chapter', text: book.chapters[i].title }),
              h(
                'span',
                { class: 'hit-text' },
                `…${hit.before}`,
                h('mark', { text: hit.match }),
                `${hit.after}…`,
              ),
            ),
          ),
        );
      }
    }
    status.textContent = count
      ? `${count === MAX_HITS ? 'First 500' : count} result${count === 1 ? '' : 's'}`
      : `No results for “${query}”.`;
  };
  const form = h(
    'form',
    {
      class: 'search-form',
      role: 'search',
      onsubmit: (event) => {
        event.preventDefault();
        run();
      },
    },
    input,
    h('button', { type: 'submit', class: 'secondary', text: 'Find' }),
  );
  if (reader.lastQuery) queueMicrotask(run);
  return h('div', { class: 'panel-body' }, form, status, results);
}
