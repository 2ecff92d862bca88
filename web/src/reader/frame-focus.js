// The page frame is one Tab stop, but an iframe never matches :focus-visible, so a reader who
// tabs to the page would see no focus at all. The stage draws the ring itself while the frame
// holds a focus that came from the keyboard; a click into the page shows none, as anywhere else.
import { ownDocument } from '../page-document.js';

export class FrameFocus {
  constructor(stage) {
    this.keyboard = false;
    this.stage = stage;
    // Tab is what brings focus to the page; a key that turns it (and so may load the next
    // chapter's window) is not.
    this.onKey = (event) => {
      this.keyboard = event.key === 'Tab';
    };
    this.onPointer = () => {
      this.keyboard = false;
      this.#show(false);
    };
    ownDocument.addEventListener('keydown', this.onKey, true);
    ownDocument.addEventListener('pointerdown', this.onPointer, true);
  }

  // Each chapter is a document of its own: its keys and presses count too, and focus comes to
  // its window (the frame element itself hears no focus event).
  watch(doc) {
    doc.addEventListener('keydown', this.onKey, true);
    doc.addEventListener('pointerdown', this.onPointer, true);
    const win = doc.defaultView;
    win.addEventListener('focus', () => this.#show(this.keyboard));
    win.addEventListener('blur', () => this.#show(false));
  }

  #show(on) {
    this.stage.classList.toggle('frame-focused', on);
  }
}
