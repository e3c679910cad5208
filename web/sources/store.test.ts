import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { create } from 'zustand';

import { createAppEvents } from '../core';
import { createNodeFs, createWorkspaceStorage } from '../workspace';
import { createAnnotationActions, type AnnotationsWriteState } from './annotations';
import { createSourcesStore } from './store';

const NOW = '2024-06-01T12:00:00.000Z';
const extraction = {
  markdown: '# Paper\n\nThe findings are clear.',
  page_count: 3,
  blocks: [{ block_index: 0, page_no: 1, bbox: [0.1, 0.1, 0.9, 0.2] }],
  status: 'ok',
  extractor: 'pdfium',
  extractor_version: '1',
};

let root: string;
let store: ReturnType<typeof createSourcesStore>;
let notices: Array<[string, string, number]>;
let emitted: string[];
let annotations: ReturnType<typeof createAnnotationActions>;

beforeEach(async () => {
  root = await mkdtemp(join(tmpdir(), 'sources-store-'));
  const storage = createWorkspaceStorage(await createNodeFs(), {
    registerSelfWrite: () => {},
    now: () => NOW,
    extractPdf: async (path) => {
      if (String(path).includes('corrupt')) throw new Error('PDF format error: file is not a PDF or is damaged');
      return extraction;
    },
  });
  const events = createAppEvents();
  emitted = [];
  events.subscribe('annotationsDeleted', () => void emitted.push('annotationsDeleted'));
  events.subscribe('sourceDeleted', () => void emitted.push('sourceDeleted'));
  const annotationsState = create<AnnotationsWriteState>()(() => ({ annotations: [], loading: false, loaded: false, error: null }));
  annotations = createAnnotationActions({ storage: () => storage, store: () => annotationsState, events, now: () => NOW, makeId: (p) => `${p}-00000001` });
  notices = [];
  store = createSourcesStore({
    storage: () => storage,
    annotations: () => annotations,
    events,
    notify: (tone, message, ms) => void notices.push([tone, message, ms]),
    now: () => NOW,
  });
  await mkdir(join(root, 'in'), { recursive: true });
});
afterEach(async () => {
  await rm(root, { recursive: true, force: true });
});

const sourcesFile = async () => JSON.parse(await readFile(join(root, '.tavlin/sources.json'), 'utf8')).sources as Array<{ id: string; deleted_at?: string }>;

describe('the sources store', () => {
  it('a pasted source is listed first and selected with its text', async () => {
    const first = await store.getState().createPastedSource(root, { title: 'One', body: 'First body.' });
    const second = await store.getState().createPastedSource(root, { title: 'Two', body: 'Second body.' });
    expect(store.getState().sources.map((s) => s.id)).toEqual([second?.id, first?.id]);
    expect(store.getState().selectedSourceId).toBe(second?.id);
    expect(store.getState().selectedSourceContent).toContain('Second body.');
  });

  it('imports started together all reach sources.json', async () => {
    await writeFile(join(root, 'in/a.pdf'), '%PDF-1 a');
    const results = await Promise.all([
      store.getState().createPastedSource(root, { title: 'A', body: 'a' }),
      store.getState().importPdfSource(root, join(root, 'in/a.pdf')),
      store.getState().createPastedSource(root, { title: 'C', body: 'c' }),
    ]);
    expect((await sourcesFile()).map((s) => s.id).sort()).toEqual(results.map((r) => r?.id).sort());
  });

  it('a PDF imported twice is one source, listed once', async () => {
    await writeFile(join(root, 'in/paper.pdf'), '%PDF-1 paper');
    const first = await store.getState().importPdfSource(root, join(root, 'in/paper.pdf'));
    const again = await store.getState().importPdfSource(root, join(root, 'in/paper.pdf'));
    expect(again?.id).toBe(first?.id);
    expect(store.getState().sources).toHaveLength(1);
    expect(store.getState().selectedSourceContent).toContain('The findings are clear.');
  });

  it('a PDF that cannot be extracted leaves the extraction error and no source behind', async () => {
    await writeFile(join(root, 'in/corrupt.pdf'), 'garbage');
    expect(await store.getState().importPdfSource(root, join(root, 'in/corrupt.pdf'))).toBeNull();
    expect(store.getState().error).toBe('PDF format error: file is not a PDF or is damaged');
    expect(await readdir(join(root, 'sources')).catch(() => [])).toEqual([]);
    expect(store.getState().sources).toEqual([]);
  });

  it('re-extracting a text source warns and changes nothing', async () => {
    const source = await store.getState().createPastedSource(root, { title: 'T', body: 'b' });
    expect(await store.getState().reextractSource(root, source?.id as string)).toBeNull();
    expect(notices).toEqual([['warning', 'Only PDF sources can be re-extracted', 4500]]);
  });

  it('deleting keeps the files and the row, marks the highlights and announces them first', async () => {
    const source = await store.getState().createPastedSource(root, { title: 'T', body: 'Alpha beta.' });
    const id = source?.id as string;
    await annotations.refreshAnnotations(root);
    const text = await readFile(join(root, source?.path as string), 'utf8');
    await annotations.addAnnotation(root, { id, path: source?.path as string }, text, {
      anchor: { state: 'attached', start: { block_index: 0, offset: 0, context: '' }, end: { block_index: 0, offset: 5, context: '' }, text_snapshot: 'Alpha' },
    });
    expect(await store.getState().deleteSource(root, id)).toBe(true);
    expect(store.getState().sources).toEqual([]);
    expect(store.getState().selectedSourceId).toBeNull();
    expect((await sourcesFile())[0]).toMatchObject({ id, deleted_at: NOW });
    expect(await readdir(join(root, 'sources'))).toHaveLength(1);
    expect(emitted).toEqual(['annotationsDeleted', 'sourceDeleted']);
    expect(await store.getState().deleteSource(root, 'src-none')).toBe(false);
    expect(store.getState().error).toBe('Source "src-none" not found');
  });
});
