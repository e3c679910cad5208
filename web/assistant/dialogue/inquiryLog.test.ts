import { afterEach, describe, expect, it, vi } from 'vitest';

import { emptyInquiryLog, sha256Hex, type Annotation, type DocumentRecord, type InquiryLogFile, type SourceRecord } from '../../workspace';
import { graphLines, inquiryGraphRows } from './graph';
import {
  commitsForDocument,
  createInquiryLogStore,
  RETREAT_ANNOTATIONS_FAILED,
  RETREAT_BODY_DAMAGED,
  RETREAT_COMMENTS_DAMAGED,
  RETREAT_COMMENTS_MISSING,
  RETREAT_BODY_MISSING,
  type InquiryLogDeps,
} from './inquiryLog';

const ROOT = '/ws';

afterEach(() => {
  vi.restoreAllMocks();
});
const AT = '2024-01-01T00:00:00.000Z';

function doc(extra: Partial<DocumentRecord> = {}): DocumentRecord {
  return { id: 'doc-1', title: 'Tides', folder_id: 'f-1', created_at: AT, updated_at: AT, last_opened_at: AT, body: 'Draft one.\n', ...extra } as DocumentRecord;
}

const source: SourceRecord = { id: 'src-1', title: 'Moon paper', path: 'sources/moon.md' } as SourceRecord;

const comment = (id: string, extra: Record<string, unknown> = {}): Annotation =>
  ({
    id,
    anchor: { state: 'attached', text_snapshot: 'Draft', prefix: '', suffix: '' },
    author: 'writer',
    links: [],
    mentions: [],
    created_at: AT,
    updated_at: AT,
    target_kind: 'document',
    target: { kind: 'document', document_id: 'doc-1' },
    body: 'check this',
    ...extra,
  }) as Annotation;

const evidence: Annotation = {
  id: 'ev-1',
  anchor: { state: 'attached', text_snapshot: 'moon', prefix: '', suffix: '' },
  author: 'writer',
  links: [],
  mentions: [{ id: 'mn-1', target_kind: 'document', target_document_id: 'doc-1' }],
  created_at: AT,
  updated_at: AT,
  target_kind: 'source',
  target: { kind: 'source', source_id: 'src-1', source_path: 'sources/moon.md' },
  inquiry_relation: 'supports',
} as unknown as Annotation;

function setup(options: { document?: DocumentRecord; annotations?: Annotation[]; sources?: SourceRecord[]; sourceFiles?: Record<string, string> } = {}) {
  let log: InquiryLogFile = emptyInquiryLog();
  const objects = new Map<string, Uint8Array>();
  const objectWrites: string[] = [];
  const state = { document: options.document ?? doc(), annotations: options.annotations ?? [], restoreOk: true };
  const sourceFiles = options.sourceFiles ?? {};
  let tick = 0;
  vi.spyOn(Date.prototype, 'toISOString').mockImplementation(() => `2024-01-01T00:00:${String(tick++).padStart(2, '0')}.000Z`);
  const restoreWorkingTree = vi.fn(async (_root: string, tree: { body: string; inquiry: string | null; inquiryBase: string }) => {
    state.document = { ...state.document, body: tree.body, inquiry: tree.inquiry, inquiry_base: tree.inquiryBase };
    return true;
  });
  const restoreDocumentAnnotations = vi.fn(async () => state.restoreOk);
  const deps: InquiryLogDeps = {
    storage: () => ({
      loadInquiryLog: async () => structuredClone(log),
      saveInquiryLog: async (_root, file) => {
        log = structuredClone(file);
      },
      saveInquiryObject: async (_root, hash, bytes) => {
        if (objects.has(hash)) return;
        objectWrites.push(hash);
        objects.set(hash, bytes);
      },
      readInquiryObject: async (_root, hash) => objects.get(hash) ?? null,
      readSourceFile: async (_root, path) => {
        if (!(path in sourceFiles)) throw new Error('unreadable');
        return sourceFiles[path]!;
      },
      loadDocumentState: async () => null,
    }),
    documents: {
      document: () => state.document,
      relativePath: () => 'documents/Tides.md',
      saveCurrentDocument: async () => true,
      setInquiry: async (_root, text) => {
        state.document = { ...state.document, inquiry: text };
        return true;
      },
      setInquiryBase: async (_root, base) => {
        state.document = { ...state.document, inquiry_base: base };
        return true;
      },
      restoreWorkingTree,
    },
    annotations: () => state.annotations,
    sources: () => options.sources ?? [],
    liveEditorState: () => null,
    restoreDocumentAnnotations,
  };
  const store = createInquiryLogStore(deps);
  return { store, state, objects, objectWrites, restoreWorkingTree, restoreDocumentAnnotations, file: () => log };
}

