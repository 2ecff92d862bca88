import { ping } from './bridge.js';

function emptyShelf() {
  const root = document.getElementById('app');
  root.innerHTML = `
    <main class="shelf-empty">
      <div>
        <h1>Your shelf is empty</h1>
        <p>Import an EPUB, text, Markdown or HTML book to start reading.</p>
        <button class="primary" type="button" id="import">Import books…</button>
        <input type="file" id="import-file" multiple hidden
          accept=".epub,.txt,.md,.markdown,.html,.htm">
      </div>
    </main>
    <div class="bridge-status" id="bridge-status" aria-live="polite"></div>`;
  const input = root.querySelector('#import-file');
  root.querySelector('#import').addEventListener('click', () => input.click());
}

emptyShelf();
ping().then((ok) => {
  document.getElementById('bridge-status').textContent = ok ? 'Voice bridge ready' : '';
});
