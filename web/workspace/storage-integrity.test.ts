// Folders as writers really have them: files from other editors, hand edits, copies and links.
import { mkdir, mkdtemp, readdir, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { serializeDocumentFile, type DocumentRecord } from './files';
import { createNodeFs } from './fs';
import { mergeStrategyFor } from './merge';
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

describe('collection files keep what they cannot read', () => {
  const brief = (folder: string, over: Record<string, unknown> = {}) => ({ folder_id: folder, schema_version: 1, description: folder, updated_at: NOW, ...over });
  const memory = (id: string, kind = 'semantic') => ({ id, text: `m ${id}`, kind, author: 'writer', created_at: NOW, updated_at: NOW });
  const task = (id: string, over: Record<string, unknown> = {}) => ({
    id,
    project_id: 'f-1',
    description: 'Do',
    status: 'open',
    links: [],
    deliverables: [],
    created_by: 'user',
    created_at: NOW,
    updated_at: NOW,
    ...over,
  });
  const source = (id: string, over: Record<string, unknown> = {}) => ({ id, title: id, path: `sources/${id}.md`, created_at: NOW, updated_at: NOW, ...over });
  const commit = (id: string, over: Record<string, unknown> = {}) => ({
    id,
    document_id: 'doc-1',
    parent_id: null,
    committed_at: NOW,
    inquiry_text: 'Why?',
    body_hash: 'h',
    source_ids: [],
    source_snapshots: [],
    annotation_snapshots: [],
    ...over,
  });

  // Each case: the file, its list key, one good and one unreadable record, how to load, and a
  // save of the loaded records plus a new one.
  const cases = [
    {
      name: 'projects.json with one unreadable brief',
      path: '.tavlin/projects.json',
      key: 'projects',
      good: brief('f-1'),
      bad: brief('f-2', { schema_version: 2 }),
      added: brief('f-3'),
      load: async () => (await storage.loadProjects(root))?.projects ?? [],
      save: (records: unknown[]) => storage.saveProjects(root, { projects: records as never }),
    },
    {
      name: 'memory.json with a kind this version does not know',
      path: '.tavlin/memory.json',
      key: 'memories',
      good: memory('mem-1'),
      bad: memory('mem-2', 'episodic'),
      added: memory('mem-3'),
      load: () => storage.loadMemory(root),
      save: (records: unknown[]) => storage.saveMemory(root, records as never),
    },
    {
      name: 'tasks.json with one unreadable task',
      path: '.tavlin/tasks.json',
      key: 'tasks',
      good: task('task_1'),
      bad: task('task_2', { status: 'blocked' }),
      added: task('task_3'),
      load: async () => (await storage.loadTasks(root)).tasks,
      save: (records: unknown[]) => storage.saveTasks(root, { version: 2, tasks: records as never }),
    },
    {
      name: 'sources.json with one unreadable row',
      path: '.tavlin/sources.json',
      key: 'sources',
      good: source('src-1'),
      bad: source('src-2', { format: 'epub' }),
      added: source('src-3'),
      load: () => storage.loadSources(root),
      save: (records: unknown[]) => storage.saveSources(root, records as never),
    },
    {
      name: 'inquiry-log.json with one unreadable commit',
      path: '.tavlin/inquiry-log.json',
      key: 'commits',
      good: commit('iqc-1'),
      bad: commit('iqc-2', { inquiry_text: 7 }),
      added: commit('iqc-3', { parent_id: 'iqc-1' }),
      load: async () => (await storage.loadInquiryLog(root)).commits,
      save: (records: unknown[]) => storage.saveInquiryLog(root, { version: 1, commits: records as never }),
    },
  ];

  it.each(cases)('$name: the good record loads and a later save writes the unreadable one back', async (c) => {
    const extra = c.key === 'tasks' ? { version: 2 } : c.key === 'commits' ? { version: 1 } : {};
    await put(c.path, JSON.stringify({ ...extra, [c.key]: [c.good, c.bad] }));
    const loaded = await c.load();
    expect(loaded).toEqual([c.good]);
    await c.save([...loaded, c.added]);
    const written = (await readJson(c.path))[c.key];
    expect(written).toHaveLength(3);
    expect(written).toContainEqual(c.good);
    expect(written).toContainEqual(c.added);
    expect(written).toContainEqual(c.bad);
  });

  it.each(cases)('$name: a file that cannot be read at all is set aside, not overwritten', async (c) => {
    await put(c.path, '{"cut off');
    await c.save([c.added]);
    const folder = join(root, '.tavlin');
    const aside = (await readdir(folder)).filter((name) => name.startsWith(`${c.path.slice('.tavlin/'.length)}.corrupted-`));
    expect(aside).toHaveLength(1);
    expect(await readFile(join(folder, aside[0]), 'utf8')).toBe('{"cut off');
    expect((await readJson(c.path))[c.key]).toEqual([c.added]);
  });

  it('annotations that arrive unreadable after the last load go to the quarantine on save', async () => {
    const good = {
      id: 'cm-1',
      target_kind: 'document',
      target: { kind: 'document', document_id: 'doc-1' },
      anchor: { state: 'doc-level', scope: 'document' },
      author: 'writer',
      links: [],
      mentions: [],
      body: 'b',
      created_at: NOW,
      updated_at: NOW,
    };
    const bad = { ...good, id: 'cm-2', anchor: { state: 'floating' } };
    await put('.tavlin/annotations.json', JSON.stringify({ annotations: [good, bad] }));
    await storage.saveAnnotations(root, [good as never]);
    expect((await readJson('.tavlin/annotations.json')).annotations).toEqual([good]);
    expect((await readJson('.tavlin/annotations.quarantine.json')).dropped).toEqual([bad]);
  });
});

describe('merges of collection files', () => {
  it('keep a record either side cannot read, once', () => {
    const memory = (id: string, kind: string, updated_at = NOW) => ({ id, text: id, kind, author: 'writer', created_at: NOW, updated_at });
    const bad = memory('mem-new', 'episodic');
    const local = JSON.stringify({ memories: [memory('mem-1', 'semantic'), bad] });
    const remote = JSON.stringify({ memories: [memory('mem-1', 'semantic', '2025-01-01T00:00:00.000Z'), bad] });
    const merged = JSON.parse(mergeStrategyFor('.tavlin/memory.json')?.(local, remote) ?? '') as { memories: Array<{ id: string; updated_at: string }> };
    expect(merged.memories.map((m) => [m.id, m.updated_at])).toEqual([
      ['mem-1', '2025-01-01T00:00:00.000Z'],
      ['mem-new', NOW],
    ]);
  });
});

describe('repeated ids', () => {
  const row = (id: string, path: string, title: string) => ({ id, title, path, created_at: NOW, updated_at: '2024-01-01T00:00:00.000Z' });
  const loggedErrors = (spy: { mock: { calls: unknown[][] } }): string[] => spy.mock.calls.map((call) => `${String(call[0])} ${JSON.stringify(call.slice(2))}`);

  it('sources.json with two rows of one id: an update and a delete act on one row; the log names the id', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      await put('.tavlin/sources.json', JSON.stringify({ sources: [row('src-1', 'sources/a-1.md', 'A'), row('src-1', 'sources/b-1.md', 'B'), row('src-2', 'sources/c-2.md', 'C')] }));
      for (const name of ['a-1', 'b-1', 'c-2']) await put(`sources/${name}.md`, name);
      const before = await storage.loadSources(root);
      expect(loggedErrors(spy).some((line) => line.includes('sources.duplicate_ids') && line.includes('src-1'))).toBe(true);
      const first = before.find((s) => s.id === 'src-1');

      await storage.updateSourceRecord(root, 'src-1', { title: 'Renamed' });
      const rows = (await readJson('.tavlin/sources.json')).sources as Array<{ id: string; path: string; title: string; deleted_at?: string }>;
      expect(rows).toHaveLength(3);
      expect(rows.filter((r) => r.title === 'Renamed').map((r) => r.path)).toEqual([first?.path]);
      expect(rows.map((r) => r.path).sort()).toEqual(['sources/a-1.md', 'sources/b-1.md', 'sources/c-2.md']);

      await storage.deleteSource(root, 'src-1');
      const after = (await readJson('.tavlin/sources.json')).sources as Array<{ path: string; deleted_at?: string }>;
      expect(after.filter((r) => r.deleted_at).map((r) => r.path)).toEqual([first?.path]);
      expect((await readdir(join(root, 'sources'))).sort()).toEqual(['a-1.md', 'b-1.md', 'c-2.md'].filter((n) => `sources/${n}` !== first?.path));
    } finally {
      spy.mockRestore();
    }
  });

  it('a repeated row naming the same file keeps the file when one of them is deleted', async () => {
    await put('.tavlin/sources.json', JSON.stringify({ sources: [row('src-1', 'sources/a-1.md', 'A'), row('src-1', 'sources/a-1.md', 'A')] }));
    await put('sources/a-1.md', 'text');
    await storage.deleteSource(root, 'src-1');
    expect(((await readJson('.tavlin/sources.json')).sources as Array<{ deleted_at?: string }>).filter((r) => r.deleted_at)).toHaveLength(1);
    expect(await read('sources/a-1.md')).toBe('text');
  });

  it('folders.json with two folders of one id: rename and delete touch one of them', async () => {
    await storage.initWorkspace(root);
    const opened = await storage.openWorkspace(root);
    const folders = [...opened.folders, { id: 'f-2', name: 'One', color: 'blue', sort_order: 1 }, { id: 'f-2', name: 'Two', color: 'red', sort_order: 2 }];
    await put('.tavlin/folders.json', JSON.stringify({ folders }));
    await storage.renameFolder(root, 'f-2', 'Uno');
    expect((await storage.openWorkspace(root)).folders.map((f) => f.name)).toEqual(['Drafts', 'Uno', 'Two']);
    await storage.deleteFolder(root, 'f-2');
    expect((await storage.openWorkspace(root)).folders.map((f) => f.name)).toEqual(['Drafts', 'Two']);
  });

  it.each([
    ['memories', '.tavlin/memory.json'],
    ['annotations', '.tavlin/annotations.json'],
  ])('a merge of %s keeps each repeated row once, paired with its counterpart', (key, path) => {
    const rec = (id: string, body: string, updated_at: string) =>
      key === 'memories'
        ? { id, text: body, author: 'writer', created_at: NOW, updated_at }
        : {
            id,
            target_kind: 'document',
            target: { kind: 'document', document_id: 'doc-1' },
            anchor: { state: 'doc-level', scope: 'document' },
            author: 'writer',
            links: [],
            mentions: [],
            body,
            created_at: NOW,
            updated_at,
          };
    const local = JSON.stringify({ [key]: [rec('x', 'first', 't1'), rec('x', 'second', 't1')] });
    const remote = JSON.stringify({ [key]: [rec('x', 'first, edited', 't2'), rec('x', 'second', 't1')] });
    const merged = JSON.parse(mergeStrategyFor(path)?.(local, remote) ?? '') as Record<string, Array<Record<string, string>>>;
    expect(merged[key].map((r) => r.text ?? r.body).sort()).toEqual(['first, edited', 'second']);
  });
});

