// The library dialog: backing up and restoring, and the sync account when the host offers one.
import { h, relativeTime } from '../dom.js';
import { makeBackup, restoreBackup, backupName } from './backup.js';
import { startDownload, readyWord } from '../export/download.js';
import { ownDocument } from '../page-document.js';

const APP_PASSWORDS =
  'https://docs.nextcloud.com/server/latest/user_manual/en/session_management.html#managing-devices';

export class LibraryPanel {
  constructor({ app, local, sync }) {
    this.app = app;
    this.local = local;
    this.sync = sync;
    this.dialog = null;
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
      startDownload(new Blob([bytes], { type: 'application/zip' }), name);
      this.app.toast(`Backup ${readyWord(name)}`);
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
    this.render();
    this.dialog.showModal();
  }

  close() {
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
          { class: 'hint' },
          h('a', {
            href: APP_PASSWORDS,
            target: '_blank',
            rel: 'noopener',
            text: 'Why an app password, and how to make one',
          }),
        ),
        error,
        h('div', { class: 'library-actions' }, submit),
      );
      section.append(form);
      return section;
    }
    const { status } = sync;
    const line = status.working
      ? status.progress || 'Syncing…'
      : status.lastSynced
        ? `Last synced ${relativeTime(status.lastSynced).toLowerCase()}`
        : 'Not synced yet';
    section.append(
      h('p', { text: `Signed in as ${sync.account.user} at ${sync.account.server}` }),
      sync.account.remembered === false
        ? h('p', {
            class: 'library-note',
            id: 'sync-not-remembered',
            text: 'No keyring on this computer could keep the password, so Parchway will ask for it again the next time it starts.',
          })
        : '',
      h('p', {
        class: 'library-status',
        role: 'status',
        text: line,
        'data-synced': String(status.lastSynced),
      }),
      status.error ? h('p', { class: 'library-error', role: 'alert', text: status.error }) : '',
      h(
        'div',
        { class: 'library-actions' },
        h('button', {
          type: 'button',
          class: 'primary',
          id: 'sync-now',
          text: status.error ? 'Retry' : 'Sync now',
          disabled: status.working,
          onclick: () => sync.run(),
        }),
        h('button', {
          type: 'button',
          class: 'secondary',
          id: 'sync-sign-out',
          text: 'Sign out',
          onclick: () => sync.signOut(),
        }),
      ),
    );
    return section;
  }
}
