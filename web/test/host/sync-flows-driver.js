// Bundled after the page for the test that syncs two computers' libraries in the real host
// window. Each run of the window is one start of the program on one computer; the test names
// the run's step through the bridge operation `stage` ({step, ...}), the step reports what it
// saw through `report`, and `done` closes the window. Files reach the window's chooser through
// `fixture`, `click` has the test press the mouse as a person would (the chooser opens only for
// a real gesture), and `fault` tells the test's stand-in server how to misbehave next.
import { riverBook } from '../helpers/books.js';
import { Library } from '../../src/db.js';
import {
  $,
  bookButton,
  call,
  openBook,
  pageErrors,
  pageText,
  place,
  pressInFrame,
  realClickOn,
  sendFixture,
  waiter,
} from './driver-kit.js';

const until = waiter(30000);

const titles = () => [...document.querySelectorAll('.book-title')].map((t) => t.textContent).sort();
const RIVER = /^The River Book/;

// Turns pages and waits for the new place to be stored.
async function readOn(pages) {
  const from = pageText();
  for (let i = 0; i < pages; i++) {
    const before = pageText();
    pressInFrame('PageDown');
    await until(() => pageText() !== before, 'the next page');
  }
  await until(() => $('#reader').dataset.saved === place(), `the place after ${from} stored`);
  return place();
}

async function backToShelf() {
  $('[aria-label="Back to shelf"]').click();
  await until(() => !$('#shelf')?.hidden && $('#reader').hidden, 'the shelf');
}

// The Library dialog, whose sync section shows the state of the last run.
async function openLibrary() {
  if (!$('.library-dialog')?.open) $('#library-menu').click();
  await until(() => $('.library-dialog')?.open, 'the Library dialog');
}

async function closeLibrary() {
  $('.library-dialog .dialog-actions button').click();
  await until(() => !$('.library-dialog'), 'the Library dialog closed');
}

const status = () => $('.library-dialog .library-status');
const shownError = () =>
  [...document.querySelectorAll('.library-dialog .library-error')]
    .map((e) => e.textContent)
    .join('');

function syncState() {
  return { synced: Number(status()?.dataset.synced || 0), error: shownError() };
}

// Waits for the run under way, or the first one of this start, to end.
async function settled() {
  await openLibrary();
  await until(() => {
    const line = status();
    return (
      line &&
      line.textContent !== 'Syncing…' &&
      (Number(line.dataset.synced) > 0 || shownError()) &&
      !$('#sync-now').disabled
    );
  }, 'a sync to end');
  return syncState();
}

// One more run, asked for in the dialog, and what it ended with.
async function syncNow() {
  await settled();
  const before = status();
  const button = $('#sync-now');
  button.click();
  await until(() => {
    const line = status();
    return line && line !== before && line.textContent !== 'Syncing…' && !$('#sync-now').disabled;
  }, 'the sync asked for');
  return syncState();
}

async function signIn(step, seen) {
  await openLibrary();
  await until(() => $('#sync-server'), 'the sign-in form');
  $('#sync-server').value = step.server;
  $('#sync-user').value = step.user;
  $('#sync-password').value = step.password;
  await realClickOn($('#sync-plain-http'));
  seen.plainTicked = Boolean(await until(() => $('#sync-plain-http').checked, 'the box ticked'));
  await call('shot', 'sign-in');
  await realClickOn($('#sync-sign-in'));
  const signedIn = await until(
    () =>
      [...document.querySelectorAll('.library-dialog p')].find((p) =>
        p.textContent.startsWith('Signed in as'),
      ) ||
      (shownError() && { failed: shownError() }),
    'the account signed in',
  );
  if (signedIn.failed) throw new Error(`sign-in failed: ${signedIn.failed}`);
  seen.signedIn = signedIn.textContent;
  seen.firstSync = await settled();
  await call('shot', `synced-${step.step}`);
  if (seen.firstSync.error) throw new Error(`the first sync failed: ${seen.firstSync.error}`);
}

async function importRiver() {
  await sendFixture(
    'river.epub',
    await riverBook([30, 30], 'Reeds bend in the wind by the water. '.repeat(10)),
  );
  await realClickOn($('#import'));
  await until(() => bookButton(RIVER), 'the imported book');
}

