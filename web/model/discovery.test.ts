import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installFakeShell, type FakeShell } from '../core/testing/fakeShell';
import { useSourcesStore } from '../sources';
import { createNodeFs, createWorkspaceStorage, setWorkspaceStorageImpl, useWorkspaceStore, type WorkspaceStorageImpl } from '../workspace';
import {
  cachedDiscoveryResult,
  catalogueTitleReplaces,
  clearDiscoveryCache,
  discoveryBody,
  DISCOVERY_CACHE_LIMIT,
  runDiscoveryTool,
  type DiscoveryResult,
} from './discovery';
import type { ToolResultBlock, ToolUseBlock } from './streamClient';

const NOW = '2024-06-01T12:00:00.000Z';

let root: string;
let shell: FakeShell;
let storage: WorkspaceStorageImpl;
let nextId = 0;

const use = (name: string, input: unknown): ToolUseBlock => ({ type: 'tool_use', id: `tu-${(nextId += 1)}`, name, input });
const content = (block: ToolResultBlock | undefined) => JSON.parse(String(block?.content)) as Record<string, unknown>;
const commands = (name: string) => shell.calls.filter((c) => c.cmd === name);

const arxivHit: DiscoveryResult = {
  provider: 'arxiv',
  externalId: '2401.00001',
  title: 'Street trees and urban heat',
  authors: ['A. One', 'B. Two', 'C', 'D', 'E', 'F', 'G', 'H', 'I'],
  year: 2024,
  venue: null,
  doi: 'https://doi.org/10.1234/TREES.5',
  url: 'https://arxiv.org/abs/2401.00001',
  abstractText: 'Trees cool streets.',
  pdfUrl: 'https://arxiv.org/pdf/2401.00001',
  oaUrl: null,
  citedByCount: null,
  categories: ['physics.soc-ph'],
};
const openalexHit: DiscoveryResult = {
  provider: 'openalex',
  externalId: 'W42',
  title: 'Street Trees and Urban Heat',
  authors: ['A. One'],
  year: 2024,
  venue: 'Urban Climate',
  doi: '10.1234/trees.5',
  url: 'https://openalex.org/W42',
  abstractText: null,
  pdfUrl: null,
  oaUrl: null,
  citedByCount: 12,
  categories: null,
};

beforeEach(async () => {
  root = await mkdtemp(join(tmpdir(), 'model-discovery-'));
  storage = createWorkspaceStorage(await createNodeFs(), {
    registerSelfWrite: () => {},
    now: () => NOW,
    extractPdf: async () => ({
      markdown: '# Street trees\n\nFull text.',
      page_count: 1,
      blocks: [{ block_index: 0, page_no: 1, bbox: [0.1, 0.1, 0.9, 0.2] }],
      status: 'ok',
      extractor: 'pdfium',
      extractor_version: '1',
    }),
  });
  setWorkspaceStorageImpl(storage);
  const workspace = await storage.initWorkspace(root);
  useWorkspaceStore.setState({ workspace, documents: [] });
  await useSourcesStore.getState().refreshSources(root);
  shell = installFakeShell();
  shell.handle('arxiv_search', () => [arxivHit]);
  shell.handle('openalex_search', () => [openalexHit]);
  shell.handle('openalex_get', (args) => {
    if (args.id !== 'W42') throw new Error(`OpenAlex work not found: ${String(args.id)}`);
    return openalexHit;
  });
  shell.handle('arxiv_get', () => arxivHit);
  clearDiscoveryCache();
});

afterEach(async () => {
  shell.uninstall();
  setWorkspaceStorageImpl(null);
  useWorkspaceStore.setState({ workspace: null, documents: [] });
  useSourcesStore.getState().reset();
  await rm(root, { recursive: true, force: true });
});

