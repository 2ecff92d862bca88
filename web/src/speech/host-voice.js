// The host's neural voices: each piece goes to the bridge's `speak`, which answers with MP3
// audio and word marks. Pieces are requested ahead of the one playing so their calls overlap,
// decoded, and scheduled on one Web Audio clock right after each other, without a gap.
// The narrator (`n`) owns the state: its index, start offset, pieces and generation; the
// voice reads them and reports back through setState, pieceStarted, highlight.show, chapterEnd and fail.
import { hostBridge } from '../bridge.js';
import { speakableText } from './sentences.js';
import { alignMarks, WordTimeline, MediaClock } from './timeline.js';
import { voiceFor } from './voices.js';
import { ownDocument } from '../page-document.js';

// Pieces requested ahead of the one playing; their calls overlap it and each other.
export const PREFETCH = 3;
const MAX_GAPS_KEPT = 200;
const OUTPUT_WAIT_MS = 1500;

export function decodeBase64(text) {
  const binary = atob(String(text || ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

class SpeakFailure extends Error {}

export class HostVoice {
  constructor(narrator) {
    this.n = narrator;
    this.cache = new Map();
    this.scheduled = [];
    this.context = null;
    this.frameRequest = 0;
    this.gaps = [];
    this.canChooseForBook = true;
  }

  get bridge() {
    return hostBridge();
  }

  // Sound is scheduled: resuming goes straight back to playing.
  get speaking() {
    return this.scheduled.length > 0;
  }

  chosen(prefs, bookId) {
    return voiceFor(prefs, bookId);
  }

  choose(prefs, short, { book, bookId }) {
    if (book && bookId) prefs.books[bookId] = short;
    else {
      prefs.voice = short;
      if (bookId) delete prefs.books[bookId];
    }
  }

  async list() {
    const result = await this.bridge.call('list_voices');
    if (!result || typeof result !== 'object') throw new Error('the voice list came back empty');
    if (Object.hasOwn(result, 'error'))
      throw new Error(result.error || 'the voice list could not be loaded');
    return result.voices;
  }

  // Starts at the narrator's index, with nothing requested or playing.
  start() {
    if (!this.context) {
      const Context = globalThis.AudioContext || globalThis.webkitAudioContext;
      if (!Context) {
        this.n.fail('This window cannot play audio (no Web Audio).');
        return;
      }
      this.context = new Context();
    }
    this.context.resume();
    this.#watchOutput();
    this.n.setState('loading');
    this.pump();
    this.#loop();
  }

  pause() {
    this.context?.suspend();
    this.wall?.stop(performance.now());
  }

  resume() {
    this.context?.resume();
    if (this.wall && !this.wall.running)
      this.wall.start(performance.now(), this.wall.position(performance.now()));
    this.#loop();
    this.pump();
  }

  // Stops the sound and drops what was fetched, unless a failure keeps it to be reported again.
  stop({ keepFetched = false } = {}) {
    for (const entry of this.scheduled) {
      try {
        entry.source.stop();
      } catch {
        // Never started: nothing to stop.
      }
      entry.source.disconnect();
    }
    this.scheduled = [];
    if (!keepFetched) this.cache.clear();
    cancelAnimationFrame(this.frameRequest);
    this.frameRequest = 0;
  }

  // The piece playing speeds up at once; everything fetched at the old rate is dropped.
  rateChanged(rate) {
    const current = this.scheduled[0];
    const now = this.#now();
    this.n.generation++;
    for (const entry of this.scheduled.splice(1)) entry.source.stop();
    this.cache.clear();
    if (current) {
      current.source.playbackRate.value = rate / current.rate;
      current.clock.setRate(rate / current.rate, now);
      current.generation = this.n.generation;
    }
    this.pump();
    return true;
  }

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
      if (this.wall || !this.context || this.context.state === 'running' || !this.n.active) return;
      this.wall = new MediaClock();
      this.wall.start(performance.now(), this.context.currentTime * 1000);
      if (this.n.state === 'paused') this.wall.stop(performance.now());
      this.n.app.toast(
        'No sound output is available, so the words are highlighted without sound.',
        { kind: 'error', timeout: 10000 },
      );
    }, OUTPUT_WAIT_MS);
  }

  #request(index) {
    const part = this.n.pieceText(index);
    const generation = this.n.generation;
    const rate = this.n.prefs.rate;
    const entry = { generation, rate, part, clip: null, error: null, done: false };
    entry.promise = (async () => {
      const result = await this.bridge.call(
        'speak',
        speakableText(part.text),
        this.n.voiceName,
        rate,
      );
      if (!result || typeof result !== 'object')
        throw new SpeakFailure('the voice sent nothing back');
      if (Object.hasOwn(result, 'error')) throw new SpeakFailure(String(result.error ?? ''));
      const bytes = decodeBase64(result.audio);
      let buffer = null;
      if (bytes.length) {
        try {
          buffer = await this.context.decodeAudioData(bytes.buffer);
        } catch (error) {
          throw new SpeakFailure(
            `the voice's audio could not be played (${error?.message || 'not MP3'})`,
          );
        }
      }
      entry.clip = {
        buffer,
        timeline: new WordTimeline(
          alignMarks(part.text, result.marks),
          buffer ? buffer.duration * 1000 : 0,
        ),
      };
    })()
      .catch((error) => {
        entry.error =
          error instanceof SpeakFailure
            ? error.message
            : String(error?.message || error || 'the call failed');
      })
      .finally(() => {
        entry.done = true;
        if (entry.generation === this.n.generation) this.pump();
      });
    this.cache.set(index, entry);
  }

  // Keeps the pipeline full: requests ahead, schedules ready audio right after what plays.
  pump() {
    const n = this.n;
    if (!n.active || n.voice !== this || !this.context) return;
    let next = this.scheduled.length
      ? this.scheduled[this.scheduled.length - 1].index + 1
      : n.index;
    // Pieces the voice had no sound for (only punctuation, say) are passed over.
    const silent = (i) =>
      this.cache.get(i)?.done && this.cache.get(i).error == null && !this.cache.get(i).clip.buffer;
    while (next < n.pieces.length && silent(next)) next++;
    if (!this.scheduled.length && next !== n.index) {
      n.index = next;
      n.startOffset = null;
    }
    for (let i = n.index; i < Math.min(n.pieces.length, next + PREFETCH); i++) {
      if (!this.cache.has(i)) this.#request(i);
    }
    for (const key of this.cache.keys()) if (key < n.index) this.cache.delete(key);
    if (this.scheduled.length >= 2 || n.state === 'paused') return;
    if (next >= n.pieces.length) {
      if (!this.scheduled.length) n.chapterEnd();
      return;
    }
    const entry = this.cache.get(next);
    if (!entry?.done) return;
    if (entry.error != null) {
      if (!this.scheduled.length) {
        n.index = next;
        n.failedIndex = next;
        n.fail(entry.error);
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
    const rate = this.n.prefs.rate / entry.rate;
    source.playbackRate.value = rate;
    source.connect(this.context.destination);
    source.start(startAt / 1000);
    const clock = new MediaClock();
    clock.start(startAt, 0, rate);
    // Silence between this piece and the one before it, when they follow each other.
    const reference = previous
      ? previousEnd
      : this.lastEnd && this.lastEnd.generation === this.n.generation && this.lastEnd.index < index
        ? this.lastEnd.at
        : null;
    if (reference != null) {
      this.gaps.push(Math.max(0, startAt - reference));
      if (this.gaps.length > MAX_GAPS_KEPT) this.gaps.shift();
      ownDocument.dispatchEvent(
        new CustomEvent('parchway-speech', {
          detail: { type: 'gap', index, ms: Math.max(0, startAt - reference) },
        }),
      );
    }
    // A piece lasts as long as its audio, and at least until its last word's mark is over: audio
    // that decodes shorter than the voice said (frames a decoder dropped) must not cut words off.
    const words = entry.clip.timeline.words;
    const spoken = words.length ? Math.max(...words.map((word) => word.t + word.d)) : 0;
    this.scheduled.push({
      index,
      source,
      clock,
      duration: Math.max(entry.clip.buffer.duration * 1000, spoken),
      timeline: entry.clip.timeline,
      part: entry.part,
      rate: entry.rate,
      startAt,
      generation: this.n.generation,
    });
  }

  #loop() {
    if (this.frameRequest) return;
    const tick = () => {
      this.frameRequest = 0;
      if (!this.n.active) return;
      this.#tick();
      if (this.n.active) this.frameRequest = requestAnimationFrame(tick);
    };
    this.frameRequest = requestAnimationFrame(tick);
  }

  #tick() {
    const n = this.n;
    if (n.voice !== this || !this.context || n.state === 'paused') return;
    const now = this.#now();
    while (this.scheduled.length) {
      const first = this.scheduled[0];
      const end = first.clock.timeOf(first.duration, now);
      if (end > now) break;
      this.scheduled.shift();
      first.source.disconnect();
      this.lastEnd = { index: first.index, at: end, generation: first.generation };
      n.index = first.index + 1;
      n.startOffset = null;
      this.cache.delete(first.index);
    }
    const current = this.scheduled[0];
    if (current && current.startAt <= now) {
      if (n.state !== 'playing') n.setState('playing');
      if (this.shownIndex !== current.index || this.shownGeneration !== n.generation) {
        this.shownIndex = current.index;
        this.shownGeneration = n.generation;
        n.pieceStarted(current);
      }
      const word = current.timeline.words[current.timeline.indexAt(current.clock.position(now))];
      n.highlight.show(current.part, word);
    } else if (!current && n.state === 'playing') {
      n.setState('loading');
    }
    this.pump();
  }
}
