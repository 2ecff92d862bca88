// Signing in to a slow server: the form says it is at work until the host answers, takes no
// second sign-in meanwhile, and is ready again with the reason when the answer is a refusal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, skip, withBrowser } from '../helpers/browser.js';

const suite = browserSuite('sign-in');

// A host whose sign-in answers only when the test says so.
function installSlowSignIn() {
  window.signIns = 0;
  window.parchway = {
    async call(name) {
      if (name === 'ping') return { ok: true };
      if (name === 'sync_account') return { signed_in: false };
      if (name === 'sync_sign_in') {
        window.signIns++;
        await new Promise((resolve) => {
          window.answerSignIn = resolve;
        });
        return {
          error:
            'the server did not answer in time (timed out: the server took the connection but sent no answer within 10 s)',
        };
      }
      return { error: `unknown operation ${name}` };
    },
  };
}

test('sign-in shows it is at work while a slow server takes its time', { skip }, async () => {
  await withBrowser({}, async (_, browser) => {
    await browser.context.addInitScript(installSlowSignIn);
    const page = await browser.context.newPage();
    await page.goto(suite.url);
    await page.waitForSelector('body[data-ready]');
    await page.click('#library-menu');
    await page.fill('#sync-server', 'https://dav.example.org/');
    await page.fill('#sync-user', 'ada');
    await page.fill('#sync-password', 'app-password');
    await page.click('#sync-sign-in');
    await page.waitForFunction(() => window.answerSignIn);

    const button = page.locator('#sync-sign-in');
    assert.equal(await button.textContent(), 'Signing in…');
    assert.ok(await button.isDisabled());
    assert.equal(await page.locator('.library-dialog form').getAttribute('aria-busy'), 'true');
    // Enter in a field asks again, and is not taken.
    await page.locator('#sync-password').press('Enter');
    assert.equal(await page.evaluate(() => window.signIns), 1);

    await page.evaluate(() => window.answerSignIn());
    await page
      .locator('.library-error')
      .filter({ hasText: 'took the connection but sent no answer within 10 s' })
      .waitFor();
    assert.equal(await button.textContent(), 'Sign in');
    assert.ok(await button.isEnabled());
    assert.equal(await page.locator('.library-dialog form').getAttribute('aria-busy'), 'false');
    assert.deepEqual(browser.errors, []);
  });
});
