import { act, forwardRef, useImperativeHandle } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { notifications } from '../../core';
import { cleanupUi, click, findByText, keyDown, queryByText, renderUi, settle } from '../../ui/testing/render';
import type { DocumentAnnotation, Mention } from '../../workspace';
import { registerEditorHandle, type EditorHandle } from '../handle';
import { configureEditor, type MentionComposerHandle, type MentionComposerProps } from '../hooks';
import { useAnnotationsStore } from '../stores';
import { offerTaskResolution } from '../tasks/offerTaskResolution';
import { AnnotationEditorPopover, CommentComposerPopover } from './ComposerPopovers';
import { acceptProposedEdit } from './DocumentCommentPopovers';
import { documentComment, TEST_AT } from './testing';

vi.mock('../tasks/offerTaskResolution', () => ({ offerTaskResolution: vi.fn() }));

const SOURCE: Mention = { id: 'mn1', target_kind: 'source', target_source_id: 's1' };
const BIT: Mention = { id: 'mn2', target_kind: 'bit', target_bit_id: 'b1' };
const anchor = { kind: 'rect' as const, rect: () => new DOMRect(40, 40, 20, 10) };

const comment = (extra: Partial<DocumentAnnotation> = {}) =>
  documentComment('c1', { anchor: { state: 'attached', text_snapshot: 'old words', prefix: '', suffix: '' }, body: 'Check this', ...extra });

// A stand-in for the mention composer: the test types into it through `composer.type`.
const composer = {
  props: null as MentionComposerProps | null,
  setBody: vi.fn(),
  type(body: string, mentions: Mention[] = []) {
    act(() => composer.props?.onChange?.({ body, mentions, isEmpty: body.trim() === '' }));
  },
};
const FakeComposer = forwardRef<MentionComposerHandle, MentionComposerProps>(function FakeComposer(props, ref) {
  composer.props = props;
  useImperativeHandle(ref, () => ({ focus: () => {}, getValue: () => ({ body: '', mentions: [] }), clear: () => {}, setBody: composer.setBody }));
  return <div role="textbox" aria-label={props.ariaLabel} tabIndex={0} onKeyDown={(e) => props.onKeyDown?.(e.nativeEvent)} />;
});

beforeEach(() => {
  composer.props = null;
  composer.setBody.mockReset();
  configureEditor({ mentionComposer: FakeComposer, groundInSource: null });
});
afterEach(() => {
  cleanupUi();
  configureEditor({ mentionComposer: null, groundInSource: null });
  vi.restoreAllMocks();
});

const button = (label: string) => queryByText(label)?.closest('button') ?? null;

describe('annotation composers', () => {
  it('a comment carries the mentions its text still holds; Ctrl+Enter submits; a blank body cannot', async () => {
    const onSubmit = vi.fn();
    const onClose = vi.fn();
    renderUi(<CommentComposerPopover anchor={anchor} opened excludeDocumentId="d1" onClose={onClose} onSubmit={onSubmit} />);
    await findByText('Add comment');
    expect(composer.props?.excludeDocumentId).toBe('d1');
    expect(button('Add comment')?.disabled).toBe(true);

    composer.type('  See [[source:s1]]  ', [SOURCE, BIT]);
    expect(button('Add comment')?.disabled).toBe(false);
    keyDown(document.querySelector('[role="textbox"][aria-label="Comment"]')!, { key: 'Enter', ctrlKey: true });
    await settle();
    expect(onSubmit).toHaveBeenCalledWith({ body: 'See [[source:s1]]', mentions: [SOURCE] });
    expect(onClose).toHaveBeenCalled();
  });

  it('the editor popover offers grounding only for a comment mentioning a source, and commits first', async () => {
    const ground = vi.fn();
    const onCommitBody = vi.fn(async () => true);
    configureEditor({ groundInSource: ground });
    renderUi(<AnnotationEditorPopover annotation={comment()} anchor={anchor} opened onClose={() => {}} onCommitBody={onCommitBody} handlers={{ onGround: ground }} />);
    await settle();
    expect(queryByText('Ground in source')).toBeNull();

    composer.type('Check this [[source:s1]]', [SOURCE]);
    click(button('Ground in source')!);
    await settle();
    expect(onCommitBody).toHaveBeenCalledWith({ body: 'Check this [[source:s1]]', mentions: [SOURCE] });
    expect(ground).toHaveBeenCalledTimes(1);
  });

  it('a body that cannot be saved is put back in the composer', async () => {
    const stored = comment({ body: 'Stored [[bit:b1]]', mentions: [BIT] });
    renderUi(<AnnotationEditorPopover annotation={stored} anchor={anchor} opened onClose={() => {}} onCommitBody={async () => false} handlers={{}} />);
    await settle();
    expect(composer.props?.initialMentions).toEqual([BIT]);
    composer.setBody.mockClear();
    composer.type('Changed');
    keyDown(document.querySelector('[role="textbox"][aria-label="Annotation body"]')!, { key: 'Enter', metaKey: true });
    await settle();
    expect(composer.setBody).toHaveBeenCalledWith('Stored [[bit:b1]]', [BIT]);
  });
});

describe('accepting a suggested edit', () => {
  const apply = vi.fn();
  let unregister: () => void;
  const update = vi.fn(async () => true);
  beforeEach(() => {
    apply.mockReset();
    update.mockClear();
    vi.mocked(offerTaskResolution).mockClear();
    unregister = registerEditorHandle({ applyProposedEdit: apply } as unknown as EditorHandle);
    useAnnotationsStore.setState({ updateAnnotation: update });
  });
  afterEach(() => {
    unregister();
    useAnnotationsStore.getState().reset();
  });

  it('keeps the accepted text and the new anchor, then offers to close the task waiting for it', async () => {
    const newAnchor = { state: 'attached', text_snapshot: 'new words', prefix: '', suffix: '' };
    apply.mockReturnValue({ ok: true, anchor: newAnchor, rangeAnchor: {} });
    const suggested = comment({ proposed_edit: { replacement: 'new wordz', author: 'ai', created_at: TEST_AT } });
    expect(await acceptProposedEdit('/ws', suggested, 'new words')).toBe(true);
    expect(apply).toHaveBeenCalledWith({ commentId: 'c1', replacement: 'new words' });
    expect(update).toHaveBeenCalledWith('/ws', 'c1', {
      anchor: newAnchor,
      proposed_edit: { replacement: 'new words', author: 'ai', created_at: TEST_AT, accepted_at: expect.any(String) },
    });
    expect(offerTaskResolution).toHaveBeenCalledWith({ type: 'annotation', annotation_id: 'c1' });
  });

  it.each([
    ['stale-source', 'The passage changed — re-run grounding.'],
    ['not-found', "Couldn't apply the suggested edit."],
  ])('a failure (%s) warns and changes nothing', async (reason, message) => {
    const notify = vi.spyOn(notifications, 'notify').mockReturnValue('n');
    apply.mockReturnValue({ ok: false, reason });
    expect(await acceptProposedEdit('/ws', comment(), 'x')).toBe(false);
    expect(notify).toHaveBeenCalledWith('warning', message, 4_000);
    expect(update).not.toHaveBeenCalled();
    expect(offerTaskResolution).not.toHaveBeenCalled();
  });
});
