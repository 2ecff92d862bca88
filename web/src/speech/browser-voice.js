// The browser's own speech, for the page without the host bridge: one utterance per piece,
// its word boundaries standing in for the neural voice's marks. Reports to the narrator as
// the host voice does.
export class BrowserVoice {
  constructor(narrator) {
    this.n = narrator;
    this.control = null;
    this.canChooseForBook = false;
  }

  get speaking() {
    return Boolean(this.control?.speaking);
  }

  chosen(prefs) {
    return prefs.browserVoice || '';
  }

  choose(prefs, short) {
    prefs.browserVoice = short;
  }

  async list() {
    const voices = globalThis.speechSynthesis?.getVoices?.() || [];
    return voices.map((voice) => ({
      short: voice.voiceURI,
      name: voice.name,
      locale: voice.lang,
      gender: '',
    }));
  }

  start() {
    const n = this.n;
    const synth = globalThis.speechSynthesis;
    if (!synth || typeof SpeechSynthesisUtterance !== 'function') {
      n.fail('This browser has no speech synthesis.');
      return;
    }
    const generation = n.generation;
    const control = {
      speaking: false,
      pause: () => synth.pause(),
      resume: () => synth.resume(),
      cancel: () => synth.cancel(),
    };
    this.control = control;
    const speakPiece = () => {
      if (generation !== n.generation || !n.active) return;
      const part = n.pieceText(n.index);
      if (!part) {
        n.chapterEnd();
        return;
      }
      const utterance = new SpeechSynthesisUtterance(part.text);
      utterance.lang = n.lang;
      utterance.rate = n.prefs.rate;
      const chosen = synth.getVoices().find((voice) => voice.voiceURI === n.prefs.browserVoice);
      if (chosen) utterance.voice = chosen;
      utterance.onstart = () => {
        control.speaking = true;
        n.setState('playing');
        n.pieceStarted({ index: n.index, part });
        n.highlight.show(part, null);
      };
      utterance.onboundary = (event) => {
        if (generation !== n.generation || event.name === 'sentence') return;
        const rest = part.text.slice(event.charIndex);
        const length = event.charLength || (/^[\p{L}\p{N}'’-]+/u.exec(rest)?.[0].length ?? 0);
        if (length)
          n.highlight.show(part, { start: event.charIndex, end: event.charIndex + length });
      };
      utterance.onend = () => {
        if (generation !== n.generation) return;
        control.speaking = false;
        n.index++;
        n.startOffset = null;
        speakPiece();
      };
      utterance.onerror = (event) => {
        if (
          generation !== n.generation ||
          event.error === 'interrupted' ||
          event.error === 'canceled'
        )
          return;
        n.failedIndex = n.index;
        n.fail(`the browser's speech failed (${event.error})`);
      };
      synth.speak(utterance);
    };
    synth.cancel();
    n.setState('loading');
    speakPiece();
  }

  pause() {
    this.control?.pause();
  }

  resume() {
    this.control?.resume();
  }

  stop() {
    this.control?.cancel();
    this.control = null;
  }

  // The browser cannot change the rate of an utterance under way: the narrator starts the
  // piece again at the new rate.
  rateChanged() {
    return false;
  }
}
