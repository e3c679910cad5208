import { afterEach, describe, expect, it, vi } from 'vitest';

import { appEvents } from '../core';
import type { WorkspaceFs } from '../workspace';
import { createCloseGuard } from './closeGuard';
import { createSyncStore, type SyncClientPort } from './syncStore';
import type { SyncStartOptions, SyncStateSnapshot } from './sync/session';

function fakeClient(overrides: Partial<SyncClientPort> = {}) {
  const calls: string[] = [];
  let options: SyncStartOptions | null = null;
  const client: SyncClientPort = {
    start: async (o) => {
      calls.push('start');
      options = o;
    },
    stop: async () => void calls.push('stop'),
    pull: async () => void calls.push('pull'),
    flush: async () => {
      calls.push('flush');
      return true;
    },
    syncNow: async () => void calls.push('syncNow'),
    ...overrides,
  };
  return { client, calls, options: () => options };
}

function makeStore(client: SyncClientPort, token: string | null = 'tok') {
  return createSyncStore({ client, token: async () => token, serverUrl: async () => 'http://127.0.0.1:1', fs: {} as WorkspaceFs });
}

const snapshot = (over: Partial<SyncStateSnapshot> = {}): SyncStateSnapshot =>
  ({
    workspaceId: 'ws-1',
    rootPath: '/w',
    cursor: { version: 1, device_id: 'dev', account_id: 'acc', last_server_seq: '3', last_synced_hashes: {} },
    queue: { version: 1, entries: [{}, {}] },
    connection: 'connected',
    lastPulledAt: 5,
    queueDrainedAt: null,
    repushLoopDetected: false,
    error: null,
    errorCode: null,
    ownerEmailHint: null,
    recentConflicts: [],
    ...over,
  }) as unknown as SyncStateSnapshot;

describe('the sync store', () => {
  afterEach(() => vi.useRealTimers());

  it('starts nothing for a workspace with sync off or without a session', async () => {
    const { client, calls } = fakeClient();
    const off = makeStore(client);
    await off.getState().start({ rootPath: '/w', workspaceId: 'ws-1', enabled: false });
    expect(off.getState()).toMatchObject({ connectionState: 'disabled', workspaceId: 'ws-1', rootPath: '/w' });
    const signedOut = makeStore(client, null);
    await signedOut.getState().start({ rootPath: '/w', workspaceId: 'ws-1', enabled: true });
    expect(signedOut.getState().connectionState).toBe('signed-out');
    expect(calls).toEqual([]);
  });

  it('mirrors the session and announces its applied changes and conflicts', async () => {
    const fake = fakeClient();
    const store = makeStore(fake.client);
    const applied: unknown[] = [];
    const conflicts: unknown[] = [];
    const stopApplied = appEvents.subscribe('remoteChangesApplied', (e) => void applied.push(e));
    const stopConflicts = appEvents.subscribe('cloudConflict', (e) => void conflicts.push(e));
    await store.getState().start({ rootPath: '/w', workspaceId: 'ws-1', enabled: true });
    expect(store.getState().connectionState).toBe('connecting');
    const options = fake.options()!;
    options.onStateChange?.(snapshot());
    expect(store.getState()).toMatchObject({ connectionState: 'connected', queueDepth: 2, accountId: 'acc', deviceId: 'dev', lastPulledAt: 5 });
    options.onApplied?.([{ kind: 'upsert', path: 'bits/a.json' }]);
    options.onConflict?.({ path: 'a', conflict_copy_path: 'b', detected_at: 't', source: 'pull', winning_hash: 'w', losing_hash: 'l' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(applied).toEqual([{ workspacePath: '/w', changes: [{ kind: 'upsert', path: 'bits/a.json' }] }]);
    expect(conflicts).toEqual([{ workspacePath: '/w', path: 'a', conflict_copy_path: 'b', source: 'pull', winning_hash: 'w', losing_hash: 'l' }]);

    // A second start for the same running workspace does nothing; stop resets every field.
    await store.getState().start({ rootPath: '/w', workspaceId: 'ws-1', enabled: true });
    expect(fake.calls).toEqual(['start']);
    await store.getState().stop();
    expect(store.getState()).toMatchObject({ connectionState: 'idle', workspaceId: null, queueDepth: 0, accountId: null, recentConflicts: [] });
    stopApplied();
    stopConflicts();
  });

  it('restarts a session in error on "Sync now" and reports a failed start', async () => {
    const fake = fakeClient({ start: async () => Promise.reject(new Error('unreadable cursor')) });
    const store = makeStore(fake.client);
    await store.getState().start({ rootPath: '/w', workspaceId: 'ws-1', enabled: true });
    expect(store.getState()).toMatchObject({ connectionState: 'error', error: 'unreadable cursor' });
    fake.client.start = async () => void fake.calls.push('start');
    await store.getState().resync();
    expect(fake.calls).toEqual(['stop', 'start']);
    expect(store.getState()).toMatchObject({ connectionState: 'connecting', error: null });
  });

  it('bounds a slow pull and answers a flush of an empty queue itself', async () => {
    vi.useFakeTimers();
    let finished = false;
    const fake = fakeClient({ pull: () => new Promise<void>((resolve) => setTimeout(() => ((finished = true), resolve()), 10_000)) });
    const store = makeStore(fake.client);
    store.setState({ workspaceId: 'ws-1', connectionState: 'connected', queueDepth: 0 });
    let returned = false;
    void store.getState().pullBounded(1_500).then(() => (returned = true));
    await vi.advanceTimersByTimeAsync(1_500);
    expect(returned).toBe(true);
    expect(finished).toBe(false);
    expect(await store.getState().flushBounded(4_000)).toBe(true);
    expect(fake.calls).toEqual([]);
  });
});

describe('the close guard', () => {
  it('holds the close while writes are queued, flushes once and then closes', async () => {
    const steps: string[] = [];
    const depth = 3;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const guard = createCloseGuard({
      queueDepth: () => depth,
      flushBounded: async (ms) => (steps.push(`flush:${ms}`), false),
      hold: async (armed) => void steps.push(`hold:${armed}`),
      release: async () => void steps.push('release'),
    });
    await guard.sync();
    await guard.sync();
    await guard.onCloseRequested();
    expect(steps).toEqual(['hold:true', 'flush:4000', 'release']);
    // After the guard ran, a close is not touched again.
    steps.length = 0;
    await guard.onCloseRequested();
    await guard.sync();
    expect(steps).toEqual(['release']);
    warn.mockRestore();
  });

  it('an empty queue closes at once', async () => {
    const steps: string[] = [];
    const guard = createCloseGuard({
      queueDepth: () => 0,
      flushBounded: async () => (steps.push('flush'), true),
      hold: async (armed) => void steps.push(`hold:${armed}`),
      release: async () => void steps.push('release'),
    });
    await guard.sync();
    await guard.onCloseRequested();
    expect(steps).toEqual(['release']);
  });
});
