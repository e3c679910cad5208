import { describe, expect, it } from 'vitest';

import { createAppEvents } from './events';

const deleted = { workspacePath: '/w', bitId: 'b1' };

describe('appEvents', () => {
  it('resolves at once without subscribers', async () => {
    await expect(createAppEvents().emit('bitDeleted', deleted)).resolves.toBeUndefined();
  });

  it('calls handlers in insertion order, once per function, and waits for all of them', async () => {
    const bus = createAppEvents();
    const order: string[] = [];
    let release: () => void = () => {};
    const slow = () =>
      new Promise<void>((resolve) => {
        order.push('slow started');
        release = () => {
          order.push('slow done');
          resolve();
        };
      });
    const fast = () => void order.push('fast');
    bus.subscribe('bitDeleted', slow);
    bus.subscribe('bitDeleted', fast);
    bus.subscribe('bitDeleted', fast);

    let settled = false;
    const emitted = bus.emit('bitDeleted', deleted).then(() => (settled = true));
    // Every handler starts before any is awaited.
    expect(order).toEqual(['slow started', 'fast']);
    await Promise.resolve();
    expect(settled).toBe(false);
    release();
    await emitted;
    expect(order).toEqual(['slow started', 'fast', 'slow done']);
  });

  it('isolates throwing and rejecting handlers', async () => {
    const bus = createAppEvents();
    const seen: string[] = [];
    bus.subscribe('bitDeleted', () => {
      throw new Error('sync failure');
    });
    bus.subscribe('bitDeleted', () => Promise.reject(new Error('async failure')));
    bus.subscribe('bitDeleted', (payload) => void seen.push(payload.bitId));
    await expect(bus.emit('bitDeleted', deleted)).resolves.toBeUndefined();
    expect(seen).toEqual(['b1']);
  });

  it('runs a handler that unsubscribes itself for the current emit only', async () => {
    const bus = createAppEvents();
    const calls: string[] = [];
    const stop = bus.subscribe('bitDeleted', () => {
      calls.push('self');
      stop();
    });
    bus.subscribe('bitDeleted', () => {
      calls.push('other');
      bus.subscribe('bitDeleted', () => void calls.push('added during emit'));
    });
    await bus.emit('bitDeleted', deleted);
    expect(calls).toEqual(['self', 'other']);
    calls.length = 0;
    await bus.emit('bitDeleted', deleted);
    expect(calls).toEqual(['other', 'added during emit']);
  });
});
