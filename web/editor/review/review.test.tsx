import { afterEach, describe, expect, it, vi } from 'vitest';

import { cleanupUi, click, getByText, queryByText, renderUi } from '../../ui/testing/render';
import type { Annotation, SourceAnnotation } from '../../workspace';
import { annotationActionItems, commentAnchorStatus, orderComments, viewAnnotations, viewMenuEntries } from './annotationView';
import { documentCitationUsage, documentSourceRelations, sourceCitationUsage, type DocumentUsageRow } from './citationUsage';
import { CitationUsageList, citationTotals } from './CitationUsageList';
import { documentComment, TEST_AT } from './testing';

afterEach(cleanupUi);

const AT = TEST_AT;
const doc = documentComment;
const src = (id: string, extra: Partial<SourceAnnotation> = {}): SourceAnnotation => ({
  id,
  target_kind: 'source',
  target: { kind: 'source', source_id: 's1', source_path: 'sources/s1.md' },
  anchor: { state: 'attached', text_snapshot: `quote ${id}`, prefix: '', suffix: '' },
  author: 'writer',
  links: [],
  mentions: [],
  created_at: AT,
  updated_at: AT,
  ...extra,
});

describe('annotation actions and views', () => {
  const all = { onReattach: vi.fn(), onGround: vi.fn(), onToggleUseful: vi.fn(), onMakeTask: vi.fn(), onResolve: vi.fn(), onReopen: vi.fn(), onDelete: vi.fn() };

  it('lists actions in their order, only with handlers, with the labels of their state', () => {
    expect(annotationActionItems(doc('c'), all).map((a) => a.label)).toEqual(['Reattach (select text first)', 'Ground in source', 'Make task', 'Resolve', 'Re-open', 'Delete']);
    const proposed = annotationActionItems(doc('c', { author: 'ai', lifecycle: 'proposed', ai_feedback: { rating: 'positive', rated_at: AT } }), all, { selectionUsable: true });
    expect(proposed.map((a) => [a.label, a.icon])).toEqual([
      ['Reattach to selected text', 'link'],
      ['Ground in source', 'sparkle-bold'],
      ['Marked useful', 'thumbs-up-filled'],
      ['Make task', 'task-list'],
      ['Resolve', 'checkmark-filled'],
      ['Re-open', 'undo'],
      ['Hide', 'xmark'],
    ]);
    expect(annotationActionItems(doc('c'), { onDelete: all.onDelete }).map((a) => a.id)).toEqual(['delete']);
  });

  it.each([
    ['a doc-level comment', { state: 'doc-level', scope: 'document' }, {}, 'attached'],
    ['present in the editor', { state: 'attached' }, { c: 'attached' }, 'attached'],
    ['missing, stored orphaned', { state: 'orphaned' }, { c: 'missing' }, 'orphaned'],
    ['missing, stored attached', { state: 'attached' }, { c: 'missing' }, 'unresolved'],
    ['not reported yet', { state: 'attached' }, {}, 'pending'],
    ['outside the editor, stored orphaned', { state: 'orphaned' }, null, 'orphaned'],
  ] as const)('status of %s', (_name, anchor, presence, expected) => {
    expect(commentAnchorStatus({ id: 'c', anchor: { text_snapshot: 'x', prefix: '', suffix: '', orphaned_at: AT, ...anchor } as never }, presence)).toBe(expected);
  });

  it('orders inquiry-wide, then document-wide, then anchored comments by place', () => {
    const list = [
      doc('late'),
      doc('early'),
      doc('nowhere'),
      doc('whole', { anchor: { state: 'doc-level', scope: 'document' } }),
      doc('inquiry', { anchor: { state: 'doc-level', scope: 'inquiry' } }),
    ];
    const ranges = [
      { commentId: 'late', blockIndex: 2, startInBlock: 0, endInBlock: 3, markedText: '' },
      { commentId: 'early', blockIndex: 0, startInBlock: 5, endInBlock: 9, markedText: '' },
    ];
    expect(orderComments(list, ranges).map((c) => c.id)).toEqual(['inquiry', 'whole', 'early', 'late', 'nowhere']);
  });

  it('the filter menu is absent with nothing useful or resolved on the open view; resolved is newest first', () => {
    expect(viewMenuEntries([doc('a')], 'open', 'comments')).toEqual([]);
    const list: Annotation[] = [
      doc('r1', { lifecycle: 'resolved', resolved_at: '2024-02-01T00:00:00.000Z' }),
      doc('r2', { lifecycle: 'resolved', resolved_at: '2024-03-01T00:00:00.000Z' }),
      doc('open'),
    ];
    expect(viewMenuEntries(list, 'open', 'comments').map((e) => [e.id, e.label])).toEqual([
      ['comments-open', 'Open'],
      ['comments-resolved', 'Resolved 2'],
    ]);
    expect(viewAnnotations(list, 'resolved').map((a) => a.id)).toEqual(['r2', 'r1']);
  });
});

