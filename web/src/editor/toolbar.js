// The formatting toolbar above the chapter text, and the editor's own icons.
import { h, pathIcon } from '../dom.js';

const EDIT_PATHS = {
  edit: 'M4 20h4L19 9l-4-4L4 16zM14 6l4 4',
  up: 'M12 19V5M6 11l6-6 6 6',
  down: 'M12 5v14M6 13l6 6 6-6',
  undo: 'M9 14L4 9l5-5M4 9h10a6 6 0 0 1 0 12h-3',
  redo: 'M15 14l5-5-5-5M20 9H10a6 6 0 0 0 0 12h3',
  link: 'M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1M14 10a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 6l1-1',
  image: 'M4 5h16v14H4zM4 16l5-5 4 4 3-3 4 4M15 9h.01',
  download: 'M12 4v12M7 11l5 5 5-5M4 20h16',
  split: 'M3 12h3M9 12h6M18 12h3M12 3v6M9 6l3 3 3-3M12 21v-6M9 18l3-3 3 3',
};

export function editIcon(name) {
  return pathIcon(EDIT_PATHS[name]);
}

// `actions`: format(command, value), link(), picture(), split(), undo(), redo().
export function buildToolbar(actions) {
  // A press must not take the focus (and the selection) away from the text. A button that shows
  // text has that text in its name (`aria-label` in `extra`), so saying what is on it reaches it.
  const tool = (label, content, action, extra = {}) =>
    h(
      'button',
      {
        type: 'button',
        class: 'tool',
        title: label,
        'aria-label': label,
        onmousedown: (event) => event.preventDefault(),
        onclick: action,
        ...extra,
      },
      content,
    );
  const undoButton = tool('Undo', editIcon('undo'), () => actions.undo(), { 'data-tool': 'undo' });
  const redoButton = tool('Redo', editIcon('redo'), () => actions.redo(), { 'data-tool': 'redo' });
  const root = h(
    'div',
    { class: 'editor-toolbar', role: 'toolbar', 'aria-label': 'Formatting' },
    tool('Paragraph', 'P', () => actions.format('formatBlock', 'p'), { 'data-tool': 'p' }),
    tool('Heading', 'H2', () => actions.format('formatBlock', 'h2'), {
      'data-tool': 'h2',
      'aria-label': 'H2 heading',
    }),
    tool('Subheading', 'H3', () => actions.format('formatBlock', 'h3'), {
      'data-tool': 'h3',
      'aria-label': 'H3 subheading',
    }),
    tool('Bold', h('b', { text: 'B' }), () => actions.format('bold'), { 'data-tool': 'bold' }),
    tool('Italic', h('i', { text: 'I' }), () => actions.format('italic'), {
      'data-tool': 'italic',
    }),
    tool('Bulleted list', '•', () => actions.format('insertUnorderedList'), { 'data-tool': 'ul' }),
    tool('Numbered list', '1.', () => actions.format('insertOrderedList'), {
      'data-tool': 'ol',
      'aria-label': '1. Numbered list',
    }),
    tool('Quote', '“', () => actions.format('formatBlock', 'blockquote'), { 'data-tool': 'quote' }),
    tool('Link', editIcon('link'), () => actions.link(), { 'data-tool': 'link' }),
    tool('Picture', editIcon('image'), () => actions.picture(), { 'data-tool': 'picture' }),
    tool('Split chapter here', editIcon('split'), () => actions.split(), { 'data-tool': 'split' }),
    h('span', { class: 'tool-gap' }),
    undoButton,
    redoButton,
  );
  return { root, undoButton, redoButton };
}
