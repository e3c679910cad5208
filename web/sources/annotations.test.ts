import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';

import { createAppEvents, type AppEvents } from '../core';
import { bodyBlockTexts, cleanSourceBody, createNodeFs, createWorkspaceStorage, hashSourceText, type Annotation, type SourceAnnotation, type SourceRecord } from '../workspace';
import { anchorSourceQuote, createAnnotationActions, NOT_LOADED_ERROR, reanchorSourceHighlights, type AnnotationsWriteState } from './annotations';

const NOW = '2024-06-01T12:00:00.000Z';
let root: string;
let storage: ReturnType<typeof createWorkspaceStorage>;
let store: ReturnType<typeof makeStore>;
let events: AppEvents;
let emitted: Array<[string, unknown]>;
let ids: number;
let actions: ReturnType<typeof createAnnotationActions>;

const makeStore = () => create<AnnotationsWriteState>()(() => ({ annotations: [], loading: false, loaded: false, error: null }));

beforeEach(async () => {
  root = await mkdtemp(join(tmpdir(), 'sources-annotations-'));
  storage = createWorkspaceStorage(await createNodeFs(), { registerSelfWrite: () => {}, now: () => NOW });
  store = makeStore();
  events = createAppEvents();
  emitted = [];
  for (const name of ['annotationUpserted', 'annotationResolved', 'annotationsDeleted', 'sourceFileRewritten'] as const)
    events.subscribe(name, (payload) => void emitted.push([name, payload]));
  ids = 0;
  actions = createAnnotationActions({
    storage: () => storage,
    store: () => store,
    events,
    now: () => NOW,
    makeId: (prefix) => `${prefix}-${String(++ids).padStart(8, '0')}`,
  });
});
afterEach(async () => {
  await rm(root, { recursive: true, force: true });
});

const onDisk = async (): Promise<Annotation[]> => JSON.parse(await readFile(join(root, '.tavlin/annotations.json'), 'utf8')).annotations;

async function pasted(body: string): Promise<SourceRecord> {
  return storage.createPastedSource(root, { title: 'Paper', body });
}

const blockAnchor = (block: number, start: number, end: number, text: string) =>
  ({ state: 'attached', start: { block_index: block, offset: start, context: '' }, end: { block_index: block, offset: end, context: '' }, text_snapshot: text }) as const;

describe('the write guard', () => {
  it('refuses every write before the first load and saves nothing', async () => {
    const source = await pasted('Some text.');
    expect(await actions.addAnnotation(root, source, 'Some text.', { anchor: blockAnchor(0, 0, 4, 'Some') })).toBeNull();
    expect(await actions.updateAnnotation(root, 'an-1', { body: 'x' })).toBe(false);
    expect(await actions.removeAnnotationsForSource(root, source.id)).toEqual([]);
    expect(store.getState().error).toBe(NOT_LOADED_ERROR);
    await expect(readFile(join(root, '.tavlin/annotations.json'), 'utf8')).rejects.toThrow();
  });
});

describe('overlapping writes', () => {
  it('two writes started together both reach the file', async () => {
    await actions.refreshAnnotations(root);
    const anchor = { state: 'doc-level', scope: 'document' } as const;
    const [a, b] = await Promise.all([
      actions.addDocumentAnnotation(root, 'doc-1', anchor, 'first'),
      actions.addDocumentAnnotation(root, 'doc-1', anchor, 'second'),
    ]);
    expect((await onDisk()).map((r) => r.id).sort()).toEqual([a, b].sort());
    expect(store.getState().annotations).toHaveLength(2);
    // and an update racing an add keeps both changes
    await Promise.all([actions.updateAnnotation(root, a as string, { body: 'edited' }), actions.addDocumentAnnotation(root, 'doc-1', anchor, 'third')]);
    const disk = await onDisk();
    expect(disk).toHaveLength(3);
    expect(disk.find((r) => r.id === a)?.body).toBe('edited');
  });
});

