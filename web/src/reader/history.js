// The way back after following a link in a book: each jump keeps the place it left, and the
// back button or Alt+Left returns there, one jump at a time.
import { h, icon } from '../dom.js';

// More than anyone walks back through; the oldest places go first.
const MAX_PLACES = 100;

export class ReaderHistory {
  // `reader` gives the place now (chapter, offset) and goes to one (goTo).
  constructor(reader) {
    this.reader = reader;
    this.places = [];
    this.button = h(
      'button',
      {
        type: 'button',
        class: 'icon-button reader-back',
        'aria-label': 'Back to where you were',
        hidden: true,
        onclick: () => this.back(),
      },
      icon('undo'),
    );
  }

  // Goes to a place in the book, keeping the place left as the way back.
  jump(chapter, options) {
    const { chapter: from, offset } = this.reader;
    if (this.reader.walker) {
      this.places.push({ chapter: from, offset });
      if (this.places.length > MAX_PLACES) this.places.shift();
      this.#sync();
    }
    return this.reader.goTo(chapter, options);
  }

  back() {
    const place = this.places.pop();
    this.#sync();
    if (!place) return Promise.resolve(false);
    return this.reader.goTo(place.chapter, { offset: place.offset }).then(() => true);
  }

  clear() {
    this.places = [];
    this.#sync();
  }

  // Alt+Left goes back; true when the key was taken.
  onKey(event) {
    if (
      event.key !== 'ArrowLeft' ||
      !event.altKey ||
      event.ctrlKey ||
      event.metaKey ||
      event.shiftKey
    )
      return false;
    event.preventDefault();
    this.back();
    return true;
  }

  #sync() {
    this.button.hidden = this.places.length === 0;
  }
}
