// The accessibility checker (axe) run inside the page at each screen a reader meets: the shelf
// empty and full (covers and list), the reader in every theme with each panel open, the library
// dialog signed out and in with its notices, the new-book dialog, the keyboard shortcuts and the
// editor. Every rule that axe runs by default must pass, in the chapter frame too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { browserSuite, skip, withBrowser, chooseFiles } from '../helpers/browser.js';
import { riverBook, FIELD_NOTES } from '../helpers/books.js';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const suite = browserSuite('axe', async (files) => {
  writeFileSync(
    join(files, 'river.epub'),
    await riverBook([24, 24], 'Reeds bend in the wind by the water. '.repeat(8)),
  );
  // No cover of its own: the shelf draws one with the title on it.
  writeFileSync(join(files, 'notes.txt'), FIELD_NOTES);
});

// Runs axe over the whole page, its frames included, and describes every violation found.
async function violations(page) {
  for (const frame of page.frames()) await frame.evaluate(AXE);
  const found = await page.evaluate(async () => {
    // Transitions settle first, so colours are measured as shown.
    await new Promise((resolve) => setTimeout(resolve, 250));
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      nodes: v.nodes.map((n) => `${n.target.join(' >> ')}: ${n.failureSummary}`),
    }));
  });
  return found.map((v) => `${v.id}\n  ${v.nodes.join('\n  ')}`);
}

async function expectClean(page, where) {
  assert.deepEqual(await violations(page), [], where);
}

// Whether a person sees the element: what is drawn at its centre is the element itself.
function shownOnTop(locator) {
  return locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return element.contains(hit);
  });
}

async function importBooks(page, names) {
  await chooseFiles(
    page,
    names.map((name) => join(suite.files, name)),
  );
  await page
    .locator('.book')
    .nth(names.length - 1)
    .waitFor();
}

// A host that offers a sync account, signed out until a sign-in with any password.
function installAccountBridge() {
  window.parchway = {
    async call(name, ...args) {
      if (name === 'ping') return { ok: true };
      if (name === 'sync_account')
        return JSON.parse(localStorage.getItem('fake.account') || '{"signed_in":false}');
      if (name === 'sync_sign_in') {
        const [server, user] = args;
        localStorage.setItem('fake.account', JSON.stringify({ server, user }));
        return { server, user, remembered: true };
      }
      if (name === 'sync_sign_out') {
        localStorage.removeItem('fake.account');
        return {};
      }
      if (name === 'sync_request') return { status: 503, headers: {}, body: '' };
      return { error: `unknown operation ${name}` };
    },
  };
}

test('the shelf, empty and with books as covers and as a list', { skip }, async () => {
  await withBrowser({}, async (page, browser) => {
    await page.goto(suite.url);
    await page.waitForSelector('body[data-ready]');
    await expectClean(page, 'the empty shelf');

    await importBooks(page, ['river.epub', 'notes.txt']);
    await expectClean(page, 'the shelf as covers');
    await page.getByRole('button', { name: 'Show as list' }).click();
    await page.locator('.books.list').waitFor();
    await expectClean(page, 'the shelf as a list');
    // The same after a book was opened: its share read and the time show.
    await page.getByRole('button', { name: /^The River Book/ }).click();
    await page
      .locator('.page-text')
      .filter({ hasText: /Page 1 of/ })
      .waitFor();
    await page.getByRole('button', { name: 'Back to shelf' }).click();
    await page.waitForSelector('#shelf:not([hidden])');
    await expectClean(page, 'the list after reading');
    await page.getByRole('button', { name: 'Show as covers' }).click();
    await expectClean(page, 'the covers after reading');
    assert.deepEqual(browser.errors, []);
  });
});

test('the reader in each theme, with each panel open in turn', { skip }, async () => {
  await withBrowser({}, async (page, browser) => {
    await page.goto(suite.url);
    await page.waitForSelector('body[data-ready]');
    await importBooks(page, ['river.epub']);
    await page.getByRole('button', { name: /^The River Book/ }).click();
    await page
      .locator('.page-text')
      .filter({ hasText: /Page 1 of/ })
      .waitFor();
    await page.getByRole('button', { name: 'Bookmark this page' }).click();
    for (const theme of ['Light', 'Sepia', 'Dark']) {
      await page.getByRole('button', { name: 'Reading settings' }).click();
      await page.getByRole('radio', { name: theme }).check();
      await page.waitForFunction(
        (name) => document.documentElement.dataset.theme === name,
        theme.toLowerCase(),
      );
      await page.getByRole('button', { name: 'Close panel' }).click();
      await expectClean(page, `the reader, ${theme}`);
      for (const panel of ['Contents', 'Search in book', 'Bookmarks', 'Reading settings']) {
        await page.getByRole('button', { name: panel, exact: true }).click();
        await page.locator('.panel:not([hidden])').waitFor();
        if (panel === 'Search in book') {
          await page.locator('.panel input[type="search"]').fill('reeds');
          await page.keyboard.press('Enter');
          await page.locator('.panel mark, .panel .search-result').first().waitFor();
        }
        await expectClean(page, `the reader, ${theme}, ${panel}`);
        await page.getByRole('button', { name: 'Close panel' }).click();
      }
      await page.locator('.page-frame').focus();
      await page.keyboard.press('?');
      await page.locator('.shortcuts-dialog').waitFor();
      await expectClean(page, `the reader, ${theme}, keyboard shortcuts`);
      await page.keyboard.press('Escape');
      await page.locator('.shortcuts-dialog').waitFor({ state: 'detached' });
    }
    assert.deepEqual(browser.errors, []);
  });
});

