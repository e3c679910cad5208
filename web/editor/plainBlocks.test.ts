import { _blocksToProsemirrorNode } from '@blocknote/core/yjs';
import { describe, expect, it } from 'vitest';

import { headlessEditor } from './markdown';
import { plainBlock } from './plainBlocks';

// The editor node a list of blocks becomes, without the block ids (new ones each time).
const nodeOf = (blocks: unknown[]): unknown =>
  JSON.parse(JSON.stringify(_blocksToProsemirrorNode(headlessEditor(), blocks as never).toJSON()), (key, value) => (key === 'id' ? undefined : value));

describe('plain prose read straight into its block', () => {
  it.each([
    ['a paragraph', 'The method of the study, in short: data (and theory) as evidence; why not?'],
    ['a quoted word', 'He said "evidence" and the model\'s answer.'],
    ['letters beyond ASCII', 'Étude über die Straße, naïve café.'],
    ['a path', 'See chapter/section and either-or.'],
    ['a level-one heading', '# Chapter one'],
    ['a level-two heading', '## Section 26'],
    ['a level-six heading', '###### Note'],
    ['a bullet with a dash', '- the of research method sample'],
    ['a bullet with a star', '* the claim'],
    ['a bullet with a plus', '+ the field'],
  ])('%s gives the block the editor reads from it', (_name, piece) => {
    const editor = headlessEditor();
    const block = plainBlock(piece);
    expect(block).not.toBeNull();
    expect(nodeOf([block])).toEqual(nodeOf(editor.tryParseMarkdownToBlocks(piece)));
  });

  it.each([
    ['emphasis', 'A *marked* word'],
    ['strong text', 'A __strong__ word'],
    ['code', 'Call `run` now'],
    ['a link', 'See [the paper](paper.md)'],
    ['an address', 'See https://example.org/paper'],
    ['a domain name', 'See www.example.org today'],
    ['an e-mail address', 'Write to someone@example.org'],
    ['a numbered item', '1. first'],
    ['a number first', '2024 was the year'],
    ['an entity', 'Fish &amp; chips'],
    ['HTML', 'A <b>bold</b> claim'],
    ['an escape', 'A \\* star'],
    ['a line break', 'First line  '],
    ['two spaces inside', 'Two  spaces'],
    ['a leading space', ' indented'],
    ['a tab', 'A\ttab'],
    ['a second line', 'First\nsecond'],
    ['a quote', '> quoted'],
    ['a heading without its space', '##Section'],
    ['a heading with emphasis', '## A *marked* heading'],
    ['a table row', '| a | b |'],
    ['a strike-through', 'A ~~struck~~ word'],
    ['a divider', '---'],
    ['a no-break space', 'A\u00a0word'],
    ['a private-use character', 'A\ue000word'],
    ['nothing', ''],
  ])('%s is left to the editor to read', (_name, piece) => {
    expect(plainBlock(piece)).toBeNull();
  });
});