describe('deleting a folder', () => {
  beforeEach(async () => {
    await storage.initWorkspace(root);
    await storage.createFolder(root, { id: 'f-2', name: 'Figures', color: 'blue', sort_order: 1 });
  });

  it.each([
    ['figure.png and data.csv', ['figure.png', 'data.csv'], 'data.csv, figure.png'],
    ['a file in a sub-folder', ['raw/notes.txt'], 'raw/notes.txt'],
    ['a Margin without its document', ['old.margin.md'], 'old.margin.md'],
    ['an AGENTS.md of a sub-folder', ['Deep/AGENTS.md'], 'Deep/AGENTS.md'],
    ['many files', ['a', 'b', 'c', 'd', 'e', 'f', 'g'], 'a, b, c, d, e and 2 more'],
  ])('holding %s is refused with what it holds', async (_name, files, named) => {
    for (const file of files) await put(`documents/Figures/${file}`, 'x');
    await expect(storage.deleteFolder(root, 'f-2')).rejects.toThrow(`Folder "Figures" is not empty — move or delete what it holds first: ${named}`);
    for (const file of files) expect(await read(`documents/Figures/${file}`)).toBe('x');
    expect((await storage.openWorkspace(root)).folders.map((f) => f.id)).toContain('f-2');
  });

  it('holding only what the program keeps there (its AGENTS.md as generated, a leftover temporary write, system clutter) goes', async () => {
    const brief = { folder_id: 'f-2', schema_version: 1 as const, description: 'Plots', updated_at: NOW };
    const generated = (await storage.writeAgentsMdForBrief(root, 'Figures', brief))!;
    await storage.saveProjects(root, { projects: [{ ...brief, last_generated_sha256: generated }] });
    for (const file of ['a.md.tavlin-tmp-1234', '.DS_Store', '._figure.png', 'empty/.DS_Store']) await put(`documents/Figures/${file}`, 'x');
    await storage.deleteFolder(root, 'f-2');
    expect(await readdir(join(root, 'documents'))).toEqual(['Drafts']);
  });
});

