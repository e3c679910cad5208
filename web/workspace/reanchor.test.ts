import { describe, expect, it } from 'vitest';

import {
  bodyBlockTexts,
  createBlockAnchor,
  diffSimilarity,
  diffText,
  findAllOccurrences,
  findReattachCandidates,
  locateQuoteInJoined,
  resolveCommentAnchors,
  resolveTextAnchor,
  similarity,
  truncateMiddle,
  whitespaceFlexibleMatch,
} from './reanchor';

const text = 'The committee met on Tuesday to discuss the budget for next year.';

describe('findReattachCandidates', () => {
  it('refuses snapshots under six characters and bodies over the limit', () => {
    expect(findReattachCandidates(text, 'The c')).toEqual([]);
    expect(findReattachCandidates(text, 'committee', { bodyLimit: 10 })).toEqual([]);
  });

  it('an exact occurrence scores 1 and suppresses the whitespace-flexible match', () => {
    const [best] = findReattachCandidates(text, 'met on Tuesday');
    expect(best).toMatchObject({ confidence: 1, preview: 'met on Tuesday' });
    expect(best.anchor.start.offset).toBe(text.indexOf('met on Tuesday'));
  });

  it('two exact occurrences both come back, without overlapping windows', () => {
    const body = 'alpha beta gamma delta. Later: alpha beta gamma delta again, and more words.';
    const found = findReattachCandidates(body, 'alpha beta gamma');
    expect(found.filter((c) => c.confidence === 1)).toHaveLength(2);
    for (const a of found)
      for (const b of found)
        if (a !== b) expect(a.anchor.start.offset < b.anchor.end.offset && b.anchor.start.offset < a.anchor.end.offset).toBe(false);
  });

  it('an edited passage is found with a confidence below 1; a different text is not', () => {
    const [edited] = findReattachCandidates(text, 'committee met on Tuesday to discus the budgit');
    expect(edited.confidence).toBeGreaterThan(0.7);
    expect(edited.confidence).toBeLessThan(1);
    expect(findReattachCandidates(text, 'zzzzzzqqqqqq')).toEqual([]);
  });

  it('a whitespace-flexible match scores 0.95', () => {
    const found = findReattachCandidates('a b', 'x', { haystack: 'met   on\nTuesday here' });
    expect(found).toEqual([]);
    const [flex] = findReattachCandidates('body', 'met on Tuesday', { haystack: 'x met   on\nTuesday here' });
    expect(flex.confidence).toBeGreaterThanOrEqual(0.95);
  });
});

describe('resolveTextAnchor', () => {
  const blocks = ['the cat sat', 'a cat ran', 'the end'];
  it('a comment anchor with prefix and suffix resolves in a later block when the first lacks the prefix', () => {
    const r = resolveTextAnchor(blocks, { state: 'attached', text_snapshot: 'cat', prefix: 'a ', suffix: ' ran' });
    expect(r).toEqual({ state: 'attached', start: { blockIndex: 1, offset: 2 }, end: { blockIndex: 1, offset: 5 }, text: 'cat' });
  });

  it('falls back to fuzzy matching at the re-attach threshold, else orphaned', () => {
    const fuzzy = resolveTextAnchor(['The committee met on Tuesdays to discuss'], {
      state: 'attached',
      text_snapshot: 'committee met on Tuesday',
      prefix: 'xx',
      suffix: 'yy',
    });
    expect(fuzzy.state).toBe('attached');
    expect(resolveTextAnchor(blocks, { state: 'attached', text_snapshot: 'nothing like it', prefix: '', suffix: '' })).toEqual({
      state: 'orphaned',
      text_snapshot: 'nothing like it',
    });
    expect(resolveTextAnchor(blocks, { state: 'doc-level', scope: 'document' })).toEqual({ state: 'orphaned', text_snapshot: '' });
  });

  it('a text anchor stays where it was when the text still matches, and moves by its context otherwise', () => {
    const anchor = createBlockAnchor('a cat ran', 1, 2, 5);
    expect(resolveTextAnchor(blocks, anchor)).toMatchObject({ start: { blockIndex: 1, offset: 2 } });
    const moved = resolveTextAnchor(['intro', 'now a cat ran'], anchor);
    expect(moved).toMatchObject({ state: 'attached', start: { blockIndex: 1, offset: 6 } });
  });

  it('a multi-block text anchor is checked across blocks and relocated in the joined text', () => {
    const anchor = {
      state: 'attached' as const,
      start: { block_index: 0, offset: 8, context: 'the cat ' },
      end: { block_index: 1, offset: 1, context: ' cat ran' },
      text_snapshot: 'sat\na',
    };
    expect(resolveTextAnchor(blocks, anchor).state).toBe('attached');
    expect(resolveTextAnchor(['new', ...blocks], anchor)).toMatchObject({ start: { blockIndex: 1, offset: 8 }, end: { blockIndex: 2, offset: 1 } });
  });
});

describe('search helpers', () => {
  it('occurrences do not overlap; flexible matches span any white space', () => {
    expect(findAllOccurrences('aaaa', 'aa')).toEqual([0, 2]);
    expect(findAllOccurrences('a', '')).toEqual([]);
    expect(whitespaceFlexibleMatch('x  a\n b', 'a b')).toEqual({ start: 3, end: 7 });
    expect(locateQuoteInJoined(['ab', 'cd'], { text: '\nc' })).toEqual({ startBlockIndex: 1, startOffset: 0, endBlockIndex: 1, endOffset: 1 });
  });
  it('similarity caps the edit distance', () => {
    expect(similarity('', '')).toBe(1);
    expect(similarity('abcd', 'abcd')).toBe(1);
    expect(similarity('abcdefghij', 'zzzzzzzzzz')).toBe(0);
  });
  it('middle truncation and diffs', () => {
    expect(truncateMiddle('abcdefghijklmnop', 11)).toBe('abc ... nop');
    expect(diffSimilarity(diffText('kitten', 'kitten'))).toBe(1);
    expect(diffSimilarity([])).toBe(1);
  });
});

describe('block texts and comment placement', () => {
  it('reads top-level blocks as the editor counts them', () => {
    expect(bodyBlockTexts('# Title\n\n- one\n- two\n\n```js\ncode\n```\n\n---\n\n> quote **bold**')).toEqual([
      'Title',
      'one\ntwo',
      'js\ncode\n',
      'quote bold',
    ]);
  });
  it('places a comment at the first block holding its snapshot', () => {
    expect(
      resolveCommentAnchors('doc-1', 'First part.\n\nThe second part.', [
        { id: 'cm-1', anchor: { state: 'attached', text_snapshot: 'part', prefix: '', suffix: '' } },
        { id: 'cm-2', anchor: { state: 'doc-level', scope: 'document' } },
      ]),
    ).toEqual([{ commentId: 'cm-1', blockIndex: 0, startInBlock: 6, endInBlock: 10, markedText: 'part' }]);
  });
});
