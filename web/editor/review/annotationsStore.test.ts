import { beforeEach, describe, expect, it, vi } from 'vitest';

import { createAppEvents } from '../../core';
import type { Annotation, DocumentAnnotation } from '../../workspace';
import { annotationsForDocument, createAnnotationsStore, type AnnotationOperations } from './annotationsStore';
import { mentionTargetId, mentionToken, reconcileMentions, removeMentionTokens, tokenizeMentions } from './mentions';

const ROOT = '/ws';
const NOW = '2024-06-01T12:00:00.000Z';
const LATER = '2024-06-02T00:00:00.000Z';

const comment = (id: string, extra: Partial<DocumentAnnotation> = {}): DocumentAnnotation => ({
  id,
  target_kind: 'document',
  target: { kind: 'document', document_id: 'doc-1' },
  anchor: { state: 'doc-level', scope: 'document' },
  body: `body ${id}`,
  author: 'writer',
  links: [],
  mentions: [],
  created_at: NOW,
  updated_at: NOW,
  ...extra,
});

describe('mention tokens', () => {
  it('tokenises text into runs and mentions', () => {
    expect(tokenizeMentions('see [[source:src-1]] and [[bit:b_2]].')).toEqual([
      { kind: 'text', value: 'see ' },
      { kind: 'mention', target_kind: 'source', target_id: 'src-1' },
      { kind: 'text', value: ' and ' },
      { kind: 'mention', target_kind: 'bit', target_id: 'b_2' },
      { kind: 'text', value: '.' },
    ]);
    expect(tokenizeMentions('[[nope:x]]')).toEqual([{ kind: 'text', value: '[[nope:x]]' }]);
  });

  it.each([
    ['a space after the token goes with it', 'see [[bit:b1]] now', 'see now'],
    ['else the space before it', 'see [[bit:b1]]', 'see'],
    ['else the token alone', '[[bit:b1]].', '.'],
    ['other targets stay', '[[bit:b2]] [[bit:b1]] x', '[[bit:b2]] x'],
  ])('removing tokens: %s', (_name, text, expected) => {
    expect(removeMentionTokens(text, [{ kind: 'bit', id: 'b1' }])).toBe(expected);
  });

  it('keeps only mentions whose token is in the text', () => {
    const doc = { id: 'm1', target_kind: 'document' as const, target_document_id: 'doc-9' };
    const bit = { id: 'm2', target_kind: 'bit' as const, target_bit_id: 'b1' };
    expect(mentionToken('document', 'doc-9')).toBe('[[document:doc-9]]');
    expect(mentionTargetId(bit)).toBe('b1');
    expect(reconcileMentions('about [[document:doc-9]]', [doc, bit])).toEqual([doc]);
    expect(reconcileMentions(undefined, [doc])).toEqual([]);
  });
});

