// Outside links: which addresses may leave, and how handing one to the host succeeds or fails.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { outsideUrl, openOutside, MAX_LINK_LENGTH } from '../src/links.js';

afterEach(() => {
  delete globalThis.parchway;
  delete globalThis.window;
});

test('only web and mail addresses leave the book', () => {
  const table = [
    ['https://example.org/a?b=c#d', 'https://example.org/a?b=c#d'],
    ['  HTTP://Example.org  ', 'http://example.org/'],
    ['mailto:ada@example.org?subject=Hi', 'mailto:ada@example.org?subject=Hi'],
    ['javascript:alert(1)', null],
    ['java\tscript:alert(1)', null],
    ['data:text/html,<h1>x</h1>', null],
    ['file:///etc/passwd', null],
    ['blob:https://example.org/1', null],
    ['ftp://example.org/', null],
    ['c2.xhtml#top', null],
    ['//example.org/', null],
    ['', null],
    [undefined, null],
    [`https://example.org/${'a'.repeat(MAX_LINK_LENGTH)}`, null],
  ];
  for (const [input, expected] of table) assert.equal(outsideUrl(input), expected, String(input));
});

test('the host hands a link on, or its failure comes back as a reason to tell', async () => {
  const table = [
    ['handed on', async () => ({}), null],
    ['a failure record', async () => ({ error: 'no browser is set up' }), 'no browser is set up'],
    ['a failure record without text', async () => ({ error: '' }), 'no program took it'],
    [
      'a refused call',
      async () => {
        throw new Error('unknown operation open_link');
      },
      'unknown operation open_link',
    ],
    ['no answer', async () => null, 'the window gave no answer'],
    ['an answer that is no record', async () => 'yes', 'the window gave no answer'],
    ['a very long failure', async () => ({ error: 'x'.repeat(5000) }), 'x'.repeat(300)],
  ];
  for (const [label, answer, expected] of table) {
    const calls = [];
    globalThis.parchway = {
      call: (...args) => {
        calls.push(args);
        return answer();
      },
    };
    assert.equal(await openOutside('https://example.org/x'), expected, label);
    assert.deepEqual(calls, [['open_link', 'https://example.org/x']], label);
  }
  // What may not leave never reaches the host.
  const calls = [];
  globalThis.parchway = {
    call: async (...args) => {
      calls.push(args);
      return {};
    },
  };
  for (const href of ['javascript:alert(1)', 'data:text/html,x', 'file:///etc/passwd'])
    assert.equal(await openOutside(href), null);
  assert.deepEqual(calls, []);
});

test('without the host, a link opens in a new browser tab that cannot reach back', async () => {
  const opened = [];
  globalThis.window = { open: (...args) => opened.push(args) };
  assert.equal(await openOutside('mailto:ada@example.org'), null);
  assert.equal(await openOutside('javascript:alert(1)'), null);
  assert.deepEqual(opened, [['mailto:ada@example.org', '_blank', 'noopener']]);
});
