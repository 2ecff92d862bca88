// The library moving between computers in a real browser: a backup file made on one profile and
// restored on another, and two profiles syncing through a stand-in WebDAV account behind the
// host's bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, skip, launch, chooseFiles } from '../helpers/browser.js';
import { epub3, riverBook, FIELD_NOTES } from '../helpers/books.js';
import { FakeDav } from '../helpers/webdav-fake.js';
import { makeZip } from '../helpers/zip-writer.js';
import { ZipArchive } from '../../src/zip.js';
import { MAX_SHOWN_CHARS } from '../../src/text-caps.js';

const suite = browserSuite('sync', async (files) => {
  writeFileSync(
    join(files, 'river.epub'),
    await riverBook([40, 40], 'Reeds bend in the wind. '.repeat(12)),
  );
  writeFileSync(join(files, 'notes.txt'), FIELD_NOTES);
});

const place = (page) => page.evaluate(() => document.querySelector('#reader').dataset.place);

async function importBooks(page, names) {
  await chooseFiles(
    page,
    names.map((name) => join(suite.files, name)),
  );
  for (const name of names)
    await page
      .locator('.book-title')
      .filter({ hasText: name === 'river.epub' ? 'The River Book' : 'Field Notes' })
      .waitFor();
}

async function openRiver(page) {
  await page.getByRole('button', { name: /The River Book by Ada Lane/ }).click();
  await page.waitForSelector('#reader:not([hidden])');
  await page
    .locator('.page-text')
    .filter({ hasText: /Page \d+ of/ })
    .waitFor();
}

// Turns pages and goes back to the shelf once the place is stored.
async function readOn(page, pages) {
  await page.locator('.page-frame').focus();
  for (let i = 0; i < pages; i++) await page.keyboard.press('PageDown');
  await page.waitForFunction(() => {
    const reader = document.querySelector('#reader');
    return reader.dataset.saved === reader.dataset.place;
  });
  const kept = await place(page);
  await page.getByRole('button', { name: 'Back to shelf' }).click();
  await page.waitForSelector('#shelf:not([hidden])');
  return kept;
}

test('a backup made on one computer restores on another, once', { skip }, async () => {
  const one = await launch();
  const two = await launch();
  try {
    const page = await one.context.newPage();
    await page.goto(suite.url);
    await page.waitForSelector('body[data-ready]');
    await importBooks(page, ['river.epub', 'notes.txt']);
    await openRiver(page);
    await page.locator('.page-frame').focus();
    await page.keyboard.press('PageDown');
    await page.getByRole('button', { name: 'Bookmark this page' }).click();
    const kept = await readOn(page, 2);
    assert.match(kept, /^c0:[1-9]/);

    await page.click('#library-menu');
    assert.equal(await page.locator('#sync-heading').count(), 0, 'no sync without the host');
    const download = page.waitForEvent('download');
    await page.click('#backup-library');
    const saved = join(suite.files, 'backup.zip');
    await (await download).saveAs(saved);
    assert.match((await download).suggestedFilename(), /^Parchway backup \d{4}-\d\d-\d\d\.zip$/);

    const other = await two.context.newPage();
    await other.goto(suite.url);
    await other.waitForSelector('body[data-ready]');
    for (let round = 0; round < 2; round++) {
      await other.click('#library-menu');
      await chooseFiles(other, [saved], '#restore-library');
      await other
        .locator('.toast')
        .filter({ hasText: round === 0 ? 'Restored: 2 books added' : 'Restored: 0 books added.' })
        .waitFor();
      await other.getByRole('button', { name: 'Close', exact: true }).click();
    }
    assert.equal(await other.locator('.book').count(), 2);
    await other.locator('.book-title').filter({ hasText: 'Field Notes' }).waitFor();
    await openRiver(other);
    assert.equal(await place(other), kept);
    await other.getByRole('button', { name: 'Bookmarks' }).click();
    assert.equal(await other.locator('.bookmark-go').count(), 1);
    assert.deepEqual([...one.errors, ...two.errors], []);
  } finally {
    await one.close();
    await two.close();
  }
});

