import { describe, expect, it } from 'vitest';

import { inquiryLines } from './inquiry';
import { mergeStrategyFor, mergeRecords } from './merge';
import { Annotation, InquiryCommit, type SourceRecord } from './schemas';
import { abandonedInquiries, clampLimit, findReferences, resolvedAnnotationsForDocument, toSourceSummary } from './summaries';

const highlight = (over: object = {}) =>
  Annotation.parse({
    id: 'an-1',
    target_kind: 'source',
    target: { kind: 'source', source_id: 'src-1', source_path: 'sources/s.md' },
    anchor: { state: 'attached', text_snapshot: 'quoted' },
    created_at: 't',
    updated_at: '2024-01-01',
    ...over,
  });

describe('limits and source summaries', () => {
  it.each([
    [undefined, 20],
    [500, 50],
    [-3, 0],
  ])('clampLimit(%s) is %s', (requested, expected) => expect(clampLimit(requested, { defaultLimit: 20, max: 50 })).toBe(expected));

  it('source url falls back to the first citation; unknown provenance kinds become "other"', () => {
    const record: SourceRecord = {
      id: 'src-1',
      title: 'T',
      path: 'sources/t.md',
      created_at: 't',
      updated_at: 't',
      metadata: { url: 'example.org/x', citations: [{ url: 'https://cite.example/y' }] },
      provenance: { kind: 'arxiv-import' },
    };
    expect(toSourceSummary(record)).toMatchObject({ source_url: 'https://cite.example/y', provenance: { kind: 'other' } });
  });
});

describe('references', () => {
  const docs = new Map([['doc-1', { title: 'D', path: 'documents/d.md' }]]);
  it('a link and an inquiry relation to the same document with the same relation count once', () => {
    const a = highlight({
      inquiry_relation: 'supports',
      links: [{ target_annotation_id: 'cm-9', target_kind: 'document', target_document_id: 'doc-1', relation: 'supports' }],
      mentions: [{ id: 'mn-1', target_kind: 'document', target_document_id: 'doc-1' }],
    });
    expect(findReferences([a], 'src-1', docs).references).toHaveLength(1);
  });
  it('unknown documents are dropped before the limit; truncated counts the rest', () => {
    const link = (doc: string) => [{ target_annotation_id: 'cm', target_kind: 'document', target_document_id: doc, relation: 'context' }];
    const list = [highlight({ id: 'an-1', links: link('doc-1') }), highlight({ id: 'an-2', links: link('doc-x') })];
    expect(findReferences(list, 'src-1', docs, { limit: 1 })).toMatchObject({ truncated: false, references: [{ annotation_id: 'an-1' }] });
  });
  it('resolved comments newest first with "manual" by default', () => {
    const comment = (id: string, resolvedAt: string) =>
      Annotation.parse({
        id,
        target_kind: 'document',
        target: { kind: 'document', document_id: 'doc-1' },
        anchor: { state: 'doc-level', scope: 'document' },
        body: 'x'.repeat(300),
        lifecycle: 'resolved',
        resolved_at: resolvedAt,
        created_at: 't',
        updated_at: 't',
      });
    const result = resolvedAnnotationsForDocument([comment('cm-1', '2024-01'), comment('cm-2', '2024-02')], 'doc-1');
    expect(result.resolved.map((r) => r.annotation_id)).toEqual(['cm-2', 'cm-1']);
    expect(result.resolved[0]).toMatchObject({ resolved_via: 'manual', quote: '' });
    expect(result.resolved[0].body).toHaveLength(200);
  });
});

describe('inquiry lines', () => {
  const c = (id: string, parent: string | null, at: string, text = id) =>
    InquiryCommit.parse({ id, document_id: 'D', parent_id: parent, committed_at: at, inquiry_text: text, body_hash: 'h', source_ids: [`s-${id}`] });
  it('a fork makes the newer tip current and the older one abandoned back to the shared parent', () => {
    const commits = [c('a', null, '1'), c('b', 'a', '2'), c('c', 'b', '3'), c('d', 'a', '4')];
    const lines = inquiryLines(commits, 'D');
    expect(lines.current?.tip.id).toBe('d');
    expect(lines.abandoned.map((l) => l.distinctive.map((x) => x.id))).toEqual([['b', 'c']]);
    expect(abandonedInquiries(commits, 'now').departed).toEqual([{ question: 'c', source_ids: ['s-b', 's-c'] }]);
  });
  it('two abandoned lines asking the same question give one entry', () => {
    const commits = [c('a', null, '1'), c('b', 'a', '2', 'same'), c('x', 'a', '3', 'same'), c('d', 'a', '4')];
    expect(abandonedInquiries(commits, null).departed).toHaveLength(1);
  });
});

describe('merges', () => {
  it('Margin merge is the sorted union of paragraphs', () => {
    expect(mergeStrategyFor('documents/a/x.margin.md')?.('b\n\na', 'a\n\nc')).toBe('a\n\nb\n\nc');
    expect(mergeStrategyFor('documents/a/x.md')).toBeNull();
  });
  it('record merge: equal times prefer the deleted one, else the later', () => {
    const r = (over: { updated_at?: string; deleted_at?: string }): { id: string; created_at: string; updated_at: string; deleted_at?: string } => ({ id: '1', created_at: 'c', updated_at: '2024-01', ...over });
    expect(mergeRecords([r({})], [r({ deleted_at: 'x' })])[0].deleted_at).toBe('x');
    expect(mergeRecords([r({ updated_at: '2024-03' })], [r({ updated_at: '2024-02', deleted_at: 'x' })])[0].deleted_at).toBeUndefined();
  });
  it('inquiry logs union by id with the local commit winning', () => {
    const local = JSON.stringify({ version: 1, commits: [{ id: 'a', document_id: 'D', parent_id: null, committed_at: '1', inquiry_text: 'local', body_hash: 'h' }] });
    const remote = JSON.stringify({ version: 1, commits: [{ id: 'a', document_id: 'D', parent_id: null, committed_at: '1', inquiry_text: 'remote', body_hash: 'h' }, { id: 'b', document_id: 'D', parent_id: 'a', committed_at: '2', inquiry_text: 'x', body_hash: 'h' }] });
    const merged = JSON.parse(mergeStrategyFor('.tavlin/inquiry-log.json')?.(local, remote) ?? '');
    expect(merged.commits.map((x: { inquiry_text: string }) => x.inquiry_text)).toEqual(['local', 'x']);
  });
});
