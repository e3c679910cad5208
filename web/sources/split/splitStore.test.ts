import { describe, expect, it, vi } from 'vitest';

import { createAppEvents } from '../../core/events';
import type { SourceRecord } from '../../workspace';
import { createSourceSplitStore, splitStorageKey } from './splitStore';
import { CONDITION_WAIT } from '../../core/testing/waits';

const ROOT = '/ws';
const record = (id: string): SourceRecord =>
  ({ id, title: id, path: `sources/${id}.md`, created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z' }) as SourceRecord;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(options: { sources?: SourceRecord[]; read?: (root: string, path: string) => Promise<string> } = {}) {
  const sources = options.sources ?? [record('a'), record('b')];
  const storage = new Map<string, string>();
  const events = createAppEvents();
  const read = vi.fn(options.read ?? (async (_root: string, path: string) => `text of ${path}`));
  const resolveForSource = vi.fn(async () => {});
  const prefetchPdf = vi.fn();
  const store = createSourceSplitStore({
    sources: () => sources,
    readSourceFile: read,
    resolveForSource,
    storage: () => ({
      getItem: (k) => storage.get(k) ?? null,
      setItem: (k, v) => void storage.set(k, v),
      removeItem: (k) => void storage.delete(k),
    }),
    events,
    prefetchPdf,
  });
  return { store, storage, events, read, resolveForSource, sources, prefetchPdf };
}

describe('source split store', () => {
  it('opens a source, remembers it, loads its text and re-anchors its highlights', async () => {
    const { store, storage, resolveForSource } = setup();
    await store.getState().openSourceBeside(ROOT, 'a');
    expect(store.getState()).toMatchObject({ open: true, sourceId: 'a', content: 'text of sources/a.md', loading: false, error: null, focusedPane: 'source' });
    expect(storage.get(splitStorageKey(ROOT))).toBe('a');
    expect(resolveForSource).toHaveBeenCalledWith(ROOT, 'a', 'text of sources/a.md');
  });

  it("starts reading the PDF's files while the text is read, once per opening", async () => {
    const text = deferred<string>();
    const { store, prefetchPdf } = setup({ read: () => text.promise });
    const opening = store.getState().openSourceBeside(ROOT, 'a');
    expect(prefetchPdf).toHaveBeenCalledWith(ROOT, expect.objectContaining({ id: 'a' }));
    text.resolve('text');
    await opening;
    await store.getState().openSourceBeside(ROOT, 'a');
    expect(prefetchPdf).toHaveBeenCalledTimes(1);
  });

  it('opening the source already open only moves the focus; an unknown id does nothing', async () => {
    const { store, read } = setup();
    await store.getState().openSourceBeside(ROOT, 'a');
    store.getState().setFocusedPane('editor');
    await store.getState().openSourceBeside(ROOT, 'a');
    expect(read).toHaveBeenCalledTimes(1);
    expect(store.getState()).toMatchObject({ content: 'text of sources/a.md', focusedPane: 'source' });
    await store.getState().openSourceBeside(ROOT, 'nope');
    expect(store.getState().sourceId).toBe('a');
  });

  it('a load that fails after the writer switched to another source shows no error', async () => {
    const first = deferred<string>();
    const { store } = setup({ read: (_root, path) => (path.includes('/a.') ? first.promise : Promise.resolve('b text')) });
    const opening = store.getState().openSourceBeside(ROOT, 'a');
    await store.getState().openSourceBeside(ROOT, 'b');
    first.reject(new Error('disk gone'));
    await opening;
    expect(store.getState()).toMatchObject({ sourceId: 'b', content: 'b text', error: null, loading: false });
  });

  it('a failed load keeps the split open with the error; a retry clears it', async () => {
    let fail = true;
    const { store } = setup({ read: async () => (fail ? Promise.reject(new Error('permission denied')) : 'back') });
    await store.getState().openSourceBeside(ROOT, 'a');
    expect(store.getState()).toMatchObject({ open: true, error: 'permission denied', loading: false });
    fail = false;
    await store.getState().reloadContent(ROOT);
    expect(store.getState()).toMatchObject({ error: null, content: 'back' });
  });

  it('closing with the button remembers the source; deleting it closes without remembering', async () => {
    const { store, storage, events } = setup();
    await store.getState().openSourceBeside(ROOT, 'a');
    store.getState().closeSplit(ROOT, { rememberLast: true });
    expect(store.getState()).toMatchObject({ open: false, sourceId: null, lastSourceId: 'a' });
    expect(storage.has(splitStorageKey(ROOT))).toBe(false);

    await store.getState().openSourceBeside(ROOT, 'b');
    await events.emit('sourceDeleted', { workspacePath: ROOT, sourceId: 'b' });
    expect(store.getState()).toMatchObject({ open: false, lastSourceId: null });
    expect(storage.has(splitStorageKey(ROOT))).toBe(false);
  });

  it('restores the remembered source once per workspace, with the editor focused; a stale key is removed', async () => {
    const { store, storage } = setup();
    storage.set(splitStorageKey(ROOT), 'b');
    await store.getState().restoreForWorkspace(ROOT);
    expect(store.getState()).toMatchObject({ open: true, sourceId: 'b', focusedPane: 'editor' });
    store.getState().closeSplit();
    await store.getState().restoreForWorkspace(ROOT);
    expect(store.getState().open).toBe(false);

    const other = '/other';
    storage.set(splitStorageKey(other), 'gone');
    await store.getState().restoreForWorkspace(other);
    expect(store.getState().open).toBe(false);
    expect(storage.has(splitStorageKey(other))).toBe(false);
  });

  it('follows rewrites, remote changes and workspace switches', async () => {
    const { store, events, read } = setup();
    await store.getState().openSourceBeside(ROOT, 'a');
    await events.emit('sourceFileRewritten', { workspacePath: ROOT, sourceId: 'a', content: 'marked' });
    expect(store.getState().content).toBe('marked');
    await events.emit('sourceFileRewritten', { workspacePath: ROOT, sourceId: 'b', content: 'other' });
    expect(store.getState().content).toBe('marked');

    await events.emit('remoteChangesApplied', { workspacePath: ROOT, changes: [{ path: 'sources/a.md', kind: 'upsert' }] });
    await vi.waitFor(() => expect(read).toHaveBeenCalledTimes(2), CONDITION_WAIT);
    await events.emit('remoteChangesApplied', { workspacePath: ROOT, changes: [{ path: 'sources/b.md', kind: 'delete' }] });
    expect(store.getState().open).toBe(true);
    await events.emit('remoteChangesApplied', { workspacePath: ROOT, changes: [{ path: 'sources/a.md', kind: 'delete' }] });
    expect(store.getState()).toMatchObject({ open: false, lastSourceId: null });

    await store.getState().openSourceBeside(ROOT, 'a');
    await store.getState().restoreForWorkspace(ROOT);
    await events.emit('workspaceChanged', { workspacePath: '/next', previousRootPath: ROOT });
    expect(store.getState()).toMatchObject({ open: false, sourceId: null, restoredFor: null, lastSourceId: null });
  });
});
