import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterAll, describe, expect, it, vi } from 'vitest';

// The root the started page renders into, so the test file can take it down again.
const mounted = vi.hoisted(() => ({ root: null as Root | null }));
vi.mock('../core/mountRoot', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../core/mountRoot')>();
  return { mountRoot: (id?: string) => (mounted.root = actual.mountRoot(id)) };
});

import { appEvents } from '../core/events';
import { registerHookArea, unsetHooks } from '../core/hookAreas';
import '../core/testing/renderHook';

describe('main window start', () => {
  // The started page would go on rendering and running its timers (the frame shell ends its
  // opening transition on one) after the test environment is gone: it is unmounted, and its
  // last timers are let run, while the environment still stands.
  afterAll(async () => {
    await act(async () => mounted.root?.unmount());
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, 500)));
  });

  it('renders the frame in the forced dark scheme, marks the page ready and shows reported errors', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    await act(async () => {
      await import('./main');
    });
    expect(document.querySelector('[data-testid="workspace-onboarding"]')?.textContent).toContain('Set up your workspace');
    expect(document.documentElement.getAttribute('data-mantine-color-scheme')).toBe('dark');
    expect(document.documentElement.dataset.ready).toBe('true');

    await act(async () => {
      await appEvents.emit('errorOccurred', { title: 'Chat error', error: new Error('stream closed') });
    });
    expect(document.body.textContent).toContain('Chat error');
    expect(document.body.textContent).toContain('stream closed');
    expect(document.querySelector('[data-tone="error"]')?.textContent).toContain('Chat error');
  });

  it('leaves no hook of an area at its stand-in once the frame has started', async () => {
    await import('./main');
    expect(unsetHooks()).toEqual([]);
    // The check names what it finds: an area whose hook nobody installs.
    const standIn = () => null;
    registerHookArea('probe', { reader: standIn }, () => ({ reader: standIn }));
    expect(unsetHooks()).toEqual(['probe.reader']);
  });
});