// Edits the book's title and description in the editor, and types `words` in front of its text
// when given, and goes back to the shelf once it is saved.
async function editBook(title, description, words = '') {
  const book = await until(() => bookButton(RIVER), 'the book to edit');
  book.closest('.book').querySelector('.book-edit').click();
  const field = await until(() => !$('#editor').hidden && $('#edit-title'), 'the editor');
  const since = Number($('#editor').dataset.saved || 0);
  if (words) {
    // Typed in front of the first chapter's text, before the place read there.
    const text = await until(() => $('#editor-text')?.textContent && $('#editor-text'), 'the text');
    text.focus();
    const first = document
      .createTreeWalker(text, NodeFilter.SHOW_TEXT, {
        acceptNode: (node) =>
          node.data.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP,
      })
      .nextNode();
    getSelection().setBaseAndExtent(first, 0, first, 0);
    document.execCommand('insertText', false, words);
  }
  field.value = title;
  $('#edit-description').value = description;
  $('#edit-description').dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await until(() => Number($('#editor').dataset.saved || 0) > since, 'the edit saved');
  $('[aria-label="Back to the shelf"]').click();
  await until(() => !$('#shelf').hidden, 'the shelf after editing');
}

// The stored files of a book that can no longer be read, by where they are kept.
async function unreadable(file) {
  const lost = [];
  const blobs = [
    ['file', file?.blob],
    ['original', file?.original?.file?.blob],
    ...(file?.resources || []).map((item) => [item.path, item.blob]),
    ...(file?.original?.file?.resources || []).map((item) => [`original ${item.path}`, item.blob]),
  ];
  for (const [where, blob] of blobs) {
    if (!(blob instanceof Blob)) continue;
    try {
      await blob.arrayBuffer();
    } catch (error) {
      lost.push(`${where}: ${error?.message || error}`);
    }
  }
  return lost;
}

// What the page's own store holds of each book.
async function stored() {
  const library = await Library.open();
  const books = await library.books();
  const out = [];
  for (const book of books) {
    const file = await library.file(book.id);
    out.push({
      title: book.title,
      description: book.description || '',
      place: book.place || null,
      edited: Boolean(file?.edited),
      lost: await unreadable(file),
    });
  }
  library.db.close();
  return out.sort((x, y) => x.title.localeCompare(y.title));
}

const memo = () => localStorage.getItem('parchway.sync');

