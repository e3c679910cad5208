// Sign-in in the real app against a standard OpenID Connect provider (the oidc-provider
// package, on loopback): the writer goes through its login and consent pages in the browser,
// the session refreshes with the refresh tokens it rotates, and sign-out revokes; and against
// providers that keep two optional things to themselves: the refresh token (the session then
// lasts until the ID token expires) and the revocation endpoint (sign-out then revokes nothing
// and still empties the keyring).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

import { startSyncFake, type SyncFake } from '../../tools/tavlin-sync-fake/fake.mjs';
import { makeHome, readLog, type Session, startSession, waitFor, waitForLog, waitForReady } from './harness';
import { startOidcProvider, type OidcProvider, type OidcProviderOptions } from './oidcProvider';
import { SERVICE, SESSION_ENTRIES } from './signedIn';
import { installStandInBrowser, invoke } from './signIn';

const CLIENT_ID = 'morva-desktop-e2e';
const APP_ID = 'com.prask.tavlin';

function keyringEntry(account: string): string {
  try {
    return execFileSync('secret-tool', ['lookup', 'service', SERVICE, 'account', account], { encoding: 'utf8', timeout: 10_000 });
  } catch {
    return '';
  }
}
const storedIdToken = () => keyringEntry(SESSION_ENTRIES[0]);
const storedRefreshToken = () => keyringEntry(SESSION_ENTRIES[1]);

function claimsOf(idToken: string): Record<string, unknown> {
  return JSON.parse(Buffer.from(idToken.split('.')[1], 'base64url').toString('utf8'));
}

