import { afterEach, describe, expect, it, vi } from 'vitest';

import { createDrawScheduler, SCROLL_QUIET_MS } from './drawScheduler';

afterEach(() => vi.useRealTimers());

function held(log: string[], name: string) {
  let release!: () => void;
  const job = () =>
    new Promise<void>((resolve) => {
      log.push(`start ${name}`);
      release = () => {
        log.push(`end ${name}`);
        resolve();
      };
    });
  return { job, release: () => release() };
}

describe('the page draw scheduler', () => {
  it('draws one page at a time, after the last one painted, skips pages no longer wanted and waits for scrolling to pause', async () => {
    vi.useFakeTimers();
    let clock = 0;
    let frame!: () => void;
    const scheduler = createDrawScheduler(
      () => clock,
      () => new Promise<void>((resolve) => (frame = resolve)),
    );
    const log: string[] = [];
    const first = held(log, '1');
    const drawn1 = scheduler.draw(first.job, () => true);
    let wanted2 = true;
    const drawn2 = scheduler.draw(async () => void log.push('draw 2'), () => wanted2);
    const drawn3 = scheduler.draw(async () => void log.push('draw 3'), () => true);
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(['start 1']);
    wanted2 = false;
    scheduler.scrolled();
    first.release();
    await drawn1;
    await vi.advanceTimersByTimeAsync(SCROLL_QUIET_MS);
    // Nothing starts before the page drawn last has had its frame.
    expect(log).toEqual(['start 1', 'end 1']);
    frame();
    await vi.advanceTimersByTimeAsync(SCROLL_QUIET_MS - 1);
    expect(log).toEqual(['start 1', 'end 1']);
    clock += SCROLL_QUIET_MS;
    await vi.advanceTimersByTimeAsync(SCROLL_QUIET_MS);
    await drawn2;
    await drawn3;
    expect(log).toEqual(['start 1', 'end 1', 'draw 3']);
  });

  it("draws the pages' pixels before any text layer waiting", async () => {
    const scheduler = createDrawScheduler(() => 1e9, () => Promise.resolve());
    const log: string[] = [];
    const first = held(log, 'pixels 1');
    const drawn = [scheduler.draw(first.job, () => true)];
    await Promise.resolve();
    drawn.push(scheduler.draw(async () => void log.push('text 1'), () => true, 'text'));
    drawn.push(scheduler.draw(async () => void log.push('pixels 2'), () => true, 'pixels'));
    drawn.push(scheduler.draw(async () => void log.push('text 2'), () => true, 'text'));
    drawn.push(scheduler.draw(async () => void log.push('pixels 3'), () => true));
    first.release();
    await Promise.all(drawn);
    expect(log).toEqual(['start pixels 1', 'end pixels 1', 'pixels 2', 'pixels 3', 'text 1', 'text 2']);
  });

  it('a failed drawing does not stop the next one', async () => {
    const scheduler = createDrawScheduler(() => 1e9, () => Promise.resolve());
    await expect(scheduler.draw(async () => Promise.reject(new Error('broken page')), () => true)).rejects.toThrow('broken page');
    const drawn = vi.fn(async () => {});
    await scheduler.draw(drawn, () => true);
    expect(drawn).toHaveBeenCalledOnce();
  });
});