describe('inquiry log commits', () => {
  it('two snapshots of an unchanged document share the body object, the second links to the first', async () => {
    const { store, objectWrites, file } = setup();
    const first = await store.getState().snapshotCurrentState(ROOT);
    const second = await store.getState().snapshotCurrentState(ROOT, { why: '  keep  ', dialogueThreadId: 'th-1' });
    expect(first?.id).toMatch(/^iqc-[0-9a-f]{8}$/u);
    expect(second).toMatchObject({ parent_id: first!.id, body_hash: first!.body_hash, why: 'keep', dialogue_thread_id: 'th-1' });
    expect(first!.body_hash).toBe(sha256Hex('Draft one.\n'));
    expect(objectWrites.filter((h) => h === first!.body_hash)).toHaveLength(1);
    expect(file().commits.map((c) => c.id)).toEqual([first!.id, second!.id]);
    expect(first!.parent_id).toBeNull();
  });

  it('keeps an unreadable source in source_ids but out of the bundle', async () => {
    const other = { id: 'src-2', title: 'Sun paper', path: 'sources/sun.md' } as SourceRecord;
    const linked = comment('c1', { links: [{ target_annotation_id: 'h1', target_kind: 'source', target_source_id: 'src-1', relation: 'supports' }, { target_annotation_id: 'h2', target_kind: 'source', target_source_id: 'src-2', relation: 'context' }] });
    const { store, objects } = setup({ annotations: [linked], sources: [source, other], sourceFiles: { 'sources/moon.md': 'moon text' } });
    const commit = (await store.getState().snapshotCurrentState(ROOT))!;
    expect(commit.source_ids).toEqual(['src-1', 'src-2']);
    const bundle = JSON.parse(new TextDecoder().decode(objects.get(commit.snapshot_hash!)));
    expect(bundle.sources.map((s: { id: string }) => s.id)).toEqual(['src-1']);
    expect(bundle.annotations.map((a: { id: string }) => a.id)).toEqual(['c1']);
  });

  it('a change that differs only in white space does nothing', async () => {
    const { store, file } = setup({ document: doc({ inquiry: 'How?' }) });
    expect(await store.getState().saveInquiryChange(ROOT, { fromInquiry: 'How?', toInquiry: '  How?  ' })).toBeNull();
    expect(file().commits).toHaveLength(0);
  });

  it('a first inquiry on an empty document makes one commit; on a drafted one a before and an after commit', async () => {
    const empty = setup({ document: doc({ body: '' }) });
    const only = await empty.store.getState().saveInquiryChange(ROOT, { fromInquiry: null, toInquiry: 'Why tides?' });
    expect(empty.file().commits.map((c) => c.inquiry_text)).toEqual(['Why tides?']);
    expect(only?.inquiry_text).toBe('Why tides?');

    const drafted = setup({ annotations: [evidence], sources: [source], sourceFiles: { 'sources/moon.md': 'm' } });
    const after = await drafted.store.getState().saveInquiryChange(ROOT, { fromInquiry: null, toInquiry: 'Why tides?', why: 'first' });
    const commits = drafted.file().commits;
    expect(commits.map((c) => c.inquiry_text)).toEqual([null, 'Why tides?']);
    expect(commits[1]).toMatchObject({ parent_id: commits[0]!.id, why: 'first' });
    expect(drafted.state.document.inquiry_base).toBe(after!.id);
    expect(drafted.store.getState().pendingReTriage).toEqual({ documentId: 'doc-1', sinceCommitId: after!.id, edgeAnnotationIds: ['ev-1'] });
    drafted.store.getState().resolvePendingReTriageEdge('ev-1');
    expect(drafted.store.getState().pendingReTriage).toBeNull();
  });

  it('a deleted document loses its commits from the log', async () => {
    const { store, file } = setup();
    await store.getState().loadForWorkspace(ROOT);
    await store.getState().snapshotCurrentState(ROOT);
    await store.dropDocument(ROOT, 'doc-1');
    expect(file().commits).toEqual([]);
    expect(store.getState().commits).toEqual([]);
  });
});