// The host's sync operations over a WebDAV folder kept in this test.
function installSyncBridge() {
  const accountKey = 'fake.sync.account';
  window.parchway = {
    async call(name, ...args) {
      if (name === 'ping') return { ok: true };
      if (name === 'sync_account')
        return JSON.parse(localStorage.getItem(accountKey) || '{"signed_in":false}');
      if (name === 'sync_sign_in') {
        const [server, user, password, plain] = args;
        localStorage.setItem('fake.sync.plain', JSON.stringify(plain));
        // The second password stands for a computer with no keyring: kept for this run only.
        const remembered = password === 'app-password';
        if (!remembered && password !== 'no-keyring')
          return { error: 'The server refused the password.' };
        const account = remembered ? { server, user } : { server, user, remembered: false };
        localStorage.setItem(accountKey, JSON.stringify(account));
        return { ...account, remembered };
      }
      if (name === 'sync_sign_out') {
        localStorage.removeItem(accountKey);
        return {};
      }
      if (name === 'sync_request') return window.davRequest(...args);
      return { error: `unknown operation ${name}` };
    },
  };
}

async function computer(dav) {
  const browser = await launch();
  await browser.context.exposeBinding('davRequest', async (_, method, path, headers, body) => {
    const answer = await dav.request(method, path, headers, Buffer.from(body || '', 'base64'));
    return { ...answer, body: Buffer.from(answer.body).toString('base64') };
  });
  await browser.context.addInitScript(installSyncBridge);
  const page = await browser.context.newPage();
  await page.goto(suite.url);
  await page.waitForSelector('body[data-ready]');
  return { browser, page };
}

// Presses "Sync now" and waits for a sync that ends after the press. The time of the last sync
// is read before the press: read after it, a sync that ended in between would leave the wait for
// one more that never comes.
async function syncNow(page) {
  const before = Number(await page.locator('.library-status').getAttribute('data-synced'));
  await page.click('#sync-now');
  return syncedAfter(page, before);
}

async function syncedAfter(page, before) {
  await page.waitForFunction((was) => {
    const status = document.querySelector('.library-status');
    return status && Number(status.dataset.synced) > was;
  }, before);
  return Number(await page.locator('.library-status').getAttribute('data-synced'));
}

