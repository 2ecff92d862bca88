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

// The word after a file was handed over. The window's save dialog (or the browser's downloads)
// takes it from there and the page does not hear where it went, so the notice names the file
// made and claims no more.
export function readyWord(name) {
  return `“${name}” is ready.`;
}
