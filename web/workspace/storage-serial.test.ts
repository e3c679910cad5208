// Writes of one file from several places at once: each read-modify-write sees the result of
// the one before it, and plain saves land in the order they were asked for.
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { createNodeFs, type WorkspaceFs } from './fs';
import { createWorkspaceStorage } from './storage';
import type { Annotation, Memory, Task } from './schemas';

const NOW = '2024-06-01T12:00:00.000Z';
let root: string;
let fs: WorkspaceFs;
let storage: ReturnType<typeof createWorkspaceStorage>;

beforeEach(async () => {
  root = await mkdtemp(join(tmpdir(), 'ws-serial-'));
  fs = await createNodeFs();
  storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {}, now: () => NOW });
  await storage.initWorkspace(root);
});
afterEach(async () => {
  await rm(root, { recursive: true, force: true });
});

const task = (id: string): Task => ({
  id,
  project_id: 'f',
  description: id,
  status: 'open',
  links: [],
  deliverables: [],
  created_by: 'user',
  created_at: NOW,
  updated_at: NOW,
});
const comment = (id: string): Annotation =>
  ({
    id,
    target_kind: 'document',
    target: { kind: 'document', document_id: 'doc-1' },
    anchor: { state: 'attached', text_snapshot: 'x', prefix: '', suffix: '' },
    author: 'writer',
    links: [],
    mentions: [],
    body: id,
    created_at: NOW,
    updated_at: NOW,
  }) as Annotation;
const memory = (id: string): Memory => ({ id, text: id, author: 'writer', created_at: NOW, updated_at: NOW });
const thread = (id: string) => ({ id, title: id, messages: [], created_at: NOW, updated_at: NOW });

describe('overlapping updates of one collection file', () => {
  // Each case starts two additions at once and reads back the ids that were kept.
  const cases: Array<{ file: string; before?: () => Promise<void>; add: (id: string) => Promise<unknown>; ids: () => Promise<string[]> }> = [
    {
      file: 'tasks.json',
      add: (id) => storage.updateTasks(root, (f) => ({ ...f, tasks: [...f.tasks, task(id)] })),
      ids: async () => (await storage.loadTasks(root)).tasks.map((t) => t.id),
    },
    {
      file: 'annotations.json',
      add: (id) => storage.updateAnnotations(root, (list) => [...list, comment(id)]),
      ids: async () => (await storage.loadAnnotations(root)).map((a) => a.id),
    },
    {
      file: 'memory.json',
      add: (id) => storage.updateMemory(root, (list) => [...list, memory(id)]),
      ids: async () => (await storage.loadMemory(root)).map((m) => m.id),
    },
    {
      file: 'chat/threads.json',
      add: (id) => storage.updateWorkspaceThreads(root, (f) => ({ ...f, threads: [...f.threads, thread(id)] })),
      ids: async () => (await storage.loadWorkspaceThreads(root)).threads.map((t) => t.id),
    },
    {
      file: 'sources.json',
      before: () => storage.saveSources(root, []),
      add: (id) => storage.createPastedSource(root, { title: id, body: `Body of ${id}.` }),
      ids: async () => (await storage.loadSources(root)).map((s) => s.title),
    },
    {
      file: 'folders.json',
      add: (id) => storage.createFolder(root, { id: `f-${id}`, name: id, color: 'amber', sort_order: 1 }),
      ids: async () => (await storage.openWorkspace(root)).folders.map((f) => f.name).filter((n) => n !== 'Drafts'),
    },
  ];

  it.each(cases)('$file keeps both records', async ({ before, add, ids }) => {
    await before?.();
    await Promise.all([add('task_a'), add('task_b')]);
    expect((await ids()).sort()).toEqual(['task_a', 'task_b']);
  });

  it('two source edits of different records both stay', async () => {
    const [a, b] = await storage.createPastedSources(root, [
      { title: 'A', body: 'Body A.' },
      { title: 'B', body: 'Body B.' },
    ]);
    await Promise.all([
      storage.updateSourceRecord(root, a.id, { title: 'A2' }),
      storage.updateSourceRecord(root, b.id, { title: 'B2' }),
      storage.deleteSource(root, a.id),
    ]);
    const records = await storage.loadSources(root);
    expect(records.map((s) => [s.title, Boolean(s.deleted_at)]).sort()).toEqual([
      ['A2', true],
      ['B2', false],
    ]);
  });

  it('a failing update leaves the file as it was and does not block the next one', async () => {
    await storage.updateTasks(root, (f) => ({ ...f, tasks: [task('task_a')] }));
    const failing = storage.updateTasks(root, () => {
      throw new Error('refused');
    });
    const next = storage.updateTasks(root, (f) => ({ ...f, tasks: [...f.tasks, task('task_b')] }));
    await expect(failing).rejects.toThrow('refused');
    await next;
    expect((await storage.loadTasks(root)).tasks.map((t) => t.id)).toEqual(['task_a', 'task_b']);
  });
});

describe('saves of one file', () => {
  // Each case saves "first" and then "second" at once and reads the file back.
  const cases: Array<{ name: string; save: (s: ReturnType<typeof createWorkspaceStorage>, text: string) => Promise<void>; read: () => Promise<string> }> = [
    {
      name: 'a Margin',
      save: (s, text) => s.saveMargin(root, 'documents/Drafts/a-1a2b3c4d.md', text),
      read: () => readFile(join(root, 'documents/Drafts/a-1a2b3c4d.margin.md'), 'utf8'),
    },
    {
      name: 'a source summary',
      save: (s, text) => s.saveSourceAi(root, 'src-1a2b3c4d', { text }),
      read: async () => JSON.parse(await readFile(join(root, '.tavlin/source-ai/src-1a2b3c4d.json'), 'utf8')).text,
    },
  ];

  it.each(cases)('$name lands in call order even when the first write is the slower one', async ({ save, read }) => {
    // The first text takes longest to reach the disk.
    const slowFirst: WorkspaceFs = {
      ...fs,
      writeAtomic: async (path, content) => {
        if (typeof content === 'string' && content.includes('first')) await new Promise((resolve) => setTimeout(resolve, 40));
        return fs.writeAtomic(path, content);
      },
    };
    const slow = createWorkspaceStorage(slowFirst, { registerSelfWrite: () => {}, now: () => NOW });
    await mkdir(join(root, 'documents/Drafts'), { recursive: true });
    await Promise.all([save(slow, 'first'), save(slow, 'second')]);
    expect(await read()).toBe('second');
  });
});
