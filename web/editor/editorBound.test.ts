import { describe, expect, it } from 'vitest';

import { EDITOR_MAX_BLOCKS, EDITOR_MAX_BODY_CHARS, EDITOR_MAX_DEPTH, editorBoundExcess } from './editorBound';

/** A list nested `levels` deep, each item two spaces further in. */
const nestedList = (levels: number, indent = 2) => Array.from({ length: levels }, (_, i) => `${' '.repeat(i * indent)}- item ${i}`).join('\n');
const paragraphs = (n: number, text = 'a') => Array.from({ length: n }, () => text).join('\n\n');

describe('the editor bound', () => {
  it.each([
    ['640,000 one-letter paragraphs', paragraphs(640_000), { kind: 'blocks', found: 640_000, limit: EDITOR_MAX_BLOCKS }],
    ['a list nested 1,300 levels deep', nestedList(1300), { kind: 'depth', found: 1300, limit: EDITOR_MAX_DEPTH }],
    ['quotes nested 40 deep', `${'> '.repeat(40)}deep`, { kind: 'depth', found: 40, limit: EDITOR_MAX_DEPTH }],
    ['a numbered list nested with tabs', Array.from({ length: 40 }, (_, i) => `${'\t'.repeat(i)}1. step`).join('\n'), { kind: 'depth', found: 40, limit: EDITOR_MAX_DEPTH }],
    ['one more block than it holds', paragraphs(EDITOR_MAX_BLOCKS + 1, 'word'), { kind: 'blocks', found: EDITOR_MAX_BLOCKS + 1, limit: EDITOR_MAX_BLOCKS }],
    ['more characters than it holds', 'x'.repeat(EDITOR_MAX_BODY_CHARS + 1), { kind: 'chars', found: EDITOR_MAX_BODY_CHARS + 1, limit: EDITOR_MAX_BODY_CHARS }],
  ])('refuses %s', (_name, body, excess) => {
    expect(editorBoundExcess(body)).toEqual(excess);
  });

  it.each([
    ['as many blocks as it holds', paragraphs(EDITOR_MAX_BLOCKS, 'word')],
    ['a list nested as deep as it holds', nestedList(EDITOR_MAX_DEPTH, 4)],
    ['a long paragraph of many lines', Array.from({ length: 50_000 }, () => 'a line of one paragraph').join('\n')],
    ['fenced code of many lines, one block', `\`\`\`\n${Array.from({ length: 50_000 }, () => '- not a list').join('\n')}\n\`\`\``],
    ['siblings at one level, and lists left again', Array.from({ length: 2_000 }, (_, i) => `- a\n  - b\n    - c\n\nParagraph ${i}.`).join('\n\n')],
    ['an empty body', ''],
  ])('takes %s', (_name, body) => {
    expect(editorBoundExcess(body)).toBeNull();
  });
});
