import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { renderHook } from '../../core/testing/renderHook';
import { bodyBlockTexts } from '../../workspace';
import { setBlockTextsSplit, useSourceBlockTexts } from './blockTexts';

afterEach(() => setBlockTextsSplit(null));

describe("a PDF source's blocks", () => {
  it('are empty until split, then known at once to the next reader of the same text, and never those of an older text', async () => {
    const pending: Array<() => void> = [];
    const split = vi.fn(
      (body: string) =>
        new Promise<string[]>((resolve) => {
          pending.push(() => resolve(bodyBlockTexts(body)));
        }),
    );
    setBlockTextsSplit(split);
    const first = renderHook<string, readonly string[]>((body) => useSourceBlockTexts('s1', body), 'One.\n\nTwo.');
    expect(first.result.current).toEqual([]);
    await act(async () => pending.shift()?.());
    expect(first.result.current).toEqual(['One.', 'Two.']);

    const second = renderHook(() => useSourceBlockTexts('s1', 'One.\n\nTwo.'), undefined);
    expect(second.result.current).toEqual(['One.', 'Two.']);
    expect(split).toHaveBeenCalledTimes(1);

    first.rerender('One.\n\nTwo.\n\nThree.');
    expect(first.result.current).toEqual([]);
    await act(async () => pending.shift()?.());
    expect(first.result.current).toEqual(['One.', 'Two.', 'Three.']);
    first.unmount();
    second.unmount();
  });

  it('without a worker are split on the page, and an empty text or no source has none', async () => {
    const hook = renderHook(() => useSourceBlockTexts('s2', '# Title\n\nBody text.'), undefined);
    await act(async () => new Promise((resolve) => setTimeout(resolve, 5)));
    expect(hook.result.current).toEqual(['Title', 'Body text.']);
    hook.unmount();
    for (const [docId, body] of [
      [null, 'Text.'],
      ['s3', '  '],
    ] as const) {
      const none = renderHook(() => useSourceBlockTexts(docId, body), undefined);
      await act(async () => new Promise((resolve) => setTimeout(resolve, 5)));
      expect(none.result.current).toEqual([]);
      none.unmount();
    }
  });
});
