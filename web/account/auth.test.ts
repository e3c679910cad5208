import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { appEvents, currentAccessToken } from '../core';
import { installFakeShell, type FakeShell } from '../core/testing/fakeShell';
import { authErrorMessage, type AuthClient, useAuthStore } from './auth';
import { getSyncServerUrl } from './sync/protocol';
import { CONDITION_WAIT } from '../core/testing/waits';

function fakeClient(overrides: Partial<AuthClient> = {}): AuthClient & { token: string | null } {
  const client: AuthClient & { token: string | null } = {
    token: 'tok-1',
    getToken: vi.fn(async (): Promise<string | null> => client.token),
    startSignIn: vi.fn(async () => {}),
    cancelSignIn: vi.fn(async () => {}),
    signOut: vi.fn(async () => {}),
    ...overrides,
  };
  return client;
}

function answerMe(status: number, body: unknown): void {
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } })),
  );
}

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  shell.handle('get_sync_server_url', () => 'http://127.0.0.1:9/api');
  useAuthStore.setState({ status: 'loading', modalOpen: false, accountId: null, email: null, error: null });
});
afterEach(() => {
  useAuthStore.getState().configure({ client: null });
  shell.uninstall();
  vi.unstubAllGlobals();
});

describe('auth store', () => {
  it('without a client stays loading and gives no token', async () => {
    useAuthStore.getState().configure({ client: null });
    expect(useAuthStore.getState().status).toBe('loading');
    expect(await currentAccessToken()).toBeNull();
  });

  it('refreshes to signed-in with the account from me, sending the bearer', async () => {
    answerMe(200, { account_id: 'acct-1', email: 'writer@example.org' });
    useAuthStore.getState().configure({ client: fakeClient() });
    expect(useAuthStore.getState().status).toBe('signed-out');
    expect(await currentAccessToken()).toBe('tok-1');
    await useAuthStore.getState().refreshSession();
    expect(useAuthStore.getState()).toMatchObject({ status: 'signed-in', accountId: 'acct-1', email: 'writer@example.org', error: null });
    const request = (fetch as unknown as { mock: { calls: [Request][] } }).mock.calls[0][0];
    expect(request.url).toBe('http://127.0.0.1:9/api/me');
    expect(request.headers.get('authorization')).toBe('Bearer tok-1');
    expect(request.headers.get('x-request-id')).toMatch(/^[0-9a-f-]{36}$/u);
  });

  it.each([
    ['a reply without a text account id', 200, { account_id: 7 }, '/me returned an invalid account id'],
    ['a 401 with an error body', 401, { code: 'unauthorized', message: 'token expired', request_id: 'r1' }, 'token expired'],
    ['a 401 without an error body', 401, { nope: true }, 'HTTP 401'],
  ])('ends in error on %s', async (_case, status, body, message) => {
    answerMe(status, body);
    useAuthStore.getState().configure({ client: fakeClient() });
    await useAuthStore.getState().refreshSession();
    expect(useAuthStore.getState()).toMatchObject({ status: 'error', accountId: null, error: message });
  });

  it('emits authSessionEnded when a known session is gone, not after an error', async () => {
    const ended = vi.fn();
    const stop = appEvents.subscribe('authSessionEnded', ended);
    answerMe(200, { account_id: 'acct-1' });
    const client = fakeClient();
    useAuthStore.getState().configure({ client });
    await useAuthStore.getState().refreshSession();
    client.token = null;
    await useAuthStore.getState().refreshSession();
    expect(useAuthStore.getState().status).toBe('signed-out');
    expect(ended).toHaveBeenCalledTimes(1);

    useAuthStore.setState({ status: 'error', accountId: null });
    await useAuthStore.getState().refreshSession();
    expect(ended).toHaveBeenCalledTimes(1);
    stop();
  });

  it('a cancelled sign-in shows signed-out and no error although the command then fails', async () => {
    let fail: (reason: unknown) => void = () => {};
    const client = fakeClient({ startSignIn: vi.fn(() => new Promise<void>((_r, reject) => (fail = reject))) });
    useAuthStore.getState().configure({ client });
    const signIn = useAuthStore.getState().startSignIn();
    expect(useAuthStore.getState().status).toBe('signing-in');
    await useAuthStore.getState().startSignIn();
    expect(client.startSignIn).toHaveBeenCalledTimes(1);
    await useAuthStore.getState().cancelSignIn();
    fail('sign-in canceled');
    await signIn;
    expect(useAuthStore.getState()).toMatchObject({ status: 'signed-out', error: null });
  });

  it('a sign-in that runs out of time shows the native text', async () => {
    useAuthStore.getState().configure({ client: fakeClient({ startSignIn: () => Promise.reject('sign-in expired; try again') }) });
    await useAuthStore.getState().startSignIn();
    expect(useAuthStore.getState()).toMatchObject({ status: 'error', error: 'sign-in expired; try again' });
  });

  it('signs out once with the event; without a client nothing is emitted', async () => {
    const ended = vi.fn();
    const stop = appEvents.subscribe('authSessionEnded', ended);
    useAuthStore.getState().configure({ client: fakeClient() });
    useAuthStore.setState({ status: 'signed-in', accountId: 'a', email: 'e' });
    await useAuthStore.getState().signOut();
    expect(useAuthStore.getState()).toMatchObject({ status: 'signed-out', accountId: null, email: null });
    useAuthStore.getState().configure({ client: null });
    await useAuthStore.getState().signOut();
    expect(ended).toHaveBeenCalledTimes(1);
    stop();
  });

  it('opening the dialog refreshes only after an error', async () => {
    const client = fakeClient();
    answerMe(200, { account_id: 'acct-1' });
    useAuthStore.getState().configure({ client });
    useAuthStore.getState().openModal();
    expect(client.getToken).not.toHaveBeenCalled();
    useAuthStore.setState({ status: 'error', error: 'x' });
    useAuthStore.getState().openModal();
    await vi.waitFor(() => expect(useAuthStore.getState().status).toBe('signed-in'), CONDITION_WAIT);
  });

  it('reads identity-provider error lists', () => {
    expect(authErrorMessage({ errors: [{ longMessage: 'long', message: 'short' }] })).toBe('long');
    expect(authErrorMessage({ errors: [{ message: 'short' }] })).toBe('short');
    expect(authErrorMessage(new Error('plain'))).toBe('plain');
    expect(authErrorMessage('native text')).toBe('native text');
  });
});

describe('sync server address', () => {
  it('is the native answer in the app and never falls back to plain HTTP there', async () => {
    expect(await getSyncServerUrl()).toBe('http://127.0.0.1:9/api');
    shell.handle('get_sync_server_url', () => {
      throw new Error('boom');
    });
    await expect(getSyncServerUrl()).rejects.toThrow('sync server address unavailable: boom');
  });

  it('is the development address outside the app', async () => {
    shell.uninstall();
    expect(await getSyncServerUrl()).toBe('http://localhost:3000');
  });
});
