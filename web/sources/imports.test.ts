import { describe, expect, it } from 'vitest';

import type { SourceAnnotation, SourceRecord } from '../workspace';
import { findExistingSource, normalizeDoi } from './discovery';
import {
  countSkippedHighlights,
  cslAuthors,
  cslTitle,
  cslYear,
  importByDoi,
  runZoteroImport,
  zoteroImportSummary,
  zoteroVersionKey,
  type DoiImportDeps,
  type ZoteroImportDeps,
  type ZoteroImportSummary,
  type ZoteroItem,
  type ZoteroLibrary,
} from './imports';

const NOW = '2024-06-01T12:00:00.000Z';
const library: ZoteroLibrary = { kind: 'user', id: '42', name: 'My Library' };
const ROOT = '/ws';

const item = (key: string, fields: Partial<ZoteroItem> = {}): ZoteroItem => ({ key, version: 1, itemType: 'journalArticle', creators: [], tags: [], ...fields });

class MemoryStorage {
  values = new Map<string, string>();
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
}

function fakeDeps(pull: { items: ZoteroItem[]; version: number; notModified?: boolean }, overrides: Partial<ZoteroImportDeps> = {}) {
  const calls: Array<[string, unknown]> = [];
  const sources: SourceRecord[] = [];
  const texts: Array<{ title: string; body: string }> = [];
  const appended: SourceAnnotation[] = [];
  const storage = new MemoryStorage();
  const deps: ZoteroImportDeps = {
    invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (cmd === 'zotero_pull_items') return { notModified: false, ...pull } as T;
      if (cmd === 'zotero_fetch_attachment') return `/cache/zotero-${String(args?.itemKey)}.pdf` as T;
      throw new Error(`unexpected ${cmd}`);
    },
    sources: () => sources,
    importPdfSource: async (_root, path, metadata) => {
      const record: SourceRecord = { id: `src-${sources.length}`, title: path, path: `sources/p-${sources.length}.md`, created_at: NOW, updated_at: NOW, metadata };
      sources.push(record);
      return record;
    },
    readSourceFile: async () => 'The method works well.\n\nResults repeat: twice twice.',
    createPastedSources: async (_root, list) => {
      texts.push(...list);
    },
    refreshSources: async () => {},
    appendSourceAnnotations: async (_root, records) => {
      appended.push(...records);
      return true;
    },
    storage,
    now: () => NOW,
    ...overrides,
  };
  return { deps, calls, sources, texts, appended, storage };
}

const paper = [
  item('P1', { title: 'With PDF', doi: '10.1/a' }),
  item('A1', { itemType: 'attachment', parentItem: 'P1', contentType: 'application/pdf', linkMode: 'imported_file' }),
  item('N1', { itemType: 'annotation', parentItem: 'A1', annotationText: ' The   method works ', annotationComment: 'good' }),
  item('N2', { itemType: 'annotation', parentItem: 'A1', annotationText: 'twice' }),
  item('N3', { itemType: 'annotation', parentItem: 'A1', annotationText: '' }),
  item('B1', { itemType: 'book', title: '', url: 'https://b.example', tags: ['x', 'y'] }),
  item('L1', { itemType: 'attachment', parentItem: 'B1', contentType: 'application/pdf', linkMode: 'linked_file' }),
  item('S1', { itemType: 'attachment' }),
  item('S2', { itemType: 'annotation', parentItem: 'S1', annotationText: 'orphan' }),
];

