// Hands a file to the browser (or the host's window) as a download with a suggested name.
import { ownDocument } from '../page-document.js';
export function startDownload(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = ownDocument.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  ownDocument.body.append(link);
  link.click();
  link.remove();
  // The download may read the blob after the click returns; a minute is ample.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// A file handed over, with a word for the user: "ready" at once, and where it went once the
// window says so (a "parchway-download" event with the saved `path`, or the `error` and whether
// the user `cancelled`). A browser's own downloads say nothing back, and the first word stays.
// Handed-over files are told of in the order they were offered.
const offered = [];
let listening = false;

export function handOver(blob, name, toast, { lead = '' } = {}) {
  startDownload(blob, name);
  if (!listening) ownDocument.addEventListener('parchway-download', told);
  listening = true;
  offered.push({ name, toast, close: toast(`${lead}“${name}” is ready.`) });
}

function told(event) {
  const entry = offered.shift();
  if (!entry) return;
  entry.close?.();
  const { path, error, cancelled } = event.detail || {};
  if (cancelled) return;
  if (typeof path === 'string' && path && !error) {
    const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    const file = path.slice(cut + 1);
    entry.toast(cut > 0 ? `Saved “${file}” in ${path.slice(0, cut)}.` : `Saved “${file}”.`);
  } else {
    entry.toast(`“${entry.name}” was not saved: ${error || 'the window gave no reason'}.`, {
      kind: 'error',
      timeout: 12000,
    });
  }
}
