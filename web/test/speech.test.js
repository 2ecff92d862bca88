// Reading aloud, the parts without a browser: pieces of text to speak, word timing against a
// clock, the chapter's paragraphs, and the remembered voice and rate.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { splitSentences, wordStartAt, speakableText } from '../src/speech/sentences.js';
import { alignMarks, WordTimeline, MediaClock } from '../src/speech/timeline.js';
import { chapterPieces, pieceAt } from '../src/speech/source.js';
import { TextWalker } from '../src/walker.js';
import {
  cleanVoices,
  groupVoices,
  cleanRate,
  loadSpeechPrefs,
  saveSpeechPrefs,
  voiceFor,
  DEFAULT_VOICE,
  voiceLabel,
} from '../src/speech/voices.js';
import { el, text as tx } from './helpers/fake-dom.js';

const texts = (text, lang, options) =>
  splitSentences(text, lang, options).map((piece) => piece.text);

test('sentences: split in several languages, abbreviations and initials kept inside', () => {
  const cases = [
    [
      'en',
      'Mr. Smith went to Washington. He arrived at 3 p.m. on Monday! Did he stay? Yes.',
      ['Mr. Smith went to Washington.', 'He arrived at 3 p.m. on Monday!', 'Did he stay?', 'Yes.'],
    ],
    [
      'en',
      'J. R. R. Tolkien wrote books, e.g. novels, poems etc. and letters. Dr. Watson agreed.',
      ['J. R. R. Tolkien wrote books, e.g. novels, poems etc. and letters.', 'Dr. Watson agreed.'],
    ],
    [
      'en-GB',
      'The value is 3.14 exactly. It rose to 4.5 by noon.',
      ['The value is 3.14 exactly.', 'It rose to 4.5 by noon.'],
    ],
    [
      'de',
      'Das ist z.B. ein Test. Herr Dr. Müller kam um 3 Uhr, bzw. etwas später. Ende.',
      ['Das ist z.B. ein Test.', 'Herr Dr. Müller kam um 3 Uhr, bzw. etwas später.', 'Ende.'],
    ],
    [
      'fr',
      'Il est parti. « Pourquoi ? » demanda M. Dupont. Fin.',
      ['Il est parti.', '« Pourquoi ? » demanda M. Dupont.', 'Fin.'],
    ],
    [
      'es',
      '¿Dónde está la Sra. García? No lo sé. ¡Qué pena!',
      ['¿Dónde está la Sra. García?', 'No lo sé.', '¡Qué pena!'],
    ],
    [
      'zh',
      '我们走吧。他说：“好的！”然后离开了。',
      ['我们走吧。', '他说：“好的！”', '然后离开了。'],
    ],
    [
      'ja',
      'それは本です。あれはペンですか？はい。',
      ['それは本です。', 'あれはペンですか？', 'はい。'],
    ],
    ['ru', 'Он пришёл. Она ушла! Почему?', ['Он пришёл.', 'Она ушла!', 'Почему?']],
  ];
  for (const [lang, text, expected] of cases)
    assert.deepEqual(texts(text, lang), expected, `${lang}: ${text}`);
});

test('sentences: quotes stay with their sentence; white space and dinkus pieces are dropped', () => {
  assert.deepEqual(
    texts('He said "Stop." Then he left. “Why?” she asked. \u2018Fine.\u2019 * * *   ', 'en'),
    ['He said "Stop."', 'Then he left.', '“Why?” she asked.', '\u2018Fine.\u2019'],
  );
  assert.deepEqual(texts('   \n\t ', 'en'), []);
  assert.deepEqual(texts('', 'en'), []);
  assert.deepEqual(texts(null, 'en'), []);
});

test('sentences: offsets point at the very characters, surrounding white space left out', () => {
  const text = '  First one.   Second one!\n\nThird?  ';
  for (const piece of splitSentences(text, 'en'))
    assert.equal(text.slice(piece.start, piece.end), piece.text);
  assert.deepEqual(
    splitSentences(text, 'en').map((p) => [p.start, p.end]),
    [
      [2, 12],
      [15, 26],
      [28, 34],
    ],
  );
});

