// Connects the auth store to the native core, once, at the root of the main window: configures
// the native client, refreshes on every session event, and starts workspace sync whenever the
// writer is signed in with a workspace open.
import { useEffect } from 'react';

import { isShell, notifications, useShellEvent } from '../core';
import { useWorkspaceStore } from '../workspace';
import { clearIdentityProviderStorage, createNativeAuthClient, useAuthStore } from './auth';

export const SESSION_CHANGED_EVENT = 'tavlin://auth-session-changed';
/** The start-up could not read the stored sign-in (a keyring left locked, say): signed out. */
export const SESSION_RESTORE_FAILED_EVENT = 'tavlin://auth-session-restore-failed';
export const SESSION_RESTORE_FAILED_TITLE = "You're signed out: Morva couldn't read your sign-in from the keyring";

/** Tells the writer why the session they had is gone, instead of signing them out silently. */
export function noticeSessionRestoreFailed(payload: { error?: unknown } | null | undefined): void {
  notifications.notifyError(SESSION_RESTORE_FAILED_TITLE, payload?.error ?? 'the keyring did not answer');
}

export interface SyncStartRequest {
  rootPath: string;
  workspaceId: string;
  enabled: boolean;
}

let startSync: (request: SyncStartRequest) => void = () => {};

/** The frame gives the sync store's start here. */
export function configureAuthSession(hooks: { startSync: (request: SyncStartRequest) => void }): void {
  startSync = hooks.startSync;
}

export function useAuthSession(): null {
  useEffect(() => {
    clearIdentityProviderStorage();
    if (!isShell) return;
    const store = useAuthStore.getState();
    store.configure({ client: createNativeAuthClient() });
    void store.refreshSession();
  }, []);
  // Every session event refreshes the store (its payload is not read).
  useShellEvent(SESSION_CHANGED_EVENT, () => void useAuthStore.getState().refreshSession());
  useShellEvent<{ error?: unknown }>(SESSION_RESTORE_FAILED_EVENT, (event) => noticeSessionRestoreFailed(event.payload));

  const status = useAuthStore((s) => s.status);
  const accountId = useAuthStore((s) => s.accountId);
  const rootPath = useWorkspaceStore((s) => s.workspace?.rootPath ?? null);
  const workspaceId = useWorkspaceStore((s) => s.workspace?.settings.workspace_id ?? null);
  const enabled = useWorkspaceStore((s) => s.workspace?.settings.sync?.enabled !== false);
  useEffect(() => {
    if (status !== 'signed-in' || !accountId || !rootPath || !workspaceId) return;
    startSync({ rootPath, workspaceId, enabled });
  }, [status, accountId, rootPath, workspaceId, enabled]);
  return null;
}
