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
