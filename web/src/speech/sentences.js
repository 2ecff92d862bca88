// Cuts text into the pieces that are spoken one `speak` call at a time. Pieces carry offsets
// into the text they came from, so the reader can highlight and resume on the very characters.
//
// Intl.Segmenter finds sentences, but it breaks after every full stop, "Mr." and "e.g." included;
// the abbreviation lists below glue such pieces back together. A sentence longer than the limit
// is cut at clause marks, and only as a last resort between words, so a single call never has
// to carry a whole run-on paragraph.

export const MAX_PIECE = 280;

// Lower-case, without the final full stop. Looked up for the book's base language and English.
const ABBREVIATIONS = {
  en: [
    'mr',
    'mrs',
    'ms',
    'mx',
    'dr',
    'prof',
    'st',
    'sr',
    'jr',
    'rev',
    'gen',
    'col',
    'capt',
    'lt',
    'sgt',
    'gov',
    'hon',
    'vs',
    'etc',
    'e.g',
    'i.e',
    'cf',
    'no',
    'vol',
    'pp',
    'fig',
    'approx',
    'dept',
    'est',
    'inc',
    'ltd',
    'co',
    'mt',
    'ave',
    'jan',
    'feb',
    'mar',
    'apr',
    'jun',
    'jul',
    'aug',
    'sep',
    'sept',
    'oct',
    'nov',
    'dec',
    'a.m',
    'p.m',
    'u.s',
    'u.k',
    'ph.d',
    'viz',
    'al',
  ],
  de: [
    'dr',
    'prof',
    'hr',
    'fr',
    'frl',
    'nr',
    'z.b',
    'u.a',
    'usw',
    'bzw',
    'ca',
    'vgl',
    'ggf',
    'd.h',
    'sog',
    'str',
    's',
    'bd',
    'jh',
    'evtl',
    'inkl',
    'zzgl',
    'o.ä',
    'u.ä',
    'm.e',
    'z.t',
    'bspw',
    'geb',
    'gest',
  ],
  fr: [
    'm',
    'mm',
    'mme',
    'mlle',
    'dr',
    'pr',
    'st',
    'ste',
    'p.ex',
    'cf',
    'etc',
    'av',
    'bd',
    'n°',
    'no',
    'vol',
    'env',
    'p',
  ],
  es: [
    'sr',
    'sra',
    'srta',
    'dr',
    'dra',
    'd',
    'dña',
    'ud',
    'uds',
    'etc',
    'p.ej',
    'pág',
    'núm',
    'av',
    'vol',
    'ee.uu',
  ],
  it: ['sig', 'sig.ra', 'sigg', 'dott', 'dr', 'prof', 'ing', 'avv', 'ecc', 'pag', 'n', 'es', 'vol'],
  nl: ['dhr', 'mevr', 'dr', 'prof', 'ir', 'mr', 'bijv', 'enz', 'o.a', 'd.w.z', 'nr', 'blz', 'ca'],
  pt: ['sr', 'sra', 'dr', 'dra', 'prof', 'etc', 'p.ex', 'pág', 'nº', 'av', 'vol'],
};

const CLAUSE_END = /[,;:\u2013\u2014\u3001\uFF0C\uFF1B\uFF1A)\]]/u;
const SPEAKABLE = /[\p{L}\p{N}]/u;

function baseLanguage(lang) {
  return (
    String(lang || 'en')
      .toLowerCase()
      .split(/[-_]/)[0] || 'en'
  );
}

function segmenter(lang, granularity) {
  try {
    return new Intl.Segmenter(lang || undefined, { granularity });
  } catch {
    // An unknown or malformed language tag from a book must not stop reading.
    return new Intl.Segmenter('en', { granularity });
  }
}

function abbreviationsFor(lang) {
  return new Set([...(ABBREVIATIONS[baseLanguage(lang)] || []), ...ABBREVIATIONS.en]);
}