describe('source highlights and their markers', () => {
  it('a new highlight is saved with context and hash, and its markers are written into the source file', async () => {
    const body = 'Intro paragraph.\n\nThe key finding is here.';
    const source = await pasted(body);
    await actions.refreshAnnotations(root);
    const fileText = await storage.readSourceFile(root, source.path);
    const id = await actions.addAnnotation(root, source, fileText, { anchor: blockAnchor(1, 4, 15, 'key finding'), body: '  note  ' });
    const [record] = (await onDisk()) as SourceAnnotation[];
    expect(record).toMatchObject({
      id,
      body: 'note',
      author: 'writer',
      anchor: { state: 'attached', text_snapshot: 'key finding', prefix: 'The ', suffix: ' is here.' },
      target: { source_id: source.id, source_content_hash: hashSourceText(body) },
    });
    const rewritten = await storage.readSourceFile(root, source.path);
    expect(rewritten).toContain(`The <!-- comment-anchor id="${id}" -->key finding<!-- /comment-anchor id="${id}" --> is here.`);
    expect(cleanSourceBody(rewritten)).toBe(body);
    expect(emitted.map(([name]) => name)).toEqual(['sourceFileRewritten']);

    await actions.deleteAnnotation(root, id as string);
    expect(await storage.readSourceFile(root, source.path)).not.toContain('comment-anchor');
    expect((await onDisk())[0].deleted_at).toBe(NOW);
    expect(emitted.at(-1)).toEqual(['annotationsDeleted', { workspacePath: root, sourceId: source.id, annotationIds: [id] }]);
  });

  it('resolving twice announces it once; reopening clears the resolution keys', async () => {
    await actions.refreshAnnotations(root);
    const id = (await actions.addDocumentAnnotation(root, 'doc-1', { state: 'doc-level', scope: 'document' }, 'x')) as string;
    await actions.resolveAnnotation(root, id, 'manual');
    await actions.resolveAnnotation(root, id, 'manual');
    expect(emitted.filter(([name]) => name === 'annotationResolved')).toHaveLength(1);
    await actions.reopenAnnotation(root, id);
    const [record] = await onDisk();
    expect(record.lifecycle).toBeUndefined();
    expect(record.resolved_at).toBeUndefined();
    expect(record.resolved_via).toBeUndefined();
  });

  it('a document comment cannot be emptied; removing a source marks all its highlights', async () => {
    await actions.refreshAnnotations(root);
    const id = (await actions.addDocumentAnnotation(root, 'doc-1', { state: 'doc-level', scope: 'document' }, 'x')) as string;
    expect(await actions.updateAnnotation(root, id, { body: '   ' })).toBe(false);
    const source = await pasted('Alpha beta gamma.');
    const text = await storage.readSourceFile(root, source.path);
    await actions.addAnnotation(root, source, text, { anchor: blockAnchor(0, 0, 5, 'Alpha') });
    await actions.addAnnotation(root, source, text, { anchor: blockAnchor(0, 6, 10, 'beta') });
    const removed = await actions.removeAnnotationsForSource(root, source.id);
    expect(removed).toHaveLength(2);
    expect((await onDisk()).filter((a) => a.deleted_at).map((a) => a.id).sort()).toEqual([...removed].sort());
  });
  it("opening a source with highlights re-anchors them on blocks split off the page's thread; one without is not split", async () => {
    const split = vi.fn(async (_id: string, body: string) => bodyBlockTexts(body));
    const withSplit = createAnnotationActions({ storage: () => storage, store: () => store, events, now: () => NOW, makeId: (p) => `${p}-${++ids}`, splitBlocks: split });
    const a = await pasted('First paper.\n\nIts key finding.');
    const b = await pasted('Second paper.\n\nAnother finding.');
    const bare = await pasted('Third paper, no highlights.');
    await withSplit.refreshAnnotations(root);
    await withSplit.addAnnotation(root, a, await storage.readSourceFile(root, a.path), { anchor: blockAnchor(1, 4, 15, 'key finding') });
    await withSplit.addAnnotation(root, b, await storage.readSourceFile(root, b.path), { anchor: blockAnchor(1, 8, 15, 'finding') });
    const held = store.getState().annotations;
    await withSplit.resolveForSource(root, bare.id, await storage.readSourceFile(root, bare.path));
    expect(split).not.toHaveBeenCalled();
    // Nothing to re-anchor: the list the views hold is kept, not replaced by an equal copy.
    expect(store.getState().annotations).toBe(held);
    await withSplit.resolveForSource(root, a.id, await storage.readSourceFile(root, a.path));
    expect(split).toHaveBeenCalledExactlyOnceWith(a.id, 'First paper.\n\nIts key finding.');
    expect(store.getState().annotations.find((x) => x.target_kind === 'source' && x.target.source_id === a.id)?.anchor).toMatchObject({ state: 'attached', text_snapshot: 'key finding' });
  });
});

