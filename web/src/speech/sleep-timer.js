// The sleep timer: reading aloud pauses after so many minutes of reading, or stops at the end of
// the chapter. The minutes count only while the voice reads: a pause holds them, and the time
// left is told every second while they run.
export class SleepTimer {
  // `elapsed` is called once when the minutes are up; `tick(ms)` with the time left (null when
  // no minutes are set). `clock` gives now(), setInterval and clearInterval (tests pass theirs).
  constructor({ elapsed = () => {}, tick = () => {}, clock = defaultClock } = {}) {
    this.elapsed = elapsed;
    this.tick = tick;
    this.clock = clock;
    this.endOfChapter = false;
    this.left = null; // ms left while held, or at the last start
    this.deadline = 0; // when it runs out, while running
    this.interval = 0;
  }

  get running() {
    return Boolean(this.deadline);
  }

  // The time left now, in ms, or null.
  remaining() {
    if (this.left == null) return null;
    return this.deadline ? Math.max(0, this.deadline - this.clock.now()) : this.left;
  }

  // `value` is the bar's choice: "off", a number of minutes, or "chapter". `reading` says whether
  // the voice reads now, so the minutes start at once or at the next start.
  set(value, reading) {
    this.clear();
    if (value === 'chapter') this.endOfChapter = true;
    else if (/^\d+$/.test(value)) {
      this.left = Number(value) * 60000;
      if (reading) this.run();
      else this.tick(this.left);
    }
  }

  run() {
    if (this.left == null || this.deadline) return;
    this.deadline = this.clock.now() + this.left;
    this.interval = this.clock.setInterval(() => this.#check(), 1000);
    this.tick(this.left);
  }

  hold() {
    if (!this.deadline) return;
    this.left = this.remaining();
    this.#stopClock();
    this.tick(this.left);
  }

  clear() {
    this.#stopClock();
    this.left = null;
    this.endOfChapter = false;
    this.tick(null);
  }

  #check() {
    const left = this.remaining();
    if (left > 0) {
      this.tick(left);
      return;
    }
    this.clear();
    this.elapsed();
  }

  #stopClock() {
    this.clock.clearInterval(this.interval);
    this.interval = 0;
    this.deadline = 0;
  }
}

const defaultClock = {
  now: () => Date.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id),
};

// The time left as the bar shows it: "9:41 left".
export function formatLeft(ms) {
  const seconds = Math.ceil(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')} left`;
}
