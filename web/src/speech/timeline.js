// Word timing for one spoken piece: which word is being said at a moment of its audio.
//
// The voice reports a mark per word (`t` start and `d` length in ms of this piece's audio, `w`
// the word as it heard it). Marks are matched to the characters of the piece so the reader can
// highlight them, and looked up against the audio clock on every frame.

function fold(text) {
  return String(text).normalize('NFKC').toLocaleLowerCase();
}

// Finds each mark's word in `text`, searching forward from the previous one, so repeated words
// land on the right occurrence. A word that cannot be found keeps its timing with no range.
export function alignMarks(text, marks) {
  const source = String(text ?? '');
  const haystack = fold(source);
  // Folding may change lengths (ligatures); then offsets are only safe in the plain text.
  const space = haystack.length === source.length ? haystack : source;
  const prepare = space === haystack ? fold : String;
  const find = (word, from) => {
    const needle = prepare(word);
    const at = needle ? space.indexOf(needle, from) : -1;
    return at >= 0 ? { start: at, end: at + needle.length } : null;
  };
  let from = 0;
  const out = [];
  for (const mark of Array.isArray(marks) ? marks : []) {
    const t = Math.max(0, Number(mark?.t) || 0);
    const d = Math.max(0, Number(mark?.d) || 0);
    const word = String(mark?.w ?? '');
    // The voice may hear punctuation or spacing differently: then try the word's own letters.
    const core = /[\p{L}\p{N}][\p{L}\p{N}'’-]*/u.exec(word)?.[0];
    const hit = find(word, from) || (core ? find(core, from) : null);
    if (hit) from = hit.end;
    out.push({ t, d, w: word, start: hit ? hit.start : -1, end: hit ? hit.end : -1 });
  }
  return out;
}

// When a voice gives no timing at all (every t and d 0), the words are spread over the audio by
// their length, which is far closer than leaving the first word lit for the whole sentence.
function estimateTimes(words, durationMs) {
  const total = words.reduce((sum, word) => sum + Math.max(1, word.w.length) + 1, 0);
  let at = 0;
  return words.map((word) => {
    const share = ((Math.max(1, word.w.length) + 1) / total) * durationMs;
    const timed = { ...word, t: Math.floor(at), d: Math.floor(share) };
    at += share;
    return timed;
  });
}

export class WordTimeline {
  // `words` as from alignMarks; `durationMs` the audio's length when known.
  constructor(words, durationMs = 0) {
    let list = words.slice();
    const untimed = list.length > 1 && list.every((word) => word.t === 0 && word.d === 0);
    if (untimed && durationMs > 0) list = estimateTimes(list, durationMs);
    this.words = list;
    this.estimated = untimed && durationMs > 0;
  }

  // The index of the word said at `ms`, or -1 before the first word. A word stays lit until the
  // next one starts (through the short pause between them); a word of length 0 counts as said
  // from its start. Words that start at the same moment: the last of them is the one shown.
  indexAt(ms) {
    const words = this.words;
    let low = 0;
    let high = words.length - 1;
    let found = -1;
    while (low <= high) {
      const mid = (low + high) >> 1;
      if (words[mid].t <= ms) {
        found = mid;
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    return found;
  }

  // The first word that starts at or after the character `offset` of the piece.
  indexOfOffset(offset) {
    return this.words.findIndex((word) => word.start >= 0 && word.end > offset);
  }
}

// Position in a piece's audio (ms) from a clock that the caller supplies (the audio context's),
// at a playback rate that may change mid-piece. A rate change keeps the position continuous.
export class MediaClock {
  constructor() {
    this.anchorNow = 0;
    this.anchorPosition = 0;
    this.rate = 1;
    this.running = false;
  }

  start(now, position = 0, rate = 1) {
    this.anchorNow = now;
    this.anchorPosition = position;
    this.rate = rate;
    this.running = true;
  }

  position(now) {
    if (!this.running) return this.anchorPosition;
    return this.anchorPosition + Math.max(0, now - this.anchorNow) * this.rate;
  }

  setRate(rate, now) {
    this.anchorPosition = this.position(now);
    this.anchorNow = now;
    this.rate = rate;
  }

  // When, on the caller's clock, the piece reaches `position` at the present rate.
  timeOf(position, now) {
    return now + Math.max(0, position - this.position(now)) / this.rate;
  }

  stop(now) {
    this.anchorPosition = this.position(now);
    this.running = false;
  }
}