test('two computers signed in to one account share books and places', { skip }, async () => {
  const dav = new FakeDav();
  const a = await computer(dav);
  const b = await computer(dav);
  try {
    await importBooks(a.page, ['river.epub']);
    await openRiver(a.page);
    const first = await readOn(a.page, 3);

    await a.page.click('#library-menu');
    await a.page.fill('#sync-server', 'https://dav.example.org/');
    await a.page.fill('#sync-user', 'ada');
    await a.page.fill('#sync-password', 'wrong');
    await a.page.click('#sync-sign-in');
    await a.page.locator('.library-error').filter({ hasText: 'refused the password' }).waitFor();
    await a.page.fill('#sync-password', 'app-password');
    await a.page.click('#sync-sign-in');
    let aSynced = await syncedAfter(a.page, 0);
    await a.page.getByText('Signed in as ada at https://dav.example.org/').waitFor();
    const index = dav.json('library.json');
    assert.deepEqual(
      index.books.map((book) => book.title),
      ['The River Book'],
    );
    const id = index.books[0].id;
    assert.ok(dav.files.has(`books/${id}/original.epub`));
    assert.equal(dav.json(`books/${id}/state.json`).place.at, first);

    await b.page.click('#library-menu');
    await b.page.fill('#sync-server', 'https://dav.example.org/');
    await b.page.fill('#sync-user', 'ada');
    await b.page.fill('#sync-password', 'app-password');
    await b.page.click('#sync-sign-in');
    await syncedAfter(b.page, 0);
    await b.page.getByRole('button', { name: 'Close', exact: true }).click();
    await openRiver(b.page);
    assert.equal(await place(b.page), first);
    // Closing the book syncs its new place.
    const second = await readOn(b.page, 2);
    assert.notEqual(second, first);
    for (let i = 0; i < 100 && dav.json(`books/${id}/state.json`).place.at !== second; i++)
      await new Promise((r) => setTimeout(r, 50));
    assert.equal(dav.json(`books/${id}/state.json`).place.at, second);

    await a.page.click('#sync-now');
    aSynced = await syncedAfter(a.page, aSynced);
    await a.page.getByRole('button', { name: 'Close', exact: true }).click();
    await openRiver(a.page);
    assert.equal(await place(a.page), second);
    assert.equal(await a.page.evaluate(() => localStorage.getItem('fake.sync.plain')), 'false');

    // A book made in the page has no original: it travels as its edited EPUB alone.
    await a.page.getByRole('button', { name: 'Back to shelf' }).click();
    await a.page.click('#new-book');
    await a.page.fill('#new-title', 'Field Notes');
    await a.page.fill('#new-text', 'CHAPTER I\n\nFirst words.\n\nCHAPTER II\n\nMore words.\n');
    await a.page.click('#new-create');
    await a.page.waitForSelector('#editor:not([hidden])');
    await a.page.getByRole('button', { name: 'Back to the shelf' }).click();
    for (let i = 0; i < 100 && dav.json('library.json').books.length < 2; i++)
      await new Promise((r) => setTimeout(r, 50));
    const notes = dav.json('library.json').books.find((book) => book.title === 'Field Notes');
    assert.ok(notes?.edited, 'the new book is listed as edited');
    assert.ok(dav.files.has(`books/${notes.id}/edited.epub`));
    assert.equal(dav.files.has(`books/${notes.id}/original.epub`), false);

    await b.page.click('#library-menu');
    await syncNow(b.page);
    await b.page.getByRole('button', { name: 'Close', exact: true }).click();
    await b.page.getByRole('button', { name: /^Field Notes, / }).click();
    await b.page.waitForSelector('#reader:not([hidden])');
    await b.page.frameLocator('.page-frame').getByText('First words.').waitFor();

    // An edit of an imported book reaches the other computer, whose place stays on its words.
    await a.page.getByRole('button', { name: 'Edit The River Book' }).click();
    await a.page.waitForSelector('#editor:not([hidden])');
    const since = await a.page.evaluate(() =>
      Number(document.querySelector('#editor').dataset.saved || 0),
    );
    await a.page.fill('#edit-title', 'The River Book, Revised');
    await a.page.waitForFunction(
      (was) => Number(document.querySelector('#editor').dataset.saved || 0) > was,
      since,
    );
    await a.page.getByRole('button', { name: 'Back to the shelf' }).click();
    for (let i = 0; i < 100 && !dav.json('library.json').books.find((x) => x.id === id).edited; i++)
      await new Promise((r) => setTimeout(r, 50));
    assert.equal(
      dav.json('library.json').books.find((x) => x.id === id).title,
      'The River Book, Revised',
    );
    assert.ok(
      dav.files.has(`books/${id}/original.epub`) && dav.files.has(`books/${id}/edited.epub`),
    );

    await b.page.getByRole('button', { name: 'Back to shelf' }).click();
    await b.page.click('#library-menu');
    await syncNow(b.page);
    await b.page.getByRole('button', { name: 'Close', exact: true }).click();
    // The reader keeps the place of the book it showed last until the next one is laid out:
    // cleared here, it is known again only once the revised book stands at its own place.
    await b.page.evaluate(() => delete document.querySelector('#reader').dataset.place);
    await b.page.getByRole('button', { name: /^The River Book, Revised by Ada Lane/ }).click();
    await b.page.waitForSelector('#reader:not([hidden])');
    await b.page.waitForFunction(() => document.querySelector('#reader').dataset.place);
    // The place as the computer that edited the book moved it onto the new text, not the
    // start of another chapter.
    const moved = dav.json(`books/${id}/state.json`).place.at;
    assert.equal(moved.split(':')[0], second.split(':')[0]);
    assert.equal(await place(b.page), moved);

    await a.page.click('#library-menu');
    await a.page.click('#sync-sign-out');
    await a.page.click('#sync-sign-out-confirm');
    await a.page.locator('#sync-server').waitFor();
    assert.equal(await a.page.evaluate(() => localStorage.getItem('parchway.sync')), null);
    assert.deepEqual([...a.browser.errors, ...b.browser.errors], []);
  } finally {
    await a.browser.close();
    await b.browser.close();
  }
});

