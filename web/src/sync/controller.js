// When the library syncs: at start, when a book is closed, every few minutes while the page is
// open, when the window comes back into focus, and when the reader asks. Only while an account
// is signed in, and only one run at a time.
import { SyncEngine, progressText } from './engine.js';
import { asSentence, bridgeRequest, plainReason } from './remote.js';
import { ownWindow } from '../page-document.js';

const EVERY_MS = 5 * 60 * 1000;
const FOCUS_GAP_MS = 60 * 1000;
// When the library last synced, kept across starts: a start without a connection still knows.
const SYNCED_KEY = 'parchway.syncedAt';
const NEEDS_PASSWORD =
  'Parchway does not have the password for this account any more. Enter it to go on syncing.';

function loadSynced(storage) {
  try {
    const value = Number(storage?.getItem(SYNCED_KEY));
    return Number.isFinite(value) && value > 0 ? value : 0;
  } catch {
    return 0;
  }
}

// What the reader is told once of books another computer removed.
export function removedNotice(titles) {
  if (!titles.length) return '';
  const named = titles.map((title) => `“${title}”`);
  if (named.length === 1) return `${named[0]} was removed on another computer.`;
  const list =
    named.length > 5
      ? `${named.slice(0, 5).join(', ')} and ${named.length - 5} more`
      : `${named.slice(0, -1).join(', ')} and ${named.at(-1)}`;
  return `${list} were removed on another computer.`;
}

// The host has the sync operations when it answers sync_account at all.
export async function syncAccount(host) {
  if (!host) return null;
  try {
    const answer = await host.call('sync_account');
    if (!answer || typeof answer !== 'object' || answer.error) return null;
    return answer;
  } catch {
    return null;
  }
}

export class SyncController {
  constructor({ host, local, onChange, onSynced, onNotice, busy, storage }) {
    this.busy = busy || (() => false);
    this.host = host;
    this.local = local;
    this.onChange = onChange || (() => {});
    this.onSynced = onSynced || (() => {});
    this.onNotice = onNotice || (() => {});
    this.storage = storage === undefined ? globalThis.localStorage : storage;
    this.account = null;
    this.status = this.#idle();
    const onProgress = (event) => {
      this.status = { ...this.status, progress: progressText(event) };
      this.onChange();
    };
    this.engine = host ? new SyncEngine({ request: bridgeRequest(host), local, onProgress }) : null;
    this.timer = null;
    this.lastRun = 0;
  }

  get available() {
    return this.account !== null;
  }

  get signedIn() {
    return Boolean(this.account?.user);
  }

  async start() {
    const answer = await syncAccount(this.host);
    this.account = answer ? (answer.signed_in === false ? {} : answer) : null;
    if (this.engine) this.engine.computer = this.account?.computer || '';
    this.onChange();
    if (!this.available) return;
    this.timer = setInterval(() => this.run(), EVERY_MS);
    ownWindow.addEventListener('focus', () => {
      if (Date.now() - this.lastRun > FOCUS_GAP_MS) this.run();
    });
    await this.run();
  }

  #idle() {
    return {
      working: false,
      lastSynced: loadSynced(this.storage),
      error: '',
      errorAt: 0,
      // The password the server or the keyring no longer has is all that is asked for.
      needsPassword: false,
      // The index on the server is damaged: the dialog offers to rebuild it.
      repair: false,
    };
  }

  async signIn(server, user, password, allowPlainHttp) {
    const answer = await this.host.call('sync_sign_in', server, user, password, allowPlainHttp);
    if (!answer || answer.error)
      throw new Error(asSentence(plainReason(answer?.error || 'the sign-in had no answer')));
    const same = this.account?.server === answer.server && this.account?.user === answer.user;
    this.account = {
      server: answer.server,
      user: answer.user,
      computer: answer.computer || '',
      // Without a keyring the host keeps the password only until it quits.
      remembered: answer.remembered !== false,
    };
    if (this.engine) this.engine.computer = this.account.computer;
    // A new account starts from its own folder: what was agreed with another one means
    // nothing. The same account signed in again with its new password keeps it.
    if (!same) {
      this.local.forgetMemo?.();
      this.#saveSynced(0);
      this.status = this.#idle();
    } else {
      this.status = { ...this.status, needsPassword: false };
    }
    this.onChange();
    await this.run();
  }

  // The password again for the account signed in, after the server or the keyring lost it.
  async signInAgain(password) {
    const { server, user } = this.account;
    // The reader allowed plain http:// for this server when first signing in.
    await this.signIn(server, user, password, server.startsWith('http://'));
  }

  async signOut() {
    await this.host.call('sync_sign_out');
    this.account = {};
    this.local.forgetMemo?.();
    this.#saveSynced(0);
    this.status = this.#idle();
    this.onChange();
  }

  #saveSynced(time) {
    try {
      if (time) this.storage?.setItem(SYNCED_KEY, String(time));
      else this.storage?.removeItem(SYNCED_KEY);
    } catch {
      // Only the time shown after the next start is lost.
    }
  }

  // Rebuilds the damaged index on the server, then syncs.
  repair() {
    return this.run({ repair: true });
  }

  async run({ repair = false } = {}) {
    if (!this.signedIn || !this.engine) return;
    // A book open in the editor would save its own text over an edit that arrived meanwhile;
    // closing the editor brings the next sync.
    if (this.busy()) return;
    this.lastRun = Date.now();
    this.status = { ...this.status, working: true, progress: '' };
    this.onChange();
    try {
      const report = await (repair ? this.engine.repair() : this.engine.sync());
      const error = report.failed.length
        ? `${report.failed.length === 1 ? 'A book' : 'Some books'} could not be synced and will be tried again: ${report.failed.join('; ')}`
        : '';
      const now = Date.now();
      this.#saveSynced(now);
      this.status = { ...this.#idle(), lastSynced: now, error, errorAt: error ? now : 0 };
      await this.onSynced(report);
      const notice = removedNotice(report.removedTitles || []);
      if (notice) this.onNotice(notice);
    } catch (error) {
      const message = error?.message || String(error);
      // The host's keyring lost the password, or never kept it past the last start.
      const keyring = !error?.status && /sign in again/i.test(message);
      this.status = {
        ...this.status,
        working: false,
        error: keyring ? NEEDS_PASSWORD : message,
        errorAt: Date.now(),
        needsPassword: keyring || error?.status === 401,
        repair: Boolean(error?.repair),
      };
    }
    this.onChange();
  }
}
