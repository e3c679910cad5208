// The front-end's view of workspace sync: starts and stops the sync client's session for the
// open workspace, mirrors its state for the views, announces conflicts and applied changes
// on the event bus, and offers bounded pulls and flushes to the rest of the front-end.
import { create } from 'zustand';

import { appEvents, createLogger, currentAccessToken, errorMessage } from '../core';
import { workspaceFs, type WorkspaceFs } from '../workspace';
import type { SyncConflictRecord } from './sync/conflicts';
import { getSyncServerUrl } from './sync/protocol';
import { remoteSync } from './sync/client';
import type { FailedDownload, RemoteChange, SyncConnection, SyncStartOptions, SyncStateSnapshot, UnappliedChange } from './sync/session';

const log = createLogger('sync:store');

export type SyncConnectionState = 'idle' | 'disabled' | 'signed-out' | SyncConnection;

export interface SyncStoreFields {
  connectionState: SyncConnectionState;
  workspaceId: string | null;
  rootPath: string | null;
  queueDepth: number;
  lastPulledAt: number | null;
  queueDrainedAt: number | null;
  repushLoopDetected: boolean;
  accountId: string | null;
  deviceId: string | null;
  error: string | null;
  errorCode: string | null;
  ownerEmailHint: string | null;
  recentConflicts: SyncConflictRecord[];
  /** Changes from the service this device left out (it could not apply them), newest last. */
  unappliedChanges: UnappliedChange[];
  /** Files whose new version keeps failing to download (each is retried on its own). */
  failedDownloads: FailedDownload[];
}

/** Whether a bounded pull would ask the service for anything: sync is connected or connecting. */
export const pullsRemote = (state: Pick<SyncStoreFields, 'workspaceId' | 'connectionState'>): boolean =>
  Boolean(state.workspaceId) && (state.connectionState === 'connected' || state.connectionState === 'connecting');

export interface SyncStoreState extends SyncStoreFields {
  start(request: { rootPath: string; workspaceId: string; enabled?: boolean }): Promise<void>;
  resync(): Promise<void>;
  pullBounded(ms: number): Promise<void>;
  flushBounded(ms: number): Promise<boolean>;
  stop(): Promise<void>;
}

/** The fields a store returns to when it stops speaking about a session. */
export const initialSyncState: Omit<SyncStoreFields, 'connectionState' | 'workspaceId'> = {
  rootPath: null,
  queueDepth: 0,
  lastPulledAt: null,
  queueDrainedAt: null,
  repushLoopDetected: false,
  accountId: null,
  deviceId: null,
  error: null,
  errorCode: null,
  ownerEmailHint: null,
  recentConflicts: [],
  unappliedChanges: [],
  failedDownloads: [],
};

export function applySyncSnapshot(snapshot: SyncStateSnapshot): Partial<SyncStoreFields> {
  return {
    workspaceId: snapshot.workspaceId,
    rootPath: snapshot.rootPath,
    connectionState: snapshot.connection,
    queueDepth: snapshot.queue.entries.length,
    lastPulledAt: snapshot.lastPulledAt,
    queueDrainedAt: snapshot.queueDrainedAt,
    repushLoopDetected: snapshot.repushLoopDetected,
    accountId: snapshot.cursor.account_id ?? null,
    deviceId: snapshot.cursor.device_id ?? null,
    error: snapshot.error,
    errorCode: snapshot.errorCode,
    ownerEmailHint: snapshot.ownerEmailHint,
    recentConflicts: snapshot.recentConflicts,
    unappliedChanges: snapshot.unappliedChanges ?? [],
    failedDownloads: snapshot.failedDownloads ?? [],
  };
}

/** What the store asks of the sync client. */
export interface SyncClientPort {
  start(options: SyncStartOptions): Promise<void>;
  stop(workspaceId: string): Promise<void>;
  pull(workspaceId: string): Promise<void>;
  flush(workspaceId: string, timeoutMs: number): Promise<boolean>;
  syncNow(workspaceId: string): Promise<void>;
}

