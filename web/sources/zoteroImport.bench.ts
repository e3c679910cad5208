// Imports a generated Zotero library (TAVLIN_BENCH_ZOTERO_ITEMS top-level items, 2000 by default;
// every tenth has a PDF with two highlights) from a fake of the native Zotero commands into a
// temporary workspace, through the real storage, sources store and annotation operations.
// Run by scripts/bench-sources.sh.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterAll, beforeAll, bench } from 'vitest';
import { create } from 'zustand';

import { createAppEvents } from '../core';
import { createNodeFs, createWorkspaceStorage } from '../workspace';
import { createAnnotationActions, type AnnotationsWriteState } from './annotations';
import { runZoteroImport, type ZoteroItem } from './imports';
import { createSourcesStore } from './store';

const COUNT = Number(process.env.TAVLIN_BENCH_ZOTERO_ITEMS ?? 2000);
const library = { kind: 'user', id: '1', name: 'Bench' };
let base = '';
const items: ZoteroItem[] = [];

beforeAll(async () => {
  base = await mkdtemp(join(tmpdir(), 'bench-zotero-'));
  await mkdir(join(base, 'cache'), { recursive: true });
  for (let i = 0; i < COUNT; i++) {
    const key = `I${i}`;
    items.push({
      key,
      version: 1,
      itemType: 'journalArticle',
      title: `Paper ${i} on the subject`,
      creators: [{ firstName: 'Ada', lastName: `Author${i}` }],
      doi: `10.1000/bench.${i}`,
      date: '2021-05-01',
      abstractNote: `Abstract of paper ${i}. It studies one thing carefully.`,
      tags: ['bench'],
      csl: { 'container-title': 'Journal of Benchmarks' },
    });
    if (i % 10 === 0) {
      items.push({ key: `A${i}`, version: 1, itemType: 'attachment', parentItem: key, contentType: 'application/pdf', linkMode: 'imported_file', creators: [], tags: [] });
      for (const [n, text] of [[1, 'the method'], [2, 'the result']] as const)
        items.push({ key: `N${i}-${n}`, version: 1, itemType: 'annotation', parentItem: `A${i}`, annotationText: text, creators: [], tags: [] });
      await writeFile(join(base, 'cache', `zotero-A${i}.pdf`), `%PDF-1.4 bench ${i}`);
    }
  }
}, 600_000);

afterAll(async () => {
  await rm(base, { recursive: true, force: true });
});

let run = 0;
bench(
  `import a Zotero library of ${COUNT} items`,
  async () => {
    const root = join(base, `ws-${run++}`);
    await mkdir(root, { recursive: true });
    const storage = createWorkspaceStorage(await createNodeFs(), {
      registerSelfWrite: () => {},
      extractPdf: async () => ({
        markdown: '# Paper\n\nWe describe the method in detail.\n\nThen the result follows.',
        page_count: 1,
        blocks: [{ block_index: 0, page_no: 1, bbox: [0, 0, 1, 1] }],
        status: 'ok',
        extractor: 'bench',
        extractor_version: '1',
      }),
    });
    const events = createAppEvents();
    const state = create<AnnotationsWriteState>()(() => ({ annotations: [], loading: false, loaded: false, error: null }));
    const annotations = createAnnotationActions({ storage: () => storage, store: () => state, events, now: () => new Date().toISOString(), makeId: (p) => `${p}-${Math.random().toString(16).slice(2, 10)}` });
    await annotations.refreshAnnotations(root);
    const sources = createSourcesStore({ storage: () => storage, annotations: () => annotations, events, notify: () => {}, now: () => new Date().toISOString() });
    const started = performance.now();
    const summary = await runZoteroImport(root, library, undefined, {
      invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
        if (cmd === 'zotero_pull_items') return { items, version: 10, notModified: false } as T;
        return join(base, 'cache', `zotero-${String(args?.itemKey)}.pdf`) as T;
      },
      sources: () => sources.getState().sources,
      importPdfSource: (r, path, metadata, provenance) => sources.getState().importPdfSource(r, path, metadata, provenance),
      readSourceFile: (r, path) => storage.readSourceFile(r, path),
      createPastedSources: (r, list) => storage.createPastedSources(r, list),
      refreshSources: (r) => sources.getState().refreshSources(r),
      appendSourceAnnotations: (r, records) => annotations.appendAISourceAnnotations(r, records),
      storage: null,
      now: () => new Date().toISOString(),
    });
    const seconds = (performance.now() - started) / 1000;
    if (summary.imported !== COUNT || summary.errors !== 0) throw new Error(`unexpected summary ${JSON.stringify(summary)}`);
    console.log(
      `zotero import: ${COUNT} items (${Math.ceil(COUNT / 10)} PDFs, ${summary.highlightsAttached} highlights) in ${seconds.toFixed(2)} s ` +
        `(${((seconds * 1000) / COUNT).toFixed(2)} ms per item)`,
    );
  },
  { iterations: 1, warmupIterations: 0, time: 0 },
);
