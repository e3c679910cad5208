import { describe, expect, it } from 'vitest';

import {
  Annotation,
  blockRangeOfTextAnchor,
  DialogueUpdateSchema,
  ExtractPdfResult,
  InquiryLogFile,
  SourcePdfInfo,
  Task,
  TasksFile,
} from './schemas';

const comment = {
  id: 'cm-1',
  target_kind: 'document',
  target: { kind: 'document', document_id: 'doc-1' },
  anchor: { state: 'attached', text_snapshot: 'x' },
  body: 'note',
  created_at: 't',
  updated_at: 't',
};
const highlight = {
  id: 'an-1',
  target_kind: 'source',
  target: { kind: 'source', source_id: 'src-1', source_path: 'sources/a-1.md' },
  anchor: { state: 'attached', text_snapshot: 'x', prefix: 'p', suffix: 's' },
  created_at: 't',
  updated_at: 't',
};

const issues = (result: { success: boolean; error?: { issues: Array<{ message: string }> } }): string[] =>
  result.success ? [] : (result.error?.issues.map((i) => i.message) ?? []);

describe('annotation records', () => {
  it('fill defaults and read the author "agent" as "ai"', () => {
    const parsed = Annotation.parse({ ...comment, author: 'agent' });
    expect(parsed).toMatchObject({ author: 'ai', links: [], mentions: [], anchor: { prefix: '', suffix: '' } });
    expect(Annotation.parse(comment).author).toBe('writer');
  });

  it.each([
    ['a source highlight without body', highlight, true],
    ['a document comment without body', { ...comment, body: undefined }, false],
    ['an orphaned anchor with an offset time', { ...comment, anchor: { state: 'orphaned', text_snapshot: 'x', orphaned_at: '2024-05-01T10:00:00+02:00' } }, true],
    ['an orphaned anchor without a time', { ...comment, anchor: { state: 'orphaned', text_snapshot: 'x' } }, false],
    ['a doc-level anchor', { ...comment, anchor: { state: 'doc-level', scope: 'inquiry' } }, true],
    ['a 65-character prefix', { ...comment, anchor: { state: 'attached', text_snapshot: 'x', prefix: 'p'.repeat(65) } }, false],
    ['an unknown target kind', { ...comment, target_kind: 'bit' }, false],
  ])('%s: valid %s', (_name, record, valid) => expect(Annotation.safeParse(record).success).toBe(valid));

  it('a mention or link without the field of its kind names that field', () => {
    const mention = Annotation.safeParse({ ...comment, mentions: [{ id: 'mn-1', target_kind: 'document' }] });
    expect(issues(mention)).toEqual(["target_document_id required when target_kind === 'document'"]);
    const link = Annotation.safeParse({ ...highlight, links: [{ target_annotation_id: 'cm-1', target_kind: 'source', relation: 'supports' }] });
    expect(issues(link)).toEqual(["target_source_id required when target_kind === 'source'"]);
  });
});

describe('tasks', () => {
  const task = { id: 'task_abc', project_id: 'f-1', description: '  Fix intro  ', created_at: 't', updated_at: 't' };
  it('trim the description and fill defaults', () => {
    expect(Task.parse(task)).toMatchObject({ description: 'Fix intro', status: 'open', links: [], deliverables: [], created_by: 'user' });
  });
  it.each([
    ['a blank description', { ...task, description: '   ' }],
    ['an id of another form', { ...task, id: 'task-1' }],
  ])('refuse %s', (_name, record) => expect(Task.safeParse(record).success).toBe(false));
  it('refuse a tasks file of version 1', () => {
    expect(TasksFile.safeParse({ version: 1, tasks: [] }).success).toBe(false);
    expect(TasksFile.parse({})).toEqual({ version: 2, tasks: [] });
  });
});

describe('inquiry log', () => {
  const commit = (id: string, at: string, extra: object = {}) => ({
    id,
    document_id: 'doc-1',
    committed_at: at,
    inquiry_text: null,
    body_hash: 'h',
    ...extra,
  });
  it('fills missing parents per document in time order; present parents are kept', () => {
    const log = InquiryLogFile.parse({
      commits: [commit('iqc-b', '2024-02'), commit('iqc-a', '2024-01'), { ...commit('iqc-c', '2024-03'), document_id: 'doc-2' }],
    });
    const parents = Object.fromEntries(log.commits.map((c) => [c.id, c.parent_id]));
    expect(parents).toEqual({ 'iqc-a': null, 'iqc-b': 'iqc-a', 'iqc-c': null });
    const kept = InquiryLogFile.parse({ commits: [commit('iqc-b', '2024-02', { parent_id: 'x' }), commit('iqc-a', '2024-01')] });
    expect(kept.commits[0].parent_id).toBe('x');
  });
});

describe('other records', () => {
  it('a dialogue update needs an inquiry, a movement or open questions', () => {
    expect(issues(DialogueUpdateSchema.safeParse({ why: 'because' }))).toEqual(['dialogue update must include at least one field']);
    expect(DialogueUpdateSchema.safeParse({ open_questions: ['q'] }).success).toBe(true);
  });
  it('a pdf hash must be lower-case hex', () => {
    const info = { original_filename: 'a.pdf', page_count: 1, fingerprint: 'f', pdf_hash: 'A'.repeat(64), extractor: 'e', extractor_version: '1', extraction_status: 'ok' };
    expect(issues(SourcePdfInfo.safeParse(info))).toEqual(['pdf_hash must be a lowercase SHA-256 hex digest']);
  });
  it('an extraction result needs four-number boxes', () => {
    const result = { markdown: '', page_count: 0, blocks: [{ block_index: 0, page_no: 1, bbox: [0, 0, 1] }], status: 'ok', extractor: 'x', extractor_version: '1' };
    expect(ExtractPdfResult.safeParse(result).success).toBe(false);
  });
  it('block ranges of text anchors', () => {
    const position = (i: number) => ({ block_index: i, offset: 0 });
    expect(blockRangeOfTextAnchor({ state: 'attached', start: position(1), end: position(3), text_snapshot: 's' })).toEqual({
      start_block_index: 1,
      end_block_index: 3,
      text_snapshot: 's',
    });
    expect(blockRangeOfTextAnchor({ state: 'orphaned', text_snapshot: 'o' })).toEqual({ start_block_index: 0, end_block_index: 0, text_snapshot: 'o' });
    expect(blockRangeOfTextAnchor('nonsense')).toEqual({ start_block_index: 0, end_block_index: 0, text_snapshot: '' });
  });
});
