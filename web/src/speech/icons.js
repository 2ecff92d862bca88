// The reading-aloud controls' icons, drawn like the page's others (stroke paths, 24-unit box).
import { icon as pageIcon } from '../dom.js';

const PATHS = {
  play: 'M7 4.5v15l12-7.5z',
  pause: 'M8 5v14M16 5v14',
  stop: 'M6 6h12v12H6z',
  'skip-back': 'M18 18l-6-6 6-6M11 18l-6-6 6-6',
  'skip-forward': 'M6 18l6-6-6-6M13 18l6-6-6-6',
};

export function icon(name) {
  const svg = pageIcon(name);
  if (PATHS[name]) svg.querySelector('path').setAttribute('d', PATHS[name]);
  return svg;
}
