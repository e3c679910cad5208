import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { handleNavigationRequests, useNavigationQueueConsumer, type NavigationTargets } from './navigate';
import { EMPTY_QUEUE, requestNavigation, useNavigationQueue, type NavigationRequest } from '../core/navigation';
import { renderHook } from '../core/testing/renderHook';

function targets(documents: Record<string, string> = { d1: 'documents/Drafts/one.md' }) {
  const calls: string[] = [];
  const to: NavigationTargets = {
    findDocumentPath: (id) => documents[id] ?? null,
    openDocument: async (path) => void calls.push(`open ${path}`),
    setMainView: (view) => void calls.push(`view ${view}`),
    selectSource: (id) => void calls.push(`select ${id}`),
    revealComment: (id) => void calls.push(`reveal ${id}`),
    focusSourceAnnotation: (sourceId, annotationId) => void calls.push(`focus ${sourceId}/${annotationId}`),
  };
  return { to, calls };
}

afterEach(() => useNavigationQueue.setState({ queue: EMPTY_QUEUE }));

describe('carrying out navigation requests', () => {
  const cases: Array<[string, NavigationRequest, string[]]> = [
    ['a document opens in the editor', { kind: 'document', id: 'd1' }, ['view editor', 'open documents/Drafts/one.md']],
    ['a document that no longer exists is dropped', { kind: 'document', id: 'gone' }, []],
    ['a source is selected in the sources view', { kind: 'source', id: 's1' }, ['view sources', 'select s1']],
    ['a bit shows the bits view', { kind: 'bit', id: 'b1' }, ['view bits']],
    [
      'a document comment opens the document, then reveals the comment',
      { kind: 'annotation', id: 'c1', annotation_owner_kind: 'document', annotation_owner_id: 'd1' },
      ['view editor', 'open documents/Drafts/one.md', 'reveal c1'],
    ],
    [
      'a source annotation focuses it in the sources view',
      { kind: 'annotation', id: 'a1', annotation_owner_kind: 'source', annotation_owner_id: 's1' },
      ['focus s1/a1', 'view sources', 'select s1'],
    ],
    ['an annotation without its owner does nothing', { kind: 'annotation', id: 'a1' }, []],
  ];
  it.each(cases)('%s', async (_name, request, expected) => {
    const { to, calls } = targets();
    await handleNavigationRequests([request], to);
    expect(calls).toEqual(expected);
  });

  it('handles several requests in their order', async () => {
    const { to, calls } = targets();
    await handleNavigationRequests([{ kind: 'bit', id: 'b' }, { kind: 'document', id: 'd1' }], to);
    expect(calls).toEqual(['view bits', 'view editor', 'open documents/Drafts/one.md']);
  });
});

describe('consuming the queue', () => {
  it('keeps requests queued until a workspace is open, then drains them once', async () => {
    const { to, calls } = targets();
    const open = vi.fn(to.openDocument);
    requestNavigation({ kind: 'document', id: 'd1' });
    const hook = renderHook((active: boolean) => useNavigationQueueConsumer(active, { ...to, openDocument: open }), false as boolean);
    expect(useNavigationQueue.getState().queue).toHaveLength(1);
    expect(calls).toEqual([]);

    await act(async () => hook.rerender(true));
    expect(calls).toEqual(['view editor', 'open documents/Drafts/one.md']);
    expect(useNavigationQueue.getState().queue).toBe(EMPTY_QUEUE);

    await act(async () => requestNavigation({ kind: 'source', id: 's1' }));
    expect(calls.slice(2)).toEqual(['view sources', 'select s1']);
    expect(open).toHaveBeenCalledTimes(1);
    hook.unmount();
  });
});
