import { test } from 'node:test';
import assert from 'node:assert/strict';
import { matchChapters } from '../src/sync/adapter.js';

test('an arriving edit takes the ids of the chapters it replaces, so places find their chapter', () => {
  const ch = (id, path) => ({ id, path });
  const cases = [
    {
      name: 'by path, with a chapter added',
      before: [ch('a', 'x/1.xhtml'), ch('b', 'x/2.xhtml')],
      after: [ch('n1', 'x/1.xhtml'), ch('n2', 'x/new.xhtml'), ch('n3', 'x/2.xhtml')],
      want: ['a', 'n2', 'b'],
    },
    {
      name: 'by position when no path matches and the count is the same',
      before: [ch('a', 'p/1.xhtml'), ch('b', 'p/2.xhtml')],
      after: [ch('n1', 'q/1.xhtml'), ch('n2', 'q/2.xhtml')],
      want: ['a', 'b'],
    },
    {
      name: 'nothing to go by',
      before: [ch('a', 'p/1.xhtml')],
      after: [ch('n1', 'q/1.xhtml'), ch('n2', 'q/2.xhtml')],
      want: ['n1', 'n2'],
    },
    {
      name: 'a path twice takes its id once',
      before: [ch('a', 'x/1.xhtml')],
      after: [ch('n1', 'x/1.xhtml'), ch('n2', 'x/1.xhtml')],
      want: ['a', 'n2'],
    },
  ];
  for (const { name, before, after, want } of cases) {
    matchChapters(before, after);
    assert.deepEqual(
      after.map((c) => c.id),
      want,
      name,
    );
  }
});
