// Builds the search index of a generated workspace (TAVLIN_BENCH_DOCS documents, 5000 by default)
// through the real storage on a temporary folder. Run by scripts/bench-search-index.sh.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterAll, beforeAll, bench } from 'vitest';

import { serializeDocumentFile, type DocumentListEntry } from './files';
import { createNodeFs } from './fs';
import { createSearchIndexStore } from './searchIndex';
import { createWorkspaceStorage } from './storage';

const COUNT = Number(process.env.TAVLIN_BENCH_DOCS ?? 5000);
let root = '';
let documents: DocumentListEntry[] = [];
let storage: ReturnType<typeof createWorkspaceStorage>;

beforeAll(async () => {
  root = await mkdtemp(join(tmpdir(), 'bench-index-'));
  await mkdir(join(root, 'documents/Drafts'), { recursive: true });
  for (let i = 0; i < COUNT; i++) {
    const id = `doc-${i.toString(16).padStart(8, '0')}`;
    const text = serializeDocumentFile({
      id,
      title: `Document ${i}`,
      folder_id: 'f-1',
      inquiry: `What does study ${i} show?`,
      created_at: '2024-01-01T00:00:00.000Z',
      updated_at: '2024-01-01T00:00:00.000Z',
      last_opened_at: '2024-01-01T00:00:00.000Z',
      body: `Paragraph one of document ${i}.\n\nParagraph two with more words about the subject.`,
    });
    await writeFile(join(root, `documents/Drafts/${id}.md`), text);
  }
  storage = createWorkspaceStorage(await createNodeFs(), { registerSelfWrite: () => {} });
  documents = await storage.listDocuments(root);
}, 600_000);

afterAll(async () => {
  await rm(root, { recursive: true, force: true });
});

bench(
  `build the search index of ${COUNT} documents`,
  async () => {
    const store = createSearchIndexStore({ loadDocument: storage.loadDocument, documents: () => documents, annotations: () => [] });
    await store.getState().buildIndex(root);
    if (store.getState().entries.length !== COUNT) throw new Error(`indexed ${store.getState().entries.length} of ${COUNT}`);
  },
  { iterations: 3, warmupIterations: 0, time: 0 },
);
