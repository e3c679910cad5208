import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterAll, describe, expect, it, vi } from 'vitest';

// The root the started page renders into, so the test file can take it down again.
const mounted = vi.hoisted(() => ({ root: null as Root | null, sidebarRenders: 0 }));
vi.mock('../core/mountRoot', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../core/mountRoot')>();
  return { mountRoot: (id?: string) => (mounted.root = actual.mountRoot(id)) };
});
// The sidebar renders whenever the frame around it does: its renders count the frame's.
vi.mock('./sidebar/Sidebar', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./sidebar/Sidebar')>();
  return {
    ...actual,
    Sidebar: (props: Parameters<typeof actual.Sidebar>[0]) => {
      mounted.sidebarRenders += 1;
      return actual.Sidebar(props);
    },
  };
});

import { useSyncStore } from '../account/syncStore';
import '../core/testing/renderHook';
import { useWorkspaceStore } from '../workspace';

describe('the main window frame', () => {
  afterAll(async () => {
    await act(async () => mounted.root?.unmount());
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, 500)));
  });

  // A workspace that opens and a PDF import that runs change these several times a second; the
  // frame (sidebar, main area, panels, overlays) shows none of what they change.
  it.each([
    { change: 'the workspace starts loading', apply: () => useWorkspaceStore.setState({ loading: true }), renders: false },
    { change: 'the workspace ends loading', apply: () => useWorkspaceStore.setState({ loading: false }), renders: false },
    { change: 'sync goes from idle to signed out', apply: () => useSyncStore.setState({ connectionState: 'signed-out' }), renders: false },
    { change: 'sync goes from signed out to disabled', apply: () => useSyncStore.setState({ connectionState: 'disabled' }), renders: false },
    { change: 'sync pulls', apply: () => useSyncStore.setState({ lastPulledAt: 1_700_000_000_000 }), renders: false },
    { change: 'sync follows another workspace', apply: () => useSyncStore.setState({ workspaceId: 'ws-other' }), renders: false },
    // Sync at work shows in the frame.
    { change: 'sync starts connecting', apply: () => useSyncStore.setState({ connectionState: 'connecting' }), renders: true },
  ])('renders again when $change: $renders', async ({ apply, renders }) => {
    if (!mounted.root) {
      document.body.innerHTML = '<div id="root"></div>';
      await act(async () => {
        await import('./main');
      });
    }
    await vi.waitFor(() => expect(document.documentElement.dataset.ready).toBe('true'));
    const before = mounted.sidebarRenders;
    expect(before).toBeGreaterThan(0);
    await act(async () => apply());
    if (renders) expect(mounted.sidebarRenders).toBeGreaterThan(before);
    else expect(mounted.sidebarRenders).toBe(before);
  });
});
