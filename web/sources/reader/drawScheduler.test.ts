import { afterEach, describe, expect, it, vi } from 'vitest';

import { createDrawScheduler, SCROLL_QUIET_MS } from './drawScheduler';

afterEach(() => vi.useRealTimers());

describe('the page draw scheduler', () => {
  it('draws one page at a time, skips pages no longer wanted and waits for scrolling to pause', async () => {
    vi.useFakeTimers();
    let clock = 0;
    const scheduler = createDrawScheduler(() => clock);
    const log: string[] = [];
    let release!: () => void;
    const first = scheduler.draw(
      () =>
        new Promise<void>((resolve) => {
          log.push('start 1');
          release = () => {
            log.push('end 1');
            resolve();
          };
        }),
      () => true,
    );
    let wanted2 = true;
    const second = scheduler.draw(async () => void log.push('draw 2'), () => wanted2);
    const third = scheduler.draw(async () => void log.push('draw 3'), () => true);
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(['start 1']);
    wanted2 = false;
    scheduler.scrolled();
    release();
    await first;
    await second;
    await vi.advanceTimersByTimeAsync(SCROLL_QUIET_MS - 1);
    expect(log).toEqual(['start 1', 'end 1']);
    clock += SCROLL_QUIET_MS;
    await vi.advanceTimersByTimeAsync(SCROLL_QUIET_MS);
    await third;
    expect(log).toEqual(['start 1', 'end 1', 'draw 3']);
  });

  it('a failed drawing does not stop the next one', async () => {
    const scheduler = createDrawScheduler(() => 1e9);
    await expect(scheduler.draw(async () => Promise.reject(new Error('broken page')), () => true)).rejects.toThrow('broken page');
    const drawn = vi.fn(async () => {});
    await scheduler.draw(drawn, () => true);
    expect(drawn).toHaveBeenCalledOnce();
  });
});
