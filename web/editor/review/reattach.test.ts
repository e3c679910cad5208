import { afterEach, describe, expect, it, vi } from 'vitest';

import { INLINE_REATTACH_BODY_LIMIT, reattachSuggestions, setReattachSearch } from './reattach';

afterEach(() => setReattachSearch(null));

describe('re-attach suggestions', () => {
  it('give the stored anchor of each place, with its surroundings', async () => {
    // The stored text had its spaces changed: the same words are found where they now stand.
    const [first] = await reattachSuggestions('Intro line.\n\nThe quick brown fox leaps over the dog.', 'quick  brown fox');
    expect(first.anchor).toEqual({ state: 'attached', text_snapshot: 'quick brown fox', prefix: 'The ', suffix: ' leaps over the dog.' });
  });

  it('a five-character snapshot offers none', async () => {
    expect(await reattachSuggestions('abcde abcde abcde', 'abcde')).toEqual([]);
  });

  it('without a worker, a body too long to search at once is not searched on the page', async () => {
    const long = `${'Filler sentence here. '.repeat(Math.ceil(INLINE_REATTACH_BODY_LIMIT / 20))}The quick brown fox.`;
    expect(long.length).toBeGreaterThan(INLINE_REATTACH_BODY_LIMIT);
    const started = performance.now();
    expect(await reattachSuggestions(long, 'quick brown fox leaps')).toEqual([]);
    expect(performance.now() - started).toBeLessThan(1_000);
  });

  it('a search is asked once per body and snapshot', async () => {
    const search = vi.fn(async () => []);
    setReattachSearch(search);
    await reattachSuggestions('one body', 'a snapshot text');
    await reattachSuggestions('one body', 'a snapshot text');
    expect(search).toHaveBeenCalledTimes(1);
  });
});