describe('citation usage', () => {
  const sources = [
    { id: 's1', title: 'Paper one', path: 'sources/s1.md' },
    { id: 's2', title: 'Paper two', path: 'sources/s2.md' },
  ];
  it('counts a document’s citations and references per known source', () => {
    const link = { target_annotation_id: 'x', target_kind: 'source' as const, target_source_id: 's1', relation: 'supports' as const };
    const usage = documentCitationUsage({
      documentId: 'd1',
      documentBody: 'See [two](morva://source/s2) and [gone](morva://source/s9).',
      documentUpdatedAt: '2024-05-01T00:00:00.000Z',
      annotations: [doc('c1', { links: [link], mentions: [{ id: 'm', target_kind: 'source', target_source_id: 's2' }] })],
      sources,
    });
    expect(usage.map((u) => [u.sourceId, u.referenceCount, u.citationCount])).toEqual([
      ['s2', 2, 1],
      ['s1', 1, 1],
    ]);
  });

  it('groups a document’s evidence by source, supporting first', () => {
    const on = { mentions: [{ id: 'm', target_kind: 'document' as const, target_document_id: 'd1' }] };
    const groups = documentSourceRelations({
      documentId: 'd1',
      annotations: [src('a', { ...on, inquiry_relation: 'context' }), src('b', { ...on, inquiry_relation: 'supports', body: 'why' })],
      sources,
    });
    expect(groups).toHaveLength(1);
    expect(groups[0].rows.map((r) => [r.annotationId, r.relation, r.body])).toEqual([
      ['b', 'supports', 'why'],
      ['a', 'context', ''],
    ]);
  });

  it('lists the documents using a source', () => {
    const rows = sourceCitationUsage({
      sourceId: 's1',
      annotations: [src('h1', { mentions: [{ id: 'm', target_kind: 'document', target_document_id: 'd2' }] })],
      documents: [
        { id: 'd1', title: 'One' },
        { id: 'd2', title: 'Two' },
      ],
    });
    expect(rows.map((r) => [r.documentId, r.citations.length, r.linkedReferences.length])).toEqual([['d2', 0, 1]]);
  });

  it('a list of seven documents shows five and "Show all (7)"', () => {
    const rows: DocumentUsageRow[] = Array.from({ length: 7 }, (_, i) => ({
      documentId: `d${i}`,
      documentTitle: `Doc ${i}`,
      citations: [{ annotationId: `a${i}`, relation: 'supports', revealAnnotationId: `a${i}`, quote: `q${i}`, status: 'attached', updatedAt: AT }],
      linkedReferences: [],
    }));
    const open = vi.fn();
    renderUi(<CitationUsageList usageRows={rows} currentDocumentCitationCount={1} onOpenDocumentFromCitation={open} />);
    expect(document.querySelectorAll('[aria-label^="Open Doc"]')).toHaveLength(5);
    expect(getByText('Cited (7)')).toBeTruthy();
    expect(getByText('Cited total is 7, and it is cited in this document 1 time.')).toBeTruthy();
    click(getByText('Show all (7)'));
    expect(document.querySelectorAll('[aria-label^="Open Doc"]')).toHaveLength(7);
    click(document.querySelector('[aria-label="Open Doc 0 citation: q0"]') as Element);
    expect(open).toHaveBeenCalledWith('d0', 'a0');
    expect(queryByText('Not yet cited in any document.')).toBeNull();
    expect(citationTotals([], 0)).toBeNull();
  });
});
