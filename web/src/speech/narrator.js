// Reading aloud: speaks the open chapter piece by piece through the host's neural voices
// (`speak` gives MP3 audio and word marks), highlights the sentence and the word against the
// audio clock, and keeps the next pieces coming so one follows the other without a gap.
// Without the host bridge (the page in a plain browser) the browser's own speech is used.
import { h } from '../dom.js';
import { icon } from './icons.js';
import { hostBridge } from '../bridge.js';
import { chapterPieces, pieceAt } from './source.js';
import { wordStartAt, speakableText } from './sentences.js';
import { alignMarks, WordTimeline, MediaClock } from './timeline.js';
import { buildVoicePanel } from './voice-panel.js';
import { loadSpeechPrefs, saveSpeechPrefs, voiceFor, cleanRate, MIN_RATE, MAX_RATE, RATE_STEP } from './voices.js';

// Pieces requested ahead of the one playing; their calls overlap it and each other.
export const PREFETCH = 3;
const MAX_GAPS_KEPT = 200;
const OUTPUT_WAIT_MS = 1500;

const HIGHLIGHT_CSS = {
  dark: ['rgba(127,200,160,.16)', 'rgba(127,200,160,.45)'],
  sepia: ['rgba(196,140,60,.14)', 'rgba(196,140,60,.42)'],
  light: ['rgba(40,140,90,.10)', 'rgba(40,140,90,.30)'],
};