describe('catalogue searches', () => {
  it('answers the hits in the form the model reads and caches them', async () => {
    const result = content(await runDiscoveryTool(use('tavlin_search_arxiv', { query: 'street trees', limit: 5 }), root));
    expect(commands('arxiv_search').map((c) => c.args)).toEqual([{ query: 'street trees', maxResults: 5 }]);
    expect(result).toMatchObject({ provider: 'arxiv', query: 'street trees', count: 1 });
    const [hit] = result.results as Record<string, unknown>[];
    expect(Object.keys(hit)).toEqual(['provider', 'external_id', 'title', 'authors', 'year', 'doi', 'url', 'pdf_url', 'has_pdf', 'abstract']);
    expect((hit.authors as string[]).length).toBe(8);
    expect(cachedDiscoveryResult('arxiv', '2401.00001')).toEqual(arxivHit);
  });

  it('passes the OpenAlex limit as its page size, and none when absent', async () => {
    await runDiscoveryTool(use('tavlin_search_openalex', { query: 'q', limit: 3 }), root);
    await runDiscoveryTool(use('tavlin_search_openalex', { query: 'q' }), root);
    expect(commands('openalex_search').map((c) => c.args)).toEqual([{ query: 'q', perPage: 3 }, { query: 'q' }]);
  });

  it.each([
    ['an empty query', { query: '' }, 'query is required'],
    ['a query off the schema', { query: 'q', sort: 'date' }, 'sort is not a known field'],
  ])('answers %s as a tool error', async (_name, input, error) => {
    expect(content(await runDiscoveryTool(use('tavlin_search_arxiv', input), root))).toEqual({ ok: false, error });
    expect(commands('arxiv_search')).toEqual([]);
  });

  it('answers a failed search with the connector error', async () => {
    shell.handle('arxiv_search', () => {
      throw new Error('network error: connection refused');
    });
    expect(content(await runDiscoveryTool(use('tavlin_search_arxiv', { query: 'q' }), root))).toEqual({
      ok: false,
      error: 'arxiv search failed: network error: connection refused',
    });
  });

  it('empties a cache holding more than the limit before storing a new batch', async () => {
    const many = Array.from({ length: DISCOVERY_CACHE_LIMIT + 1 }, (_, i) => ({ ...openalexHit, externalId: `W${i}` }));
    shell.handle('openalex_search', () => many);
    await runDiscoveryTool(use('tavlin_search_openalex', { query: 'q' }), root);
    expect(cachedDiscoveryResult('openalex', 'W0')).toBeDefined();
    await runDiscoveryTool(use('tavlin_search_arxiv', { query: 'q' }), root);
    expect(cachedDiscoveryResult('openalex', 'W0')).toBeUndefined();
    expect(cachedDiscoveryResult('arxiv', '2401.00001')).toBeDefined();
  });

  it('is refused outside the desktop app', async () => {
    shell.uninstall();
    expect(content(await runDiscoveryTool(use('tavlin_search_arxiv', { query: 'q' }), root))).toEqual({
      ok: false,
      error: 'paper discovery is only available in the desktop app',
    });
    shell = installFakeShell();
  });
});