test('sentences: long ones are cut at clause marks, then between words, then anywhere', () => {
  const clauses = 'one, two, three, four, five, six, seven, eight, nine, ten, eleven, twelve.';
  const pieces = texts(clauses, 'en', { maxLength: 30 });
  assert.deepEqual(pieces, [
    'one, two, three, four, five,',
    'six, seven, eight, nine, ten,',
    'eleven, twelve.',
  ]);
  const words = 'alpha beta gamma delta epsilon zeta eta theta iota kappa lambda';
  for (const piece of texts(words, 'en', { maxLength: 20 })) {
    assert.ok(piece.length <= 20, piece);
    assert.match(piece, /^\S.*\S$/, 'cut between words');
  }
  assert.equal(texts(words, 'en', { maxLength: 20 }).join(' '), words);
  assert.deepEqual(
    texts('x'.repeat(50), 'en', { maxLength: 20 }).map((p) => p.length),
    [20, 20, 10],
  );
  // A clause mark that would leave a tiny piece loses to a later space.
  assert.deepEqual(
    texts('Oh, the long road wound on and on past every hill', 'en', { maxLength: 24 })[0],
    'Oh, the long road wound',
  );
  // Japanese has no spaces: clause marks still cut.
  const japanese = '今日は天気がいいので、公園に行きました、そして友達に会いました。';
  assert.ok(texts(japanese, 'ja', { maxLength: 14 }).every((p) => p.length <= 14));
  assert.equal(texts(japanese, 'ja', { maxLength: 14 }).join(''), japanese);
});

const wellFormed = (text) =>
  !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text);

test('sentences: one enormous word is never cut inside a surrogate pair', () => {
  for (const lead of ['', 'x', 'xy']) {
    const word = lead + '\u{20000}'.repeat(40) + '\u{1D400}'.repeat(30);
    for (const maxLength of [5, 20, 21, 280]) {
      const pieces = splitSentences(word, 'en', { maxLength });
      assert.equal(pieces.map((p) => p.text).join(''), word, `${lead}/${maxLength}`);
      for (const piece of pieces) {
        assert.ok(wellFormed(piece.text), `${lead}/${maxLength}: ${JSON.stringify(piece)}`);
        assert.ok(piece.text.length <= maxLength, `${lead}/${maxLength}: ${piece.text.length}`);
        assert.equal(word.slice(piece.start, piece.end), piece.text);
      }
    }
  }
});

test('sentences: what goes to speak has every lone surrogate half replaced, at the same offsets', () => {
  const cases = [
    ['plain text', 'plain text'],
    ['pair \u{1F600} kept', 'pair \u{1F600} kept'],
    ['high \uD83D alone', 'high \uFFFD alone'],
    ['low \uDE00 alone', 'low \uFFFD alone'],
    ['\uDE00\uD83D reversed', '\uFFFD\uFFFD reversed'],
    ['ends high \uD83D', 'ends high \uFFFD'],
    ['\uD83D\uD83D\uDE00', '\uFFFD\u{1F600}'],
    ['', ''],
  ];
  for (const [text, sent] of cases) {
    const out = speakableText(text);
    assert.equal(out, sent, JSON.stringify(text));
    assert.equal(out.length, text.length);
    assert.ok(wellFormed(out));
    // Well-formed text survives the host's JSON road unchanged.
    assert.equal(new TextDecoder().decode(new TextEncoder().encode(out)), out);
  }
  assert.equal(speakableText(null), '');
});

test('sentences: a broken language tag falls back instead of failing', () => {
  assert.deepEqual(texts('One. Two.', 'not a tag!!'), ['One.', 'Two.']);
  assert.deepEqual(texts('One. Two.', ''), ['One.', 'Two.']);
});

test('sentences: a click inside or between words starts at a word', () => {
  const text = 'Hello brave world.';
  for (const [at, expected] of [
    [0, 0],
    [3, 0],
    [5, 6],
    [8, 6],
    [11, 12],
    [17, 18],
    [99, 18],
  ]) {
    assert.equal(wordStartAt(text, at), expected, `at ${at}`);
  }
});

const MARKS = [
  { t: 50, d: 200, w: 'The' },
  { t: 260, d: 250, w: 'cat' },
  { t: 520, d: 0, w: 'saw' },
  { t: 600, d: 150, w: 'the' },
  { t: 760, d: 300, w: 'cat' },
  { t: 1300, d: 400, w: 'twice' },
];
const SENTENCE = 'The cat saw the cat, “twice”.';