describe('anchoring a quote given as text', () => {
  const base = { id: 'an-q', sourceId: 'src-1', sourcePath: 'sources/a.md', sourceContentHash: 'h', author: 'ai' as const, now: NOW };
  const body = 'First block says alpha.\n\nSecond block says beta and beta.';
  it.each([
    ['once', 'alpha', 'drop', 'attached', { prefix: 'First block says ', suffix: '.' }],
    ['twice, even under drop', 'beta', 'drop', 'orphaned', { prefix: '', suffix: '', orphaned_at: NOW }],
    ['absent, dropped', 'gamma', 'drop', 'not_found', undefined],
    ['absent, kept', 'gamma', 'orphan', 'orphaned', { text_snapshot: 'gamma' }],
    ['empty', '', 'orphan', 'orphaned', { text_snapshot: '' }],
  ] as const)('a quote found %s', (_label, quote, policy, status, anchor) => {
    const result = anchorSourceQuote({ ...base, sourceBody: body, quote, notFoundPolicy: policy });
    expect(result.status).toBe(status);
    if (anchor) expect((result as { annotation: SourceAnnotation }).annotation.anchor).toMatchObject(anchor);
  });
});

describe('re-anchoring against the current text', () => {
  const highlight = (anchor: SourceAnnotation['anchor'], hash?: string): SourceAnnotation => ({
    id: 'an-1',
    target_kind: 'source',
    target: { kind: 'source', source_id: 'src-1', source_path: 'sources/a.md', ...(hash ? { source_content_hash: hash } : {}) },
    anchor,
    author: 'writer',
    links: [],
    mentions: [],
    created_at: 't0',
    updated_at: 't0',
  });
  const passage = 'the committee reviewed every submission';

  it('a passage edited away is orphaned; when it returns, fuzzy search re-attaches it', () => {
    const original = `Intro.\n\nIn March ${passage} twice.`;
    const h = highlight({ state: 'attached', text_snapshot: passage, prefix: 'In March ', suffix: ' twice.' }, hashSourceText(original));
    const [gone] = reanchorSourceHighlights([h], 'Intro.\n\nNothing left here.', NOW);
    expect(gone.anchor).toMatchObject({ state: 'orphaned', text_snapshot: passage, orphaned_at: NOW });
    expect(gone._drifted).toBe(true);
    const [back] = reanchorSourceHighlights([gone], `Intro.\n\nLater ${passage.replace('every', 'each')} again.`, NOW);
    expect(back.anchor.state).toBe('attached');
    expect(back._fuzzy).toBe(true);
  });

  it('an unchanged text keeps the record as it was; a hashless one gets the hash', () => {
    const text = `Intro.\n\nIn March ${passage} twice.`;
    const h = highlight({ state: 'attached', text_snapshot: passage, prefix: 'In March ', suffix: ' twice.' });
    const [kept] = reanchorSourceHighlights([h], text, NOW);
    expect(kept.updated_at).toBe('t0');
    expect(kept._drifted).toBeUndefined();
    expect((kept as SourceAnnotation).target.source_content_hash).toBe(hashSourceText(text));
  });
});
