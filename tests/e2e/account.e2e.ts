// Sign-in in the real app: the system browser (a stand-in the desktop's default-application
// settings name) follows the loopback identity provider's sign-in page to the tavlin:// callback
// and hands it to the running program like a second launch; the front-end then knows the
// account from the hosted-service fake. A launch address is recorded as the cold-start one.
import { type ChildProcess, spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSyncFake, type SyncFake } from '../../tools/tavlin-sync-fake/fake.mjs';
import { makeHome, repoRoot, savePaintedScreenshot, type Session, startSession, waitFor, waitForLog, waitForReady, waitForText } from './harness';
import { installStandInBrowser, invoke } from './signIn';

const idpBinary = join(repoRoot, process.env.BUILD ?? 'build', 'src/auth/tavlin-idp-fake');

// Starts a helper that prints its address on its first line.
function startHelper(command: string, args: string[]): Promise<{ child: ChildProcess; line: string }> {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', (line) => resolve({ child, line: line.trim() }));
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${command} ended early (${code})`)));
  });
}

describe('signing in through the browser', () => {
  let idp: ChildProcess;
  let sync: SyncFake;
  const requests: string[] = [];
  let session: Session;

  beforeAll(async () => {
    const provider = await startHelper(idpBinary, []);
    idp = provider.child;
    sync = await startSyncFake({ log: (line) => requests.push(line) });
    const home = makeHome();
    installStandInBrowser(home);
    home.env.TAVLIN_OAUTH_ISSUER = provider.line;
    home.env.TAVLIN_OAUTH_CLIENT_ID = 'morva-e2e-client';
    home.env.TAVLIN_SYNC_SERVER_URL = sync.url;
    session = await startSession({ home, args: ['--automation', '--single-instance'] });
    await waitForReady(session.browser);
  });
  afterAll(async () => {
    // The keyring is shared by the suite's later cases: the session is removed again.
    if (session) await invoke(session.browser, 'auth_signout').catch(() => undefined);
    await session?.end();
    idp?.stdin?.end();
    idp?.kill('SIGTERM');
    await sync?.close();
  });

  it('signs in, keeps the session in the keyring and shows the signed-in account with its sync state', async () => {
    const { browser, home } = session;
    const before = await invoke(browser, 'auth_get_session');
    expect(before).toEqual({ ok: true, value: null });
    await savePaintedScreenshot(browser, 'account-signed-out');

    const signIn = await invoke(browser, 'auth_start_signin');
    expect(signIn).toEqual({ ok: true, value: null });
    const log = await waitForLog(home, 'sign-in: complete, expires_at=');
    expect(log).toMatch(/deep-link received: scheme=tavlin host=oauth-callback path=\S* has_code=true has_state=true/u);
    expect(log).not.toContain('the-code');
    const after = await invoke(browser, 'auth_get_session');
    expect(after.value).toMatchObject({ sub: 'user-1234567890', email: 'w@example.org' });

    // The front-end follows the session event and asks the hosted service for the account
    // (through its cross-origin check), then starts sync for the open workspace.
    await waitFor('the account lookup', () => requests.includes('GET /me 200'));
    expect(requests).toContain('OPTIONS /me 204');

    // The sidebar's account button now names the account; its dialog shows it with the sync state.
    await waitFor('the account button', () =>
      browser.execute(() => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'WW');
        if (button) setTimeout(() => button.click(), 0);
        return Boolean(button);
      }),
    );
    await waitForText(browser, 'Signed in as w@example.org', '[data-testid="account-status"]');
    await waitForText(browser, 'connected', '[data-testid="account-status"]', 20_000);
    await waitFor('sync to pull and push the workspace', () => requests.includes('GET /pull 200') && requests.includes('POST /push 200'), 20_000);
    await savePaintedScreenshot(browser, 'account-signed-in');
  });
});

describe('a launch address', () => {
  it('is recorded at start and handled as the cold-start one', async () => {
    const session = await startSession({ args: ['--automation', 'tavlin://oauth-callback?code=c&state=s'] });
    try {
      await waitForReady(session.browser);
      expect(await invoke(session.browser, 'plugin:deep-link|get_current')).toEqual({ ok: true, value: ['tavlin://oauth-callback?code=c&state=s'] });
      const log = await waitForLog(session.home, 'deep-link cold-start: scheme=tavlin host=oauth-callback path= has_code=true has_state=true');
      expect(log).not.toContain('deep-link received');
    } finally {
      await session.end();
    }
  });
});
