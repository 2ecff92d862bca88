import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shortcutOf, SHORTCUTS } from '../src/reader/shortcuts.js';

const key = (k, mods = {}) => ({
  key: k,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});
const ctrl = (k, more = {}) => key(k, { ctrlKey: true, ...more });

test('shortcuts: each key a reader expects asks for its action, and no other key does', () => {
  const cases = [
    [ctrl('f'), 'ltr', 'search'],
    [ctrl('F', { shiftKey: true }), 'ltr', 'search'],
    [ctrl('d'), 'ltr', 'bookmark'],
    [ctrl('='), 'ltr', 'larger'],
    [ctrl('+', { shiftKey: true }), 'ltr', 'larger'],
    [ctrl('-'), 'ltr', 'smaller'],
    [ctrl('0'), 'ltr', 'defaultSize'],
    [ctrl('PageDown'), 'ltr', 'nextChapter'],
    [ctrl('PageUp'), 'rtl', 'prevChapter'],
    [ctrl('ArrowRight'), 'ltr', 'nextChapter'],
    [ctrl('ArrowLeft'), 'ltr', 'prevChapter'],
    // A right-to-left book's next chapter lies to the left, as its next page does.
    [ctrl('ArrowLeft'), 'rtl', 'nextChapter'],
    [ctrl('ArrowRight'), 'rtl', 'prevChapter'],
    [key(' '), 'ltr', 'play'],
    [key('?', { shiftKey: true }), 'ltr', 'help'],
    [key(' ', { shiftKey: true }), 'ltr', ''],
    [key('f'), 'ltr', ''],
    [key('d'), 'ltr', ''],
    [ctrl('f', { altKey: true }), 'ltr', ''],
    [key('f', { metaKey: true }), 'ltr', ''],
    [key(' ', { altKey: true }), 'ltr', ''],
    [ctrl('x'), 'ltr', ''],
  ];
  for (const [event, forward, action] of cases)
    assert.equal(shortcutOf(event, forward), action, JSON.stringify({ event, forward }));
  // The help names every action a key leads to.
  const listed = new Set(SHORTCUTS.flatMap(([, entries]) => entries.map(([action]) => action)));
  for (const [, , action] of cases) if (action) assert.ok(listed.has(action), action);
});