test('a password no keyring could keep is said to be asked again', { skip }, async () => {
  const dav = new FakeDav();
  const a = await computer(dav);
  try {
    await a.page.click('#library-menu');
    await a.page.fill('#sync-server', 'https://dav.example.org/');
    await a.page.fill('#sync-user', 'ada');
    await a.page.fill('#sync-password', 'no-keyring');
    await a.page.click('#sync-sign-in');
    await syncedAfter(a.page, 0);
    await a.page.locator('#sync-not-remembered').filter({ hasText: 'ask for it again' }).waitFor();
    // Opened again in the same run, the account still says so.
    await a.page.reload();
    await a.page.waitForSelector('body[data-ready]');
    await a.page.click('#library-menu');
    await a.page.locator('#sync-not-remembered').waitFor();
    assert.deepEqual(a.browser.errors, []);
  } finally {
    await a.browser.close();
  }
});

// A book whose title is one word of a megabyte, by each road a book comes in: the file chooser, a
// backup, and a server whose index leaves the title empty so the page takes the book's own.
// The shelf must be ready (at once and after a restart) and show the title cut short.
test('a one-word title of a megabyte is capped by import, restore and sync', { skip }, async () => {
  const word = 'W'.repeat(1 << 20);
  const bytes = await epub3({ title: word, author: word, cover: false });
  writeFileSync(join(suite.files, 'long-title.epub'), bytes);
  const id = '5ee5ee5e-0000-4000-8000-000000000001';
  const backup = join(suite.files, 'long-title-backup.zip');
  writeFileSync(
    backup,
    await makeZip([
      {
        name: 'parchway-backup.json',
        data: JSON.stringify({
          format: 'parchway-backup',
          version: 1,
          createdAt: 1,
          settings: {},
          books: [{ id, title: word, author: word, addedAt: 1, original: true, edited: null }],
        }),
      },
      { name: `books/${id}/original.epub`, data: bytes, store: true },
    ]),
  );
  const dav = new FakeDav();
  dav.write('library.json', {
    format: 'parchway-library',
    version: 1,
    books: [{ id, title: '', author: '', addedAt: 1, updated: 1, edited: null }],
    removed: [],
  });
  dav.files.set(`books/${id}/original.epub`, { bytes, etag: '"long"' });

  const shownTitle = async (page) => {
    await page.waitForSelector('body[data-ready]');
    const title = page.locator('.book-title');
    await title.waitFor();
    const text = await title.textContent();
    assert.ok(text.length <= MAX_SHOWN_CHARS && text.startsWith('WWW'), `${text.length} chars`);
    assert.ok((await page.locator('.cover-title').textContent()).length <= MAX_SHOWN_CHARS);
  };
  const roads = {
    import: async ({ page }) => {
      await chooseFiles(page, [join(suite.files, 'long-title.epub')]);
    },
    restore: async ({ page }) => {
      await page.click('#library-menu');
      await chooseFiles(page, [backup], '#restore-library');
      await page.locator('.toast').filter({ hasText: 'Restored: 1 book added' }).waitFor();
      await page.getByRole('button', { name: 'Close', exact: true }).click();
    },
    sync: async ({ page }) => {
      await page.click('#library-menu');
      await page.fill('#sync-server', 'https://dav.example.org/');
      await page.fill('#sync-user', 'ada');
      await page.fill('#sync-password', 'app-password');
      await page.click('#sync-sign-in');
      await syncedAfter(page, 0);
      await page.getByRole('button', { name: 'Close', exact: true }).click();
    },
  };
  for (const [road, bring] of Object.entries(roads)) {
    const one = await computer(dav);
    try {
      await bring(one);
      await shownTitle(one.page);
      // Opened once, the book is the one the next start returns to.
      await one.page.locator('.book-open').click();
      await one.page.waitForSelector('#reader:not([hidden])');
      assert.ok((await one.page.locator('.reader-title').textContent()).length <= MAX_SHOWN_CHARS);
      assert.ok((await one.page.title()).length <= MAX_SHOWN_CHARS + 20, road);
      await one.page.reload();
      await one.page.waitForSelector('body[data-ready]');
      await one.page.getByRole('button', { name: 'Back to shelf' }).click();
      await shownTitle(one.page);
      assert.deepEqual(one.browser.errors, [], road);
    } finally {
      await one.browser.close();
    }
  }
});

