// Reading aloud: speaks the open chapter piece by piece, highlights the sentence and the word
// as they are spoken, and goes on into the next chapter. This is the state machine; the voice
// (the host's neural voices, or the browser's speech without the host bridge) makes the sound,
// the highlight follows it, and the bar shows it. The reader is seen only through the narrow
// object it gives for this (`Reader.forNarrator`).
import { hostBridge } from '../bridge.js';
import { chapterPieces, pieceAt } from './source.js';
import { wordStartAt } from './sentences.js';
import { HostVoice } from './host-voice.js';
import { BrowserVoice } from './browser-voice.js';
import { SpokenHighlight } from './highlight.js';
import { SpeechBar } from './speech-bar.js';
import { wireMediaKeys, showMediaState, showMediaMetadata } from './media-keys.js';
import { buildVoicePanel } from './voice-panel.js';
import { SleepTimer } from './sleep-timer.js';
import { loadSpeechPrefs, saveSpeechPrefs, cleanRate, voiceLabel } from './voices.js';
import { ownDocument } from '../page-document.js';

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
    this.sleep = new SleepTimer({
      elapsed: () => this.#sleptOut(),
      tick: (left) => this.bar?.showSleepLeft(left),
    });
    this.voices = null;
    this.hostVoice = new HostVoice(this);
    this.browserVoice = new BrowserVoice(this);
    this.highlight = new SpokenHighlight(reader, { onAway: (away) => this.bar.showAway(away) });
    this.bar = new SpeechBar(
      {
        toggle: () => this.toggle(),
        skip: (direction, unit) => this.skip(direction, unit),
        stop: () => this.stop(),
        setRate: (value) => this.setRate(value),
        toggleVoices: () => this.toggleVoices(),
        setSleep: (value) => this.setSleep(value),
        reattach: () => this.highlight.reattach(),
        retry: () => this.retry(),
      },
      { rate: this.prefs.rate, voiceLabel: this.voiceLabel() },
    );
    reader.mountBar(this.bar.root);
    ownDocument.addEventListener('keydown', (event) => this.#onKey(event), true);
    this.#showState();
    reader.events.addEventListener('chapter', () => this.#onChapter());
    reader.events.addEventListener('close', () => this.stop());
    wireMediaKeys(this);
  }

  // The voice that speaks: the host's when there is a host bridge, else the browser's.
  get voice() {
    return hostBridge() ? this.hostVoice : this.browserVoice;
  }

  get active() {
    return this.state !== 'idle';
  }

  get voiceName() {
    return this.voice.chosen(this.prefs, this.reader.bookId);
  }

  voiceLabel() {
    return voiceLabel(this.voiceName, this.voices);
  }

  #onKey(event) {
    if (
      !this.reader.shown ||
      event.defaultPrevented ||
      event.altKey ||
      event.ctrlKey ||
      event.metaKey
    )
      return;
    // Esc closes the voice picker wherever focus went in it (a voice picked with the mouse
    // leaves focus on the page).
    if (event.key === 'Escape' && !this.bar.voicePanel.hidden) {
      event.preventDefault();
      this.bar.closeVoices();
      return;
    }
    if (event.key !== ' ' || event.shiftKey || ownDocument.querySelector('dialog[open]')) return;
    const target = event.target;
    if (target?.closest?.('input, select, textarea, button, .panel, .speech-voices')) return;
    // Space reads aloud from the page shown, pauses and resumes.
    event.preventDefault();
    this.toggle();
  }

  #showState() {
    this.bar.showState(this.state);
    ownDocument.body.dataset.speech = this.state;
    showMediaState(this.state);
  }

  setState(state) {
    this.state = state;
    // The sleep timer's minutes are minutes of reading.
    if (state === 'playing' || state === 'loading') this.sleep.run();
    else this.sleep.hold();
    this.#showState();
  }

  // --- public actions --------------------------------------------------------------------

  toggle() {
    if (this.state === 'playing' || this.state === 'loading') this.pause();
    else if (this.state === 'paused') this.resume();
    else this.play();
  }

  // Starts from the selection if there is one, else from the top of the visible page.
  play() {
    if (!this.reader.walker) return;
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
    this.voice.pause();
    this.setState('paused');
  }

  resume() {
    if (this.state !== 'paused') return;
    if (this.bar.failureShown && this.failedIndex === this.index) {
      this.retry();
      return;
    }
    this.setState(this.voice.speaking ? 'playing' : 'loading');
    this.voice.resume();
  }

  stop() {
    this.generation++;
    this.voice.stop();
    this.startOffset = null;
    this.sleep.clear();
    this.bar.resetSleep();
    this.highlight.clear();
    this.bar.showAway(false);
    this.setState('idle');
  }

  retry() {
    this.bar.hideFailure();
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
        index =
          first < index
            ? first
            : Math.max(0, startOf(this.pieces[Math.max(0, first - 1)]?.paragraph ?? 0));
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
    this.bar.showRate(rate);
    if (!this.active) return;
    if (!this.voice.rateChanged(rate))
      this.#jump(this.index, this.highlight.lastWord?.start ?? this.startOffset);
  }

  setVoice(short, { book = false } = {}) {
    this.voice.choose(this.prefs, short, { book, bookId: this.reader.bookId });
    saveSpeechPrefs(this.prefs);
    this.bar.showVoice(this.voiceLabel());
    if (this.active) this.#jump(this.index, this.highlight.lastWord?.start ?? this.startOffset);
  }

  setSleep(value) {
    this.sleep.set(value, this.state === 'playing' || this.state === 'loading');
  }

  // The sleep timer's minutes are up: reading pauses where it is, to be resumed from there.
  #sleptOut() {
    this.bar.resetSleep();
    this.pause();
    this.app.toast('Reading aloud stopped by the sleep timer');
  }

  toggleVoices() {
    if (!this.bar.toggleVoices()) return;
    const bookId = this.reader.bookId;
    buildVoicePanel(this.bar.voicePanel, {
      list: () => this.voice.list(),
      listed: (voices) => {
        this.voices = voices;
        this.bar.showVoice(this.voiceLabel());
      },
      chosen: () => this.voiceName,
      choose: (short, options) => this.setVoice(short, options),
      close: () => this.bar.closeVoices(),
      bookOnly: Boolean(bookId && this.prefs.books[bookId]),
      canChooseForBook: Boolean(bookId) && this.voice.canChooseForBook,
    });
  }

  // --- chapters and pieces -----------------------------------------------------------------

  get lang() {
    return this.reader.language || navigator.language || 'en';
  }

  #refreshPieces() {
    this.pieces = this.reader.walker ? chapterPieces(this.reader.walker, this.lang) : [];
    this.chapter = this.reader.chapter;
  }

  #onChapter() {
    const doc = this.reader.doc;
    this.highlight.styleFrame(doc);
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
      this.highlight.reset();
    }
  }

  #onFrameClick(event) {
    if (!this.active || event.defaultPrevented || event.target.closest?.('a[href]')) return;
    const doc = this.reader.doc;
    const selection = doc.getSelection();
    if (selection && !selection.isCollapsed) return;
    // The side margins of a page turn it; a click on the text starts reading there.
    if (this.reader.marginSide(event.clientX) !== 0) return;
    const point = caretAt(doc, event.clientX, event.clientY);
    if (!point) return;
    this.startAt(this.reader.walker.offsetOf(point.node, point.offset));
  }

  // --- what the voice reports ---------------------------------------------------------------

  #jump(index, from) {
    this.generation++;
    this.voice.stop();
    this.bar.hideFailure();
    if (!this.pieces.length || this.chapter !== this.reader.chapter) this.#refreshPieces();
    this.index = index;
    this.startOffset = from;
    this.highlight.reset({ follow: true });
    this.voice.start();
  }

  // The text of piece `index` as it is spoken: from the clicked word when started inside it.
  pieceText(index) {
    const piece = this.pieces[index];
    if (!piece) return null;
    const from = index === this.index && this.startOffset != null ? this.startOffset : piece.start;
    return { start: from, end: piece.end, text: this.reader.walker.text().slice(from, piece.end) };
  }

  pieceStarted(current) {
    this.index = current.index;
    // While the reader reads elsewhere on purpose, their own place stays the one kept.
    if (!this.highlight.awayFrom(current.part.start)) this.reader.keepPlace(current.part.start);
    showMediaMetadata(this.reader.about());
    ownDocument.dispatchEvent(
      new CustomEvent('parchway-speech', {
        detail: {
          type: 'piece',
          index: current.index,
          start: current.part.start,
          end: current.part.end,
          text: current.part.text,
          duration: current.duration,
        },
      }),
    );
  }

  chapterEnd() {
    if (this.continuing) return;
    if (this.sleep.endOfChapter) {
      this.stop();
      this.app.toast('Reading aloud stopped by the sleep timer');
      return;
    }
    this.continuing = true;
    if (!this.reader.nextChapter()) {
      this.continuing = false;
      this.stop();
      return;
    }
    this.setState('loading');
  }

  fail(text) {
    this.voice.stop({ keepFetched: true });
    const offline = globalThis.navigator?.onLine === false;
    const message = offline
      ? `You are offline; reading aloud needs the internet.${text ? ` (${text})` : ''}`
      : `Reading aloud stopped: ${text || 'the voice failed without saying why'}`;
    this.bar.showFailure(message, offline ? 'offline' : 'error');
    this.setState('paused');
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
