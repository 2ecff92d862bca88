// The files of a drop on the window. A browser and WebView2 hand them over with the drop;
// WebKitGTK gives the page only their addresses, so there the host, which saw the drop, reads
// the files the user dropped and hands over their bytes.
import { decodeBase64 } from './speech/host-voice.js';

// True for a drag that may carry files: the engine says so, or, in the host window, the drag
// carries addresses (WebKitGTK's form of a file drag; what they name is known only at the drop).
export function mayCarryFiles(dataTransfer, host) {
  const types = [...(dataTransfer?.types || [])];
  return types.includes('Files') || (Boolean(host) && types.includes('text/uri-list'));
}

// { files: File[], failures: [{ name, error }] } for a drop: the drop's own files, else the
// host's copies of what was dropped. A host that cannot answer is one failure, not silence.
export async function filesOfDrop(dataTransfer, host) {
  const files = [...(dataTransfer?.files || [])];
  if (files.length || !host) return { files, failures: [] };
  let answer;
  try {
    answer = await host.call('dropped_files');
  } catch (error) {
    return {
      files: [],
      failures: [{ name: 'The dropped files', error: error?.message || String(error) }],
    };
  }
  const failures = [];
  for (const entry of Array.isArray(answer?.files) ? answer.files : []) {
    const name = String(entry?.name || 'file');
    if (typeof entry?.data === 'string') files.push(new File([decodeBase64(entry.data)], name));
    else failures.push({ name, error: String(entry?.error || 'it could not be read') });
  }
  return { files, failures };
}
