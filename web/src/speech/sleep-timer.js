// The sleep timer: reading pauses after some minutes, or stops at the end of the chapter.
export class SleepTimer {
  constructor() {
    this.timer = 0;
    this.endOfChapter = false;
  }

  // `value` is the bar's choice: "off", a number of minutes, or "chapter".
  set(value, elapsed) {
    this.clear();
    if (value === 'chapter') this.endOfChapter = true;
    else if (/^\d+$/.test(value)) this.timer = setTimeout(elapsed, Number(value) * 60000);
  }

  clear() {
    clearTimeout(this.timer);
    this.timer = 0;
    this.endOfChapter = false;
  }
}
