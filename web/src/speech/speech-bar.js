// The reading-aloud bar: play and pause, skips, stop, the way back to the voice, the voice
// and rate, the sleep timer, and the banner that says why reading stopped. It shows the
// narrator's state and hands every press to `actions`.
import { h } from '../dom.js';
import { icon } from './icons.js';
import { MIN_RATE, MAX_RATE, RATE_STEP } from './voices.js';
import { formatLeft } from './sleep-timer.js';

// The voice button before any voice is known (the browser's own default voice): never blank.
const NO_VOICE = 'Voice';

export class SpeechBar {
  constructor(actions, { rate, voiceLabel }) {
    const button = (label, iconName, onclick, extra = {}) =>
      h(
        'button',
        {
          type: 'button',
          class: 'icon-button',
          'aria-label': label,
          // Drawn by the page, not the engine: an engine's own tooltip keeps the words it read
          // when the button was pressed, one state behind the play button's.
          'data-tip': label,
          onclick,
          ...extra,
        },
        icon(iconName),
      );
    this.playButton = button('Read aloud', 'play', () => actions.toggle(), {
      class: 'icon-button speech-play',
      'data-speech': 'play',
      'aria-keyshortcuts': 'Space',
    });
    this.skipButtons = [
      button('Previous paragraph', 'skip-back', () => actions.skip(-1, 'paragraph')),
      button('Previous sentence', 'back', () => actions.skip(-1)),
      button('Next sentence', 'next', () => actions.skip(1)),
      button('Next paragraph', 'skip-forward', () => actions.skip(1, 'paragraph')),
    ];
    this.stopButton = button('Stop reading aloud', 'stop', () => actions.stop(), {
      'data-speech': 'stop',
    });
    this.rateInput = h('input', {
      type: 'range',
      min: MIN_RATE,
      max: MAX_RATE,
      step: RATE_STEP,
      value: rate,
      'aria-label': 'Speaking rate',
      oninput: () => actions.setRate(Number(this.rateInput.value)),
    });
    this.rateOutput = h('output', { class: 'speech-rate-value', text: `${rate.toFixed(2)}×` });
    this.voiceButton = h(
      'button',
      {
        type: 'button',
        class: 'secondary speech-voice',
        'aria-haspopup': 'dialog',
        'aria-expanded': 'false',
        onclick: () => actions.toggleVoices(),
      },
      h('span', { class: 'speech-voice-name', text: voiceLabel || NO_VOICE }),
    );
    this.sleepSelect = h(
      'select',
      { 'aria-label': 'Sleep timer', onchange: () => actions.setSleep(this.sleepSelect.value) },
      [
        ['off', 'No sleep timer'],
        ['10', 'Stop in 10 min'],
        ['20', 'Stop in 20 min'],
        ['30', 'Stop in 30 min'],
        ['60', 'Stop in 60 min'],
        ['chapter', 'Stop at end of chapter'],
      ].map(([value, text]) => h('option', { value, text })),
    );
    this.sleepLeft = h('span', { class: 'speech-sleep-left', hidden: true });
    this.followButton = h('button', {
      type: 'button',
      class: 'secondary speech-follow',
      hidden: true,
      text: 'Back to the voice',
      onclick: () => actions.reattach(),
    });
    this.bannerText = h('span', { class: 'speech-banner-text' });
    this.banner = h(
      'div',
      { class: 'speech-banner', role: 'alert', hidden: true },
      this.bannerText,
      h('button', {
        type: 'button',
        class: 'toast-action',
        text: 'Retry',
        'data-speech': 'retry',
        onclick: () => actions.retry(),
      }),
      h(
        'button',
        {
          type: 'button',
          class: 'icon-button',
          'aria-label': 'Dismiss',
          onclick: () => {
            this.banner.hidden = true;
          },
        },
        icon('close'),
      ),
    );
    this.voicePanel = h('div', {
      class: 'speech-voices',
      role: 'dialog',
      'aria-label': 'Voices',
      hidden: true,
    });
    this.root = h(
      'div',
      { class: 'speech-bar', role: 'toolbar', 'aria-label': 'Reading aloud' },
      this.banner,
      this.voicePanel,
      h(
        'div',
        { class: 'speech-row' },
        ...this.skipButtons.slice(0, 2),
        this.playButton,
        ...this.skipButtons.slice(2),
        this.stopButton,
        this.followButton,
        h('span', { class: 'speech-spacer' }),
        this.voiceButton,
        h('label', { class: 'speech-rate' }, this.rateInput, this.rateOutput),
        this.sleepSelect,
        this.sleepLeft,
      ),
    );
  }

  showState(state) {
    const active = state !== 'idle';
    const playing = state === 'playing' || state === 'loading';
    this.playButton.setAttribute(
      'aria-label',
      playing ? 'Pause reading aloud' : state === 'paused' ? 'Resume reading aloud' : 'Read aloud',
    );
    this.playButton.dataset.tip = this.playButton.getAttribute('aria-label');
    this.playButton.replaceChildren(icon(playing ? 'pause' : 'play'));
    this.stopButton.disabled = !active;
    for (const skip of this.skipButtons) skip.disabled = !active;
    this.root.dataset.state = state;
  }

  showRate(rate) {
    this.rateInput.value = String(rate);
    this.rateOutput.textContent = `${rate.toFixed(2)}×`;
  }

  showVoice(label) {
    this.voiceButton.firstChild.textContent = label || NO_VOICE;
  }

  showAway(away) {
    this.followButton.hidden = !away;
  }

  resetSleep() {
    this.sleepSelect.value = 'off';
    this.showSleepLeft(null);
  }

  // The sleep timer's time left in ms, or null for none.
  showSleepLeft(left) {
    this.sleepLeft.hidden = left == null;
    this.sleepLeft.textContent = left == null ? '' : formatLeft(left);
  }

  get failureShown() {
    return !this.banner.hidden;
  }

  showFailure(message, kind) {
    // Shown once: the same failure again only refreshes the one banner.
    this.bannerText.textContent = message;
    this.banner.hidden = false;
    this.banner.dataset.kind = kind;
  }

  hideFailure() {
    this.banner.hidden = true;
  }

  // Opens or closes the voice panel; true when it opened.
  toggleVoices() {
    const open = this.voicePanel.hidden;
    this.voicePanel.hidden = !open;
    this.voiceButton.setAttribute('aria-expanded', String(open));
    return open;
  }

  closeVoices() {
    this.voicePanel.hidden = true;
    this.voiceButton.setAttribute('aria-expanded', 'false');
    this.voiceButton.focus();
  }
}