test('marks: words are found in order, repeated words on the right occurrence', () => {
  const words = alignMarks(SENTENCE, MARKS);
  assert.deepEqual(
    words.map((w) => SENTENCE.slice(w.start, w.end)),
    ['The', 'cat', 'saw', 'the', 'cat', 'twice'],
  );
  assert.deepEqual(
    words.map((w) => w.start),
    [0, 4, 8, 12, 16, 22],
  );
  // Marks the voice heard with punctuation, in another case, or not in the text at all.
  const odd = alignMarks('Don’t stop—ever.', [
    { t: 0, d: 1, w: 'DON’T' },
    { t: 1, d: 1, w: '(stop' },
    { t: 2, d: 1, w: 'never' },
    { t: 3, d: 1, w: 'ever' },
  ]);
  assert.deepEqual(
    odd.map((w) => [w.start, w.end]),
    [
      [0, 5],
      [6, 10],
      [-1, -1],
      [11, 15],
    ],
  );
  // Bad mark records do not throw.
  assert.deepEqual(
    alignMarks('a b', [null, { t: 'x', d: -5, w: 7 }]).map((w) => [w.t, w.d]),
    [
      [0, 0],
      [0, 0],
    ],
  );
  assert.deepEqual(alignMarks('a b', 'not a list'), []);
});

test('scheduler: the highlighted word at each moment of a fake clock', () => {
  const timeline = new WordTimeline(alignMarks(SENTENCE, MARKS), 1800);
  const clock = new MediaClock();
  clock.start(1000);
  // [wall clock ms, expected word or null]
  const table = [
    [1000, null],
    [1049, null],
    [1050, 'The'],
    [1259, 'The'],
    [1260, 'cat'],
    [1519, 'cat'],
    [1520, 'saw'],
    [1599, 'saw'],
    [1600, 'the'],
    [1760, 'cat'],
    [2299, 'cat'],
    [2300, 'twice'],
    [5000, 'twice'],
  ];
  for (const [now, expected] of table) {
    const index = timeline.indexAt(clock.position(now));
    const word = index < 0 ? null : timeline.words[index].w;
    assert.equal(word, expected, `at ${now} ms`);
  }
  assert.equal(timeline.estimated, false);
});

test('scheduler: marks with t and d of 0', () => {
  // A first word at 0 with no length is lit from the start; several words at the same moment:
  // the last of them wins, so the highlight never goes backwards.
  const mixed = new WordTimeline(
    alignMarks('a b c d', [
      { t: 0, d: 0, w: 'a' },
      { t: 300, d: 0, w: 'b' },
      { t: 300, d: 0, w: 'c' },
      { t: 500, d: 100, w: 'd' },
    ]),
  );
  assert.deepEqual(
    [0, 299, 300, 499, 500, 9999].map((ms) => mixed.indexAt(ms)),
    [0, 0, 2, 2, 3, 3],
  );
  // A voice that gives no timing at all: the words are spread over the audio by their length.
  const untimed = new WordTimeline(
    alignMarks('I walked home', [
      { t: 0, d: 0, w: 'I' },
      { t: 0, d: 0, w: 'walked' },
      { t: 0, d: 0, w: 'home' },
    ]),
    1400,
  );
  assert.equal(untimed.estimated, true);
  assert.deepEqual(
    untimed.words.map((w) => [w.t, w.d]),
    [
      [0, 200],
      [200, 700],
      [900, 500],
    ],
  );
  assert.deepEqual(
    [0, 199, 200, 899, 900, 1399].map((ms) => untimed.indexAt(ms)),
    [0, 0, 1, 1, 2, 2],
  );
  // Without the audio's length, nothing can be estimated: the first word stays lit.
  assert.equal(
    new WordTimeline(
      alignMarks('I go', [
        { t: 0, d: 0, w: 'I' },
        { t: 0, d: 0, w: 'go' },
      ]),
    ).indexAt(500),
    1,
  );
  // One single mark at 0 is simply lit; no marks at all: nothing is.
  assert.equal(new WordTimeline(alignMarks('Hi', [{ t: 0, d: 0, w: 'Hi' }]), 800).indexAt(400), 0);
  assert.equal(new WordTimeline([], 800).indexAt(400), -1);
});