export function decodeBase64(text) {
  const binary = atob(String(text || ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

class SpeakFailure extends Error {}

export class Narrator {
  constructor(app, reader) {
    this.app = app;
    this.reader = reader;
    this.prefs = loadSpeechPrefs();
    this.state = 'idle'; // idle | loading | playing | paused
    this.pieces = [];
    this.index = 0;
    this.startOffset = null; // a start inside the first piece (a clicked word)
    this.generation = 0;
    this.cache = new Map();
    this.scheduled = [];
    this.context = null;
    this.frameRequest = 0;
    this.followKey = null;
    this.lastWord = null;
    this.sleep = { timer: 0, endOfChapter: false };
    this.gaps = [];
    this.browser = null;
    this.#build();
    reader.events.addEventListener('chapter', () => this.#onChapter());
    reader.events.addEventListener('close', () => this.stop());
    this.#wireMediaSession();
  }

  get bridge() {
    return hostBridge();
  }

  get active() {
    return this.state !== 'idle';
  }

  // --- controls -----------------------------------------------------------------------

  #build() {
    const button = (label, iconName, onclick, extra = {}) => h('button', { type: 'button', class: 'icon-button', 'aria-label': label, title: label, onclick, ...extra }, icon(iconName));
    this.playButton = button('Read aloud', 'play', () => this.toggle(), { class: 'icon-button speech-play', 'data-speech': 'play' });
    this.skipButtons = [
      button('Previous paragraph', 'skip-back', () => this.skip(-1, 'paragraph')),
      button('Previous sentence', 'back', () => this.skip(-1)),
      button('Next sentence', 'next', () => this.skip(1)),
      button('Next paragraph', 'skip-forward', () => this.skip(1, 'paragraph')),
    ];
    this.stopButton = button('Stop reading aloud', 'stop', () => this.stop(), { 'data-speech': 'stop' });
    this.rateInput = h('input', { type: 'range', min: MIN_RATE, max: MAX_RATE, step: RATE_STEP, value: this.prefs.rate, 'aria-label': 'Speaking rate',
      oninput: () => this.setRate(Number(this.rateInput.value)) });
    this.rateOutput = h('output', { class: 'speech-rate-value', text: `${this.prefs.rate.toFixed(2)}×` });
    this.voiceButton = h('button', { type: 'button', class: 'secondary speech-voice', 'aria-haspopup': 'dialog', 'aria-expanded': 'false', onclick: () => this.toggleVoices() },
      h('span', { class: 'speech-voice-name', text: this.voiceLabel() }));
    this.sleepSelect = h('select', { 'aria-label': 'Sleep timer', onchange: () => this.setSleep(this.sleepSelect.value) },
      [['off', 'No sleep timer'], ['10', 'Stop in 10 min'], ['20', 'Stop in 20 min'], ['30', 'Stop in 30 min'], ['60', 'Stop in 60 min'], ['chapter', 'Stop at end of chapter']]
        .map(([value, text]) => h('option', { value, text })));
    this.followButton = h('button', { type: 'button', class: 'secondary speech-follow', hidden: true, text: 'Back to the voice', onclick: () => this.#reattach() });
    this.bannerText = h('span', { class: 'speech-banner-text' });
    this.banner = h('div', { class: 'speech-banner', role: 'alert', hidden: true }, this.bannerText,
      h('button', { type: 'button', class: 'toast-action', text: 'Retry', 'data-speech': 'retry', onclick: () => this.retry() }),
      h('button', { type: 'button', class: 'icon-button', 'aria-label': 'Dismiss', onclick: () => { this.banner.hidden = true; } }, icon('close')));
    this.voicePanel = h('div', { class: 'speech-voices', role: 'dialog', 'aria-label': 'Voices', hidden: true });
    this.root = h('div', { class: 'speech-bar', role: 'toolbar', 'aria-label': 'Reading aloud' },
      this.banner, this.voicePanel,
      h('div', { class: 'speech-row' },
        ...this.skipButtons.slice(0, 2),
        this.playButton,
        ...this.skipButtons.slice(2),
        this.stopButton,
        this.followButton,
        h('span', { class: 'speech-spacer' }),
        this.voiceButton,
        h('label', { class: 'speech-rate' }, this.rateInput, this.rateOutput),
        this.sleepSelect));
    const foot = this.reader.root.querySelector('.reader-foot');
    this.reader.root.insertBefore(this.root, foot);
    document.addEventListener('keydown', (event) => this.#onKey(event), true);
    this.#syncControls();
  }

  voiceLabel() {
    const short = this.voice;
    const known = this.voices?.find((voice) => voice.short === short);
    if (known) return `${known.name} · ${known.locale}`;
    // Before the list is loaded, the short name tells as much: "en-US-AvaNeural" is Ava, en-US.
    const parts = short.split('-');
    return parts.length > 2 ? `${parts[parts.length - 1].replaceAll('Neural', '')} · ${parts.slice(0, -1).join('-')}` : short;
  }

  get voice() {
    return this.bridge ? voiceFor(this.prefs, this.reader.record?.id) : (this.prefs.browserVoice || '');
  }

  #onKey(event) {
    if (this.reader.root.hidden || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.key !== ' ' || event.shiftKey || !this.active) return;
    const target = event.target;
    if (target?.closest?.('input, select, textarea, button, .panel, .speech-voices')) return;
    event.preventDefault();
    this.toggle();
  }

  #syncControls() {
    const playing = this.state === 'playing' || this.state === 'loading';
    this.playButton.setAttribute('aria-label', playing ? 'Pause reading aloud' : this.state === 'paused' ? 'Resume reading aloud' : 'Read aloud');
    this.playButton.title = this.playButton.getAttribute('aria-label');
    this.playButton.replaceChildren(icon(playing ? 'pause' : 'play'));
    this.stopButton.disabled = !this.active;
    for (const skip of this.skipButtons) skip.disabled = !this.active;
    this.root.dataset.state = this.state;
    document.body.dataset.speech = this.state;
    if (navigator.mediaSession) navigator.mediaSession.playbackState = playing ? 'playing' : this.state === 'paused' ? 'paused' : 'none';
  }

  #setState(state) {
    this.state = state;
    this.#syncControls();
  }

  // --- public actions --------------------------------------------------------------------

  toggle() {
    if (this.state === 'playing' || this.state === 'loading') this.pause();
    else if (this.state === 'paused') this.resume();
    else this.play();
  }

  // Starts from the selection if there is one, else from the top of the visible page.
  play() {
    if (!this.reader.book || !this.reader.walker) return;
    const selection = this.reader.doc?.getSelection();
    let offset = this.reader.offset ?? 0;
    if (selection && !selection.isCollapsed && selection.rangeCount) {
      const range = selection.getRangeAt(0);
      offset = this.reader.walker.offsetOf(range.startContainer, range.startOffset);
    }
    this.startAt(offset);
  }

  // Starts (or jumps) to the word at chapter offset `offset`.
  startAt(offset) {
    if (!this.reader.walker) return;
    this.#refreshPieces();
    const index = pieceAt(this.pieces, offset);
    const piece = this.pieces[index];
    let from = null;
    if (piece && offset > piece.start) {
      const word = piece.start + wordStartAt(piece.text, offset - piece.start, this.lang);
      if (word > piece.start && word < piece.end) from = word;
    }
    this.#jump(index, from);
  }

  pause() {
    if (!this.active || this.state === 'paused') return;
    if (this.browser) this.browser.pause();
    else this.context?.suspend();
    this.wall?.stop(performance.now());
    this.#setState('paused');
  }

  resume() {
    if (this.state !== 'paused') return;
    if (this.banner.hidden === false && this.failedIndex === this.index) {
      this.retry();
      return;
    }
    this.#setState(this.scheduled.length || this.browser?.speaking ? 'playing' : 'loading');
    if (this.browser) this.browser.resume();
    else this.context?.resume();
    if (this.wall && !this.wall.running) this.wall.start(performance.now(), this.wall.position(performance.now()));
    this.#loop();
    this.#pump();
  }

  stop() {
    this.generation++;
    this.#stopAudio();
    this.cache.clear();
    this.startOffset = null;
    this.#clearSleep();
    this.sleepSelect.value = 'off';
    this.#clearHighlight();
    this.followButton.hidden = true;
    this.#setState('idle');
  }

  retry() {
    this.banner.hidden = true;
    this.failedIndex = null;
    this.#jump(this.index, this.startOffset);
  }

  // By sentence (piece) or paragraph, forwards (1) or backwards (-1).
  skip(direction, unit = 'sentence') {
    if (!this.reader.walker || !this.active) return;
    if (!this.pieces.length) this.#refreshPieces();
    let index = this.index;
    if (unit === 'paragraph') {
      const paragraph = this.pieces[index]?.paragraph ?? 0;
      if (direction > 0) {
        while (index < this.pieces.length && this.pieces[index].paragraph === paragraph) index++;
      } else {
        // Back to the start of this paragraph, or of the previous one when already at its start.
        const startOf = (p) => this.pieces.findIndex((piece) => piece.paragraph === p);
        const first = startOf(paragraph);
        index = first < index ? first : Math.max(0, startOf(this.pieces[Math.max(0, first - 1)]?.paragraph ?? 0));
      }
    } else {
      index = Math.max(0, index + direction);
    }
    this.#jump(Math.min(index, this.pieces.length), null);
  }

  setRate(value) {
    const rate = cleanRate(value);
    this.prefs.rate = rate;
    saveSpeechPrefs(this.prefs);
    this.rateInput.value = String(rate);
    this.rateOutput.textContent = `${rate.toFixed(2)}×`;
    if (!this.active) return;
    if (this.browser) {
      this.#jump(this.index, this.lastWord?.start ?? this.startOffset);
      return;
    }
    // The piece playing speeds up at once; everything fetched at the old rate is dropped.
    const current = this.scheduled[0];
    const now = this.#now();
    this.generation++;
    for (const entry of this.scheduled.splice(1)) entry.source.stop();
    this.cache.clear();
    if (current) {
      current.source.playbackRate.value = rate / current.rate;
      current.clock.setRate(rate / current.rate, now);
      current.generation = this.generation;
    }
    this.#pump();
  }

  setVoice(short, { book = false } = {}) {
    const id = this.reader.record?.id;
    if (!this.bridge) this.prefs.browserVoice = short;
    else if (book && id) this.prefs.books[id] = short;
    else {
      this.prefs.voice = short;
      if (id) delete this.prefs.books[id];
    }
    saveSpeechPrefs(this.prefs);
    this.voiceButton.firstChild.textContent = this.voiceLabel();
    if (this.active) this.#jump(this.index, this.lastWord?.start ?? this.startOffset);
  }

  setSleep(value) {
    this.#clearSleep();
    if (value === 'chapter') this.sleep.endOfChapter = true;
    else if (/^\d+$/.test(value)) {
      this.sleep.timer = setTimeout(() => {
        this.sleepSelect.value = 'off';
        this.pause();
      }, Number(value) * 60000);
    }
  }

  #clearSleep() {
    clearTimeout(this.sleep.timer);
    this.sleep = { timer: 0, endOfChapter: false };
  }

  toggleVoices() {
    const open = this.voicePanel.hidden;
    this.voicePanel.hidden = !open;
    this.voiceButton.setAttribute('aria-expanded', String(open));
    if (open) buildVoicePanel(this);
  }

  // --- the voices --------------------------------------------------------------------------

  async listVoices() {
    if (!this.bridge) {
      const voices = globalThis.speechSynthesis?.getVoices?.() || [];
      return voices.map((voice) => ({ short: voice.voiceURI, name: voice.name, locale: voice.lang, gender: '' }));
    }
    const result = await this.bridge.call('list_voices');
    if (!result || typeof result !== 'object') throw new Error('the voice list came back empty');
    if (Object.hasOwn(result, 'error')) throw new Error(result.error || 'the voice list could not be loaded');
    return result.voices;
  }

  // --- chapters and pieces -----------------------------------------------------------------

  get lang() {
    return this.reader.doc?.documentElement?.lang || this.reader.record?.language || navigator.language || 'en';
  }

  #refreshPieces() {
    this.pieces = this.reader.walker ? chapterPieces(this.reader.walker, this.lang) : [];
    this.chapter = this.reader.chapter;
  }

  #onChapter() {
    const doc = this.reader.doc;
    this.#styleFrame(doc);
    doc.addEventListener('keydown', (event) => this.#onKey(event), true);
    doc.addEventListener('click', (event) => this.#onFrameClick(event));
    if (this.active && this.chapter !== this.reader.chapter) {
      // Another chapter opened by the reader's hand while reading: carry on from its top
      // only if the voice itself turned it (continuing), else stop at the old place.
      if (this.continuing) {
        this.continuing = false;
        this.#refreshPieces();
        this.#jump(0, null);
      } else {
        this.stop();
      }
    } else if (this.active) {
      // The same chapter laid out again (a font change): the highlight needs new ranges.
      this.lastWord = null;
    }
  }

  #styleFrame(doc) {
    const [sentence, word] = HIGHLIGHT_CSS[this.app.settings.theme] || HIGHLIGHT_CSS.dark;
    const style = doc.createElement('style');
    style.id = 'pw-speech';
    style.textContent = `::highlight(pw-sentence) { background-color: ${sentence}; }
::highlight(pw-word) { background-color: ${word}; }`;
    doc.head?.append(style);
  }

  #onFrameClick(event) {
    if (!this.active || event.defaultPrevented || event.target.closest?.('a[href]')) return;
    const doc = this.reader.doc;
    const selection = doc.getSelection();
    if (selection && !selection.isCollapsed) return;
    // The side margins of a page turn it; a click on the text starts reading there.
    const width = this.reader.frame.clientWidth || 1;
    if (this.app.settings.layout === 'paginated' && (event.clientX < width * 0.2 || event.clientX > width * 0.8)) return;
    const point = caretAt(doc, event.clientX, event.clientY);
    if (!point) return;
    this.startAt(this.reader.walker.offsetOf(point.node, point.offset));
  }

  // --- playback ---------------------------------------------------------------------------

  #now() {
    if (this.wall) return this.wall.position(performance.now());
    return (this.context?.currentTime || 0) * 1000;
  }

  // An audio context that never starts (no sound output on this machine) would leave reading
  // stuck on its first word. Then the voice's marks run on the wall clock instead, so reading
  // and the highlight still go on, and the reader is told why nothing is heard.
  #watchOutput() {
    clearTimeout(this.outputCheck);
    if (this.wall || this.context.state === 'running') return;
    this.outputCheck = setTimeout(() => {
      if (this.wall || !this.context || this.context.state === 'running' || !this.active) return;
      this.wall = new MediaClock();
      this.wall.start(performance.now(), this.context.currentTime * 1000);
      if (this.state === 'paused') this.wall.stop(performance.now());
      this.app.toast('No sound output is available, so the words are highlighted without sound.', { kind: 'error', timeout: 10000 });
    }, OUTPUT_WAIT_MS);
  }

  #stopAudio() {
    for (const entry of this.scheduled) {
      try {
        entry.source.stop();
      } catch {
        // Never started: nothing to stop.
      }
      entry.source.disconnect();
    }
    this.scheduled = [];
    this.browser?.cancel();
    this.browser = null;
    cancelAnimationFrame(this.frameRequest);
    this.frameRequest = 0;
  }

  #jump(index, from) {
    this.generation++;
    this.#stopAudio();
    this.cache.clear();
    this.banner.hidden = true;
    if (!this.pieces.length || this.chapter !== this.reader.chapter) this.#refreshPieces();
    this.index = index;
    this.startOffset = from;
    this.lastWord = null;
    this.followKey = null;
    this.followButton.hidden = true;
    if (!this.bridge) {
      this.#browserPlay();
      return;
    }
    if (!this.context) {
      const Context = globalThis.AudioContext || globalThis.webkitAudioContext;
      if (!Context) {
        this.#fail('This window cannot play audio (no Web Audio).');
        return;
      }
      this.context = new Context();
    }
    this.context.resume();
    this.#watchOutput();
    this.#setState('loading');
    this.#pump();
    this.#loop();
  }

  // The text of piece `index` as it is spoken: from the clicked word when started inside it.
  #pieceText(index) {
    const piece = this.pieces[index];
    if (!piece) return null;
    const from = index === this.index && this.startOffset != null ? this.startOffset : piece.start;
    return { start: from, end: piece.end, text: this.reader.walker.text().slice(from, piece.end) };
  }

  #request(index) {
    const part = this.#pieceText(index);
    const generation = this.generation;
    const rate = this.prefs.rate;
    const entry = { generation, rate, part, clip: null, error: null, done: false };
    entry.promise = (async () => {
      const result = await this.bridge.call('speak', speakableText(part.text), this.voice, rate);
      if (!result || typeof result !== 'object') throw new SpeakFailure('the voice sent nothing back');
      if (Object.hasOwn(result, 'error')) throw new SpeakFailure(String(result.error ?? ''));
      const bytes = decodeBase64(result.audio);
      let buffer = null;
      if (bytes.length) {
        try {
          buffer = await this.context.decodeAudioData(bytes.buffer);
        } catch (error) {
          throw new SpeakFailure(`the voice's audio could not be played (${error?.message || 'not MP3'})`);
        }
      }
      entry.clip = { buffer, timeline: new WordTimeline(alignMarks(part.text, result.marks), buffer ? buffer.duration * 1000 : 0) };
    })().catch((error) => {
      entry.error = error instanceof SpeakFailure ? error.message : String(error?.message || error || 'the call failed');
    }).finally(() => {
      entry.done = true;
      if (entry.generation === this.generation) this.#pump();
    });
    this.cache.set(index, entry);
  }

  // Keeps the pipeline full: requests ahead, schedules ready audio right after what plays.
  #pump() {
    if (!this.active || this.browser || !this.context) return;
    let next = this.scheduled.length ? this.scheduled[this.scheduled.length - 1].index + 1 : this.index;
    // Pieces the voice had no sound for (only punctuation, say) are passed over.
    const silent = (i) => this.cache.get(i)?.done && this.cache.get(i).error == null && !this.cache.get(i).clip.buffer;
    while (next < this.pieces.length && silent(next)) next++;
    if (!this.scheduled.length && next !== this.index) {
      this.index = next;
      this.startOffset = null;
    }
    for (let i = this.index; i < Math.min(this.pieces.length, next + PREFETCH); i++) {
      if (!this.cache.has(i)) this.#request(i);
    }
    for (const key of this.cache.keys()) if (key < this.index) this.cache.delete(key);
    if (this.scheduled.length >= 2 || this.state === 'paused') return;
    if (next >= this.pieces.length) {
      if (!this.scheduled.length) this.#chapterEnd();
      return;
    }
    const entry = this.cache.get(next);
    if (!entry?.done) return;
    if (entry.error != null) {
      if (!this.scheduled.length) {
        this.index = next;
        this.failedIndex = next;
        this.#fail(entry.error);
      }
      return;
    }
    this.#schedule(next, entry);
  }

  #schedule(index, entry) {
    const now = this.#now();
    const previous = this.scheduled[this.scheduled.length - 1];
    const previousEnd = previous ? previous.clock.timeOf(previous.duration, now) : null;
    const startAt = Math.max(now, previousEnd ?? 0);
    const source = this.context.createBufferSource();
    source.buffer = entry.clip.buffer;
    const rate = this.prefs.rate / entry.rate;
    source.playbackRate.value = rate;
    source.connect(this.context.destination);
    source.start(startAt / 1000);
    const clock = new MediaClock();
    clock.start(startAt, 0, rate);
    // Silence between this piece and the one before it, when they follow each other.
    const reference = previous ? previousEnd
      : this.lastEnd && this.lastEnd.generation === this.generation && this.lastEnd.index < index ? this.lastEnd.at : null;
    if (reference != null) {
      this.gaps.push(Math.max(0, startAt - reference));
      if (this.gaps.length > MAX_GAPS_KEPT) this.gaps.shift();
      document.dispatchEvent(new CustomEvent('parchway-speech', { detail: { type: 'gap', index, ms: Math.max(0, startAt - reference) } }));
    }
    // A piece lasts as long as its audio, and at least until its last word's mark is over: audio
    // that decodes shorter than the voice said (frames a decoder dropped) must not cut words off.
    const words = entry.clip.timeline.words;
    const spoken = words.length ? Math.max(...words.map((word) => word.t + word.d)) : 0;
    this.scheduled.push({ index, source, clock, duration: Math.max(entry.clip.buffer.duration * 1000, spoken), timeline: entry.clip.timeline, part: entry.part, rate: entry.rate, startAt, generation: this.generation });
  }

  #loop() {
    if (this.frameRequest) return;
    const tick = () => {
      this.frameRequest = 0;
      if (!this.active) return;
      this.#tick();
      if (this.active) this.frameRequest = requestAnimationFrame(tick);
    };
    this.frameRequest = requestAnimationFrame(tick);
  }

  #tick() {
    if (this.browser || !this.context || this.state === 'paused') return;
    const now = this.#now();
    while (this.scheduled.length) {
      const first = this.scheduled[0];
      const end = first.clock.timeOf(first.duration, now);
      if (end > now) break;
      this.scheduled.shift();
      first.source.disconnect();
      this.lastEnd = { index: first.index, at: end, generation: first.generation };
      this.index = first.index + 1;
      this.startOffset = null;
      this.cache.delete(first.index);
    }
    const current = this.scheduled[0];
    if (current && current.startAt <= now) {
      if (this.state !== 'playing') this.#setState('playing');
      if (this.shownIndex !== current.index || this.shownGeneration !== this.generation) this.#pieceStarted(current);
      const word = current.timeline.words[current.timeline.indexAt(current.clock.position(now))];
      this.#showWord(current.part, word);
    } else if (!current && this.state === 'playing') {
      this.#setState('loading');
    }
    this.#pump();
  }

  #pieceStarted(current) {
    this.shownIndex = current.index;
    this.shownGeneration = this.generation;
    this.index = current.index;
    // While the reader reads elsewhere on purpose, their own place stays the one kept.
    if (!this.#awayFrom(current.part.start)) this.reader.keepPlace?.(current.part.start);
    this.#setMediaMetadata();
    document.dispatchEvent(new CustomEvent('parchway-speech', { detail: { type: 'piece', index: current.index, start: current.part.start, end: current.part.end, text: current.part.text, duration: current.duration } }));
  }

  #chapterEnd() {
    if (this.continuing) return;
    if (this.sleep.endOfChapter) {
      this.stop();
      return;
    }
    const book = this.reader.book;
    if (!book || this.reader.chapter >= book.chapters.length - 1) {
      this.stop();
      return;
    }
    this.continuing = true;
    this.#setState('loading');
    this.reader.goTo(this.reader.chapter + 1, { offset: 0 });
  }

  #fail(text) {
    this.#stopAudio();
    const offline = globalThis.navigator?.onLine === false;
    const message = offline
      ? `You are offline; reading aloud needs the internet.${text ? ` (${text})` : ''}`
      : `Reading aloud stopped: ${text || 'the voice failed without saying why'}`;
    // Shown once: the same failure again only refreshes the one banner.
    this.bannerText.textContent = message;
    this.banner.hidden = false;
    this.banner.dataset.kind = offline ? 'offline' : 'error';
    this.#setState('paused');
  }

  // --- highlight and following --------------------------------------------------------------

  #highlights() {
    const win = this.reader.frame.contentWindow;
    return win?.CSS?.highlights && win.Highlight ? win : null;
  }

  #clearHighlight() {
    const win = this.#highlights();
    win?.CSS.highlights.delete('pw-sentence');
    win?.CSS.highlights.delete('pw-word');
    this.lastWord = null;
    delete document.body.dataset.speechWord;
  }

  #showWord(part, word) {
    const walker = this.reader.walker;
    if (!walker) return;
    const target = word && word.start >= 0 ? { start: part.start + word.start, end: part.start + word.end } : null;
    const key = target ? `${target.start}:${target.end}` : `s${part.start}`;
    if (this.lastWord?.key === key) return;
    this.lastWord = { key, start: target?.start ?? part.start };
    const win = this.#highlights();
    if (win) {
      const sentence = walker.rangeOf(part.start, part.end);
      if (sentence) win.CSS.highlights.set('pw-sentence', new win.Highlight(sentence));
      const range = target ? walker.rangeOf(target.start, target.end) : null;
      if (range) win.CSS.highlights.set('pw-word', new win.Highlight(range));
      else win.CSS.highlights.delete('pw-word');
    }
    if (target) {
      document.body.dataset.speechWord = key;
      document.dispatchEvent(new CustomEvent('parchway-speech', { detail: { type: 'word', start: target.start, end: target.end, word: walker.text().slice(target.start, target.end) } }));
    }
    this.#follow(target?.start ?? part.start);
  }

  #viewKey() {
    const scroller = this.reader.doc?.scrollingElement;
    return `${this.reader.chapter}:${this.reader.page}:${Math.round(scroller?.scrollTop || 0)}`;
  }

  #visible(offset) {
    const point = this.reader.walker?.pointAt(offset);
    if (!point) return true;
    const range = this.reader.doc.createRange();
    const length = point.node.nodeValue.length;
    range.setStart(point.node, Math.min(point.offset, length));
    range.setEnd(point.node, Math.min(point.offset + 1, length));
    const rect = range.getClientRects()[0];
    if (!rect) return true;
    const frame = this.reader.frame;
    return rect.left >= 0 && rect.right <= frame.clientWidth + 1 && rect.top >= 0 && rect.bottom <= frame.clientHeight + 1;
  }

  // The reader moved the view off the voice since it last placed it, as #follow judges it.
  #awayFrom(offset) {
    return this.followKey !== null && this.followKey !== this.#viewKey() && !this.#visible(offset);
  }

  // The view follows the voice, unless the reader moved it away since the voice last placed it:
  // then it stays put until the reader comes back to the spoken words or asks to.
  #follow(offset) {
    const key = this.#viewKey();
    const visible = this.#visible(offset);
    if (visible) {
      this.followKey = key;
      this.followButton.hidden = true;
      return;
    }
    if (this.followKey !== null && this.followKey !== key) {
      this.followButton.hidden = false;
      return;
    }
    this.reader.reveal?.(offset);
    this.followKey = this.#viewKey();
  }

  #reattach() {
    this.followKey = null;
    this.followButton.hidden = true;
    if (this.lastWord) this.#follow(this.lastWord.start);
  }

  // --- media keys -------------------------------------------------------------------------

  #wireMediaSession() {
    const session = navigator.mediaSession;
    if (!session?.setActionHandler) return;
    const handlers = {
      play: () => {
        if (this.state === 'paused') this.resume();
        else if (this.state === 'idle') this.play();
      },
      pause: () => this.pause(),
      stop: () => this.stop(),
      previoustrack: () => this.skip(-1),
      nexttrack: () => this.skip(1),
    };
    for (const [action, handler] of Object.entries(handlers)) {
      try {
        session.setActionHandler(action, handler);
      } catch {
        // An engine without this action: the others still work.
      }
    }
  }

  #setMediaMetadata() {
    if (!navigator.mediaSession || typeof MediaMetadata !== 'function') return;
    const record = this.reader.record;
    try {
      navigator.mediaSession.metadata = new MediaMetadata({ title: record?.title || 'Parchway', artist: record?.author || '',
        album: this.reader.book?.chapters[this.reader.chapter]?.title || '' });
    } catch {
      // Metadata is a nicety; reading goes on without it.
    }
  }

  // --- the browser's own speech (no host bridge) --------------------------------------------

  #browserPlay() {
    const synth = globalThis.speechSynthesis;
    if (!synth || typeof SpeechSynthesisUtterance !== 'function') {
      this.#fail('This browser has no speech synthesis.');
      return;
    }
    const generation = this.generation;
    const control = {
      speaking: false,
      pause: () => synth.pause(),
      resume: () => synth.resume(),
      cancel: () => synth.cancel(),
    };
    this.browser = control;
    const speakPiece = () => {
      if (generation !== this.generation || !this.active) return;
      const part = this.#pieceText(this.index);
      if (!part) {
        this.#chapterEnd();
        return;
      }
      const utterance = new SpeechSynthesisUtterance(part.text);
      utterance.lang = this.lang;
      utterance.rate = this.prefs.rate;
      const chosen = synth.getVoices().find((voice) => voice.voiceURI === this.prefs.browserVoice);
      if (chosen) utterance.voice = chosen;
      utterance.onstart = () => {
        control.speaking = true;
        this.#setState('playing');
        this.#pieceStarted({ index: this.index, part });
        this.#showWord(part, null);
      };
      utterance.onboundary = (event) => {
        if (generation !== this.generation || event.name === 'sentence') return;
        const rest = part.text.slice(event.charIndex);
        const length = event.charLength || (/^[\p{L}\p{N}'’-]+/u.exec(rest)?.[0].length ?? 0);
        if (length) this.#showWord(part, { start: event.charIndex, end: event.charIndex + length });
      };
      utterance.onend = () => {
        if (generation !== this.generation) return;
        control.speaking = false;
        this.index++;
        this.startOffset = null;
        speakPiece();
      };
      utterance.onerror = (event) => {
        if (generation !== this.generation || event.error === 'interrupted' || event.error === 'canceled') return;
        this.failedIndex = this.index;
        this.#fail(`the browser's speech failed (${event.error})`);
      };
      synth.speak(utterance);
    };
    synth.cancel();
    this.#setState('loading');
    speakPiece();
  }
}

function caretAt(doc, x, y) {
  if (typeof doc.caretPositionFromPoint === 'function') {
    const position = doc.caretPositionFromPoint(x, y);
    if (position) return { node: position.offsetNode, offset: position.offset };
  }
  if (typeof doc.caretRangeFromPoint === 'function') {
    const range = doc.caretRangeFromPoint(x, y);
    if (range) return { node: range.startContainer, offset: range.startOffset };
  }
  return null;
}
