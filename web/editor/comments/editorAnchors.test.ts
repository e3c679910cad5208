import { EditorState, TextSelection } from '@tiptap/pm/state';
import { describe, expect, it } from 'vitest';

import { closeMarker as C, openMarker as O, splitCommentAnchors, type TextAnchor } from '../../workspace';
import { headlessEditor, markdownToDoc } from '../markdown';
import {
  collectCommentMarks,
  collectMarkRanges,
  commentMarkRange,
  deleteAnchoredRange,
  editorRangeAnchor,
  reanchor,
  replaceAnchoredRange,
  resolveCommentAnchorInDoc,
  resolveExact,
  restoreAnchoredRange,
} from './editorAnchors';
import { documentText, offsetToPos, textBetween } from './editorText';

const docOf = (file: string) => {
  const { body, commentAnchorRanges } = splitCommentAnchors(file);
  return markdownToDoc(headlessEditor(), body, commentAnchorRanges);
};
const stateOf = (file: string) => EditorState.create({ doc: docOf(file) });
const rangeOf = (doc: ReturnType<typeof docOf>, text: string, nth = 0) => {
  const full = documentText(doc);
  let at = -1;
  for (let i = 0; i <= nth; i++) at = full.indexOf(text, at + 1);
  return { from: offsetToPos(doc, at, 'start') as number, to: offsetToPos(doc, at + text.length, 'end') as number };
};

describe('editor text and positions', () => {
  it('is the text ProseMirror gives, blocks joined with a line break', () => {
    const doc = docOf('# Head\n\nOne **two** three\n\n* a\n* b\n');
    expect(documentText(doc)).toBe(textBetween(doc, 0, doc.content.size));
    expect(documentText(doc)).toBe('Head\nOne two three\na\nb');
    const { from, to } = rangeOf(doc, 'two three');
    expect(textBetween(doc, from, to)).toBe('two three');
  });
});

describe('editor anchors', () => {
  it('an anchor from a range resolves exactly while the text is unchanged', () => {
    const doc = docOf('Alpha beta gamma.\n\nSecond line here.\n');
    const { from, to } = rangeOf(doc, 'gamma.\nSecond');
    const anchor = editorRangeAnchor(doc, from, to);
    expect(anchor).toMatchObject({ state: 'attached', text_snapshot: 'gamma.\nSecond', start: { block_index: 0, context: 'Alpha beta ' } });
    expect(resolveExact(doc, anchor)).toEqual({ from, to });
  });

  it('re-anchors after an edit before the range moves it', () => {
    const before = docOf('Alpha beta gamma delta.\n');
    const anchor = editorRangeAnchor(before, ...Object.values(rangeOf(before, 'gamma delta')) as [number, number]);
    const after = docOf('Inserted words first. Alpha beta gamma delta.\n');
    expect(resolveExact(after, anchor)).toBeNull();
    const found = reanchor(after, anchor);
    expect(found).toMatchObject({ state: 'attached', text: 'gamma delta' });
  });

  it.each([
    ['a short snapshot without context that occurs twice stays lost', { start: '', end: '' }, 'orphaned'],
    ['a start context picks the right occurrence', { start: 'second ', end: '' }, 'attached'],
  ])('%s', (_name, contexts, expected) => {
    const doc = docOf('first abcdefg and second abcdefg end\n');
    const anchor: TextAnchor = {
      state: 'attached',
      start: { block_index: 0, offset: 999, context: contexts.start },
      end: { block_index: 0, offset: 1006, context: contexts.end },
      text_snapshot: 'abcdefg',
    };
    const found = reanchor(doc, anchor);
    expect(found.state).toBe(expected);
    if (found.state === 'attached') expect(found.from).toBe(rangeOf(doc, 'abcdefg', 1).from);
    else expect(found.anchor).toMatchObject({ recoverable: true, previous: { start_block_index: 0 } });
  });

  it('a comment anchor with a prefix resolves to the occurrence that fits', () => {
    const doc = docOf('the cat sat\n\nmy cat ran\n');
    expect(resolveCommentAnchorInDoc(doc, { state: 'attached', text_snapshot: 'cat', prefix: 'my ', suffix: '' })).toEqual(rangeOf(doc, 'cat', 1));
  });
});