describe('deleting a bit', () => {
  const bitText = (id: string, body: string) => `---\nid: ${id}\ncreated_at: ${NOW}\n---\n\n${body}\n`;
  it.each([
    ['a file name that is not its id', 'bits/idea.md', '2024-06-01-1200-abc123'],
    ['an id of its own form', 'bits/2024-06-01-1200-abc123.md', 'my-idea'],
  ])('works for a bit with %s', async (_name, path, id) => {
    await put(path, bitText(id, 'Idea'));
    await put('bits/2024-06-02-1200-def456.md', bitText('2024-06-02-1200-def456', 'Other'));
    expect((await storage.listBits(root)).map((b) => b.id)).toContain(id);
    await storage.deleteBit(root, id);
    expect((await storage.listBits(root)).map((b) => b.id)).toEqual(['2024-06-02-1200-def456']);
    expect(reports).toEqual([{ kind: 'delete', path }]);
  });

  it('a copy named after the id but carrying another id is left alone', async () => {
    await put('bits/2024-06-01-1200-abc123.md', bitText('2024-06-03-1200-aaaaaa', 'Copy'));
    await put('bits/real.md', bitText('2024-06-01-1200-abc123', 'Real'));
    await storage.deleteBit(root, '2024-06-01-1200-abc123');
    expect((await storage.listBits(root)).map((b) => b.body)).toEqual(['Copy']);
  });
});

