// The voice list as the reader sees it, and the remembered voice and rate.

export const DEFAULT_VOICE = 'en-US-AvaNeural';
export const MIN_RATE = 0.5;
export const MAX_RATE = 3;
export const RATE_STEP = 0.05;

const KEY = 'parchway.speech';
const MAX_BOOK_VOICES = 2000;

function languageNames(uiLang) {
  try {
    return new Intl.DisplayNames([uiLang || 'en', 'en'], { type: 'language' });
  } catch {
    return null;
  }
}

// "en-US" -> "English (United States)"; an unreadable tag is shown as it is.
export function localeLabel(locale, uiLang = 'en') {
  const names = languageNames(uiLang);
  try {
    return names?.of(locale) || locale;
  } catch {
    return locale;
  }
}

// Keeps only well-formed entries, in the order the bridge gave them (English first).
export function cleanVoices(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((voice) => voice && typeof voice.short === 'string' && voice.short)
    .map((voice) => ({
      short: voice.short,
      name: typeof voice.name === 'string' && voice.name ? voice.name : voice.short,
      locale: typeof voice.locale === 'string' ? voice.locale : '',
      gender: typeof voice.gender === 'string' ? voice.gender : '',
    }));
}

// Groups by locale, keeping the first appearance order of the locales, with readable labels.
// `query` matches the name, the locale, its label or the gender, case-insensitively; each word
// of the query must match.
export function groupVoices(voices, query = '', uiLang = 'en') {
  const words = String(query).toLocaleLowerCase().split(/\s+/).filter(Boolean);
  const groups = new Map();
  for (const voice of voices) {
    const label = localeLabel(voice.locale, uiLang);
    const haystack =
      `${voice.name} ${voice.short} ${voice.locale} ${label} ${voice.gender}`.toLocaleLowerCase();
    if (!words.every((word) => haystack.includes(word))) continue;
    if (!groups.has(voice.locale))
      groups.set(voice.locale, { locale: voice.locale, label, voices: [] });
    groups.get(voice.locale).voices.push(voice);
  }
  return [...groups.values()];
}

// A rate on the slider's grid, inside the range; anything unreadable is the normal pace.
export function cleanRate(value) {
  const rate = Number(value);
  if (!Number.isFinite(rate)) return 1;
  const clamped = Math.min(MAX_RATE, Math.max(MIN_RATE, rate));
  return Math.min(MAX_RATE, Number((Math.round(clamped / RATE_STEP) * RATE_STEP).toFixed(2)));
}

function cleanVoiceName(value) {
  return typeof value === 'string' && value.length > 0 && value.length <= 200 ? value : null;
}

export function loadSpeechPrefs(storage = globalThis.localStorage) {
  let raw = null;
  try {
    raw = JSON.parse(storage.getItem(KEY) || 'null');
  } catch {
    raw = null;
  }
  // Keyed by book ids, so without a prototype: no id may read a member of Object.prototype.
  const books = Object.create(null);
  if (raw && typeof raw.books === 'object' && raw.books) {
    for (const [id, voice] of Object.entries(raw.books).slice(0, MAX_BOOK_VOICES)) {
      if (cleanVoiceName(voice)) books[id] = voice;
    }
  }
  return {
    voice: cleanVoiceName(raw?.voice) || DEFAULT_VOICE,
    rate: cleanRate(raw?.rate ?? 1),
    books,
  };
}

export function saveSpeechPrefs(prefs, storage = globalThis.localStorage) {
  try {
    storage.setItem(
      KEY,
      JSON.stringify({ voice: prefs.voice, rate: cleanRate(prefs.rate), books: prefs.books }),
    );
  } catch {
    // Storage full or disabled: the choice still holds for this session.
  }
}

// The voice for a book: its own when one was chosen for it, else the general one.
export function voiceFor(prefs, bookId) {
  return (bookId && prefs.books[bookId]) || prefs.voice;
}

// How the bar names a voice: from the list when it is loaded, else from its short name.
export function voiceLabel(short, voices) {
  const known = voices?.find((voice) => voice.short === short);
  if (known) return `${known.name} · ${known.locale}`;
  // Before the list is loaded, the short name tells as much: "en-US-AvaNeural" is Ava, en-US.
  const parts = short.split('-');
  return parts.length > 2
    ? `${parts[parts.length - 1].replaceAll('Neural', '')} · ${parts.slice(0, -1).join('-')}`
    : short;
}