// The places and bookmarks a computer keeps of each book, as its backup holds them.
async function keptStates(page, name) {
  await page.click('#library-menu');
  const download = page.waitForEvent('download');
  await page.click('#backup-library');
  const saved = join(suite.files, name);
  await (await download).saveAs(saved);
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  const archive = new ZipArchive(new Uint8Array(readFileSync(saved)));
  const manifest = JSON.parse(new TextDecoder().decode(await archive.read('parchway-backup.json')));
  return manifest.books.map((book) => ({
    id: book.id,
    title: book.title,
    edited: Boolean(book.edited),
    place: book.state.place?.at,
    bookmarks: book.state.bookmarks.map((mark) => mark.place).sort(),
  }));
}

// What the restore said it did.
async function restore(page, backup) {
  await page.click('#library-menu');
  await chooseFiles(page, [backup], '#restore-library');
  const toast = page
    .locator('.toast')
    .filter({ hasText: /^Restored:/ })
    .last();
  await toast.waitFor();
  const said = await toast.textContent();
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  return said;
}

async function signInAndSync(page) {
  await page.click('#library-menu');
  await page.fill('#sync-server', 'https://dav.example.org/');
  await page.fill('#sync-user', 'ada');
  await page.fill('#sync-password', 'app-password');
  await page.click('#sync-sign-in');
  await syncedAfter(page, 0);
  await page.getByRole('button', { name: 'Close', exact: true }).click();
}

// Types `words` in front of the river book's text in the editor, and waits for the save.
async function typeInFront(page, words) {
  await page.getByRole('button', { name: 'Edit The River Book' }).click();
  await page.waitForSelector('#editor:not([hidden])');
  const since = await page.evaluate(() =>
    Number(document.querySelector('#editor').dataset.saved || 0),
  );
  await page.locator('#editor-text').click();
  await page.keyboard.press('Control+Home');
  await page.keyboard.type(words);
  await page.waitForFunction(
    (was) => Number(document.querySelector('#editor').dataset.saved || 0) > was,
    since,
  );
  await page.getByRole('button', { name: 'Back to the shelf' }).click();
}

// Opens the river book and sets a bookmark one page in and another two pages on.
async function bookmarkTwice(page) {
  await openRiver(page);
  await page.locator('.page-frame').focus();
  for (const pages of [1, 2]) {
    for (let i = 0; i < pages; i++) await page.keyboard.press('PageDown');
    await page.getByRole('button', { name: 'Bookmark this page' }).click();
  }
}

