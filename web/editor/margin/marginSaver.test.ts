import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { MarginSaver } from './marginSaver';

describe('Margin save loop', () => {
  let saved: string[];
  let fail: boolean;
  let closed: number;
  let saver: MarginSaver;
  beforeEach(() => {
    vi.useFakeTimers();
    saved = [];
    fail = false;
    closed = 0;
    saver = new MarginSaver({
      save: async (text) => {
        await Promise.resolve();
        if (fail) return false;
        saved.push(text);
        return true;
      },
      onChange: () => {},
      onClose: () => (closed += 1),
    });
  });
  afterEach(() => vi.useRealTimers());

  it('writes once per pause, the latest text', async () => {
    saver.schedule('a');
    await vi.advanceTimersByTimeAsync(300);
    saver.schedule('ab');
    await vi.advanceTimersByTimeAsync(499);
    expect(saved).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved).toEqual(['ab']);
  });

  it('closing within the pause saves first, then closes', async () => {
    saver.schedule('typed');
    saver.requestClose();
    expect(closed).toBe(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(saved).toEqual(['typed']);
    expect(closed).toBe(1);
  });

  it('a failed save keeps the text and refuses to close; retry writes the failed text', async () => {
    fail = true;
    saver.schedule('lost?', { immediate: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(saver.state).toBe('error');
    expect(saver.failedText).toBe('lost?');
    saver.requestClose();
    await vi.advanceTimersByTimeAsync(600);
    expect(closed).toBe(0);
    fail = false;
    saver.retry('something else');
    await vi.advanceTimersByTimeAsync(0);
    expect(saved).toEqual(['lost?']);
    expect(saver.state).toBe('idle');
  });

  it('text typed during a running save is saved after it, never at the same time', async () => {
    let release!: () => void;
    let running = 0;
    let overlap = false;
    saver = new MarginSaver({
      save: async (text) => {
        running += 1;
        if (running > 1) overlap = true;
        if (text === 'first') await new Promise<void>((r) => (release = r));
        running -= 1;
        saved.push(text);
        return true;
      },
      onChange: () => {},
      onClose: () => {},
    });
    saver.schedule('first', { immediate: true });
    saver.schedule('second', { immediate: true });
    expect(await Promise.race([saver.flush().then(() => 'done'), Promise.resolve('waiting')])).toBe('waiting');
    release();
    expect(await saver.flush()).toBe(true);
    expect(saved).toEqual(['first', 'second']);
    expect(overlap).toBe(false);
  });
});