describe('comment marks', () => {
  it('collects a comment across blocks with its snapshot and context', () => {
    const doc = docOf(`Lead in ${O('c1')}start\n\nend${C('c1')} of it.\n`);
    const mark = collectCommentMarks(doc).get('c1');
    expect(mark?.attachedSnapshot).toEqual({ state: 'attached', text_snapshot: 'start\nend', prefix: 'Lead in ', suffix: ' of it.' });
    expect(collectMarkRanges(doc)).toEqual([
      { commentId: 'c1', blockIndex: 0, startInBlock: 8, endInBlock: 13, markedText: 'start' },
      { commentId: 'c1', blockIndex: 1, startInBlock: 0, endInBlock: 3, markedText: 'end' },
    ]);
  });
});

describe('range operations', () => {
  it.each([
    ['one paragraph', 'Keep this sentence whole.\n'],
    ['contexts reaching into the next paragraph', 'Keep this sentence whole.\n\nThe next one.\n'],
  ])('deletes an exact range and puts it back where its contexts still surround the place (%s)', (_name, file) => {
    const state = stateOf(file);
    const { from, to } = rangeOf(state.doc, 'sentence ');
    const anchor = editorRangeAnchor(state.doc, from, to);
    const deleted = deleteAnchoredRange(state, anchor);
    if (!('tr' in deleted)) throw new Error('not deleted');
    const afterDelete = state.apply(deleted.tr);
    expect(documentText(afterDelete.doc).startsWith('Keep this whole.')).toBe(true);
    const restored = restoreAnchoredRange(afterDelete, anchor);
    if (!('tr' in restored)) throw new Error(restored.reason);
    expect(documentText(afterDelete.apply(restored.tr).doc)).toBe(documentText(state.doc));
  });

  it.each([
    ['a range over two blocks', 'one two\n\nthree four\n', 'two\nthree', 'multi-block'],
    ['a range whose place changed', 'one two three\n', 'two', 'stale-source'],
  ])('restoring %s is refused', (_name, file, text, reason) => {
    const state = stateOf(file);
    const { from, to } = rangeOf(state.doc, text);
    const anchor = editorRangeAnchor(state.doc, from, to);
    const moved = reason === 'stale-source' ? stateOf('changed one two three\n') : state;
    expect(restoreAnchoredRange(moved, anchor)).toEqual({ reason });
  });

  it('replaces a range and gives the new text range; a stale anchor is refused', () => {
    const state = stateOf('Replace the old words here.\n');
    const { from, to } = rangeOf(state.doc, 'old words');
    const anchor = editorRangeAnchor(state.doc, from, to);
    const result = replaceAnchoredRange(state, anchor, { kind: 'text', text: 'new phrase' });
    if (!('tr' in result)) throw new Error(result.reason);
    const next = state.apply(result.tr);
    expect(textBetween(next.doc, result.range.from, result.range.to)).toBe('new phrase');
    expect(replaceAnchoredRange(next, anchor, { kind: 'text', text: 'x' })).toEqual({ reason: 'stale-source' });
    expect(replaceAnchoredRange(state, anchor, { kind: 'text', text: '' })).toEqual({ reason: 'empty-replacement' });
  });

  it('typing at the edge of a comment does not extend it', () => {
    const state = stateOf(`a ${O('c1')}mark${C('c1')} b\n`);
    const range = commentMarkRange(state.doc, 'c1') as { from: number; to: number };
    const typed = state.apply(state.tr.setSelection(TextSelection.create(state.doc, range.to)).insertText('XY'));
    expect(collectCommentMarks(typed.doc).get('c1')?.text).toBe('mark');
  });
});
