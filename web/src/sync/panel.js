// The library dialog: backing up and restoring, and the sync account when the host offers one.
import { h, relativeTime } from '../dom.js';
import { makeBackup, restoreBackup, backupName } from './backup.js';
import { handOver } from '../export/download.js';
import { ownDocument } from '../page-document.js';

const NEXTCLOUD_APP_PASSWORDS =
  'https://docs.nextcloud.com/server/latest/user_manual/en/session_management.html#managing-devices';
// How often the dialog's "5 min ago" is brought up to date while it is open.
const CLOCK_MS = 30 * 1000;

// The status line: what the sync is doing, or when it last failed and last succeeded.
export function statusLine(status, now = Date.now()) {
  if (status.working) return status.progress || 'Syncing…';
  const ago = (time) => relativeTime(time, now).toLowerCase();
  const last = status.lastSynced ? `Last synced ${ago(status.lastSynced)}` : 'Not synced yet';
  if (status.error && status.errorAt)
    return `Sync failed ${ago(status.errorAt)} · ${status.lastSynced ? last.toLowerCase() : 'not synced yet'}`;
  return last;
}

export class LibraryPanel {
  constructor({ app, local, sync }) {
    this.app = app;
    this.local = local;
    this.sync = sync;
    this.dialog = null;
    this.clock = null;
    this.askingSignOut = false;
    this.button = h('button', {
      type: 'button',
      class: 'secondary',
      id: 'library-menu',
      text: 'Library',
      'aria-haspopup': 'dialog',
      onclick: () => this.open(),
    });
    this.file = h('input', {
      type: 'file',
      accept: '.zip,application/zip',
      hidden: true,
      id: 'restore-file',
      'aria-hidden': 'true',
      tabindex: '-1',
      onchange: () => {
        const [chosen] = this.file.files;
        this.file.value = '';
        if (chosen) this.restore(chosen);
      },
    });
  }

  async backup() {
    try {
      const bytes = await makeBackup(this.local, { settings: this.app.settings });
      const name = backupName();
      handOver(
        new Blob([bytes], { type: 'application/zip' }),
        name,
        (text, options) => this.app.toast(text, options),
        { lead: 'Backup ' },
      );
    } catch (error) {
      this.app.toast(`The library could not be backed up: ${error?.message || error}`, {
        kind: 'error',
      });
    }
  }

  async restore(file) {
    try {
      const report = await restoreBackup(this.local, new Uint8Array(await file.arrayBuffer()));
      this.app.updateSettings(report.settings);
      await this.app.shelf.refresh();
      const parts = [
        `${report.added} book${report.added === 1 ? '' : 's'} added`,
        report.merged ? `${report.merged} brought up to date` : '',
        report.copies ? `${report.copies} kept as a copy` : '',
      ].filter(Boolean);
      this.app.toast(`Restored: ${parts.join(', ')}.`);
    } catch (error) {
      this.app.toast(error?.message || String(error), { kind: 'error', timeout: 12000 });
    }
  }

  open() {
    this.dialog?.remove();
    this.body = h('div', { class: 'library-body' });
    this.dialog = h(
      'dialog',
      { class: 'new-book-dialog library-dialog', 'aria-labelledby': 'library-heading' },
      h('h2', { id: 'library-heading', text: 'Library' }),
      this.body,
      h(
        'div',
        { class: 'dialog-actions' },
        h('button', {
          type: 'button',
          class: 'secondary',
          text: 'Close',
          onclick: () => this.close(),
        }),
      ),
    );
    this.dialog.addEventListener('close', () => this.close());
    ownDocument.body.append(this.dialog);
    this.askingSignOut = false;
    this.render();
    this.dialog.showModal();
    // Only the line's text changes: a password being typed stays as it is.
    this.clock = setInterval(() => {
      if (this.statusText && this.sync) this.statusText.textContent = statusLine(this.sync.status);
    }, CLOCK_MS);
  }

