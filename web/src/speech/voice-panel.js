// The voice picker: the voices grouped by language, searchable, with retry when the list
// cannot be had and a choice for this book only. It changes nothing itself: `list` gives the
// voices, `listed` hears of them, `chosen` names the voice in use, `choose` picks one and
// `close` closes the panel.
import { h } from '../dom.js';
import { cleanVoices, groupVoices } from './voices.js';

export function buildVoicePanel(
  panel,
  { list: listVoices, listed, chosen, choose, close, bookOnly: bookOnlyNow, canChooseForBook },
) {
  const status = h('p', { class: 'panel-note', role: 'status', text: 'Loading voices…' });
  const list = h('div', { class: 'voice-list' });
  const search = h('input', {
    type: 'search',
    placeholder: 'Find a voice or language',
    'aria-label': 'Find a voice',
    oninput: () => render(),
  });
  const bookOnly = h('input', {
    type: 'checkbox',
    checked: bookOnlyNow,
    disabled: !canChooseForBook,
  });
  panel.replaceChildren(
    h(
      'div',
      { class: 'panel-head' },
      h('h2', { text: 'Voice' }),
      h('button', {
        type: 'button',
        class: 'icon-button',
        'aria-label': 'Close voices',
        text: '×',
        onclick: close,
      }),
    ),
    search,
    h('label', { class: 'check-row' }, bookOnly, h('span', { text: 'Only for this book' })),
    status,
    list,
  );
  panel.onkeydown = (event) => {
    if (event.key === 'Escape') close();
  };
  let voices = [];
  const render = () => {
    const current = chosen();
    const groups = groupVoices(voices, search.value, navigator.language);
    status.textContent =
      voices.length && !groups.length ? `No voice matches “${search.value}”.` : '';
    list.replaceChildren(
      ...groups.map((group) =>
        h(
          'section',
          { class: 'voice-group' },
          h('h3', {
            text: group.label === group.locale ? group.locale : `${group.label} (${group.locale})`,
          }),
          h(
            'ul',
            {},
            group.voices.map((voice) =>
              h(
                'li',
                {},
                h(
                  'button',
                  {
                    type: 'button',
                    class: 'voice-choice',
                    'aria-pressed': String(voice.short === current),
                    'data-voice': voice.short,
                    onclick: () => {
                      choose(voice.short, { book: bookOnly.checked });
                      render();
                      // The list is drawn anew: focus stays on the voice just picked.
                      list.querySelector(`[data-voice="${CSS.escape(voice.short)}"]`)?.focus();
                    },
                  },
                  h('span', { class: 'voice-name', text: voice.name }),
                  voice.gender ? h('span', { class: 'voice-gender', text: voice.gender }) : null,
                ),
              ),
            ),
          ),
        ),
      ),
    );
  };
  const load = async () => {
    status.textContent = 'Loading voices…';
    status.dataset.kind = '';
    list.replaceChildren();
    try {
      voices = cleanVoices(await listVoices());
      listed(voices);
      if (!voices.length) status.textContent = 'No voices are available.';
      render();
      search.focus();
    } catch (error) {
      status.dataset.kind = 'error';
      status.replaceChildren(
        h('span', { text: `The voices could not be listed: ${error.message || 'unknown error'}` }),
        ' ',
        h('button', { type: 'button', class: 'toast-action', text: 'Retry', onclick: load }),
      );
    }
  };
  load();
}
