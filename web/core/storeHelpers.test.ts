import { describe, expect, it, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';

import { appEvents } from './events';
import {
  createKeyedSerialQueue,
  createSerialQueue,
  isStaleDocumentTarget,
  saveDocumentIfDirty,
  singleFlight,
  subscribeStore,
  toggleInSet,
  tryOrDefault,
  updateOpenDocument,
  withLoading,
  type OpenDocumentState,
} from './storeHelpers';

function deferred<T>() {
  let resolve: (value: T) => void = () => {};
  let reject: (error: unknown) => void = () => {};
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('createSerialQueue', () => {
  it('starts each task after the earlier ones settled and reports each outcome to its caller', async () => {
    const run = createSerialQueue();
    const events: string[] = [];
    const first = deferred<void>();
    const a = run(async () => {
      events.push('a start');
      await first.promise;
      throw new Error('a failed');
    });
    const b = run(async () => {
      events.push('b start');
      return 'b';
    });
    await Promise.resolve();
    expect(events).toEqual(['a start']);
    first.resolve();
    await expect(a).rejects.toThrow('a failed');
    await expect(b).resolves.toBe('b');
    expect(events).toEqual(['a start', 'b start']);
    await expect(run(() => 'sync value')).resolves.toBe('sync value');
  });
});

describe('createKeyedSerialQueue', () => {
  it('orders the tasks of one key, lets other keys run meanwhile and starts afresh once a key is idle', async () => {
    const run = createKeyedSerialQueue();
    const events: string[] = [];
    const gate = deferred<void>();
    const a1 = run('a', async () => {
      events.push('a1 start');
      await gate.promise;
      events.push('a1 end');
      throw new Error('a1 failed');
    });
    const a2 = run('a', () => {
      events.push('a2');
      return 2;
    });
    const b = run('b', () => {
      events.push('b');
      return 'b';
    });
    await expect(b).resolves.toBe('b');
    expect(events).toEqual(['a1 start', 'b']);
    gate.resolve();
    await expect(a1).rejects.toThrow('a1 failed');
    await expect(a2).resolves.toBe(2);
    expect(events).toEqual(['a1 start', 'b', 'a1 end', 'a2']);
    await expect(run('a', () => 'again')).resolves.toBe('again');
  });
});

describe('singleFlight', () => {
  it('shares one run between concurrent calls and starts a new one after it settled', async () => {
    const run = singleFlight();
    const gate = deferred<number>();
    const task = vi.fn(() => gate.promise);
    const one = run(task);
    const two = run(task);
    expect(one).toBe(two);
    expect(task).toHaveBeenCalledTimes(1);
    gate.resolve(7);
    await expect(one).resolves.toBe(7);

    const failing = run(() => Promise.reject(new Error('x')));
    await expect(failing).rejects.toThrow('x');
    await expect(run(async () => 8)).resolves.toBe(8);
  });
});

describe('loading and error fields', () => {
  it('withLoading sets the flags around the action and keeps a failure as text', async () => {
    const states: unknown[] = [];
    await withLoading((partial) => states.push(partial), async () => {});
    await withLoading(
      (partial) => states.push(partial),
      async () => {
        throw 'disk full';
      },
    );
    expect(states).toEqual([
      { loading: true, error: null },
      { loading: false },
      { loading: true, error: null },
      { error: 'disk full', loading: false },
    ]);
  });

  it('tryOrDefault returns the fallback, calls the error callback and sets the error', async () => {
    const set = vi.fn();
    const onError = vi.fn();
    await expect(tryOrDefault(set, async () => 1, 0)).resolves.toBe(1);
    expect(set).not.toHaveBeenCalled();
    await expect(tryOrDefault(set, () => Promise.reject(new Error('gone')), 0, onError)).resolves.toBe(0);
    expect(onError).toHaveBeenCalledWith(new Error('gone'));
    expect(set).toHaveBeenCalledWith({ error: 'gone' });
  });

  it('subscribeStore keeps a handler rejection as the store error', async () => {
    const store = createStore<{ error: string | null }>(() => ({ error: null }));
    const stop = subscribeStore('bitDeleted', store, () => Promise.reject(new Error('reload failed')));
    await appEvents.emit('bitDeleted', { workspacePath: '/w', bitId: 'b' });
    stop();
    expect(store.getState().error).toBe('reload failed');
  });

  it('toggleInSet returns null when nothing changes', () => {
    const set = new Set(['a']);
    expect(toggleInSet(set, 'a', true)).toBeNull();
    expect(toggleInSet(set, 'b', false)).toBeNull();
    expect([...(toggleInSet(set, 'b', true) ?? [])]).toEqual(['a', 'b']);
    expect([...(toggleInSet(set, 'a', false) ?? ['x'])]).toEqual([]);
    expect([...set]).toEqual(['a']);
  });
});

interface Doc {
  id: string;
  body: string;
}

function documentStore(initial: Partial<OpenDocumentState<Doc>>, saveResult: boolean | Error = true) {
  const saved: { root: string; path: string; doc: Doc }[] = [];
  const store = createStore<OpenDocumentState<Doc>>(() => ({
    document: { id: 'd1', body: 'old' },
    selectedRelativePath: 'documents/a.md',
    dirty: false,
    saveDocumentSnapshot: async (root, path, doc) => {
      saved.push({ root, path, doc });
      if (saveResult instanceof Error) throw saveResult;
      return saveResult;
    },
    ...initial,
  }));
  return { store, saved };
}

describe('document helpers', () => {
  it.each([
    ['no guard', { id: 'd1' }, 'a.md', undefined, false],
    ['same target', { id: 'd1' }, 'a.md', { documentId: 'd1', relativePath: 'a.md' }, false],
    ['no document', null, 'a.md', { documentId: 'd1', relativePath: 'a.md' }, true],
    ['another document', { id: 'd2' }, 'a.md', { documentId: 'd1', relativePath: 'a.md' }, true],
    ['moved document', { id: 'd1' }, 'b.md', { documentId: 'd1', relativePath: 'a.md' }, true],
  ])('isStaleDocumentTarget with %s', (_label, doc, path, guard, stale) => {
    expect(isStaleDocumentTarget(doc, path, guard)).toBe(stale);
  });

  it('saveDocumentIfDirty saves only a dirty open document', async () => {
    const clean = documentStore({});
    await expect(saveDocumentIfDirty(clean.store.getState, '/w')).resolves.toBe(true);
    expect(clean.saved).toEqual([]);
    const dirty = documentStore({ dirty: true }, false);
    await expect(saveDocumentIfDirty(dirty.store.getState, '/w')).resolves.toBe(false);
    expect(dirty.saved).toEqual([{ root: '/w', path: 'documents/a.md', doc: { id: 'd1', body: 'old' } }]);
  });

  it('updateOpenDocument marks the store dirty, saves, runs afterSave and returns the result', async () => {
    const { store, saved } = documentStore({});
    const afterSave = vi.fn();
    const result = await updateOpenDocument(
      store.setState,
      store.getState,
      '/w',
      (doc) => ({ update: { ...doc, body: 'new' }, result: 'changed' }),
      { afterSave },
    );
    expect(result).toBe('changed');
    expect(store.getState()).toMatchObject({ document: { body: 'new' }, dirty: true });
    expect(saved.map((entry) => entry.doc.body)).toEqual(['new']);
    expect(afterSave).toHaveBeenCalledWith({ id: 'd1', body: 'new' }, 'documents/a.md');
  });

  it.each([
    ['no open document', { document: null }, true, (doc: Doc) => ({ update: doc })],
    ['a mutation that declines', {}, true, () => undefined],
    ['a save that fails', {}, false, (doc: Doc) => ({ update: doc, result: 1 })],
    ['a save that throws', {}, new Error('EIO'), (doc: Doc) => ({ update: doc, result: 1 })],
  ])('updateOpenDocument gives null for %s', async (_label, initial, saveResult, mutate) => {
    const { store } = documentStore(initial, saveResult);
    const afterSave = vi.fn();
    await expect(updateOpenDocument(store.setState, store.getState, '/w', mutate, { afterSave })).resolves.toBeNull();
    expect(afterSave).not.toHaveBeenCalled();
  });
});