  close() {
    clearInterval(this.clock);
    this.clock = null;
    const dialog = this.dialog;
    this.dialog = null;
    if (dialog?.open) dialog.close();
    dialog?.remove();
  }

  render() {
    if (!this.body) return;
    const backup = h(
      'section',
      { class: 'library-section', 'aria-labelledby': 'backup-heading' },
      h('h3', { id: 'backup-heading', text: 'Backup' }),
      h('p', {
        class: 'hint',
        text: 'One file with every book, place, bookmark and setting. Restoring adds what is missing and keeps what is newer.',
      }),
      h(
        'div',
        { class: 'library-actions' },
        h('button', {
          type: 'button',
          class: 'secondary',
          id: 'backup-library',
          text: 'Back up library',
          onclick: () => this.backup(),
        }),
        h('button', {
          type: 'button',
          class: 'secondary',
          id: 'restore-library',
          text: 'Restore…',
          onclick: () => this.file.click(),
        }),
      ),
      this.file,
    );
    this.body.replaceChildren(backup, this.sync?.available ? this.#syncSection() : '');
  }

  #syncSection() {
    const { sync } = this;
    const section = h(
      'section',
      { class: 'library-section', 'aria-labelledby': 'sync-heading' },
      h('h3', { id: 'sync-heading', text: 'Sync' }),
    );
    if (!sync.signedIn) {
      const field = (label, props) =>
        h('label', { class: 'editor-field' }, h('span', { text: label }), h('input', props));
      const server = field('Server', {
        type: 'url',
        id: 'sync-server',
        placeholder: 'https://cloud.example.org/remote.php/dav/files/you/',
        required: true,
      });
      const user = field('User', { type: 'text', id: 'sync-user', required: true });
      const password = field('App password', {
        type: 'password',
        id: 'sync-password',
        required: true,
      });
      const plain = h('input', { type: 'checkbox', id: 'sync-plain-http' });
      const plainField = h(
        'label',
        { class: 'library-check' },
        plain,
        h('span', { text: 'Allow a server without HTTPS (the password travels unprotected)' }),
      );
      const error = h('p', { class: 'library-error', role: 'alert' });
      const submit = h('button', {
        type: 'submit',
        class: 'primary',
        id: 'sync-sign-in',
        text: 'Sign in',
      });
      // A slow server may take its whole time bound to answer: the form says it is at work
      // meanwhile and takes no second sign-in.
      const busy = (on) => {
        form.setAttribute('aria-busy', String(on));
        submit.disabled = on;
        submit.textContent = on ? 'Signing in…' : 'Sign in';
      };
      const form = h(
        'form',
        {
          onsubmit: async (event) => {
            event.preventDefault();
            if (submit.disabled) return;
            const value = (label) => label.querySelector('input').value;
            error.textContent = '';
            busy(true);
            try {
              await sync.signIn(
                value(server).trim(),
                value(user).trim(),
                value(password),
                plain.checked,
              );
            } catch (failure) {
              error.textContent = failure?.message || String(failure);
            } finally {
              busy(false);
            }
          },
        },
        h('p', {
          class: 'hint',
          text: 'Keep your books, places and bookmarks on every computer through your WebDAV account (Nextcloud, ownCloud and others).',
        }),
        server,
        user,
        password,
        plainField,
        h(
          'p',
          { class: 'hint', id: 'sync-app-password-help' },
          'An app password lets Parchway in without your main password and can be withdrawn on its own. In Nextcloud and ownCloud, make one under Settings → Security (',
          h('a', {
            href: NEXTCLOUD_APP_PASSWORDS,
            target: '_blank',
            rel: 'noopener',
            text: 'how, in Nextcloud’s manual',
          }),
          '); on other servers look in their help for “app passwords” or “devices”, or use your password.',
        ),
        error,
        h('div', { class: 'library-actions' }, submit),
      );
      section.append(form);
      return section;
    }
    const { status } = sync;
    this.statusText = h('p', {
      class: 'library-status',
      role: 'status',
      text: statusLine(status),
      'data-synced': String(status.lastSynced),
    });
    section.append(
      h('p', { text: `Signed in as ${sync.account.user} at ${sync.account.server}` }),
      sync.account.remembered === false
        ? h('p', {
            class: 'library-note',
            id: 'sync-not-remembered',
            text: 'No keyring on this computer could keep the password, so Parchway will ask for it again the next time it starts.',
          })
        : '',
      this.statusText,
      status.error ? h('p', { class: 'library-error', role: 'alert', text: status.error }) : '',
      status.needsPassword && !status.working ? this.#passwordAgain() : '',
      this.askingSignOut ? this.#signOutQuestion() : this.#syncActions(),
    );
    return section;
  }

