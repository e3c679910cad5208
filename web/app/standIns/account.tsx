// Stand-in for the account area (web/account, owned by the sync and settings work): the session
// hook, the sync store, the settings view and the frame's file-change hooks, doing the least the
// frame needs until the real modules land. The frame reaches this file only through ../areas.ts
// and ../panes.tsx.
import { create } from 'zustand';

import { EmptyNote } from '../layout';

/** Renders nothing; the real one configures the account client and follows the session. */
export function useAuthSession(): null {
  return null;
}

export const useSyncStore = create<{
  connectionState: string;
  workspaceId: string | null;
  lastPulledAt: string | null;
  pullBounded(ms: number): Promise<void>;
  resync(): Promise<void>;
}>()(() => ({ connectionState: 'idle', workspaceId: null, lastPulledAt: null, pullBounded: async () => {}, resync: async () => {} }));

/** The sync client's record of a completed local write: nothing to record until sync exists. */
export function recordLocalWrite(_report: unknown): void {}

export async function checkForUpdates(_options: { silentIfNone: boolean }): Promise<void> {}

export function useExternalFileChanges(): void {}
export function useRemoteChangeRouting(): void {}
export function useCloseGuard(): void {}

export function SettingsView() {
  return (
    <div data-testid="settings-view" style={{ height: '100%', display: 'grid', placeItems: 'center' }}>
      <EmptyNote>Settings: not built yet.</EmptyNote>
    </div>
  );
}
