import { test } from 'node:test';
import assert from 'node:assert/strict';
import { filesOfDrop, mayCarryFiles } from '../src/dropped-files.js';

const host = (answer) => ({
  calls: [],
  async call(name) {
    this.calls.push(name);
    if (answer instanceof Error) throw answer;
    return answer;
  },
});
const transfer = (types, files = []) => ({ types, files });

test('a drag counts as files when the engine says so, or in the host when it carries addresses', () => {
  const cases = [
    [['Files'], null, true],
    [['Files', 'text/uri-list'], host({}), true],
    [['text/uri-list', 'text/html'], host({}), true],
    [['text/uri-list', 'text/html'], null, false],
    [['text/plain'], host({}), false],
    [[], host({}), false],
  ];
  for (const [types, bridge, expected] of cases)
    assert.equal(
      mayCarryFiles(transfer(types), bridge),
      expected,
      `${types} with host: ${!!bridge}`,
    );
  assert.equal(mayCarryFiles(undefined, host({})), false);
});

test('the files of a drop: the engine’s own first, else the host’s copies, each failure named', async () => {
  const own = new File(['x'], 'own.epub');
  const bridge = host({ files: [] });
  assert.deepEqual(await filesOfDrop(transfer(['Files'], [own]), bridge), {
    files: [own],
    failures: [],
  });
  assert.deepEqual(bridge.calls, [], 'the host is not asked when the drop has its files');

  const answered = await filesOfDrop(
    transfer(['text/uri-list']),
    host({
      files: [
        { name: 'Grüße.txt', data: btoa('Hello') },
        { name: 'Scans', error: 'it is a folder, not a book file' },
        { name: 'odd' },
      ],
    }),
  );
  assert.deepEqual(
    answered.files.map((file) => file.name),
    ['Grüße.txt'],
  );
  assert.equal(await answered.files[0].text(), 'Hello');
  assert.deepEqual(answered.failures, [
    { name: 'Scans', error: 'it is a folder, not a book file' },
    { name: 'odd', error: 'it could not be read' },
  ]);

  // A web link let go in the host: nothing to import, nothing to say.
  assert.deepEqual(await filesOfDrop(transfer(['text/uri-list']), host({ files: [] })), {
    files: [],
    failures: [],
  });
  // A host that cannot answer is said, not swallowed.
  assert.deepEqual(
    await filesOfDrop(transfer(['text/uri-list']), host(new Error('the host is gone'))),
    { files: [], failures: [{ name: 'The dropped files', error: 'the host is gone' }] },
  );
  // Outside the host nothing is asked.
  assert.deepEqual(await filesOfDrop(transfer(['text/uri-list']), null), {
    files: [],
    failures: [],
  });
});
