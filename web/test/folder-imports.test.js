// The page's folders depend on one another one way only: a folder that imports another is never
// imported back, directly or around a loop. A loop means two folders are really one concern, or
// that a module sits in the wrong folder (as when the book model shared a folder with its
// screen and the export sat between them).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '../src');

function modulesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return modulesUnder(path);
    return entry.name.endsWith('.js') ? [path] : [];
  });
}

// Static imports, re-exports and dynamic imports of the page's own modules.
function importsOf(source) {
  const found = [];
  const pattern = /(?:\bfrom|\bimport)\s*\(?\s*(['"])(\.{1,2}\/[^'"]+)\1/g;
  for (const match of source.matchAll(pattern)) found.push(match[2]);
  return found;
}

// Folder → folders it imports from. Modules at the root of src/ belong to no folder and are
// left out.
export function folderGraph(src) {
  const graph = new Map();
  for (const file of modulesUnder(src)) {
    const from = dirname(relative(src, file));
    if (from === '.') continue;
    for (const address of importsOf(readFileSync(file, 'utf8'))) {
      const to = dirname(relative(src, resolve(dirname(file), address)));
      if (to === '.' || to === from || to.startsWith('..')) continue;
      if (!graph.has(from)) graph.set(from, new Set());
      graph.get(from).add(to);
    }
  }
  return graph;
}

// The first loop found, as the folders around it, or null.
export function folderCycle(graph) {
  const state = new Map(); // folder → 'open' while on the path, 'done' once cleared
  const path = [];
  const visit = (folder) => {
    if (state.get(folder) === 'done') return null;
    if (state.get(folder) === 'open') return [...path.slice(path.indexOf(folder)), folder];
    state.set(folder, 'open');
    path.push(folder);
    for (const next of [...(graph.get(folder) || [])].sort()) {
      const loop = visit(next);
      if (loop) return loop;
    }
    path.pop();
    state.set(folder, 'done');
    return null;
  };
  for (const folder of [...graph.keys()].sort()) {
    const loop = visit(folder);
    if (loop) return loop;
  }
  return null;
}

test('a loop between folders is found, however long, and a one-way graph passes', () => {
  const graph = (edges) => new Map(Object.entries(edges).map(([from, to]) => [from, new Set(to)]));
  const cases = [
    [{ editor: ['export'], export: ['editor'] }, ['editor', 'export', 'editor']],
    [{ a: ['b'], b: ['c'], c: ['a'] }, ['a', 'b', 'c', 'a']],
    [{ editor: ['book-model', 'export'], export: ['book-model'], sync: ['export'] }, null],
  ];
  for (const [edges, loop] of cases) assert.deepEqual(folderCycle(graph(edges)), loop);
});

test("the page's folders import one another without a loop", () => {
  const graph = folderGraph(SRC);
  assert.ok(graph.get('export')?.has('book-model'), 'the walk sees the export use the model');
  assert.equal(folderCycle(graph), null);
});
