// The contents panel: the book's table of contents (or its chapters), the open one marked.
import { h } from '../../dom.js';

export function contentsPanel(reader) {
  const book = reader.book;
  const toc = book.toc.length
    ? book.toc
    : book.chapters.map((c, i) => ({ label: c.title, chapter: i, fragment: '', children: [] }));
  let marked = false;
  const list = (entries, depth) =>
    h(
      'ol',
      { class: depth ? 'toc-sub' : 'toc' },
      entries.map((entry) => {
        const current = !marked && entry.chapter === reader.chapter;
        if (current) marked = true;
        return h(
          'li',
          {},
          h(
            'button',
            {
              type: 'button',
              class: 'toc-entry',
              disabled: entry.chapter < 0,
              'data-chapter': entry.chapter,
              'aria-current': current ? 'true' : null,
              onclick: () => {
                reader.closePanel();
                reader.goTo(entry.chapter, { fragment: entry.fragment });
                reader.frame.focus();
              },
            },
            entry.label,
          ),
          entry.children.length ? list(entry.children, depth + 1) : null,
        );
      }),
    );
  return h('nav', { class: 'panel-body', 'aria-label': 'Table of contents' }, list(toc, 0));
}

// Moves the mark to `chapter` in a contents panel already shown.
export function markChapter(panel, chapter) {
  panel.querySelectorAll('[data-chapter]').forEach((button) => {
    if (Number(button.dataset.chapter) === chapter) button.setAttribute('aria-current', 'true');
    else button.removeAttribute('aria-current');
  });
}
