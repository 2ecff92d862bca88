// The voice picker: the bridge's voices grouped by language, searchable, with retry when the
// list cannot be had and a choice for this book only.
import { h } from '../dom.js';
import { cleanVoices, groupVoices } from './voices.js';

export function buildVoicePanel(narrator) {
  const panel = narrator.voicePanel;
  const status = h('p', { class: 'panel-note', role: 'status', text: 'Loading voices…' });
  const list = h('div', { class: 'voice-list' });
  const search = h('input', { type: 'search', placeholder: 'Find a voice or language', 'aria-label': 'Find a voice', oninput: () => render() });
  const id = narrator.reader.record?.id;
  const bookOnly = h('input', { type: 'checkbox', checked: Boolean(id && narrator.prefs.books[id]), disabled: !id || !narrator.bridge });
  const close = () => {
    panel.hidden = true;
    narrator.voiceButton.setAttribute('aria-expanded', 'false');
    narrator.voiceButton.focus();
  };
  panel.replaceChildren(
    h('div', { class: 'panel-head' }, h('h2', { text: 'Voice' }),
      h('button', { type: 'button', class: 'icon-button', 'aria-label': 'Close voices', text: '×', onclick: close })),
    search,
    h('label', { class: 'check-row' }, bookOnly, h('span', { text: 'Only for this book' })),
    status, list);
  panel.onkeydown = (event) => {
    if (event.key === 'Escape') close();
  };
  let voices = [];
  const render = () => {
    const chosen = narrator.voice;
    const groups = groupVoices(voices, search.value, navigator.language);
    status.textContent = voices.length && !groups.length ? `No voice matches “${search.value}”.` : '';
    list.replaceChildren(...groups.map((group) => h('section', { class: 'voice-group' },
      h('h3', { text: group.label === group.locale ? group.locale : `${group.label} (${group.locale})` }),
      h('ul', {}, group.voices.map((voice) => h('li', {},
        h('button', { type: 'button', class: 'voice-choice', 'aria-pressed': String(voice.short === chosen), 'data-voice': voice.short,
          onclick: () => {
            narrator.setVoice(voice.short, { book: bookOnly.checked });
            render();
          } },
        h('span', { class: 'voice-name', text: voice.name }),
        voice.gender ? h('span', { class: 'voice-gender', text: voice.gender }) : null)))))));
  };
  const load = async () => {
    status.textContent = 'Loading voices…';
    status.dataset.kind = '';
    list.replaceChildren();
    try {
      voices = cleanVoices(await narrator.listVoices());
      narrator.voices = voices;
      narrator.voiceButton.firstChild.textContent = narrator.voiceLabel();
      if (!voices.length) status.textContent = 'No voices are available.';
      render();
      search.focus();
    } catch (error) {
      status.dataset.kind = 'error';
      status.replaceChildren(h('span', { text: `The voices could not be listed: ${error.message || 'unknown error'}` }), ' ',
        h('button', { type: 'button', class: 'toast-action', text: 'Retry', onclick: load }));
    }
  };
  load();
}