describe('the Zotero import', () => {
  it('imports PDFs with their highlights and the other items as text sources, then stores the version', async () => {
    const { deps, texts, appended, storage, calls } = fakeDeps({ items: paper, version: 77 });
    const progress: Array<[number, number]> = [];
    const summary = await runZoteroImport(ROOT, library, (d, t) => progress.push([d, t]), deps);
    expect(summary).toEqual({ imported: 2, deduped: 0, highlightsAttached: 1, highlightsOrphaned: 1, skippedHighlights: 1, errors: 0, upToDate: false, joined: [] });
    expect(progress).toEqual([[1, 2], [2, 2]]);
    expect(calls[0]).toEqual(['zotero_pull_items', { libraryKind: 'user', libraryId: '42' }]);
    expect(appended.map((a) => a.id)).toEqual(['an-zot-42-N1', 'an-zot-42-N2']);
    expect(appended[0]).toMatchObject({ body: 'good', anchor: { state: 'attached', text_snapshot: 'The method works' } });
    expect(texts.map((t) => t.title)).toEqual(['Zotero B1']);
    expect(texts[0].body).toBe('# Zotero B1\n\n[Link](https://b.example)\n\n**Tags:** x, y');
    expect(storage.getItem(zoteroVersionKey(ROOT, library))).toBe('77');
  });

  it('an item whose PDF is one already imported joins that source and says so, not counted as imported', async () => {
    const existing: SourceRecord = { id: 'src-old', title: 'Flows of the Archive', path: 'sources/old.md', created_at: NOW, updated_at: NOW };
    const { deps, sources, appended } = fakeDeps({ items: paper.slice(0, 3), version: 80 }, {});
    sources.push(existing);
    // The PDF import finds the same bytes and gives the source already there.
    deps.importPdfSource = async () => existing;
    const summary = await runZoteroImport(ROOT, library, undefined, deps);
    expect(summary).toMatchObject({ imported: 0, deduped: 1, highlightsAttached: 1, joined: [{ item: 'With PDF', source: 'Flows of the Archive' }] });
    expect(appended).toHaveLength(1);
    expect(zoteroImportSummary(summary)).toBe('Imported 0 sources · 1 already imported · "With PDF" joined "Flows of the Archive" (same PDF) · 1 highlight');
  });

  it('keeps the stored version when the highlights could not be saved, so the next import retries them', async () => {
    const { deps, storage } = fakeDeps({ items: paper, version: 78 }, { appendSourceAnnotations: async () => false });
    storage.setItem(zoteroVersionKey(ROOT, library), '70');
    const summary = await runZoteroImport(ROOT, library, undefined, deps);
    expect(summary).toMatchObject({ errors: 1, highlightsAttached: 0, highlightsOrphaned: 0 });
    expect(storage.getItem(zoteroVersionKey(ROOT, library))).toBe('70');
  });

  it.each([
    ['a failing text-source batch', { createPastedSources: async () => Promise.reject(new Error('disk full')) }],
    ['a failing refresh', { refreshSources: async () => Promise.reject(new Error('gone')) }],
  ])('%s counts one error and leaves the version unstored', async (_label, overrides) => {
    const { deps, storage } = fakeDeps({ items: paper, version: 79 }, overrides as Partial<ZoteroImportDeps>);
    const summary = await runZoteroImport(ROOT, library, undefined, deps);
    expect(summary.errors).toBe(1);
    expect(storage.getItem(zoteroVersionKey(ROOT, library))).toBeNull();
  });

  it('an unchanged library is up to date; a stored version that is not a number gives a full pull', async () => {
    const same = fakeDeps({ items: [], version: 5, notModified: true });
    same.storage.setItem(zoteroVersionKey(ROOT, library), '5x');
    expect(zoteroImportSummary(await runZoteroImport(ROOT, library, undefined, same.deps))).toBe('Zotero library is already up to date.');
    expect(same.calls[0][1]).toEqual({ libraryKind: 'user', libraryId: '42', since: 5 });
    expect(same.storage.getItem(zoteroVersionKey(ROOT, library))).toBe('5x');
    const word = fakeDeps({ items: [], version: 6 });
    word.storage.setItem(zoteroVersionKey(ROOT, library), 'many');
    await runZoteroImport(ROOT, library, undefined, word.deps);
    expect(word.calls[0][1]).toEqual({ libraryKind: 'user', libraryId: '42' });
  });

  it('items already imported are skipped by their Zotero key or DOI; one failing PDF does not stop the rest', async () => {
    const { deps, sources, texts } = fakeDeps({
      items: [
        item('K1', { title: 'Known' }),
        item('D1', { title: 'Same DOI', doi: '10.9/Z' }),
        item('F1', { title: 'Broken' }),
        item('FA', { itemType: 'attachment', parentItem: 'F1', contentType: 'application/pdf', linkMode: 'imported_url' }),
        item('T1', { title: 'Text' }),
      ],
      version: 3,
    });
    sources.push(
      { id: 'src-a', title: 'a', path: 'sources/a.md', created_at: NOW, updated_at: NOW, metadata: { external_ref: { provider: 'zotero', id: 'K1' } } },
      { id: 'src-b', title: 'b', path: 'sources/b.md', created_at: NOW, updated_at: NOW, metadata: { doi: 'https://doi.org/10.9/z' } },
    );
    deps.importPdfSource = async () => Promise.reject(new Error('PDF format error'));
    const summary = await runZoteroImport(ROOT, library, undefined, deps);
    expect(summary).toMatchObject({ imported: 1, deduped: 2, errors: 1 });
    expect(texts.map((t) => t.title)).toEqual(['Text']);
  });

  it.each([
    ['refused', async () => Promise.reject(new Error('forbidden path: /cache/zotero-A1.pdf'))],
    ['answered with no source', async () => null],
  ])('a PDF item whose source is %s counts as an error and keeps the stored version', async (_label, importPdfSource) => {
    const { deps, storage, texts } = fakeDeps({ items: paper, version: 80 }, { importPdfSource });
    storage.setItem(zoteroVersionKey(ROOT, library), '70');
    const summary = await runZoteroImport(ROOT, library, undefined, deps);
    expect(summary).toMatchObject({ imported: 1, errors: 1, highlightsAttached: 0 });
    expect(zoteroImportSummary(summary)).toBe('Imported 1 source · 1 error');
    expect(texts.map((t) => t.title)).toEqual(['Zotero B1']);
    // The next import pulls the same changes again and retries the item.
    expect(storage.getItem(zoteroVersionKey(ROOT, library))).toBe('70');
  });

  it('counts annotations whose attachment has no top-level item as skipped', () => {
    expect(countSkippedHighlights(paper)).toBe(1);
  });
});

