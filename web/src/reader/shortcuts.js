// The reader's keyboard shortcuts: which key does what, read from a key event, and the same
// list as the "Keyboard shortcuts" help shows it. Keys with Ctrl work wherever focus is in the
// reader; the others not while typing in a field.

// [action, what the help says, the keys as the help writes them]
export const SHORTCUTS = [
  [
    'Turning pages',
    [
      ['next', 'Next page', ['→', 'Page Down']],
      ['prev', 'Previous page', ['←', 'Page Up']],
      ['nextChapter', 'Next chapter', ['Ctrl+Page Down', 'Ctrl+→']],
      ['prevChapter', 'Previous chapter', ['Ctrl+Page Up', 'Ctrl+←']],
      ['start', 'Start of the chapter', ['Home']],
      ['end', 'End of the chapter', ['End']],
      ['back', 'Back after following a link', ['Alt+←']],
    ],
  ],
  ['Reading aloud', [['play', 'Read aloud, pause, resume', ['Space']]]],
  [
    'Finding and keeping',
    [
      ['search', 'Search in the book', ['Ctrl+F']],
      ['bookmark', 'Bookmark this page, or remove its bookmark', ['Ctrl+D']],
    ],
  ],
  [
    'Text',
    [
      ['larger', 'Larger text', ['Ctrl++']],
      ['smaller', 'Smaller text', ['Ctrl+−']],
      ['defaultSize', 'Text at its usual size', ['Ctrl+0']],
    ],
  ],
  [
    'This window',
    [
      ['close', 'Close a panel or this help', ['Esc']],
      ['help', 'Keyboard shortcuts', ['?']],
    ],
  ],
];

const CTRL_KEYS = {
  f: 'search',
  d: 'bookmark',
  '+': 'larger',
  '=': 'larger',
  '-': 'smaller',
  _: 'smaller',
  0: 'defaultSize',
  PageDown: 'nextChapter',
  PageUp: 'prevChapter',
};

// The action a key press asks for, or ''. `forward` is the way the book's pages go ('ltr' or
// 'rtl'): with Ctrl, the arrow that points that way goes to the next chapter.
export function shortcutOf(event, forward = 'ltr') {
  const { key } = event;
  if (event.metaKey) return '';
  if (event.ctrlKey && !event.altKey) {
    if (key === 'ArrowRight' || key === 'ArrowLeft') {
      const ahead = (key === 'ArrowRight') === (forward !== 'rtl');
      return ahead ? 'nextChapter' : 'prevChapter';
    }
    return CTRL_KEYS[key.length === 1 ? key.toLowerCase() : key] || '';
  }
  if (event.ctrlKey || event.altKey) return '';
  if (key === ' ' && !event.shiftKey) return 'play';
  if (key === '?') return 'help';
  return '';
}
