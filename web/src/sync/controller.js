// When the library syncs: at start, when a book is closed, every few minutes while the page is
// open, when the window comes back into focus, and when the reader asks. Only while an account
// is signed in, and only one run at a time.
import { SyncEngine, progressText } from './engine.js';
import { asSentence, bridgeRequest } from './remote.js';
import { ownWindow } from '../page-document.js';

const EVERY_MS = 5 * 60 * 1000;
const FOCUS_GAP_MS = 60 * 1000;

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
  constructor({ host, local, onChange, onSynced, busy }) {
    this.busy = busy || (() => false);
    this.host = host;
    this.local = local;
    this.onChange = onChange || (() => {});
    this.onSynced = onSynced || (() => {});
    this.account = null;
    this.status = { working: false, lastSynced: 0, error: '' };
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
    this.onChange();
    if (!this.available) return;
    this.timer = setInterval(() => this.run(), EVERY_MS);
    ownWindow.addEventListener('focus', () => {
      if (Date.now() - this.lastRun > FOCUS_GAP_MS) this.run();
    });
    await this.run();
  }

  async signIn(server, user, password, allowPlainHttp) {
    const answer = await this.host.call('sync_sign_in', server, user, password, allowPlainHttp);
    if (!answer || answer.error)
      throw new Error(asSentence(answer?.error || 'the sign-in had no answer'));
    this.account = {
      server: answer.server,
      user: answer.user,
      // Without a keyring the host keeps the password only until it quits.
      remembered: answer.remembered !== false,
    };
    // A new account starts from its own folder: what was agreed with another one means nothing.
    this.local.forgetMemo?.();
    this.onChange();
    await this.run();
  }

  async signOut() {
    await this.host.call('sync_sign_out');
    this.account = {};
    this.local.forgetMemo?.();
    this.status = { working: false, lastSynced: 0, error: '' };
    this.onChange();
  }

  async run() {
    if (!this.signedIn || !this.engine) return;
    // A book open in the editor would save its own text over an edit that arrived meanwhile;
    // closing the editor brings the next sync.
    if (this.busy()) return;
    this.lastRun = Date.now();
    this.status = { ...this.status, working: true, progress: '' };
    this.onChange();
    try {
      const report = await this.engine.sync();
      const error = report.failed.length
        ? `${report.failed.length === 1 ? 'A book' : 'Some books'} could not be synced and will be tried again: ${report.failed.join('; ')}`
        : '';
      this.status = { working: false, lastSynced: Date.now(), error };
      await this.onSynced(report);
    } catch (error) {
      this.status = { ...this.status, working: false, error: error?.message || String(error) };
    }
    this.onChange();
  }
}