test('scheduler: a rate change mid-piece keeps the position and speeds the words', () => {
  const timeline = new WordTimeline(alignMarks(SENTENCE, MARKS), 1800);
  const clock = new MediaClock();
  clock.start(0);
  assert.equal(timeline.words[timeline.indexAt(clock.position(300))].w, 'cat');
  clock.setRate(2, 300); // twice as fast from here on
  assert.equal(clock.position(300), 300, 'no jump at the change');
  assert.equal(clock.position(450), 600);
  assert.equal(timeline.words[timeline.indexAt(clock.position(450))].w, 'the');
  assert.equal(timeline.words[timeline.indexAt(clock.position(800))].w, 'twice');
  // Where the piece ends at the new rate: 1800 ms of audio, 300 said, 1500 left at 2x.
  assert.equal(clock.timeOf(1800, 300), 1050);
  clock.setRate(0.5, 450);
  assert.equal(clock.position(650), 700);
  clock.stop(650);
  assert.equal(clock.position(99999), 700, 'a stopped clock holds its place');
});

test('chapter pieces: sentences never cross paragraphs; offsets land on the text; notes are not read', () => {
  const root = el(
    'body',
    el('h1', tx('Chapter One')),
    el('p', tx('It was late. The '), el('em', tx('train')), tx(' came in.'), el('sup', tx('12'))),
    el('p', tx('Nobody waited')),
    el('blockquote', el('p', tx('“Stay,” she said.'))),
    // A footnote kept off the page, shown in a pop-up from its mark.
    Object.assign(el('aside', el('p', tx('A footnote.'))), {
      hasAttribute: (name) => name === 'data-pw-note',
    }),
  );
  const walker = new TextWalker(root);
  const pieces = chapterPieces(walker, 'en');
  const text = walker.text();
  assert.deepEqual(
    pieces.map((p) => [p.text, p.paragraph]),
    [
      ['Chapter One', 0],
      ['It was late.', 1],
      ['The train came in.', 1],
      ['Nobody waited', 2],
      ['“Stay,” she said.', 3],
    ],
  );
  for (const piece of pieces) assert.equal(text.slice(piece.start, piece.end), piece.text);
  assert.equal(pieceAt(pieces, 0), 0);
  assert.equal(pieceAt(pieces, text.indexOf('train')), 2);
  assert.equal(pieceAt(pieces, text.length), pieces.length);
});

test('voices: well-formed entries kept in the bridge order, grouped by locale, searchable', () => {
  const voices = cleanVoices([
    { short: 'en-US-AvaNeural', name: 'Ava', locale: 'en-US', gender: 'Female' },
    { short: 'en-GB-RyanNeural', name: 'Ryan', locale: 'en-GB', gender: 'Male' },
    { short: 'en-US-AndrewNeural', name: 'Andrew', locale: 'en-US', gender: 'Male' },
    { short: 'de-DE-KatjaNeural', name: 'Katja', locale: 'de-DE' },
    null,
    { name: 'no short name' },
    { short: 42 },
  ]);
  assert.equal(voices.length, 4);
  assert.equal(voices[3].gender, '');
  const groups = groupVoices(voices, '', 'en');
  assert.deepEqual(
    groups.map((g) => [g.locale, g.voices.map((v) => v.name)]),
    [
      ['en-US', ['Ava', 'Andrew']],
      ['en-GB', ['Ryan']],
      ['de-DE', ['Katja']],
    ],
  );
  assert.equal(groups[0].label, 'American English');
  assert.equal(groups[2].label, 'German (Germany)');
  const find = (query) =>
    groupVoices(voices, query, 'en').flatMap((g) => g.voices.map((v) => v.name));
  assert.deepEqual(find('male british'), ['Ryan']);
  assert.deepEqual(find('GERMAN'), ['Katja']);
  assert.deepEqual(find('female'), ['Ava']);
  assert.deepEqual(find('nobody'), []);
  assert.deepEqual(cleanVoices({ voices: [] }), []);
});

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
    data,
  };
}