  #syncActions() {
    const { sync } = this;
    const { status } = sync;
    // The password asked for is what the reader most likely means to give.
    const asking = status.needsPassword && !status.working;
    return h(
      'div',
      { class: 'library-actions' },
      asking
        ? h('button', {
            type: 'submit',
            class: 'primary',
            id: 'sync-sign-in-again',
            form: 'sync-password-form',
            text: 'Sign in again',
          })
        : '',
      h('button', {
        type: 'button',
        class: status.repair || asking ? 'secondary' : 'primary',
        id: 'sync-now',
        text: status.error ? 'Retry' : 'Sync now',
        disabled: status.working,
        onclick: () => sync.run(),
      }),
      status.repair
        ? h('button', {
            type: 'button',
            class: 'primary',
            id: 'sync-repair',
            text: 'Repair the library on the server',
            disabled: status.working,
            onclick: () => sync.repair(),
          })
        : '',
      h('button', {
        type: 'button',
        class: 'secondary',
        id: 'sync-sign-out',
        text: 'Sign out',
        onclick: () => {
          this.askingSignOut = true;
          this.render();
          this.dialog?.querySelector('#sync-sign-out-confirm')?.focus();
        },
      }),
    );
  }

  // Signing out forgets the password and what this computer agreed with the server: asked
  // first, saying what stays.
  #signOutQuestion() {
    const { sync } = this;
    const answer = (signOut) => async () => {
      this.askingSignOut = false;
      if (signOut) await sync.signOut();
      this.render();
      this.dialog?.querySelector(signOut ? '#sync-server' : '#sync-sign-out')?.focus();
    };
    return h(
      'div',
      { class: 'library-question', role: 'group', 'aria-labelledby': 'sync-sign-out-question' },
      h('p', {
        id: 'sync-sign-out-question',
        text: `Sign out of ${sync.account.server}? This computer stops syncing and forgets the password. Your books stay here and on the server.`,
      }),
      h(
        'div',
        { class: 'library-actions' },
        h('button', {
          type: 'button',
          class: 'primary',
          id: 'sync-sign-out-confirm',
          text: 'Sign out',
          onclick: answer(true),
        }),
        h('button', {
          type: 'button',
          class: 'secondary',
          id: 'sync-sign-out-cancel',
          text: 'Cancel',
          onclick: answer(false),
        }),
      ),
    );
  }

  // The server refused the password, or the keyring no longer has it: the same account, only
  // its password asked for.
  #passwordAgain() {
    const { sync } = this;
    const input = h('input', {
      type: 'password',
      id: 'sync-password-again',
      required: true,
      autocomplete: 'current-password',
    });
    const error = h('p', { class: 'library-error', role: 'alert' });
    return h(
      'form',
      {
        class: 'library-password',
        id: 'sync-password-form',
        onsubmit: async (event) => {
          event.preventDefault();
          error.textContent = '';
          try {
            await sync.signInAgain(input.value);
          } catch (failure) {
            error.textContent = failure?.message || String(failure);
          }
        },
      },
      h(
        'label',
        { class: 'editor-field' },
        h('span', { text: `App password for ${sync.account.user}` }),
        input,
      ),
      error,
    );
  }
}
