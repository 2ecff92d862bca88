// A place in a book is a chapter (its index in reading order) and a character offset in that
// chapter's text. Neither depends on fonts, sizes or the window, so a place kept today lands
// on the same words after any change of layout.

const MAX_CHAPTER = 100000;
const MAX_OFFSET = 1e9;

export function makePlace(chapter, offset = 0) {
  return {
    chapter: Math.max(0, Math.trunc(chapter) || 0),
    offset: Math.max(0, Math.trunc(offset) || 0),
  };
}

// Stored form: "c<chapter>:<offset>", e.g. "c3:1042".
export function formatPlace(place) {
  const { chapter, offset } = makePlace(place.chapter, place.offset);
  return `c${chapter}:${offset}`;
}

// Returns the place, or null for anything that is not exactly a stored place.
export function parsePlace(text) {
  if (typeof text !== 'string') return null;
  const match = /^c(\d{1,6}):(\d{1,10})$/.exec(text.trim());
  if (!match) return null;
  const chapter = Number(match[1]);
  const offset = Number(match[2]);
  if (chapter > MAX_CHAPTER || offset > MAX_OFFSET) return null;
  return { chapter, offset };
}

export function comparePlaces(a, b) {
  return a.chapter - b.chapter || a.offset - b.offset;
}

// Keeps a place inside the book: a place kept for a longer edition of a chapter, or for a
// chapter the book no longer has, moves to the nearest real position.
export function clampPlace(place, chapterCount, chapterLength = Infinity) {
  if (!place || chapterCount <= 0) return makePlace(0, 0);
  if (place.chapter >= chapterCount) return makePlace(chapterCount - 1, 0);
  return makePlace(place.chapter, Math.min(place.offset, Math.max(0, chapterLength)));
}

// The book-wide fraction (0..1) of a place. `weights` are the chapters' sizes, which the
// reader knows without opening every chapter; `length` is the text length of the place's own
// chapter.
export function fractionOf(place, weights, length) {
  const total = weights.reduce((sum, weight) => sum + weight, 0);
  if (!total) return 0;
  let before = 0;
  for (let i = 0; i < place.chapter && i < weights.length; i++) before += weights[i];
  const within = length > 0 ? Math.min(1, place.offset / length) : 0;
  return Math.min(1, (before + within * (weights[place.chapter] || 0)) / total);
}

// The inverse: the chapter and the fraction within it for a book-wide fraction.
export function chapterAtFraction(fraction, weights) {
  const total = weights.reduce((sum, weight) => sum + weight, 0);
  const clamped = Math.min(1, Math.max(0, Number(fraction) || 0));
  if (!total) return { chapter: 0, within: 0 };
  let target = clamped * total;
  for (let i = 0; i < weights.length; i++) {
    if (target < weights[i] || i === weights.length - 1) {
      return { chapter: i, within: weights[i] ? Math.min(1, target / weights[i]) : 0 };
    }
    target -= weights[i];
  }
  return { chapter: 0, within: 0 };
}
