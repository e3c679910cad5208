// The front-end's view of the signed-in session. The native core keeps the tokens; this store
// asks it for the bearer, looks the account up at the hosted service, and drives sign-in,
// cancellation and sign-out through the session commands.
import { create } from 'zustand';

import {
  appEvents,
  createApiClient,
  createLogger,
  errorMessage,
  invoke,
  setTokenProvider,
  toApiHttpError,
} from '../core';
import { type AccountRecord, getSyncServerUrl, readAccountRecord } from './sync/protocol';

const log = createLogger('auth');

export type AuthStatus = 'loading' | 'signed-out' | 'signing-in' | 'signed-in' | 'error';

/** What the store needs of the native session commands; every method settles when the command ends. */
export interface AuthClient {
  getToken(): Promise<string | null>;
  startSignIn(): Promise<void>;
  cancelSignIn(): Promise<void>;
  signOut(): Promise<void>;
}

export interface AuthState {
  status: AuthStatus;
  modalOpen: boolean;
  accountId: string | null;
  email: string | null;
  error: string | null;
  configure(options: { client?: AuthClient | null }): void;
  refreshSession(): Promise<void>;
  startSignIn(): Promise<void>;
  cancelSignIn(): Promise<void>;
  signOut(): Promise<void>;
  openModal(): void;
  closeModal(): void;
  clearError(): void;
}

let authClient: AuthClient | null = null;

export function createNativeAuthClient(): AuthClient {
  return {
    getToken: async () => (await invoke<string | null>('auth_get_bearer')) ?? null,
    startSignIn: async () => {
      await invoke('auth_start_signin');
    },
    cancelSignIn: async () => {
      await invoke('auth_cancel_signin');
    },
    signOut: async () => {
      await invoke('auth_signout');
    },
  };
}

/** The message shown for a failure: an identity-provider error list's first entry, else the error's text. */
export function authErrorMessage(value: unknown): string {
  if (!(value instanceof Error) && value !== null && typeof value === 'object' && Array.isArray((value as { errors?: unknown }).errors)) {
    const first = (value as { errors: unknown[] }).errors[0] as { longMessage?: unknown; message?: unknown } | undefined;
    if (first && typeof first.longMessage === 'string') return first.longMessage;
    if (first && typeof first.message === 'string') return first.message;
  }
  return errorMessage(value);
}

/** The hosted account behind a token (GET `me` through the API client). */
export async function fetchAccount(token: string): Promise<AccountRecord> {
  const api = createApiClient(await getSyncServerUrl(), () => token);
  let body: unknown;
  try {
    body = await api.get('me').json();
  } catch (error) {
    throw await toApiHttpError(error);
  }
  return readAccountRecord(body);
}

const signedOut = { status: 'signed-out' as const, accountId: null, email: null, error: null };

export const useAuthStore = create<AuthState>()((set, get) => ({
  status: 'loading',
  modalOpen: false,
  accountId: null,
  email: null,
  error: null,

  configure({ client }) {
    authClient = client ?? null;
    setTokenProvider(authClient ? () => (authClient as AuthClient).getToken() : null);
    set({ status: authClient ? 'signed-out' : 'loading', accountId: null, email: null, error: null });
  },

  async refreshSession() {
    const client = authClient;
    if (!client) {
      set(signedOut);
      return;
    }
    const { status, accountId } = get();
    const known = status === 'signed-in' || accountId !== null;
    set({ status: 'loading', error: null });
    try {
      const token = await client.getToken();
      if (!token) {
        set(signedOut);
        if (known) await appEvents.emit('authSessionEnded', {});
        return;
      }
      const account = await fetchAccount(token);
      set({ status: 'signed-in', accountId: account.accountId, email: account.email, error: null });
    } catch (error) {
      set({ status: 'error', accountId: null, email: null, error: authErrorMessage(error) });
    }
  },

  async startSignIn() {
    const client = authClient;
    if (!client || get().status === 'signing-in') return;
    set({ status: 'signing-in', error: null });
    try {
      // On success the native side has already sent the session event, whose refresh moves
      // the store on.
      await client.startSignIn();
    } catch (error) {
      if (get().status === 'signed-out') return;
      set({ status: 'error', error: authErrorMessage(error) });
    }
  },

  async cancelSignIn() {
    const client = authClient;
    if (!client || get().status !== 'signing-in') return;
    set({ status: 'signed-out', error: null });
    try {
      await client.cancelSignIn();
    } catch (error) {
      log.warn('cancel-signin-failed', { error: errorMessage(error) });
    }
  },

  async signOut() {
    const client = authClient;
    if (!client) {
      set(signedOut);
      return;
    }
    set({ status: 'loading', error: null });
    try {
      await client.signOut();
    } catch (error) {
      set({ status: 'error', error: authErrorMessage(error) });
      return;
    }
    set(signedOut);
    await appEvents.emit('authSessionEnded', {});
  },

  openModal() {
    const previous = get().status;
    set({ modalOpen: true, error: null });
    if (authClient && previous === 'error') void get().refreshSession();
  },

  closeModal() {
    set({ modalOpen: false, error: null });
  },

  clearError() {
    set(get().status === 'error' ? { error: null, status: 'signed-out' } : { error: null });
  },
}));

/** Removes browser storage and cookies an identity-provider script may have left behind. Never throws. */
export function clearIdentityProviderStorage(): void {
  try {
    const storage = globalThis.localStorage;
    if (storage) {
      const keys: string[] = [];
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        if (key !== null && key.startsWith('__clerk_')) keys.push(key);
      }
      for (const key of keys) storage.removeItem(key);
    }
    if (typeof document !== 'undefined') {
      for (const entry of document.cookie.split(';')) {
        const name = entry.split('=')[0].trim();
        if (name.startsWith('__client') || name.startsWith('__session')) {
          document.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
        }
      }
    }
  } catch (error) {
    log.warn('clerk-cleanup-failed', { error: errorMessage(error) });
  }
}
