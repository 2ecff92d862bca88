// The search panel: words found across the book's chapters, each a way to its place.
import { h } from '../../dom.js';
import { TextWalker } from '../../walker.js';

const MAX_HITS = 500;

// The book's text, chapter by chapter, kept while the book is open (`texts` is the reader's).
async function chapterText(reader, index) {
  if (!reader.texts.has(index)) {
    const html = await reader.book.plain(index);
    const doc = new DOMParser().parseFromString(`<!DOCTYPE html><body>${html}</body>`, 'text/html');
    reader.texts.set(index, new TextWalker(doc.body));
  }
  return reader.texts.get(index);
}

export function searchPanel(reader) {
  const results = h('ol', { class: 'search-results', 'aria-live': 'polite' });
  const status = h('p', { class: 'panel-note', role: 'status' });
  const input = h('input', { type: 'search', placeholder: 'Words to find', 'aria-label': 'Search in book', value: reader.lastQuery || '' });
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
    for (let i = 0; i < book.chapters.length && count < MAX_HITS; i++) {
      let walker;
      try {
        walker = await chapterText(reader, i);
      } catch {
        continue;
      }
      if (token !== reader.searchToken) return;
      for (const hit of walker.search(query, MAX_HITS - count)) {
        count++;
        results.append(h('li', {}, h('button', { type: 'button', class: 'search-hit',
          onclick: () => reader.goTo(i, { offset: hit.offset, highlight: { offset: hit.offset, length: hit.length } }) },
        h('span', { class: 'hit-chapter', text: book.chapters[i].title }),
        h('span', { class: 'hit-text' }, `…${hit.before}`, h('mark', { text: hit.match }), `${hit.after}…`))));
      }
    }
    status.textContent = count ? `${count === MAX_HITS ? 'First 500' : count} result${count === 1 ? '' : 's'}` : `No results for “${query}”.`;
  };
  const form = h('form', { class: 'search-form', role: 'search', onsubmit: (event) => { event.preventDefault(); run(); } }, input,
    h('button', { type: 'submit', class: 'secondary', text: 'Find' }));
  if (reader.lastQuery) queueMicrotask(run);
  return h('div', { class: 'panel-body' }, form, status, results);
}
