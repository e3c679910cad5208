// Folders as writers really have them: files from other editors, hand edits, copies and links.
import { mkdir, mkdtemp, readdir, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { serializeDocumentFile, type DocumentRecord } from './files';
import { createNodeFs } from './fs';
import { createWorkspaceStorage, type WriteReport } from './storage';

const NOW = '2024-06-01T12:00:00.000Z';
let root: string;
let reports: WriteReport[];
let storage: ReturnType<typeof createWorkspaceStorage>;

beforeEach(async () => {
  root = await mkdtemp(join(tmpdir(), 'ws-integrity-'));
  reports = [];
  storage = createWorkspaceStorage(await createNodeFs(), {
    onWrite: (r) => reports.push(r),
    registerSelfWrite: () => {},
    now: () => NOW,
  });
});
afterEach(async () => {
  await rm(root, { recursive: true, force: true });
});

const read = (rel: string): Promise<string> => readFile(join(root, rel), 'utf8');
const put = async (rel: string, text: string | Uint8Array): Promise<void> => {
  await mkdir(join(root, rel, '..'), { recursive: true });
  await writeFile(join(root, rel), text);
};
const readJson = async (rel: string): Promise<Record<string, unknown[]>> => JSON.parse(await read(rel)) as Record<string, unknown[]>;

const doc = (over: Partial<DocumentRecord> = {}): DocumentRecord => ({
  id: 'doc-1a2b3c4d',
  title: 'Hello',
  folder_id: 'f-1',
  created_at: NOW,
  updated_at: NOW,
  last_opened_at: NOW,
  body: 'Body text.',
  ...over,
});

describe('documents and bits from other editors', () => {
  const text = serializeDocumentFile(doc());
  it.each([
    ['CRLF line ends', text.replace(/\n/gu, '\r\n')],
    ['a byte-order mark', `\uFEFF${text}`],
    ['a key this program does not use', text.replace('title: Hello\n', 'title: Hello\ntags: [a, b]\n')],
  ])('a document with %s is listed and opens', async (_name, file) => {
    await put('documents/Drafts/hello.md', file);
    expect(await storage.listDocuments(root)).toEqual([
      { id: 'doc-1a2b3c4d', title: 'Hello', folder_id: 'f-1', relativePath: 'documents/Drafts/hello.md', updated_at: NOW },
    ]);
    expect((await storage.loadDocument(root, 'documents/Drafts/hello.md')).body).toBe('Body text.');
  });

  it('a saved document keeps its unknown keys where they were; a saved bit keeps a hand-added key', async () => {
    const path = 'documents/Drafts/hello.md';
    await put(path, text.replace('title: Hello\n', 'title: Hello\ntags:\n  - a\n'));
    const loaded = await storage.loadDocument(root, path);
    await storage.saveDocument(root, path, { ...loaded, body: 'Changed.' });
    expect(await read(path)).toBe(text.replace('title: Hello\n', 'title: Hello\ntags:\n  - a\n').replace('Body text.', 'Changed.'));

    await put('bits/2024-06-01-1200-abc123.md', '---\r\nid: 2024-06-01-1200-abc123\r\nsource: phone\r\ncreated_at: t\r\n---\r\n\r\nIdea\r\n');
    const [bit] = await storage.listBits(root);
    await storage.saveBit(root, { ...bit, body: 'Better idea' });
    expect(await read('bits/2024-06-01-1200-abc123.md')).toBe('---\nid: 2024-06-01-1200-abc123\nsource: phone\ncreated_at: t\n---\n\nBetter idea\n');
  });
});