describe('importing a paper', () => {
  it('imports a searched paper once; the same DOI from the other catalogue is already imported', async () => {
    await runDiscoveryTool(use('tavlin_search_arxiv', { query: 'street trees' }), root);
    const first = content(await runDiscoveryTool(use('tavlin_import_source', { provider: 'arxiv', external_id: '2401.00001' }), root));
    expect(first).toMatchObject({ imported: true, full_text: false, title: 'Street trees and urban heat', message: 'Imported "Street trees and urban heat".' });
    expect(first).not.toHaveProperty('note');
    expect(commands('arxiv_get')).toEqual([]);

    const [record] = await storage.loadSources(root);
    expect(record.metadata).toMatchObject({ external_ref: { provider: 'arxiv', id: '2401.00001' }, doi: '10.1234/trees.5' });
    expect(record.provenance).toEqual({ kind: 'arxiv-import', imported_at: expect.any(String) });
    const file = await readFile(join(root, record.path), 'utf8');
    expect(file).toContain('**DOI:** [10.1234/trees.5](https://doi.org/10.1234/trees.5)');
    expect(file).toContain('[Source](https://arxiv.org/abs/2401.00001) · [PDF](https://arxiv.org/pdf/2401.00001)');

    // Never searched: the work is fetched from the catalogue first.
    const second = content(await runDiscoveryTool(use('tavlin_import_source', { provider: 'openalex', external_id: 'W42' }), root));
    expect(commands('openalex_get').map((c) => c.args)).toEqual([{ id: 'W42' }]);
    expect(second).toEqual({
      imported: false,
      deduped: true,
      source_id: record.id,
      title: 'Street trees and urban heat',
      message: 'Already imported as "Street trees and urban heat".',
    });
    expect(await storage.loadSources(root)).toHaveLength(1);
  });

  it('runs imports of one answer one at a time: two imports of a paper give one source', async () => {
    const results = await Promise.all([
      runDiscoveryTool(use('tavlin_import_source', { provider: 'openalex', external_id: 'W42' }), root),
      runDiscoveryTool(use('tavlin_import_source', { provider: 'openalex', external_id: 'W42' }), root),
    ]);
    expect(results.map((r) => content(r).imported)).toEqual([true, false]);
    expect(await storage.loadSources(root)).toHaveLength(1);
  });

  it('imports the full text when asked and a PDF exists', async () => {
    const pdf = join(root, '..', `${root.split('/').pop()}-arxiv-2401.00001.pdf`);
    await writeFile(pdf, '%PDF-1.4 fake');
    shell.handle('connector_fetch_pdf', () => pdf);
    const result = content(await runDiscoveryTool(use('tavlin_import_source', { provider: 'arxiv', external_id: '2401.00001', full_text: true }), root));
    await rm(pdf, { force: true });
    expect(commands('connector_fetch_pdf').map((c) => c.args)).toEqual([{ url: 'https://arxiv.org/pdf/2401.00001', fileKey: 'arxiv-2401.00001' }]);
    expect(result).toMatchObject({ imported: true, full_text: true, title: 'Street trees and urban heat', message: 'Imported full text of "Street trees and urban heat".' });
    const [record] = await storage.loadSources(root);
    expect(record.format).toBe('pdf');
    expect(record.metadata?.external_ref).toEqual({ provider: 'arxiv', id: '2401.00001' });
  });

  it('falls back to metadata when the download fails', async () => {
    shell.handle('connector_fetch_pdf', () => {
      throw new Error('PDF fetch HTTP 404 Not Found');
    });
    const result = content(await runDiscoveryTool(use('tavlin_import_source', { provider: 'arxiv', external_id: '2401.00001', full_text: true }), root));
    expect(result).toMatchObject({ imported: true, full_text: false });
    expect(result).not.toHaveProperty('note');
  });

  it('notes a missing open-access PDF', async () => {
    const result = content(await runDiscoveryTool(use('tavlin_import_source', { provider: 'openalex', external_id: 'W42', full_text: true }), root));
    expect(result).toMatchObject({ imported: true, full_text: false, note: 'No open-access PDF available; imported metadata + abstract only.' });
    expect(commands('connector_fetch_pdf')).toEqual([]);
  });

  it.each([
    ['an unknown provider', { provider: 'crossref', external_id: 'x' }, 'ROOT', { ok: false, error: "provider must be 'arxiv' or 'openalex'" }],
    ['an empty id', { provider: 'arxiv', external_id: '' }, 'ROOT', { ok: false, error: 'external_id is required' }],
    ['another workspace', { provider: 'arxiv', external_id: 'x' }, '/elsewhere', { ok: false, error: 'no workspace open' }],
    ['a work the catalogue does not know', { provider: 'openalex', external_id: 'W0' }, 'ROOT', { ok: false, error: 'could not resolve openalex W0: OpenAlex work not found: W0' }],
  ])('answers %s as a tool error', async (_name, input, turnRoot, expected) => {
    expect(content(await runDiscoveryTool(use('tavlin_import_source', input), turnRoot === 'ROOT' ? root : turnRoot))).toEqual(expected);
  });

  it('leaves other tools alone', async () => {
    expect(await runDiscoveryTool(use('tavlin_read_bit', { bit_id: 'b' }), root)).toBeUndefined();
  });
});

describe('the title test', () => {
  it.each([
    ['arxiv-2401.00001', 'Street trees', 'arxiv-2401.00001.pdf', true],
    ['paper', 'Street trees', 'paper-a1b2c3d4.pdf', true],
    ['2401.00001v2', 'Street trees', undefined, true],
    ['hep-th/9901001', 'Street trees', undefined, true],
    ['My own title', 'Street trees', 'download.pdf', false],
    ['street-trees', 'Street Trees', 'street-trees.pdf', false],
    ['arxiv-2401.00001', '   ', 'arxiv-2401.00001.pdf', false],
  ])('a source titled %j with catalogue title %j (file %j) takes it: %s', (title, catalogue, file, expected) => {
    expect(catalogueTitleReplaces(title, catalogue, file)).toBe(expected);
  });
});

describe('the discovery body', () => {
  it('is just the title line for a bare hit', () => {
    expect(discoveryBody({ provider: 'openalex', externalId: 'W1', title: 'Bare', authors: [] })).toBe('# Bare\n');
  });

  it('lists the facts and categories', () => {
    const body = discoveryBody({ ...openalexHit, categories: ['a', 'b'], oaUrl: 'https://oa.example/x' });
    expect(body.split('\n')).toEqual([
      '# Street Trees and Urban Heat',
      '',
      '**Authors:** A. One',
      '',
      '2024 · Urban Climate · 12 citations',
      '',
      '**DOI:** [10.1234/trees.5](https://doi.org/10.1234/trees.5)',
      '',
      '[Source](https://openalex.org/W42) · [Open access](https://oa.example/x)',
      '',
      '**Categories:** a, b',
    ]);
  });
});
