// Hands a file to the browser (or the host's window) as a download with a suggested name.
export function startDownload(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // The download may read the blob after the click returns; a minute is ample.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The word after a file was handed over: the window's save dialog (or the browser's downloads)
// takes it from there, so the notice names the file to look for.
export function readyWord(name) {
  return `“${name}” is ready to save.`;
}