// Does a piece end in an abbreviation (or a single initial, as in "J. R. Tolkien"), so that the
// full stop does not end the sentence?
function endsInAbbreviation(piece, known) {
  const match = /(?:^|[\s(\[“"‘'«¿¡])([\p{L}\p{N}°º.]+)\.[\s]*$/u.exec(piece);
  if (!match) return false;
  const word = match[1];
  if (/^\p{Lu}$/u.test(word)) return true;
  return known.has(word.toLowerCase());
}

// A lower-case start after a full stop, or after a quoted question or exclamation ("“Why?” she
// asked."), shows that the sentence goes on. A capital shows nothing: names follow titles too.
function startsLowerCase(piece) {
  const first = /[\p{L}]/u.exec(piece);
  return first ? first[0] !== first[0].toUpperCase() && first[0] === first[0].toLowerCase() : false;
}

// French spacing puts a space before a closing guillemet, and the segmenter breaks there.
function opensWithCloser(piece) {
  return /^[\s]*[»”’)\]」』]/u.test(piece);
}

// Sentences of `text` as { start, end, text } with the surrounding white space left out.
// Pieces with nothing to pronounce (white space, "* * *") are dropped.
export function splitSentences(text, lang = 'en', { maxLength = MAX_PIECE } = {}) {
  const source = String(text ?? '');
  const known = abbreviationsFor(lang);
  const raw = [];
  for (const { index, segment } of segmenter(lang, 'sentence').segment(source)) {
    const last = raw[raw.length - 1];
    if (
      last &&
      (endsInAbbreviation(last.text, known) ||
        opensWithCloser(segment) ||
        (/(?:\.|[?!…]["”’»]+)\s*$/u.test(last.text) && startsLowerCase(segment)))
    ) {
      last.text += segment;
      last.end = index + segment.length;
    } else {
      raw.push({ start: index, end: index + segment.length, text: segment });
    }
  }
  const out = [];
  for (const piece of raw) {
    const trimmed = trim(source, piece.start, piece.end);
    if (!trimmed || !SPEAKABLE.test(source.slice(trimmed.start, trimmed.end))) continue;
    for (const part of splitLong(source, trimmed.start, trimmed.end, lang, maxLength))
      out.push(part);
  }
  return out;
}

function trim(source, start, end) {
  while (start < end && /\s/u.test(source[start])) start++;
  while (end > start && /\s/u.test(source[end - 1])) end--;
  return start < end ? { start, end } : null;
}

function piece(source, start, end) {
  const trimmed = trim(source, start, end);
  return trimmed
    ? { start: trimmed.start, end: trimmed.end, text: source.slice(trimmed.start, trimmed.end) }
    : null;
}

// A JavaScript string may hold half of a surrogate pair; the host cannot turn that into text
// for the voice and answers the whole call with an error. Each lone half becomes U+FFFD, which
// keeps the length, so offsets into the text stay right.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export function speakableText(text) {
  return String(text ?? '').replace(LONE_SURROGATE, '\uFFFD');
}

// Whether a cut at `at` would split a surrogate pair.
function insidePair(source, at) {
  return (
    at > 0 &&
    at < source.length &&
    /[\uD800-\uDBFF]/.test(source[at - 1]) &&
    /[\uDC00-\uDFFF]/.test(source[at])
  );
}

// Cuts [start, end) into pieces of at most `maxLength` characters: at clause marks when the
// sentence has them, else between words, else (one enormous word) anywhere but inside a
// surrogate pair.
function splitLong(source, start, end, lang, maxLength) {
  if (end - start <= maxLength) return [piece(source, start, end)];
  const cuts = [];
  for (const { index, segment, isWordLike } of segmenter(lang, 'word').segment(
    source.slice(start, end),
  )) {
    if (isWordLike) continue;
    if (CLAUSE_END.test(segment)) cuts.push({ at: start + index + segment.length, clause: true });
    else if (/\s/u.test(segment)) cuts.push({ at: start + index, clause: false });
  }
  const out = [];
  let from = start;
  while (end - from > maxLength) {
    const limit = from + maxLength;
    const inReach = cuts.filter((cut) => cut.at > from && cut.at <= limit);
    // A clause mark wins, unless it would leave a uselessly short piece.
    const clause = inReach.filter((cut) => cut.clause && cut.at - from >= maxLength / 4).pop();
    const space = inReach.filter((cut) => !cut.clause).pop();
    let at = clause?.at ?? space?.at ?? limit;
    if (insidePair(source, at) && at - 1 > from) at--;
    const part = piece(source, from, at);
    if (part) out.push(part);
    from = at;
  }
  const rest = piece(source, from, end);
  if (rest) out.push(rest);
  return out;
}

// The start of the word at or around `offset` in `text`, so a click inside a word starts on it.
export function wordStartAt(text, offset, lang = 'en') {
  const at = Math.max(0, Math.min(text.length, offset));
  let best = at;
  for (const { index, segment, isWordLike } of segmenter(lang, 'word').segment(text)) {
    if (index > at) break;
    if (isWordLike && at < index + segment.length) return index;
    if (index + segment.length > at) best = index + segment.length;
  }
  return Math.min(text.length, best);
}
