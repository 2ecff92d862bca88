// The reading settings panel: theme, font, size, line height, margins, justification, layout.
import { h } from '../../dom.js';
import { FONTS, THEMES, MIN_FONT_SIZE, MAX_FONT_SIZE } from '../../settings.js';

export function settingsPanel(app) {
  const s = app.settings;
  const set = (change) => app.updateSettings(change);
  const choice = (name, label, options, value, onchange) =>
    h(
      'fieldset',
      { class: 'choice' },
      h('legend', { text: label }),
      h(
        'div',
        { class: 'choice-row' },
        options.map(([key, text]) =>
          h(
            'label',
            { class: `choice-item ${name}-${key}` },
            h('input', {
              type: 'radio',
              name,
              value: key,
              checked: value === key,
              onchange: () => onchange(key),
            }),
            h('span', { text }),
          ),
        ),
      ),
    );
  const range = (label, min, max, step, value, format, onchange) => {
    const output = h('output', { text: format(value) });
    const fill = () =>
      input.style.setProperty('--fill', `${((Number(input.value) - min) / (max - min)) * 100}%`);
    const input = h('input', {
      type: 'range',
      min,
      max,
      step,
      value,
      'aria-label': label,
      oninput: () => {
        output.textContent = format(Number(input.value));
        fill();
        onchange(Number(input.value));
      },
    });
    fill();
    return h(
      'label',
      { class: 'range-row' },
      h('span', { class: 'range-label', text: label }),
      input,
      output,
    );
  };
  const font = h(
    'select',
    { 'aria-label': 'Font', onchange: () => set({ font: font.value }) },
    Object.entries(FONTS).map(([key, f]) =>
      h('option', { value: key, text: f.label, selected: s.font === key }),
    ),
  );
  return h(
    'div',
    { class: 'panel-body settings' },
    choice(
      'theme',
      'Theme',
      THEMES.map((t) => [t, t[0].toUpperCase() + t.slice(1)]),
      s.theme,
      (theme) => set({ theme }),
    ),
    h('label', { class: 'range-row' }, h('span', { class: 'range-label', text: 'Font' }), font),
    range(
      'Font size',
      MIN_FONT_SIZE,
      MAX_FONT_SIZE,
      1,
      s.fontSize,
      (v) => `${v}px`,
      (fontSize) => set({ fontSize }),
    ),
    range(
      'Line height',
      1.1,
      2.4,
      0.1,
      s.lineHeight,
      (v) => v.toFixed(1),
      (lineHeight) => set({ lineHeight: Math.round(lineHeight * 10) / 10 }),
    ),
    range(
      'Margins',
      0,
      4,
      1,
      s.margin,
      (v) => ['Narrow', 'Small', 'Medium', 'Wide', 'Widest'][v],
      (margin) => set({ margin }),
    ),
    h(
      'label',
      { class: 'check-row' },
      h('input', {
        type: 'checkbox',
        checked: s.justify,
        onchange: (event) => set({ justify: event.target.checked }),
      }),
      h('span', { text: 'Justify text' }),
    ),
    choice(
      'layout',
      'Layout',
      [
        ['paginated', 'Pages'],
        ['scrolled', 'Scroll'],
      ],
      s.layout,
      (layout) => set({ layout }),
    ),
    choice(
      'spread',
      'Pages side by side',
      [
        ['auto', 'Automatic'],
        ['one', 'One'],
        ['two', 'Two'],
      ],
      s.spread,
      (spread) => set({ spread }),
    ),
    h('button', {
      type: 'button',
      class: 'secondary shortcuts-open',
      text: 'Keyboard shortcuts',
      'aria-keyshortcuts': '?',
      onclick: () => app.reader.showShortcuts(),
    }),
  );
}
