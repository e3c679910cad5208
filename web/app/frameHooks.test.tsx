import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { useSyncStore } from '../account/syncStore';
import { renderHook } from '../core/testing/renderHook';
import { useWorkspaceStore, type OpenedWorkspace } from '../workspace';
import { useBitsStore } from './areas';
import { useWorkspaceData } from './frameHooks';

describe('the workspace data the frame loads', () => {
  const cleanups: Array<() => void> = [];
  afterEach(() => cleanups.splice(0).forEach((c) => c()));

  it('reads the open workspace’s bits again after each pull into it, and not after one into another workspace', async () => {
    vi.spyOn(useWorkspaceStore.getState(), 'restoreOrBootstrap').mockResolvedValue(undefined);
    const workspace = { rootPath: '/ws', folders: [], settings: { workspace_id: 'ws-1' } } as unknown as OpenedWorkspace;
    useWorkspaceStore.setState({ workspace });
    useSyncStore.setState({ workspaceId: 'ws-1', lastPulledAt: null });
    const refresh = vi.spyOn(useBitsStore.getState(), 'refreshBits').mockResolvedValue(undefined);
    const hook = renderHook(() => useWorkspaceData(), undefined);
    cleanups.push(() => hook.unmount(), () => vi.restoreAllMocks());
    refresh.mockClear();

    await act(async () => useSyncStore.setState({ lastPulledAt: 1_000 }));
    expect(refresh.mock.calls).toEqual([['/ws']]);
    await act(async () => useSyncStore.setState({ lastPulledAt: 2_000 }));
    expect(refresh.mock.calls).toEqual([['/ws'], ['/ws']]);
    // Sync following another workspace pulls nothing into this one.
    await act(async () => useSyncStore.setState({ workspaceId: 'ws-2' }));
    await act(async () => useSyncStore.setState({ lastPulledAt: 3_000 }));
    expect(refresh.mock.calls).toEqual([['/ws'], ['/ws']]);
    // Anything else sync reports is no pull.
    await act(async () => useSyncStore.setState({ workspaceId: 'ws-1' }));
    refresh.mockClear();
    await act(async () => useSyncStore.setState({ connectionState: 'connecting' }));
    expect(refresh).not.toHaveBeenCalled();
  });
});