test(
  'the library dialog signed out and in, its notices, and the new-book dialog',
  { skip },
  async () => {
    await withBrowser({}, async (_, browser) => {
      await browser.context.addInitScript(installAccountBridge);
      const page = await browser.context.newPage();
      await page.goto(suite.url);
      await page.waitForSelector('body[data-ready]');
      await importBooks(page, ['notes.txt']);

      await page.click('#library-menu');
      await page.locator('#sync-sign-in').waitFor();
      await expectClean(page, 'the library dialog, signed out');

      // Each notice says what happened, and shows above the dialog's dimmed layer.
      const download = page.waitForEvent('download');
      await page.click('#backup-library');
      const backup = join(suite.files, 'backup.zip');
      await (await download).saveAs(backup);
      const ready = page
        .locator('.toast')
        .filter({ hasText: /^Backup “Parchway backup .*\.zip” is ready\.$/ });
      await ready.waitFor();
      assert.ok(await shownOnTop(ready), 'the backup notice is under the dimmed layer');
      await expectClean(page, 'the library dialog with the backup notice');

      await chooseFiles(page, backup, '#restore-library');
      const restored = page.locator('.toast').filter({ hasText: 'Restored' });
      await restored.waitFor();
      assert.ok(await shownOnTop(restored), 'the restore notice is under the dimmed layer');
      await expectClean(page, 'the library dialog with the restore notice');
      // Its close button works there, and later notices show on the page again.
      await restored.getByRole('button', { name: 'Dismiss' }).click();
      await restored.waitFor({ state: 'detached' });

      await page.fill('#sync-server', 'https://dav.example.org/');
      await page.fill('#sync-user', 'ada');
      await page.fill('#sync-password', 'app-password');
      await page.click('#sync-sign-in');
      await page.locator('#sync-sign-out').waitFor();
      await page.locator('.library-error').waitFor();
      await expectClean(page, 'the library dialog, signed in, with a sync error');
      await page.getByRole('button', { name: 'Close', exact: true }).click();

      await page.waitForSelector('dialog', { state: 'detached' });
      const still = page.locator('.toast').filter({ hasText: 'is ready.' });
      if (await still.count())
        assert.ok(await shownOnTop(still), 'a notice left behind the dialog');

      await page.click('#new-book');
      await page.locator('#new-title').waitFor();
      await expectClean(page, 'the new-book dialog');
      assert.deepEqual(browser.errors, []);
    });
  },
);

test('the editor, and the word after an export', { skip }, async () => {
  await withBrowser({}, async (page, browser) => {
    await page.goto(suite.url);
    await page.waitForSelector('body[data-ready]');
    await importBooks(page, ['river.epub']);
    await page.getByRole('button', { name: 'Edit The River Book' }).click();
    await page.waitForSelector('#editor:not([hidden])');
    await page.locator('#editor-text p').first().waitFor();
    await expectClean(page, 'the editor');

    // An export says which file it made, and where it went once the window tells: saved, not
    // saved and why, or nothing more when the user cancelled the save dialog.
    const cases = [
      {
        button: 'EPUB',
        name: 'The River Book.epub',
        told: { path: '/home/ada/Books/The River Book.epub', error: '', cancelled: false },
        word: 'Saved “The River Book.epub” in /home/ada/Books.',
      },
      {
        button: 'Text',
        name: 'The River Book.txt',
        told: { path: 'C:\\Users\\ada\\River.txt', error: '', cancelled: false },
        word: 'Saved “River.txt” in C:\\Users\\ada.',
      },
      {
        button: 'Markdown',
        name: 'The River Book.md',
        told: { path: '', error: 'the disk is full', cancelled: false },
        word: '“The River Book.md” was not saved: the disk is full.',
      },
      {
        button: 'EPUB',
        name: 'The River Book.epub',
        told: { path: '', error: 'the download was cancelled', cancelled: true },
        word: null,
      },
    ];
    for (const { button, name, told, word } of cases) {
      const download = page.waitForEvent('download');
      await page.locator('.editor-exports button').filter({ hasText: button }).click();
      assert.equal((await download).suggestedFilename(), name);
      const ready = page.locator('.toast').filter({ hasText: `“${name}” is ready.` });
      await ready.waitFor();
      if (word === 'Saved “The River Book.epub” in /home/ada/Books.')
        await expectClean(page, 'the editor with its notice');
      await page.evaluate(
        (detail) => document.dispatchEvent(new CustomEvent('parchway-download', { detail })),
        told,
      );
      await ready.waitFor({ state: 'detached' });
      if (word) await page.locator('.toast').filter({ hasText: word }).waitFor();
    }
    assert.equal(await page.locator('.toast').count(), 3);
    await expectClean(page, 'the editor with its notices');
    assert.deepEqual(browser.errors, []);
  });
});
