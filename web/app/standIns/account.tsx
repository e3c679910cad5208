// Stand-in for the rest of the account area (web/account, owned by the settings work): the sync
// store, the settings view and the frame's file-change hooks, doing the least the
// frame needs until the real modules land. The frame reaches this file only through ../areas.ts
// and ../panes.tsx.
import { create } from 'zustand';

import { EmptyNote } from '../layout';

export const useSyncStore = create<{
  connectionState: string;
  workspaceId: string | null;
  lastPulledAt: string | null;
  start(request: { rootPath: string; workspaceId: string; enabled: boolean }): Promise<void>;
  pullBounded(ms: number): Promise<void>;
  resync(): Promise<void>;
}>()(() => ({
  connectionState: 'idle',
  workspaceId: null,
  lastPulledAt: null,
  start: async () => {},
  pullBounded: async () => {},
  resync: async () => {},
}));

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
