// The account side of the settings work in the real app, signed in against the hosted-service
// fake: the session comes from the keyring as a previous sign-in left it. The token manager for
// hosted agents, the account dialog, and closing the window while writes wait for a service
// that went away.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSyncFake, type SyncFake } from '../../tools/tavlin-sync-fake/fake.mjs';
import {
  type Session,
  click,
  closeWindowTool,
  makeHome,
  savePaintedScreenshot,
  startSession,
  typeIntoLabelled,
  waitFor,
  waitForLog,
  waitForReady,
  waitForText,
} from './harness';

const SERVICE = 'com.prask.tavlin';
const SESSION_ENTRIES = ['tavlin-oauth-id-token', 'tavlin-oauth-refresh-token'];

// An id_token as the sign-in leaves it (the fake reads it without checking a signature).
function idToken(sub: string, email: string): string {
  const part = (value: unknown) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const now = Math.floor(Date.now() / 1000);
  return `${part({ alg: 'none', typ: 'JWT' })}.${part({ sub, email, iat: now, exp: now + 86_400 })}.c2ln`;
}

function storeSecret(account: string, secret: string): void {
  execFileSync('secret-tool', ['store', '--label=e2e', 'service', SERVICE, 'account', account], { input: secret, timeout: 10_000 });
}

function clearSecret(account: string): void {
  try {
    execFileSync('secret-tool', ['clear', 'service', SERVICE, 'account', account], { timeout: 10_000 });
  } catch {
    // nothing stored
  }
}

describe('signed in with the hosted service', () => {
  let fake: SyncFake;
  let session: Session;
  const requests: string[] = [];
  const windowState = () => execFileSync(closeWindowTool, ['state', String(session.appPid), 'main'], { encoding: 'utf8' }).trim();

  beforeAll(async () => {
    fake = await startSyncFake({ log: (line) => requests.push(line) });
    storeSecret(SESSION_ENTRIES[0], idToken('writer', 'writer@example.org'));
    storeSecret(SESSION_ENTRIES[1], 'refresh-e2e');
    const home = makeHome();
    home.env.TAVLIN_SYNC_SERVER_URL = fake.url;
    session = await startSession({ home });
    await waitForReady(session.browser);
    const workspace = join(home.env.HOME!, 'Documents/Morva');
    await waitFor('the default workspace', () => existsSync(join(workspace, '.tavlin/settings.json')), 15_000);
    await waitFor('sync to pull', () => requests.some((line) => line.startsWith('GET /pull 200')), 20_000);
  });
  afterAll(async () => {
    await session?.end();
    await fake?.close().catch(() => {});
    for (const account of SESSION_ENTRIES) clearSecret(account);
  });

  it('creates a token for hosted agents in settings', async () => {
    const { browser } = session;
    await click(browser, 'button', 'Settings');
    await waitForText(browser, 'No tokens yet.', '[data-testid="token-manager"]');
    expect(await browser.execute(() => document.querySelector('[data-testid="token-manager"]')?.textContent ?? '')).toContain(`${fake.url}/mcp`);
    const input = await browser.$('[data-testid="token-manager"] input[aria-label="Token name"]');
    await input.setValue('Claude Desktop');
    await click(browser, '[data-testid="token-manager"] button', 'Create token');
    await waitForText(browser, 'Token “Claude Desktop” created.', '[data-testid="token-manager"]');
    await browser.execute(() => document.querySelector('[data-testid="settings-agent-connections"]')?.scrollIntoView({ block: 'start' }));
    await savePaintedScreenshot(browser, 'settings-remote-token-created');
    await click(browser, '[data-testid="token-manager"] button', 'Done');
    await waitFor('the token row', () => browser.execute(() => document.querySelectorAll('[data-testid="token-row"]').length === 1));
    await savePaintedScreenshot(browser, 'settings-remote-token-list');
  });

  it('shows the account and its sync state', async () => {
    const { browser } = session;
    await waitFor('the account button', () =>
      browser.execute(() => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim().endsWith('Writer'));
        if (button) setTimeout(() => button.click(), 0);
        return Boolean(button);
      }),
    );
    await waitForText(browser, 'Signed in as writer@example.org', '[data-testid="account-status"]');
    await waitForText(browser, 'connected', '[data-testid="account-status"]');
    await savePaintedScreenshot(browser, 'account-dialog-signed-in');
    await click(browser, 'button', 'Close account');
  });

  it('closes after the flush limit when the service is gone and writes are queued', async () => {
    const { browser, home } = session;
    await fake.close();
    await click(browser, 'button', 'More actions for Drafts');
    await click(browser, '[role="menuitem"]', 'Add Document');
    await typeIntoLabelled(browser, 'Document title', 'Queued while offline');
    await click(browser, 'button', 'Create');
    await waitFor('the queued write', () => existsSync(join(home.env.HOME!, 'Documents/Morva/.tavlin/sync-queue.json')), 10_000);
    expect(windowState()).toBe('viewable');
    const started = Date.now();
    execFileSync(closeWindowTool, ['close', String(session.appPid), 'main']);
    await waitForLog(home, 'close: push queue not fully flushed; resumes next launch', 15_000);
    await waitFor('main to close', () => windowState() === 'unmapped', 10_000);
    expect(Date.now() - started).toBeLessThan(10_000);
  });
});
