// Bookmarks: the button that keeps or drops the page shown, and the panel that lists them.
import { h, icon } from '../../dom.js';
import { formatPlace, parsePlace, comparePlaces } from '../../place.js';
import { capText } from '../../text-caps.js';

function bookmarksOf(reader) {
  return Array.isArray(reader.record?.bookmarks) ? reader.record.bookmarks : [];
}

// A bookmark belongs to the page that shows it: between this page's first word and the next page's.
// The page's first word, not the place kept: reading aloud keeps the spoken word as the place.
export function bookmarkHere(reader) {
  const pager = reader.pager;
  let start = pager.offset;
  if (pager.walker) start = pager.paginated && pager.page === 0 ? 0 : pager.visibleOffset();
  const marks = bookmarksOf(reader)
    .map((mark) => ({ mark, place: parsePlace(mark.place) }))
    .filter((m) => m.place && m.place.chapter === pager.chapter);
  if (!pager.paginated)
    return marks.find((m) => Math.abs(m.place.offset - start) < 40)?.mark || null;
  const end = pager.page < pager.pages - 1 ? pager.offsetOfPage(pager.page + 1) : Infinity;
  return marks.find((m) => m.place.offset >= start && m.place.offset < end)?.mark || null;
}

export function syncBookmarkButton(reader) {
  const here = bookmarkHere(reader);
  reader.bookmarkButton.setAttribute('aria-pressed', String(Boolean(here)));
  reader.bookmarkButton.setAttribute('aria-label', here ? 'Remove bookmark' : 'Bookmark this page');
}

export async function toggleBookmark(reader) {
  if (!reader.book) return;
  const { app, pager } = reader;
  const existing = bookmarkHere(reader);
  let bookmarks = bookmarksOf(reader);
  if (existing) {
    bookmarks = bookmarks.filter((mark) => mark !== existing);
    app.announce('Bookmark removed');
  } else {
    const text = pager.walker
      .text()
      .slice(pager.offset, pager.offset + 90)
      .replace(/\s+/g, ' ')
      .trim();
    bookmarks = [
      ...bookmarks,
      {
        place: formatPlace({ chapter: pager.chapter, offset: pager.offset }),
        label: text,
        chapterTitle: reader.book.chapters[pager.chapter].title,
        createdAt: Date.now(),
      },
    ];
    bookmarks.sort((a, b) =>
      comparePlaces(
        parsePlace(a.place) || { chapter: 0, offset: 0 },
        parsePlace(b.place) || { chapter: 0, offset: 0 },
      ),
    );
    app.announce('Bookmark added');
  }
  reader.record.bookmarks = bookmarks;
  await app.library.update(reader.record.id, { bookmarks });
  syncBookmarkButton(reader);
  if (reader.openPanel === 'bookmarks') reader.showPanel('bookmarks');
}

export function bookmarksPanel(reader) {
  const marks = bookmarksOf(reader);
  if (!marks.length) {
    return h(
      'div',
      { class: 'panel-body' },
      h('p', {
        class: 'panel-note',
        text: 'No bookmarks yet. Use the bookmark button at the top to keep this page.',
      }),
    );
  }
  return h(
    'div',
    { class: 'panel-body' },
    h(
      'ol',
      { class: 'bookmarks' },
      marks.map((mark) => {
        const place = parsePlace(mark.place);
        return h(
          'li',
          {},
          h(
            'button',
            {
              type: 'button',
              class: 'bookmark-go',
              disabled: !place,
              onclick: () => place && reader.goTo(place.chapter, { offset: place.offset }),
            },
            h('span', { class: 'hit-chapter', text: capText(mark.chapterTitle) }),
            h('span', {
              class: 'hit-text',
              text: mark.label ? `${capText(mark.label)}…` : '(empty page)',
            }),
          ),
          h(
            'button',
            {
              type: 'button',
              class: 'icon-button',
              'aria-label': `Delete bookmark ${capText(mark.label)}`.trim(),
              onclick: async () => {
                reader.record.bookmarks = bookmarksOf(reader).filter((m) => m !== mark);
                await reader.app.library.update(reader.record.id, {
                  bookmarks: reader.record.bookmarks,
                });
                syncBookmarkButton(reader);
                reader.showPanel('bookmarks');
              },
            },
            icon('trash'),
          ),
        );
      }),
    ),
  );
}