describe('signing in with a standard OpenID Connect provider', () => {
  let provider: OidcProvider | undefined;
  let sync: SyncFake | undefined;
  let session: Session | undefined;

  afterEach(async () => {
    // The keyring is the suite's: whatever a case left signed in is signed out.
    if (session) await invoke(session.browser, 'auth_signout').catch(() => undefined);
    await session?.end();
    await provider?.close();
    await sync?.close();
    session = provider = sync = undefined;
  });

  // A single-instance launch meeting the last case's program while it still ends would hand
  // itself to it (and fail when it is gone): each case starts once the program's name is free.
  async function nameIsFree(): Promise<void> {
    await waitFor('the program\'s bus name to be free', () => {
      try {
        const answer = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
          '--method', 'org.freedesktop.DBus.NameHasOwner', APP_ID], { encoding: 'utf8', timeout: 10_000 });
        return answer.includes('false');
      } catch {
        return false;
      }
    }, 30_000);
  }

  async function signIn(options: Omit<OidcProviderOptions, 'clientId'>, login: string): Promise<Session> {
    await nameIsFree();
    provider = await startOidcProvider({ clientId: CLIENT_ID, ...options });
    sync = await startSyncFake({ log: () => {} });
    const home = makeHome();
    installStandInBrowser(home, login);
    home.env.TAVLIN_OAUTH_ISSUER = provider.issuer;
    home.env.TAVLIN_OAUTH_CLIENT_ID = CLIENT_ID;
    home.env.TAVLIN_SYNC_SERVER_URL = sync.url;
    session = await startSession({ home, args: ['--automation', '--single-instance'] });
    await waitForReady(session.browser);
    const signedIn = await invoke(session.browser, 'auth_start_signin');
    let browserLog = '';
    try {
      browserLog = readFileSync(join(home.root, 'stand-in-browser.log'), 'utf8');
    } catch {
      // the browser wrote nothing
    }
    expect(signedIn, `the stand-in browser's output:\n${browserLog}`).toEqual({ ok: true, value: null });
    // Through the provider's own pages: its login form and then its consent form.
    expect(browserLog).toMatch(/sending the form of \/interaction\/\S+\n[\s\S]*sending the form of \/interaction\/\S+\n/u);
    return session;
  }

  it('signs in through its login and consent pages, refreshes with rotated refresh tokens and revokes at sign-out', async () => {
    // ID tokens shorter-lived than the refresh margin: every bearer asked for is refreshed.
    const { browser, home } = await signIn({ refreshTokens: true, revocation: true, idTokenSeconds: 30 }, 'ada');
    expect((await invoke(browser, 'auth_get_session')).value).toMatchObject({ sub: 'ada', email: 'ada@example.org', email_verified: true });
    const first = { id: storedIdToken(), refresh: storedRefreshToken() };
    expect(claimsOf(first.id)).toMatchObject({ iss: provider!.issuer, aud: CLIENT_ID, sub: 'ada' });
    expect(first.refresh).not.toBe('');

    const bearer = await invoke(browser, 'auth_get_bearer');
    expect(bearer.ok, String(bearer.value)).toBe(true);
    await waitFor('a refresh with a new refresh token', () => storedRefreshToken() !== first.refresh && storedRefreshToken() !== '', 20_000);
    const second = { id: storedIdToken(), refresh: storedRefreshToken() };
    // The refreshed ID token is the provider's own; within the same second it may be the very
    // same token (its signature is deterministic), so its claims are what is checked.
    expect(claimsOf(second.id)).toMatchObject({ iss: provider!.issuer, aud: CLIENT_ID, sub: 'ada' });
    expect(claimsOf(second.id).iat as number).toBeGreaterThanOrEqual(claimsOf(first.id).iat as number);
    const again = await invoke(browser, 'auth_get_bearer');
    expect(again.ok, String(again.value)).toBe(true);
    expect(provider!.requests.filter((r) => r === 'POST /token').length).toBeGreaterThanOrEqual(3);
    // The session holds: the provider never refused a refresh token (a reused rotated one
    // would have ended the grant).
    expect(readLog(home)).not.toContain('refresh failed');
    expect((await invoke(browser, 'auth_get_session')).value).toMatchObject({ sub: 'ada' });

    const lastRefresh = storedRefreshToken();
    expect(await invoke(browser, 'auth_signout')).toEqual({ ok: true, value: null });
    expect(provider!.requests).toContain('POST /token/revocation');
    expect(storedIdToken()).toBe('');
    expect(storedRefreshToken()).toBe('');
    // Revoked at the provider: the refresh token no longer refreshes anything.
    const refused = await fetch(`${provider!.issuer}/token`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ grant_type: 'refresh_token', refresh_token: lastRefresh, client_id: CLIENT_ID }).toString(),
    });
    expect(refused.status).toBe(400);
    expect(((await refused.json()) as { error: string }).error).toBe('invalid_grant');
  });

  it('with a provider that issues no refresh token, keeps the session until the ID token expires', async () => {
    const lifetime = 20;
    const { browser, home } = await signIn({ refreshTokens: false, revocation: true, idTokenSeconds: lifetime }, 'grace');
    const idToken = storedIdToken();
    expect(idToken).not.toBe('');
    expect(storedRefreshToken()).toBe('');
    expect((await invoke(browser, 'auth_get_session')).value).toMatchObject({ sub: 'grace' });
    // Due (under a minute left) but with nothing to refresh with: the token still serves.
    expect(await invoke(browser, 'auth_get_bearer')).toEqual({ ok: true, value: idToken });
    expect(provider!.requests).not.toContain('POST /token/revocation');

    const expiresAt = (claimsOf(idToken).exp as number) * 1000;
    await waitFor('the ID token to expire', () => Date.now() > expiresAt + 1_000, (lifetime + 10) * 1000);
    // Then the writer signs in again, as after a refused refresh.
    expect(await invoke(browser, 'auth_get_bearer')).toEqual({ ok: false, value: 'refresh token revoked or expired' });
    expect((await invoke(browser, 'auth_get_session')).value).toBeNull();
    expect(storedIdToken()).toBe('');
    await waitForLog(home, 'session ended: its id_token expired and the provider gave no refresh token');
    expect(provider!.requests.filter((r) => r === 'POST /token')).toHaveLength(1);
  }, 90_000);

  it('with a provider that has no revocation endpoint, signs out without revoking and empties the keyring', async () => {
    const { browser, home } = await signIn({ refreshTokens: true, revocation: false, idTokenSeconds: 3600 }, 'hopper');
    expect(storedRefreshToken()).not.toBe('');
    expect(await invoke(browser, 'auth_signout')).toEqual({ ok: true, value: null });
    await waitForLog(home, 'revoke skipped \u2014 the provider has no revocation endpoint');
    expect(readLog(home)).not.toContain('revoke failed');
    expect(provider!.requests.some((r) => r.includes('revocation'))).toBe(false);
    expect(storedIdToken()).toBe('');
    expect(storedRefreshToken()).toBe('');
    expect((await invoke(browser, 'auth_get_session')).value).toBeNull();
  });
});