describe('annotations store', () => {
  let file: Annotation[];
  let openTasks: Record<string, string[]>;
  let ops: { [K in keyof AnnotationOperations]: ReturnType<typeof vi.fn> };
  let events: ReturnType<typeof createAppEvents>;
  let store: ReturnType<typeof createAnnotationsStore>;
  let writes: number;

  beforeEach(() => {
    writes = 0;
    openTasks = {};
    events = createAppEvents();
    const storage = {
      updateAnnotations: vi.fn(async (_root: string, change: (list: Annotation[]) => Annotation[]) => {
        file = change(file);
        writes += 1;
        store.setState({ annotations: file });
        return file;
      }),
    };
    store = createAnnotationsStore({ storage: () => storage, events, now: () => LATER, openTasksLinking: (id) => (openTasks[id] ?? []).map((t) => ({ id: t })) });
    ops = {
      refreshAnnotations: vi.fn(async () => {}),
      addDocumentAnnotation: vi.fn(async () => null),
      updateAnnotation: vi.fn(async () => true),
      resolveAnnotation: vi.fn(async () => true),
      reopenAnnotation: vi.fn(async () => true),
      toggleAnnotationUseful: vi.fn(async () => true),
      deleteAnnotation: vi.fn(async () => {}),
    };
    store.configureOperations(ops as unknown as AnnotationOperations);
  });
  const load = (list: Annotation[]) => {
    file = list;
    store.setState({ annotations: list, loaded: true });
  };

  it('a closed task resolves its comments unless another open task links them, and skips resolved ones', async () => {
    load([comment('c1'), comment('c2'), comment('c3', { lifecycle: 'resolved', resolved_via: 'manual' })]);
    openTasks = { c2: ['task_other'] };
    await events.emit('taskClosed', { workspacePath: ROOT, taskId: 'task_1', status: 'done', commentIds: ['c1', 'c2', 'c3', 'gone'], sourceHighlightIds: [] });
    expect(ops.resolveAnnotation.mock.calls).toEqual([[ROOT, 'c1', 'task']]);
  });

  it('a reopened task reopens only what a task resolved', async () => {
    load([comment('c1', { lifecycle: 'resolved', resolved_via: 'task' }), comment('c2', { lifecycle: 'resolved', resolved_via: 'manual' })]);
    await events.emit('taskReopened', { workspacePath: ROOT, taskId: 'task_1', commentIds: ['c1', 'c2'], sourceHighlightIds: [] });
    expect(ops.reopenAnnotation.mock.calls).toEqual([[ROOT, 'c1']]);
  });

  it('deleted annotations leave no links or mentions behind', async () => {
    const link = { target_annotation_id: 'c1', target_kind: 'document' as const, target_document_id: 'doc-1', relation: 'supports' as const };
    const elsewhere = { ...link, target_document_id: 'doc-2' };
    load([
      comment('c1', { deleted_at: LATER }),
      comment('c2', { links: [link, elsewhere], body: 'see [[annotation:c1]] here', mentions: [{ id: 'm', target_kind: 'annotation', target_annotation_id: 'c1' }] }),
      comment('c3'),
    ]);
    const upserted: string[] = [];
    events.subscribe('annotationUpserted', ({ annotationId }) => void upserted.push(annotationId));
    await events.emit('annotationsDeleted', { workspacePath: ROOT, documentId: 'doc-1', annotationIds: ['c1'] });
    const c2 = store.getState().annotations.find((a) => a.id === 'c2') as DocumentAnnotation;
    expect(c2).toMatchObject({ links: [elsewhere], body: 'see here', mentions: [], updated_at: LATER });
    expect(store.getState().annotations.find((a) => a.id === 'c3')?.updated_at).toBe(NOW);
    expect(upserted).toEqual(['c2']);
    // A revert deletes nothing for good: links stay.
    writes = 0;
    await events.emit('annotationsDeleted', { workspacePath: ROOT, documentId: 'doc-1', annotationIds: ['c3'], reason: 'revert' });
    expect(writes).toBe(0);
  });

  it('a deleted bit drops its mentions; nothing to change writes nothing', async () => {
    load([comment('c1', { body: 'from [[bit:b1]]', mentions: [{ id: 'm', target_kind: 'bit', target_bit_id: 'b1' }] })]);
    await events.emit('bitDeleted', { workspacePath: ROOT, bitId: 'b1' });
    expect(store.getState().annotations[0]).toMatchObject({ body: 'from', mentions: [] });
    writes = 0;
    await events.emit('bitDeleted', { workspacePath: ROOT, bitId: 'b1' });
    expect(writes).toBe(0);
  });

  it('pending dismissals change only on membership; selectors skip deleted and excluded records', () => {
    const before = store.getState().pendingDismissalIds;
    store.getState().setPendingDismissal('c1', false);
    expect(store.getState().pendingDismissalIds).toBe(before);
    store.getState().setPendingDismissal('c1', true);
    expect([...store.getState().pendingDismissalIds]).toEqual(['c1']);
    const list = [comment('c1'), comment('c2', { deleted_at: LATER }), comment('c3')];
    expect(annotationsForDocument(list, 'doc-1', new Set(['c3'])).map((a) => a.id)).toEqual(['c1']);
  });
});