test('voice and rate: remembered, per book when chosen so, damaged entries fall back', () => {
  const store = memoryStorage();
  const plain = (loaded) => ({ ...loaded, books: { ...loaded.books } });
  const prefs = loadSpeechPrefs(store);
  assert.deepEqual(plain(prefs), { voice: DEFAULT_VOICE, rate: 1, books: {} });
  // A book named after a member of every object has no voice of its own until one is chosen.
  for (const id of ['constructor', 'toString', '__proto__'])
    assert.equal(voiceFor(prefs, id), DEFAULT_VOICE, id);
  prefs.voice = 'en-GB-RyanNeural';
  prefs.rate = 1.5;
  prefs.books.b1 = 'de-DE-KatjaNeural';
  saveSpeechPrefs(prefs, store);
  const again = loadSpeechPrefs(store);
  assert.equal(voiceFor(again, 'b1'), 'de-DE-KatjaNeural');
  assert.equal(voiceFor(again, 'b2'), 'en-GB-RyanNeural');
  assert.equal(again.rate, 1.5);
  for (const stored of [
    'not json',
    '{"voice": 5, "rate": "fast", "books": {"x": 3}}',
    '[]',
    'null',
  ]) {
    const loaded = loadSpeechPrefs(memoryStorage({ 'parchway.speech': stored }));
    assert.deepEqual(plain(loaded), { voice: DEFAULT_VOICE, rate: 1, books: {} }, stored);
  }
  for (const [value, expected] of [
    [0.1, 0.5],
    [0.5, 0.5],
    [1.234, 1.25],
    [2.99, 3],
    [7, 3],
    [NaN, 1],
    ['2', 2],
    [null, 0.5],
  ]) {
    assert.equal(cleanRate(value), expected, String(value));
  }
  // Full or refused storage does not break the choice for this session.
  saveSpeechPrefs(prefs, {
    setItem: () => {
      throw new Error('quota');
    },
  });
});

test('voice label: the listed name and locale, else read from the short name', () => {
  const listed = [{ short: 'en-GB-SoniaNeural', name: 'Sonia', locale: 'en-GB' }];
  const cases = [
    ['en-GB-SoniaNeural', listed, 'Sonia · en-GB'],
    ['en-US-AvaNeural', listed, 'Ava · en-US'],
    ['zh-CN-liaoning-XiaobeiNeural', null, 'Xiaobei · zh-CN-liaoning'],
    ['Samantha', null, 'Samantha'],
    ['', [], ''],
  ];
  for (const [short, voices, label] of cases) assert.equal(voiceLabel(short, voices), label, short);
});

test('sleep timer: minutes count only while reading, the time left is told, and it runs out once', async () => {
  const { SleepTimer, formatLeft } = await import('../src/speech/sleep-timer.js');
  let now = 0;
  const intervals = new Map();
  const clock = {
    now: () => now,
    setInterval: (fn) => {
      const id = intervals.size + 1;
      intervals.set(id, fn);
      return id;
    },
    clearInterval: (id) => intervals.delete(id),
  };
  const pass = (ms) => {
    for (let step = 0; step < ms; step += 1000) {
      now += 1000;
      for (const fn of [...intervals.values()]) fn();
    }
  };
  const ticks = [];
  let elapsed = 0;
  const timer = new SleepTimer({
    clock,
    tick: (left) => ticks.push(left),
    elapsed: () => elapsed++,
  });

  timer.set('10', false);
  assert.equal(timer.remaining(), 600000, 'set while paused, nothing counts yet');
  pass(5000);
  assert.equal(timer.remaining(), 600000);
  timer.run();
  pass(60000);
  assert.equal(timer.remaining(), 540000);
  assert.equal(formatLeft(ticks.at(-1)), '9:00 left');
  timer.hold();
  pass(120000);
  assert.equal(timer.remaining(), 540000, 'a pause holds the minutes');
  timer.run();
  pass(540000);
  assert.equal(elapsed, 1, 'runs out once');
  assert.equal(ticks.at(-1), null, 'nothing left to show once run out');
  assert.equal(timer.remaining(), null);
  pass(60000);
  assert.equal(elapsed, 1);
  assert.equal(intervals.size, 0, 'no clock left running');

  timer.set('chapter', true);
  assert.equal(timer.endOfChapter, true);
  assert.equal(timer.remaining(), null);
  timer.set('20', true);
  assert.equal(timer.endOfChapter, false);
  timer.clear();
  assert.equal(timer.remaining(), null);
  assert.equal(intervals.size, 0);
  assert.deepEqual([1, 59999, 61000, 3600000].map(formatLeft), [
    '0:01 left',
    '1:00 left',
    '1:01 left',
    '60:00 left',
  ]);
});