describe('links to folders elsewhere', () => {
  let ws: string;
  let elsewhere: string;
  beforeEach(async () => {
    ws = join(root, 'ws');
    elsewhere = join(root, 'elsewhere');
    await mkdir(join(elsewhere, 'papers'), { recursive: true });
    await mkdir(join(elsewhere, 'notes'), { recursive: true });
    await mkdir(join(ws, 'documents'), { recursive: true });
    await symlink(join(elsewhere, 'papers'), join(ws, 'sources'));
    await symlink(join(elsewhere, 'notes'), join(ws, 'documents', 'Linked'));
  });

  it('sources kept in a linked folder are written and read, but their deletion is refused and nothing changes', async () => {
    const record = await storage.createPastedSource(ws, { title: 'Paper', body: 'Text of the paper.' });
    expect(await storage.readSourceFile(ws, record.path)).toContain('Text of the paper.');
    await expect(storage.deleteSource(ws, record.id)).rejects.toThrow(
      new RegExp(`^Cannot delete ${record.path}: its real location .*/elsewhere/papers/.* is outside the workspace folder .*/ws$`, 'u'),
    );
    expect(await readdir(join(elsewhere, 'papers'))).toEqual([record.path.slice('sources/'.length)]);
    expect((await storage.loadSources(ws))[0].deleted_at).toBeUndefined();
  });

  it('documents in a linked folder open and save, but delete and rename are refused before anything is written', async () => {
    const path = 'documents/Linked/hello-1a2b3c4d.md';
    await storage.saveDocument(ws, path, doc());
    expect((await storage.loadDocument(ws, path)).title).toBe('Hello');
    await expect(storage.deleteDocument(ws, path)).rejects.toThrow(`Cannot delete ${path}: its real location`);
    await expect(storage.renameDocument(ws, path, 'documents/Linked/other-1a2b3c4d.md', 'Other')).rejects.toThrow(`Cannot rename ${path}`);
    await expect(storage.moveDocument(ws, path, 'documents/Drafts/hello-1a2b3c4d.md', 'f-1')).rejects.toThrow(`Cannot rename ${path}`);
    expect(await readdir(join(elsewhere, 'notes'))).toEqual(['hello-1a2b3c4d.md']);
    expect(await readdir(join(ws, 'documents'))).toEqual(['Linked']);
  });

  it('a link inside the workspace is removed as a link; a workspace reached through a link works as usual', async () => {
    await put('elsewhere/idea.md', '---\nid: 2024-06-01-1200-abc123\ncreated_at: t\n---\n\nIdea\n');
    await mkdir(join(ws, 'bits'));
    await symlink(join(elsewhere, 'idea.md'), join(ws, 'bits', '2024-06-01-1200-abc123.md'));
    await storage.deleteBit(ws, '2024-06-01-1200-abc123');
    expect(await readdir(join(ws, 'bits'))).toEqual([]);
    expect(await read('elsewhere/idea.md')).toContain('Idea');

    const viaLink = join(root, 'ws-link');
    await symlink(ws, viaLink);
    await storage.saveDocument(viaLink, 'documents/Drafts/a-1.md', doc());
    await storage.deleteDocument(viaLink, 'documents/Drafts/a-1.md');
    expect(await readdir(join(ws, 'documents', 'Drafts'))).toEqual([]);
  });
});
