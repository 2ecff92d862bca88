// The spoken sentence and word highlighted in the page, and the view following the voice:
// it turns the page to the spoken words unless the reader moved away on purpose, and then
// offers the way back (`onAway(true)` shows that offer, `onAway(false)` hides it).
import { speechHighlightCss } from '../reader/frame-style.js';
import { ownDocument } from '../page-document.js';

export class SpokenHighlight {
  constructor(reader, { onAway }) {
    this.reader = reader;
    this.onAway = onAway;
    this.lastWord = null;
    this.followKey = null;
  }

  // Each chapter document gets the highlight colours of the theme.
  styleFrame(doc) {
    const style = doc.createElement('style');
    style.id = 'pw-speech';
    style.textContent = speechHighlightCss(this.reader.theme);
    doc.head?.append(style);
  }

  // Forgets where the voice was shown: a jump, or the chapter laid out again.
  reset({ follow = false } = {}) {
    this.lastWord = null;
    if (follow) {
      this.followKey = null;
      this.onAway(false);
    }
  }

  #highlights() {
    const win = this.reader.doc?.defaultView;
    return win?.CSS?.highlights && win.Highlight ? win : null;
  }

  clear() {
    const win = this.#highlights();
    win?.CSS.highlights.delete('pw-sentence');
    win?.CSS.highlights.delete('pw-word');
    this.lastWord = null;
    delete ownDocument.body.dataset.speechWord;
  }

  show(part, word) {
    const walker = this.reader.walker;
    if (!walker) return;
    const target =
      word && word.start >= 0
        ? { start: part.start + word.start, end: part.start + word.end }
        : null;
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
      ownDocument.body.dataset.speechWord = key;
      ownDocument.dispatchEvent(
        new CustomEvent('parchway-speech', {
          detail: {
            type: 'word',
            start: target.start,
            end: target.end,
            word: walker.text().slice(target.start, target.end),
          },
        }),
      );
    }
    this.#follow(target?.start ?? part.start);
  }

  #visible(offset) {
    const rect = this.reader.rectOf(offset);
    if (!rect) return true;
    const { width, height } = this.reader.viewport();
    return rect.left >= 0 && rect.right <= width + 1 && rect.top >= 0 && rect.bottom <= height + 1;
  }

  // The reader moved the view off the voice since it last placed it, as #follow judges it.
  awayFrom(offset) {
    return (
      this.followKey !== null && this.followKey !== this.reader.viewKey() && !this.#visible(offset)
    );
  }

  // The view follows the voice, unless the reader moved it away since the voice last placed it:
  // then it stays put until the reader comes back to the spoken words or asks to.
  #follow(offset) {
    const key = this.reader.viewKey();
    const visible = this.#visible(offset);
    if (visible) {
      this.followKey = key;
      this.onAway(false);
      return;
    }
    if (this.followKey !== null && this.followKey !== key) {
      this.onAway(true);
      return;
    }
    this.reader.reveal(offset);
    this.followKey = this.reader.viewKey();
  }

  reattach() {
    this.followKey = null;
    this.onAway(false);
    if (this.lastWord) this.#follow(this.lastWord.start);
  }
}