export interface SyncStoreDeps {
  client: SyncClientPort;
  token: () => Promise<string | null>;
  serverUrl: () => Promise<string>;
  fs: WorkspaceFs;
}

export function createSyncStore(deps: SyncStoreDeps) {
  return create<SyncStoreState>()((set, get) => ({
    connectionState: 'idle',
    workspaceId: null,
    ...initialSyncState,

    async start({ rootPath, workspaceId, enabled }) {
      const current = get();
      if (current.workspaceId === workspaceId && (current.connectionState === 'connecting' || current.connectionState === 'connected')) return;
      if (enabled === false) {
        set({ ...initialSyncState, workspaceId, rootPath, connectionState: 'disabled' });
        return;
      }
      try {
        const token = await deps.token();
        if (!token) {
          set({ ...initialSyncState, workspaceId, rootPath, connectionState: 'signed-out' });
          log.debug('no sync token; staying signed out');
          return;
        }
        const serverUrl = await deps.serverUrl();
        set({ workspaceId, rootPath, connectionState: 'connecting', error: null, errorCode: null, ownerEmailHint: null });
        await deps.client.start({
          rootPath,
          workspaceId,
          fs: deps.fs,
          serverUrl,
          token,
          tokenProvider: deps.token,
          enabled: enabled ?? true,
          onStateChange: (snapshot) => set(applySyncSnapshot(snapshot)),
          onConflict: (record) =>
            void appEvents.emit('cloudConflict', {
              workspacePath: rootPath,
              path: record.path,
              conflict_copy_path: record.conflict_copy_path,
              source: record.source,
              winning_hash: record.winning_hash,
              losing_hash: record.losing_hash,
              ...(record.other_device ? { other_device: true } : {}),
            }),
          onApplied: (changes: RemoteChange[]) => {
            if (get().workspaceId !== workspaceId) return;
            void appEvents.emit('remoteChangesApplied', { workspacePath: rootPath, changes });
          },
        });
      } catch (error) {
        log.error('remoteSync.start threw', { error: errorMessage(error) });
        set({ connectionState: 'error', error: errorMessage(error) });
      }
    },

    async resync() {
      const { workspaceId, rootPath, connectionState } = get();
      if (!workspaceId) return;
      if (connectionState === 'error' && rootPath) {
        await deps.client.stop(workspaceId).catch(() => {});
        set({ connectionState: 'idle', error: null, errorCode: null, ownerEmailHint: null });
        await get().start({ rootPath, workspaceId });
        return;
      }
      set({ error: null });
      try {
        await deps.client.syncNow(workspaceId);
      } catch (error) {
        log.error('remoteSync.syncNow threw', { error: errorMessage(error) });
        set({ connectionState: 'error', error: errorMessage(error) });
      }
    },

    async pullBounded(ms) {
      const state = get();
      const { workspaceId } = state;
      if (!workspaceId || !pullsRemote(state)) return;
      const pull = deps.client.pull(workspaceId).catch((error: unknown) => log.error('remoteSync.pullBounded pull threw', { error: errorMessage(error) }));
      let timer: ReturnType<typeof setTimeout> | undefined;
      await Promise.race([pull, new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)))]);
      clearTimeout(timer);
    },

    async flushBounded(ms) {
      const { workspaceId, queueDepth } = get();
      if (!workspaceId || queueDepth === 0) return true;
      return deps.client.flush(workspaceId, ms);
    },

    async stop() {
      const { workspaceId } = get();
      if (workspaceId) await deps.client.stop(workspaceId).catch((error: unknown) => log.warn('remoteSync.stop threw', { error: errorMessage(error) }));
      set({ ...initialSyncState, connectionState: 'idle', workspaceId: null });
    },
  }));
}

export const useSyncStore = createSyncStore({
  client: remoteSync,
  token: currentAccessToken,
  serverUrl: getSyncServerUrl,
  fs: workspaceFs,
});

// Signing out ends the session.
appEvents.subscribe('authSessionEnded', () => void useSyncStore.getState().stop());
