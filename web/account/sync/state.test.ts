import { mkdtemp, readFile, rm, symlink, writeFile, mkdir, readdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { createNodeFs, type WorkspaceFs } from '../../workspace';
import { isSyncWritablePath } from './paths';
import { base64DecodedLength, base64ToBytes, bytesToBase64, pokeSocketUrl, routeUrl, type Mutation } from './protocol';
import {
  coalesceQueue,
  emptyQueue,
  lastIndexByPath,
  loadCursor,
  loadQueue,
  queuedPaths,
  saveQueue,
  SyncStateFileError,
  writeRegisteredFile,
  type SyncQueue,
  type SyncQueueEntry,
} from './state';

const hash = (c: string) => c.repeat(64);
let seq = 0;
function entry(mutation: Mutation, body?: string): SyncQueueEntry {
  seq += 1;
  return {
    envelope: {
      client_mutation_id: `00000000-0000-4000-8000-${String(seq).padStart(12, '0')}`,
      workspace_id: 'ws-1',
      device_id: 'dev-1',
      account_id: 'acct',
      source: 'app',
      mutation,
      created_at: '2026-01-01T00:00:00.000Z',
    },
    ...(body === undefined ? {} : { body_b64: body }),
  };
}
const up = (path: string, h = 'a') => entry({ kind: 'upsert', path, body_hash: hash(h), body_size: 1 }, 'YQ==');
const del = (path: string) => entry({ kind: 'delete', path });
const ren = (from: string, to: string) => entry({ kind: 'rename', from_path: from, to_path: to, body_hash: hash('r') });
const kinds = (q: SyncQueue) => q.entries.map((e) => `${e.envelope.mutation.kind}:${e.envelope.mutation.kind === 'rename' ? e.envelope.mutation.from_path : e.envelope.mutation.path}`);

describe('queue coalescing', () => {
  it('replaces the later upsert of a path and keeps the delete before it', () => {
    let q = emptyQueue();
    for (const e of [up('documents/a.md'), del('documents/a.md'), up('documents/a.md', 'b'), up('documents/b.md')]) q = coalesceQueue(q, e);
    const newer = up('documents/a.md', 'c');
    q = coalesceQueue(q, newer);
    expect(kinds(q)).toEqual(['delete:documents/a.md', 'upsert:documents/a.md', 'upsert:documents/b.md']);
    expect(q.entries[1]).toBe(newer);
  });

  it('a delete removes queued upserts of its path; renames are never merged', () => {
    let q = coalesceQueue(coalesceQueue(emptyQueue(), up('documents/a.md')), ren('documents/a.md', 'documents/b.md'));
    q = coalesceQueue(q, ren('documents/a.md', 'documents/b.md'));
    q = coalesceQueue(q, del('documents/a.md'));
    expect(kinds(q)).toEqual(['rename:documents/a.md', 'rename:documents/a.md', 'delete:documents/a.md']);
    expect([...queuedPaths(q)].sort()).toEqual(['documents/a.md', 'documents/b.md']);
  });

  it('indexes the last mutation of each path, a rename counting for both', () => {
    const list: Mutation[] = [up('x.md').envelope.mutation, ren('x.md', 'y.md').envelope.mutation, del('y.md').envelope.mutation];
    expect(Object.fromEntries(lastIndexByPath(list))).toEqual({ 'x.md': 1, 'y.md': 2 });
  });
});

describe('wire helpers', () => {
  it.each([
    ['https://sync.example.org/api/v1', 'wss://sync.example.org/poke?workspace_id=ws-1&device_id=dev-1&token=t+k', 'https://sync.example.org/api/v1/pull'],
    ['http://127.0.0.1:4000/', 'ws://127.0.0.1:4000/poke?workspace_id=ws-1&device_id=dev-1&token=t+k', 'http://127.0.0.1:4000/pull'],
  ])('base %s', (base, socket, pull) => {
    expect(pokeSocketUrl(base, 'ws-1', 'dev-1', 't k')).toBe(socket);
    expect(routeUrl(base, 'pull')).toBe(pull);
  });

  it('carries bodies as Base64 across slice boundaries', () => {
    const bytes = Uint8Array.from({ length: 70_001 }, (_, i) => (i * 7) % 256);
    const text = bytesToBase64(bytes);
    expect(base64ToBytes(text)).toEqual(bytes);
    expect(base64DecodedLength(text) - bytes.length).toBeGreaterThanOrEqual(0);
    expect(base64DecodedLength(text) - bytes.length).toBeLessThanOrEqual(2);
  });
});

describe('paths sync may write', () => {
  it.each([
    ['documents/Drafts/a.md', true],
    ['documents/Drafts/a.conflict-0c9e7a-1234abcd.md', true],
    ['sources/s.prov.conflict-0c9e7a-1234abcd.json', true],
    ['sources/p.pdf', true],
    ['.tavlin/tasks.json', true],
    ['.tavlin/inquiry-objects/' + 'a'.repeat(64) + '.bin', true],
    ['.tavlin/sync-cursor.json', false],
    ['.tavlin/sync-queue.json', false],
    ['.tavlin/chat/threads.json', false],
    ['.git/config', false],
    ['documents/.git/hooks/x.md', false],
    ['documents/../../etc/x.md', false],
    ['/etc/passwd', false],
    ['documents//a.md', false],
    ['documents\\a.md', false],
    ['notes.md', false],
    ['documents/a.txt', false],
  ])('%s: %s', (path, ok) => expect(isSyncWritablePath(path)).toBe(ok));
});

describe('state files and registered writes', () => {
  let root: string;
  let fs: WorkspaceFs;
  beforeEach(async () => {
    root = await mkdtemp(join(tmpdir(), 'sync-state-'));
    fs = await createNodeFs();
  });
  afterEach(async () => rm(root, { recursive: true, force: true }));

  it('fresh files when none exist; a wrong version or bad JSON fails as a state-file error', async () => {
    expect((await loadCursor(root, fs)).last_server_seq).toBe('0');
    expect(await loadQueue(root, fs)).toEqual({ version: 1, entries: [] });
    await mkdir(join(root, '.tavlin'));
    await writeFile(join(root, '.tavlin/sync-cursor.json'), JSON.stringify({ version: 2, device_id: 'd', account_id: null, last_server_seq: '0', last_synced_hashes: {} }));
    await expect(loadCursor(root, fs)).rejects.toBeInstanceOf(SyncStateFileError);
    await writeFile(join(root, '.tavlin/sync-queue.json'), '{"version":1,"entries":[');
    await expect(loadQueue(root, fs)).rejects.toBeInstanceOf(SyncStateFileError);
  });

  it('writes the queue whole with two-space indentation and no leftover temporary file', async () => {
    await saveQueue(root, fs, coalesceQueue(emptyQueue(), up('documents/a.md')));
    const text = await readFile(join(root, '.tavlin/sync-queue.json'), 'utf8');
    expect(text.startsWith('{\n  "version": 1')).toBe(true);
    expect(await readdir(join(root, '.tavlin'))).toEqual(['sync-queue.json']);
  });

  it('refuses paths outside the synced set and links that lead out of the workspace', async () => {
    const outside = await mkdtemp(join(tmpdir(), 'sync-outside-'));
    try {
      await mkdir(join(root, 'documents'));
      await symlink(outside, join(root, 'documents/linked'));
      const bytes = new TextEncoder().encode('x');
      await expect(writeRegisteredFile(fs, root, 'documents/linked/a.md', hash('a'), bytes)).rejects.toThrow(/outside the workspace/u);
      await expect(writeRegisteredFile(fs, root, '.tavlin/sync-queue.json', hash('a'), bytes)).rejects.toThrow(/refuses/u);
      expect(await readdir(outside)).toEqual([]);
      await writeRegisteredFile(fs, root, 'documents/Drafts/a.md', hash('a'), bytes);
      expect(await readFile(join(root, 'documents/Drafts/a.md'), 'utf8')).toBe('x');
    } finally {
      await rm(outside, { recursive: true, force: true });
    }
  });
});
