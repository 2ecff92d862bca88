// What there is to read in a rendered chapter: its paragraphs (block elements) and, inside
// them, the pieces to speak, all as chapter offsets of the reader's text walker.
import { splitSentences, MAX_PIECE } from './sentences.js';
import { SPOKEN_BLOCKS } from '../block-elements.js';

// Text in these is not read: notes' back-links, ruby readings and the like would only confuse.
// Nor is a note the reader keeps off the page (it opens in a pop-up from its mark).
const SILENT = new Set(['RT', 'RP', 'SUP']);
const SILENT_MARK = 'data-pw-note';

function blockOf(node) {
  for (let at = node.parentNode; at; at = at.parentNode) {
    if (at.nodeType === 1 && SPOKEN_BLOCKS.has(String(at.nodeName).toLowerCase())) return at;
  }
  return null;
}

function silent(node) {
  for (let at = node.parentNode; at; at = at.parentNode) {
    if (
      at.nodeType === 1 &&
      (SILENT.has(String(at.nodeName).toUpperCase()) || at.hasAttribute?.(SILENT_MARK))
    )
      return true;
  }
  return false;
}

// Pieces as { start, end, text, paragraph } in reading order.
export function chapterPieces(walker, lang, maxLength = MAX_PIECE) {
  const runs = [];
  let current = null;
  walker.nodes.forEach((node, i) => {
    const start = walker.starts[i];
    const end = start + node.nodeValue.length;
    const block = blockOf(node);
    if (silent(node)) {
      current = null;
      return;
    }
    if (current && current.block === block && current.end === start) current.end = end;
    else runs.push((current = { block, start, end }));
  });
  const text = walker.text();
  const pieces = [];
  let paragraph = -1;
  let lastBlock;
  for (const run of runs) {
    if (run.block !== lastBlock) paragraph++;
    lastBlock = run.block;
    for (const sentence of splitSentences(text.slice(run.start, run.end), lang, { maxLength })) {
      pieces.push({
        start: run.start + sentence.start,
        end: run.start + sentence.end,
        text: sentence.text,
        paragraph,
      });
    }
  }
  return pieces;
}

// The piece that holds `offset`, or the first one after it.
export function pieceAt(pieces, offset) {
  const index = pieces.findIndex((piece) => piece.end > offset);
  return index < 0 ? pieces.length : index;
}
