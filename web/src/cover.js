// A generated cover for books without their own: a calm colour field from the title, the
// title set large and the author small, all in markup (no canvas, no images).
import { h } from './dom.js';

const PALETTES = [
  ['#1f3b33', '#d9e8df'],
  ['#2c2f4a', '#e2e4f3'],
  ['#4a2c2c', '#f3e2dc'],
  ['#3d3a22', '#f0ecd2'],
  ['#213a4a', '#d9e9f2'],
  ['#3b2443', '#eddcf2'],
  ['#2e3d24', '#e3efd6'],
  ['#46331f', '#f4e6d4'],
];

export function hashString(text) {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 16777619);
  return hash >>> 0;
}

export function generatedCover(title, author, dir = 'auto') {
  const [bg, fg] = PALETTES[hashString(`${title}\u0000${author}`) % PALETTES.length];
  return h(
    'div',
    { class: 'cover generated', style: { background: bg, color: fg }, 'aria-hidden': 'true' },
    h('span', { class: 'cover-rule' }),
    h('span', { class: 'cover-title', dir, text: title || 'Untitled' }),
    author ? h('span', { class: 'cover-author', text: author }) : null,
  );
}
