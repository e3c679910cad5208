import { describe, expect, it } from 'vitest';

import { closeMarker, extractCommentAnchors, insertCommentAnchors, openMarker, splitCommentAnchors, type CommentAnchorRange } from './anchors';

const O = openMarker;
const C = closeMarker;
const ZWSP = '\u200b';

describe('reading markers', () => {
  it('a pair inside a paragraph becomes a plain-text range and leaves the body clean', () => {
    expect(splitCommentAnchors(`a ${O('c1')}b${C('c1')} c`)).toEqual({
      body: 'a b c',
      commentAnchorRanges: [{ commentId: 'c1', blockIndex: 0, startInBlock: 2, endInBlock: 3, markedText: 'b' }],
    });
  });

  it('a close pairs with the latest open of its id; the earlier open stays in the body', () => {
    const warnings: string[][] = [];
    const result = splitCommentAnchors(`x${O('c1')}y${O('c1')}z${C('c1')}`, (w) => warnings.push(w));
    expect(result.body).toBe(`x${O('c1')}yz`);
    expect(result.commentAnchorRanges?.[0]).toMatchObject({ markedText: 'z' });
    expect(warnings).toEqual([['comment-anchor open tag id="c1" dropped: no matching close']]);
  });

  it('an empty pair forms no anchor and its markers stay', () => {
    const body = `a ${O('c1')}${C('c1')} b`;
    expect(splitCommentAnchors(body)).toEqual({ body });
  });

  it('warns about invalid ids and stray closes; markers in code are text', () => {
    const { warnings } = extractCommentAnchors(`a <!-- comment-anchor --> b ${C('zz')} \`${O('c9')}\``);
    expect(warnings).toEqual([
      'comment-anchor open tag with invalid id null dropped',
      'comment-anchor close tag id="zz" without matching open dropped',
    ]);
  });

  it('a range across paragraphs counts blocks and joins the marked text with a line break', () => {
    const result = splitCommentAnchors(`one ${O('c1')}two\n\nthree${C('c1')} four`);
    expect(result.commentAnchorRanges).toEqual([
      { commentId: 'c1', blockIndex: 0, endBlockIndex: 1, startInBlock: 4, endInBlock: 5, markedText: 'two\nthree' },
    ]);
  });
});

describe('writing markers', () => {
  const range = (r: Partial<CommentAnchorRange>): CommentAnchorRange => ({
    commentId: 'c1',
    blockIndex: 0,
    startInBlock: 0,
    endInBlock: 1,
    markedText: '',
    ...r,
  });

  it('a range at the start of a paragraph gets a zero-width space, and reading removes both', () => {
    const written = insertCommentAnchors('Hello world', [range({ endInBlock: 5, markedText: 'Hello' })]);
    expect(written).toBe(`${ZWSP}${O('c1')}Hello${C('c1')} world`);
    expect(splitCommentAnchors(written)).toEqual({
      body: 'Hello world',
      commentAnchorRanges: [range({ endInBlock: 5, markedText: 'Hello' })],
    });
  });

  it('markers go inside emphasis: plain offsets map to source offsets', () => {
    const written = insertCommentAnchors('**Bold** text', [range({ endInBlock: 4, markedText: 'Bold' })]);
    expect(written).toBe(`**${O('c1')}Bold${C('c1')}** text`);
    expect(splitCommentAnchors(written).commentAnchorRanges).toEqual([range({ endInBlock: 4, markedText: 'Bold' })]);
  });

  it('an inconsistent range is relocated to its unique text, or dropped', () => {
    expect(insertCommentAnchors('first\n\nsecond here', [range({ startInBlock: 0, endInBlock: 6, markedText: 'second' })])).toBe(
      `first\n\n${ZWSP}${O('c1')}second${C('c1')} here`,
    );
    expect(insertCommentAnchors('ab ab', [range({ startInBlock: 9, endInBlock: 11, markedText: 'ab' })])).toBe('ab ab');
    expect(insertCommentAnchors('text', [range({ commentId: 'bad"id' })])).toBe('text');
  });

  it('overlapping and nested ranges round-trip', () => {
    const body = 'alpha beta gamma delta';
    const ranges = [
      range({ commentId: 'a', startInBlock: 6, endInBlock: 16, markedText: 'beta gamma' }),
      range({ commentId: 'b', startInBlock: 11, endInBlock: 16, markedText: 'gamma' }),
      range({ commentId: 'c', startInBlock: 11, endInBlock: 22, markedText: 'gamma delta' }),
    ];
    const written = insertCommentAnchors(body, ranges);
    const read = splitCommentAnchors(written);
    expect(read.body).toBe(body);
    expect(read.commentAnchorRanges).toEqual(expect.arrayContaining(ranges));
    expect(read.commentAnchorRanges).toHaveLength(3);
  });
});

describe('markers never go inside code', () => {
  const range = (blockIndex: number, startInBlock: number, endInBlock: number, markedText: string): CommentAnchorRange => ({
    commentId: 'c1',
    blockIndex,
    startInBlock,
    endInBlock,
    markedText,
  });
  it.each([
    ['inside a code span', 'run `make all` now', range(0, 4, 8, 'make')],
    ['ending inside a code span', 'run `make all` now', range(0, 0, 8, 'run make')],
    ['inside a fenced code block', 'intro\n\n```\nconst x = 1;\n```', range(1, 6, 7, 'x')],
  ])('a range %s is not written', (_name, body, given) => {
    expect(insertCommentAnchors(body, [given])).toBe(body);
  });

  it('a range around a whole code span is written outside its backticks', () => {
    expect(insertCommentAnchors('run `make` now', [range(0, 4, 8, 'make')])).toBe(`run ${O('c1')}\`make\`${C('c1')} now`);
  });
});