describe('the import summary', () => {
  const base: ZoteroImportSummary = { imported: 0, deduped: 0, highlightsAttached: 0, highlightsOrphaned: 0, skippedHighlights: 0, errors: 0, upToDate: false, joined: [] };
  it.each([
    [{ imported: 1, highlightsAttached: 2, highlightsOrphaned: 1, errors: 2 }, 'Imported 1 source · 3 highlights (1 to re-anchor) · 2 errors'],
    [{ imported: 0 }, 'Imported 0 sources'],
    [{ imported: 3, deduped: 2, highlightsAttached: 1, skippedHighlights: 4 }, 'Imported 3 sources · 2 already imported · 1 highlight'],
    [{ imported: 2, errors: 1 }, 'Imported 2 sources · 1 error'],
    [{ imported: 1, deduped: 1, joined: [{ item: 'Second copy', source: 'Flows' }] }, 'Imported 1 source · 1 already imported · "Second copy" joined "Flows" (same PDF)'],
  ])('%o', (fields, text) => expect(zoteroImportSummary({ ...base, ...fields })).toBe(text));
});

describe('DOIs and Crossref records', () => {
  it.each([
    ['  https://doi.org/10.1371/Journal.PONE.0000308 ', '10.1371/journal.pone.0000308'],
    ['http://dx.doi.org/10.5/x', '10.5/x'],
    ['doi:10.7/abc', '10.7/abc'],
    ['10.', undefined],
    ['not a doi', undefined],
    [null, undefined],
  ])('normalizeDoi(%o)', (text, doi) => expect(normalizeDoi(text)).toBe(doi));

  it('reads titles, authors and years the way Crossref writes them', () => {
    expect(cslTitle({ title: ['', 'x'] })).toBeUndefined();
    expect(cslTitle({ title: ['A title'] })).toBe('A title');
    expect(cslAuthors({ author: [{ given: 'Ada', family: 'Lovelace' }, { literal: 'The Group' }, { given: ' ' }, 'x'] })).toEqual(['Ada Lovelace', 'The Group']);
    expect(cslAuthors({ author: 'x' })).toEqual([]);
    expect(cslYear({ issued: { 'date-parts': [[2019, 3]] } })).toBe(2019);
    expect(cslYear({ issued: { 'date-parts': [['2019']] } })).toBeUndefined();
  });

  const doiDeps = (overrides: Partial<DoiImportDeps> = {}) => {
    const created: Array<{ title: string; body: string; metadata: unknown; provenance: unknown }> = [];
    const deps: DoiImportDeps = {
      isShell: () => true,
      invoke: async <T,>() =>
        ({ title: 'A study', author: [{ given: 'Ada', family: 'Lovelace' }], issued: { 'date-parts': [[2020]] }, 'container-title': 'Journal' }) as T,
      sources: () => [],
      createPastedSource: async (_root, input) => {
        created.push(input);
        return { id: 'src-1', title: input.title, path: 'sources/a.md', created_at: NOW, updated_at: NOW };
      },
      now: () => NOW,
      ...overrides,
    };
    return { deps, created };
  };

  it('a DOI becomes a source with its Crossref record; a resolver address in front is dropped', async () => {
    const { deps, created } = doiDeps();
    const result = await importByDoi(ROOT, 'https://doi.org/10.1/ABC', deps);
    expect(result).toMatchObject({ ok: true, source: { id: 'src-1' } });
    expect(created[0].body).toBe('# A study\n\n**Authors:** Ada Lovelace\n\n2020 · Journal\n\n**DOI:** [10.1/abc](https://doi.org/10.1/abc)');
    expect(created[0].metadata).toMatchObject({ external_ref: { provider: 'crossref', id: '10.1/abc' }, doi: '10.1/abc', authors: ['Ada Lovelace'] });
    expect(created[0].provenance).toEqual({ kind: 'crossref-import', imported_at: NOW });
  });

  it.each([
    ['outside the desktop app', { isShell: () => false }, 'x', { ok: false, reason: 'DOI import is only available in the desktop app.' }],
    ['not a DOI', {}, 'hello', { ok: false, reason: "That doesn't look like a DOI." }],
    ['a Crossref failure', { invoke: async () => Promise.reject('Crossref: no work for DOI 10.1/x') }, '10.1/x', { ok: false, reason: 'Crossref: no work for DOI 10.1/x' }],
    ['a store that could not create it', { createPastedSource: async () => null }, '10.1/x', { ok: false, reason: 'Failed to create the source.' }],
  ])('%s', async (_label, overrides, text, expected) => {
    expect(await importByDoi(ROOT, text, doiDeps(overrides as Partial<DoiImportDeps>).deps)).toEqual(expected);
  });

  it('an already imported DOI answers the existing source without calling Crossref', async () => {
    const existing: SourceRecord = { id: 'src-9', title: 'Old', path: 'sources/o.md', created_at: NOW, updated_at: NOW, metadata: { doi: '10.1/X' } };
    const { deps } = doiDeps({ sources: () => [existing], invoke: async () => Promise.reject(new Error('called')) });
    expect(await importByDoi(ROOT, 'doi:10.1/x', deps)).toEqual({ ok: true, deduped: true, source: existing });
    expect(findExistingSource([existing], { arxivId: '1' })).toBeUndefined();
  });
});
