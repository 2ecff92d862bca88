// One export from start to finish: the book written in the chosen format, handed to the
// download, and the user told what happened (including pictures an EPUB could not carry).
import { exportEpub, exportName } from './epub.js';
import { exportText, exportMarkdown } from './text.js';
import { handOver } from './download.js';

// Downloads the book as EPUB, plain text or Markdown.
export async function exportBook(book, kind, { cover, id, toast }) {
  const offer = (blob, name) => {
    handOver(blob, name, toast);
  };
  try {
    if (kind === 'epub') {
      const { bytes, skipped } = await exportEpub(book, { cover, id });
      offer(new Blob([bytes], { type: 'application/epub+zip' }), exportName(book.title, 'epub'));
      if (skipped)
        toast(
          `${skipped} picture${skipped === 1 ? ' is' : 's are'} in a format EPUB readers need not show and ${skipped === 1 ? 'was' : 'were'} left out of the export.`,
          {},
        );
    } else if (kind === 'text') {
      offer(
        new Blob([exportText(book)], { type: 'text/plain;charset=utf-8' }),
        exportName(book.title, 'txt'),
      );
    } else {
      offer(
        new Blob([exportMarkdown(book)], { type: 'text/markdown;charset=utf-8' }),
        exportName(book.title, 'md'),
      );
    }
  } catch (error) {
    toast(`The book could not be exported: ${error.message}`, { kind: 'error' });
  }
}
