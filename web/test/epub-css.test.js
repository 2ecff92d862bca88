import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sanitizeCss, sanitizeDocument } from '../src/sanitize.js';

// Each case: what the book wrote, and the standard declaration the rule must end up with.
const CASES = [
  [
    '-epub-writing-mode alone',
    'body { -epub-writing-mode: vertical-rl; }',
    'writing-mode: vertical-rl',
  ],
  ['an old writing-mode value', 'p { -epub-writing-mode: tb-rl }', 'writing-mode: vertical-rl'],
  ['fullwidth', '.w { -epub-text-transform: fullwidth; }', 'text-transform: full-width'],
  [
    'emphasis position',
    'em { -epub-text-emphasis-position: over right; }',
    'text-emphasis-position: over right',
  ],
  [
    'emphasis style, important',
    'em { -epub-text-emphasis-style: filled sesame !important; }',
    'text-emphasis-style: filled sesame !important',
  ],
  ['text-combine', '.tcy { -epub-text-combine: horizontal; }', 'text-combine-upright: all'],
  [
    'inside @media',
    '@media screen { p { -epub-writing-mode: vertical-lr; } }',
    'writing-mode: vertical-lr',
  ],
];

test('EPUB 3.0 prefixed properties get their standard twins, in sheets and style attributes', () => {
  for (const [name, css, wanted] of CASES) {
    const out = sanitizeCss(css, undefined, { twins: true });
    assert.ok(out.includes(wanted), `${name}: ${out}`);
    assert.ok(
      out.includes(css.slice(css.indexOf('-epub-'), css.indexOf(':', css.indexOf('-epub-')))),
      `${name} keeps the book's own`,
    );
    const declarations = css.slice(css.lastIndexOf('{') + 1, css.indexOf('}'));
    const { html } = sanitizeDocument(`<p style="${declarations}">x</p>`, { twins: true });
    assert.ok(html.includes(wanted), `${name} in a style attribute: ${html}`);
  }
  // A rule that sets the standard property itself keeps its own value, and nothing else moves.
  const own = sanitizeCss(
    'p { writing-mode: horizontal-tb; -epub-writing-mode: vertical-rl; }',
    undefined,
    {
      twins: true,
    },
  );
  assert.equal(own, 'p { writing-mode: horizontal-tb; -epub-writing-mode: vertical-rl; }');
  // Kept for editing, a book's styles stay as it wrote them.
  assert.equal(
    sanitizeCss('body { -epub-writing-mode: vertical-rl; }'),
    'body { -epub-writing-mode: vertical-rl; }',
  );
  assert.match(
    sanitizeDocument('<p style="-epub-writing-mode: vertical-rl">x</p>').html,
    /style="-epub-writing-mode: vertical-rl"/,
  );
  // A commented-out declaration stays out.
  assert.doesNotMatch(
    sanitizeCss('/* -epub-writing-mode: vertical-rl */ p { color: red }', undefined, {
      twins: true,
    }),
    /writing-mode: vertical-rl/,
  );
});
