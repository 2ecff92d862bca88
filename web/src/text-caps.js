// Texts that come from a book or a server (titles, authors, chapter titles, bookmark labels,
// descriptions) are capped before the page keeps or shows them: the engine spends seconds laying
// out one unbroken word of a megabyte, and would do so again at every start. The book's file
// keeps its own text whole; the cap is only on what the page holds beside it.
export const MAX_SHOWN_CHARS = 500;
export const MAX_DESCRIPTION_CHARS = 10_000;

export function capText(value, max = MAX_SHOWN_CHARS) {
  const text = typeof value === 'string' ? value : '';
  if (text.length <= max) return text;
  let end = max - 1;
  // Never half a character: a high surrogate left at the cut would show as a broken glyph.
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end--;
  return `${text.slice(0, end)}…`;
}

// The shown fields of a book record or a shelf item.
export function cappedBook(book) {
  return { ...book, title: capText(book.title), author: capText(book.author) };
}