// An edit that puts words in front of the reader's place: a place counted over the original's
// text instead of the edit's lands that many characters off.
test(
  'an edited book keeps its place and bookmarks to the character through a restore done twice and a sync',
  { skip },
  async () => {
    const dav = new FakeDav();
    const one = await computer(dav);
    const two = await computer(dav);
    const three = await computer(dav);
    try {
      await importBooks(one.page, ['river.epub']);
      await typeInFront(one.page, 'Words put in front of the river. ');
      await bookmarkTwice(one.page);
      const kept = await readOn(one.page, 1);
      assert.match(kept, /^c0:[1-9]/);
      const made = await keptStates(one.page, 'edited-backup.zip');
      assert.equal(made.length, 1);
      assert.ok(made[0].edited);
      assert.equal(made[0].place, kept);
      assert.equal(made[0].bookmarks.length, 2);

      const backup = join(suite.files, 'edited-backup.zip');
      assert.equal(await restore(two.page, backup), 'Restored: 1 book added.');
      assert.equal(await restore(two.page, backup), 'Restored: 0 books added.', 'nothing twice');
      assert.deepEqual(await keptStates(two.page, 'two.zip'), made, 'restored twice');
      await openRiver(two.page);
      assert.equal(await place(two.page), kept);
      await two.page.getByRole('button', { name: 'Back to shelf' }).click();

      // The edited book goes up from the computer it was restored on and comes down on another.
      await signInAndSync(two.page);
      await signInAndSync(three.page);
      assert.deepEqual(await keptStates(three.page, 'three.zip'), made, 'after a sync');
      await openRiver(three.page);
      assert.equal(await place(three.page), kept);
      const later = await readOn(three.page, 2);
      for (let i = 0; i < 100 && dav.json(`books/${made[0].id}/state.json`).place.at !== later; i++)
        await new Promise((r) => setTimeout(r, 50));

      await two.page.click('#library-menu');
      const before = Number(await two.page.locator('.library-status').getAttribute('data-synced'));
      await two.page.click('#sync-now');
      await syncedAfter(two.page, before);
      await two.page.getByRole('button', { name: 'Close', exact: true }).click();
      await openRiver(two.page);
      assert.equal(await place(two.page), later, 'the place read on the third computer');
      await two.page.getByRole('button', { name: 'Back to shelf' }).click();
      assert.deepEqual(
        (await keptStates(two.page, 'two-again.zip'))[0].bookmarks,
        made[0].bookmarks,
        'the bookmarks after a sync back',
      );
      assert.deepEqual([...one.browser.errors, ...two.browser.errors, ...three.browser.errors], []);
    } finally {
      await one.browser.close();
      await two.browser.close();
      await three.browser.close();
    }
  },
);

// The backup holds an older edit; since then this computer put more words in front, which moved
// its bookmarks on. The backup's bookmarks are the same ones, counted over the older text.
test(
  'a backup of an older edit restored twice onto a computer that edited the book again adds no bookmark',
  { skip },
  async () => {
    const one = await launch();
    try {
      const page = await one.context.newPage();
      await page.goto(suite.url);
      await page.waitForSelector('body[data-ready]');
      await importBooks(page, ['river.epub']);
      await typeInFront(page, 'Words put in front of the river. ');
      await bookmarkTwice(page);
      await page.getByRole('button', { name: 'Back to shelf' }).click();
      const [made] = await keptStates(page, 'older-edit.zip');
      assert.equal(made.bookmarks.length, 2);
      await typeInFront(page, 'More words. ');
      const [now] = await keptStates(page, 'newer-edit.zip');
      assert.notDeepEqual(now.bookmarks, made.bookmarks, 'the edit moved the bookmarks on');
      const backup = join(suite.files, 'older-edit.zip');
      for (let round = 0; round < 2; round++) await restore(page, backup);
      const after = await keptStates(page, 'after.zip');
      assert.deepEqual(
        after.map((book) => [book.title, book.bookmarks]),
        [
          ['The River Book', now.bookmarks],
          ['The River Book (from backup)', made.bookmarks],
        ],
      );
      assert.deepEqual(one.errors, []);
    } finally {
      await one.close();
    }
  },
);
