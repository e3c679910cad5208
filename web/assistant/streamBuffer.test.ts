import { describe, expect, it } from 'vitest';

import { StreamDisplayBuffer, type FrameScheduler } from './streamBuffer';

/** Frames run only when the test says so, with a clock the test moves. */
function manualFrames() {
  let now = 1_000;
  let queued: Array<() => void> = [];
  const scheduler: FrameScheduler = {
    request: (cb) => {
      queued.push(cb);
      return queued.length;
    },
    cancel: () => {
      queued = [];
    },
    now: () => now,
  };
  return {
    scheduler,
    /** Advances the clock and runs the frames requested so far. */
    frame(ms = 17) {
      now += ms;
      const run = queued;
      queued = [];
      for (const cb of run) cb();
    },
    pending: () => queued.length,
  };
}

describe('StreamDisplayBuffer', () => {
  it('reveals a backlog in portions of a fifth, at most 80 characters a frame', () => {
    const cases: Array<[number, number[]]> = [
      [31, [31]],
      [100, [20, 36, 49, 60, 68]],
      [1_000, [80, 160, 240]],
    ];
    for (const [length, shownAfterFrames] of cases) {
      const frames = manualFrames();
      const buffer = new StreamDisplayBuffer({ frames: () => frames.scheduler });
      buffer.appendText('m', 'x'.repeat(length));
      for (const shown of shownAfterFrames) {
        frames.frame();
        expect(buffer.snapshot('m').text.length).toBe(shown);
      }
    }
  });

  it('applies two inputs of one frame as one snapshot and waits the least gap between flushes', () => {
    const frames = manualFrames();
    const buffer = new StreamDisplayBuffer({ frames: () => frames.scheduler });
    buffer.appendText('m', 'Hello ');
    buffer.appendText('m', 'world');
    buffer.setSteps('m', [{ id: 's1', label: 'Reading', state: 'running' }]);
    frames.frame();
    const first = buffer.snapshot('m');
    expect(first).toMatchObject({ text: 'Hello world', version: 1, steps: [{ id: 's1', label: 'Reading', state: 'running' }] });
    expect(Object.isFrozen(first)).toBe(true);

    buffer.appendThinking('m', ['thinking']);
    frames.frame(5); // too soon: the frame is asked again
    expect(buffer.snapshot('m')).toBe(first);
    frames.frame(16);
    expect(buffer.snapshot('m')).toMatchObject({ thinking_blocks: ['thinking'], version: 2, text: 'Hello world' });
  });

  it('flushSync shows everything pending at once', () => {
    const frames = manualFrames();
    const buffer = new StreamDisplayBuffer({ frames: () => frames.scheduler });
    buffer.appendText('m', 'y'.repeat(1_000));
    buffer.setThinkingActive('m', true);
    buffer.flushSync();
    expect(buffer.snapshot('m')).toMatchObject({ version: 1, thinking_active: true });
    expect(buffer.snapshot('m').text.length).toBe(1_000);
    expect(frames.pending()).toBe(0);
  });

  it('a paused id keeps its text until cleared; clear forgets the pause', () => {
    const frames = manualFrames();
    const buffer = new StreamDisplayBuffer({ frames: () => frames.scheduler });
    buffer.appendText('m', 'shown');
    frames.frame();
    buffer.appendText('m', ' dropped');
    buffer.pause('m');
    buffer.appendText('m', ' ignored');
    buffer.flushSync();
    expect(buffer.snapshot('m').text).toBe('shown');

    buffer.clear('m');
    expect(buffer.snapshot('m').version).toBe(0);
    buffer.appendText('m', 'again');
    buffer.flushSync();
    expect(buffer.snapshot('m').text).toBe('again');
  });

  it('calls only the listeners of the ids that changed, and stops after unsubscribe', () => {
    const frames = manualFrames();
    const buffer = new StreamDisplayBuffer({ frames: () => frames.scheduler });
    const calls: string[] = [];
    const offA = buffer.subscribe('a', () => calls.push(`a:${buffer.snapshot('a').text}`));
    buffer.subscribe('b', () => calls.push('b'));
    buffer.appendText('a', 'one');
    frames.frame();
    expect(calls).toEqual(['a:one']);
    offA();
    buffer.appendText('a', 'two');
    frames.frame();
    expect(calls).toEqual(['a:one']);
  });

  it('without animation frames every input is shown at once', () => {
    const buffer = new StreamDisplayBuffer({ frames: () => null });
    buffer.appendText('m', 'z'.repeat(500));
    expect(buffer.snapshot('m').text.length).toBe(500);
  });
});