describe('retreat and fork', () => {
  async function threeCommits() {
    const ctx = setup({ annotations: [comment('c1')] });
    const s = () => ctx.store.getState();
    const a = (await s().snapshotCurrentState(ROOT))!;
    ctx.state.document = { ...ctx.state.document, body: 'Draft two.\n', inquiry: 'Second?' };
    const b = (await s().snapshotCurrentState(ROOT))!;
    ctx.state.document = { ...ctx.state.document, body: 'Draft three.\n' };
    const c = (await s().snapshotCurrentState(ROOT))!;
    return { ...ctx, s, a, b, c };
  }

  it('restores the draft and the next commit forks from the retreated commit', async () => {
    const { s, a, b, c, state, restoreDocumentAnnotations } = await threeCommits();
    const left = await s().retreatAndFork(ROOT, a.id, { why: 'too narrow' });
    expect(left).toMatchObject({ parent_id: c.id, why: 'too narrow' });
    expect(state.document).toMatchObject({ body: 'Draft one.\n', inquiry_base: a.id });
    expect(restoreDocumentAnnotations).toHaveBeenCalledWith(ROOT, 'doc-1', [expect.objectContaining({ id: 'c1' })]);
    const fork = (await s().snapshotCurrentState(ROOT))!;
    expect(fork.parent_id).toBe(a.id);

    const rows = inquiryGraphRows(graphLines(s().commits, 'doc-1', state.document.inquiry_base));
    expect(rows.map((r) => [r.commit.id, r.graphKind, r.showLineLabel, r.isCurrentTip])).toEqual([
      [fork.id, 'commit', false, true],
      [a.id, 'fork', false, false],
      [left!.id, 'abandoned', true, false],
      [c.id, 'abandoned', false, false],
      [b.id, 'abandoned', false, false],
    ]);
    expect(rows.at(-1)!.isLastOverall).toBe(true);
    expect(commitsForDocument(s().commits, 'doc-1')[0]!.id).toBe(fork.id);
  });

  it('retreating to the commit the draft descends from does nothing', async () => {
    const { s, c, file, restoreWorkingTree } = await threeCommits();
    const before = file().commits.length;
    expect(await s().retreatAndFork(ROOT, c.id, { why: 'x' })).toBeNull();
    expect(s().error).toBeNull();
    expect(file().commits).toHaveLength(before);
    expect(restoreWorkingTree).not.toHaveBeenCalled();
  });

  const missing = (objects: Map<string, Uint8Array>, hash: string) => objects.delete(hash);
  const tampered = (objects: Map<string, Uint8Array>, hash: string) => objects.set(hash, new TextEncoder().encode('{"annotations":[],"sources":[]}'));
  it.each([
    { name: 'a missing body object', object: 'body_hash' as const, damage: missing, message: RETREAT_BODY_MISSING },
    { name: 'a body object whose bytes do not hash to its name', object: 'body_hash' as const, damage: tampered, message: RETREAT_BODY_DAMAGED },
    // The comments would come from nowhere else: every live one would be marked deleted.
    { name: 'a missing bundle', object: 'snapshot_hash' as const, damage: missing, message: RETREAT_COMMENTS_MISSING },
    { name: 'a bundle whose bytes do not hash to its name', object: 'snapshot_hash' as const, damage: tampered, message: RETREAT_COMMENTS_DAMAGED },
  ])('$name cancels the retreat and changes nothing', async ({ object, damage, message }) => {
    const { s, a, objects, file, state, restoreWorkingTree, restoreDocumentAnnotations } = await threeCommits();
    damage(objects, a[object]!);
    const before = { commits: file().commits.length, body: state.document.body };
    expect(await s().retreatAndFork(ROOT, a.id, { why: 'x' })).toBeNull();
    expect(s().error).toBe(message);
    expect(file().commits).toHaveLength(before.commits);
    expect(state.document.body).toBe(before.body);
    expect(restoreWorkingTree).not.toHaveBeenCalled();
    expect(restoreDocumentAnnotations).not.toHaveBeenCalled();
  });

  it('a failed comment restore is reported, and the draft is not restored', async () => {
    const { s, a, state, restoreWorkingTree } = await threeCommits();
    state.restoreOk = false;
    expect(await s().retreatAndFork(ROOT, a.id, { why: 'x' })).toBeNull();
    expect(s().error).toBe(RETREAT_ANNOTATIONS_FAILED);
    expect(restoreWorkingTree).not.toHaveBeenCalled();
    expect(state.document.body).toBe('Draft three.\n');
  });
});