const STEPS = {
  // The first computer: signs in with an empty library, then imports a book and reads a little.
  async first(step, seen) {
    await until(() => $('#empty-title'), 'the empty shelf');
    await signIn(step, seen);
    await closeLibrary();
    await importRiver();
    await openBook(RIVER);
    seen.place = await readOn(3);
    await backToShelf();
    seen.sync = await syncNow();
  },

  // The second computer: signs in and gets the book; reads on from where the first one was.
  async second(step, seen) {
    await signIn(step, seen);
    await closeLibrary();
    seen.arrived = await openBook(RIVER);
    seen.place = await readOn(3);
    await backToShelf();
    seen.sync = await syncNow();
  },

  // A later start: signed in already; opens the book and leaves it open.
  async again(step, seen) {
    await openLibrary();
    seen.form = Boolean($('#sync-password'));
    seen.sync = await settled();
    await closeLibrary();
    seen.place = await openBook(RIVER);
  },

  async read_on(step, seen) {
    seen.sync = await settled();
    await closeLibrary();
    seen.opened = await openBook(RIVER);
    seen.place = await readOn(2);
    await backToShelf();
    seen.after = await syncNow();
  },

  // The book was left open: it comes back open where it was, a newer place arrives meanwhile,
  // and the reader closes it without reading on.
  async left_open(step, seen) {
    await until(() => !$('#reader').hidden && place(), 'the book open again at start');
    seen.shownAtStart = place();
    seen.sync = await settled();
    await closeLibrary();
    await backToShelf();
    seen.after = await syncNow();
    await closeLibrary();
    seen.reopened = await openBook(RIVER);
    await backToShelf();
  },

  // No server: read on and edit the book.
  async offline_edit(step, seen) {
    seen.offlineError = (await settled()).error;
    await closeLibrary();
    await openBook(RIVER);
    seen.place = await readOn(2);
    await backToShelf();
    await editBook(step.title, step.description, step.words);
    seen.stored = await stored();
  },

  async online(step, seen) {
    Object.assign(seen, await settled());
    await closeLibrary();
    // The shelf was drawn again before the dialog showed the sync as over.
    await until(() => !$('#shelf').hidden && document.querySelector('.book-title'), 'the shelf');
    seen.titles = titles();
    seen.stored = await stored();
    if (step.open) {
      seen.place = await openBook(new RegExp(step.open));
      await backToShelf();
      // The place as this computer lays the book out goes to the server before the account is
      // left; the sync that closing the book starts may still be on its way on a busy machine.
      await syncNow();
    }
    if (step.signOut) {
      await openLibrary();
      $('#sync-sign-out').click();
      (await until(() => $('#sync-sign-out-confirm'), 'the sign-out question')).click();
      await until(() => $('#sync-server'), 'the sign-in form after signing out');
      seen.formAfterSignOut = true;
      seen.memo = localStorage.getItem('parchway.sync');
    }
  },

  // The dialog's states as the reader sees them, each in a screenshot: an error with its time,
  // the password asked for again after the server refused it, and the question before signing
  // out.
  async dialog_states(step, seen) {
    await signIn(step, seen);
    await closeLibrary();
    await importRiver();
    await openBook(RIVER);
    await readOn(2);
    await backToShelf();
    seen.first = await syncNow();
    await closeLibrary();

    // A full disk that says nothing: the write answers success and half of it is kept.
    await call('fault', 'keeps_less');
    await openBook(RIVER);
    seen.moved = await readOn(2);
    await backToShelf();
    seen.full = await syncNow();
    seen.fullLine = status().textContent;
    await call('shot', 'dialog-error');

    // The password was changed on the server.
    await call('fault', 'unauthorized');
    seen.refused = await syncNow();
    seen.refusedLine = status().textContent;
    seen.passwordField = Boolean($('#sync-password-again'));
    await call('shot', 'dialog-password');
    await call('fault', 'none');
    $('#sync-password-again').value = step.password;
    await realClickOn($('#sync-sign-in-again'));
    await until(
      () =>
        !$('#sync-password-again') &&
        !$('#sync-now').disabled &&
        status()?.textContent.startsWith('Last synced'),
      'the sync after signing in again',
    );
    seen.again = { line: status().textContent, ...syncState() };
    seen.memoKept = memo() !== null;
    seen.here = await stored();

    $('#sync-sign-out').click();
    const question = await until(() => $('#sync-sign-out-question'), 'the sign-out question');
    seen.question = question.textContent;
    seen.focused = document.activeElement?.id || '';
    await call('shot', 'dialog-sign-out');
    $('#sync-sign-out-cancel').click();
    seen.stillSignedIn = Boolean(await until(() => $('#sync-sign-out'), 'still signed in'));

    // The server kept only the start of the index, as a full disk leaves it: the dialog offers
    // to rebuild it.
    const cut = await call('sync_request', 'PUT', 'library.json', {}, btoa('{"format":"parc'));
    if (!(cut?.status >= 200 && cut.status < 300))
      throw new Error(`the index could not be cut short: ${JSON.stringify(cut)}`);
    seen.damaged = await syncNow();
    seen.repairOffered = Boolean($('#sync-repair'));
    await call('shot', 'dialog-repair');
    $('#sync-repair').click();
    await until(
      () =>
        !$('#sync-repair') &&
        !$('#sync-now').disabled &&
        status()?.textContent.startsWith('Last synced'),
      'the library repaired',
    );
    seen.repaired = syncState();
  },

  // One computer against a server that misbehaves in each of the ways named, one after another,
  // with a place moved here still to be sent; then the server behaves again.
  async faults(step, seen) {
    await signIn(step, seen);
    await closeLibrary();
    await importRiver();
    await openBook(RIVER);
    seen.agreed = await readOn(2);
    await backToShelf();
    seen.first = await syncNow();
    const agreedMemo = memo();
    await closeLibrary();

    await call('fault', step.faults[0]);
    await openBook(RIVER);
    seen.moved = await readOn(2);
    await backToShelf();
    seen.here = await stored();
    seen.cases = [];
    for (const fault of step.faults) {
      await call('fault', fault);
      const { error } = await syncNow();
      seen.cases.push({
        fault,
        error,
        retry: $('#sync-now').textContent,
        stored: await stored(),
        memoKept: memo() === agreedMemo,
      });
    }
    await call('fault', 'none');
    seen.last = await syncNow();
    seen.retried = await stored();

    // Paths that leave the account's folder never reach the server.
    seen.refused = [];
    for (const [path, headers, method] of [
      ['../x', {}, 'GET'],
      ['//other/x', {}, 'GET'],
      ['http://other/x', {}, 'GET'],
      ['%2e%2e/x', {}, 'GET'],
      ['books/../../x', {}, 'PUT'],
      ['library.json', { Destination: '../x' }, 'MOVE'],
      ['library.json', { Destination: 'http://other/x' }, 'MOVE'],
    ]) {
      const answer = await call(
        'sync_request',
        method,
        path,
        headers,
        method === 'PUT' ? 'eA==' : '',
      );
      seen.refused.push({ path, headers, error: answer?.error || '', status: answer?.status });
    }
  },
};

async function run() {
  const errors = pageErrors();
  await until(() => document.body.dataset.ready === 'true', 'the page');
  const step = await call('stage');
  const seen = { step: step.step };
  try {
    if (!STEPS[step.step]) throw new Error(`no step ${step.step}`);
    await STEPS[step.step](step, seen);
    seen.ok = true;
  } catch (error) {
    seen.ok = false;
    seen.error = String(error?.message || error);
    seen.pageText = pageText();
    seen.toasts = [...document.querySelectorAll('.toast')].map((t) => t.textContent);
    seen.sync = syncState();
  }
  seen.errors = errors;
  await call('report', seen);
  await call('done');
}

if (window.parchway?.call) run();
