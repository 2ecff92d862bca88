// The "Keyboard shortcuts" help: every shortcut of the reader, grouped, in a dialog that Esc
// and its button close, giving focus back where it was.
import { h } from '../dom.js';
import { SHORTCUTS } from './shortcuts.js';
import { ownDocument } from '../page-document.js';

export function showShortcutsHelp() {
  ownDocument.querySelector('.shortcuts-dialog')?.remove();
  const before = ownDocument.activeElement;
  const keys = (list) =>
    list.flatMap((key, i) => [
      i ? h('span', { class: 'shortcut-or', text: ' or ' }) : null,
      h('kbd', { text: key }),
    ]);
  const dialog = h(
    'dialog',
    { class: 'new-book-dialog shortcuts-dialog', 'aria-labelledby': 'shortcuts-heading' },
    h('h2', { id: 'shortcuts-heading', text: 'Keyboard shortcuts' }),
    h(
      'div',
      { class: 'shortcuts-groups' },
      SHORTCUTS.map(([group, entries]) =>
        h(
          'section',
          { class: 'shortcuts-group' },
          h('h3', { text: group }),
          h(
            'dl',
            {},
            entries.map(([action, label, list]) =>
              h(
                'div',
                { class: 'shortcut', 'data-action': action },
                h('dt', {}, keys(list)),
                h('dd', { text: label }),
              ),
            ),
          ),
        ),
      ),
    ),
    h(
      'div',
      { class: 'dialog-actions' },
      h('button', {
        type: 'button',
        class: 'secondary',
        text: 'Close',
        onclick: () => dialog.close(),
      }),
    ),
  );
  dialog.addEventListener('close', () => {
    dialog.remove();
    if (before?.isConnected) before.focus();
  });
  ownDocument.body.append(dialog);
  dialog.showModal();
  return dialog;
}
