import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { DocumentRecord } from '../../workspace';
import { createDocumentStore, type DocumentStorage, type FileChange } from './documentStore';

const ROOT = '/ws';
const record = (id: string, body = `body of ${id}`): DocumentRecord => ({
  id,
  title: id,
  folder_id: 'f1',
  created_at: '2024-01-01T00:00:00.000Z',
  updated_at: '2024-01-01T00:00:00.000Z',
  last_opened_at: '2024-01-01T00:00:00.000Z',
  body,
});

function fakeStorage() {
  const files = new Map<string, DocumentRecord>([
    ['documents/A.md', record('a')],
    ['documents/B.md', record('b')],
    ['documents/C.md', record('c')],
  ]);
  const states = new Map<string, Uint8Array>();
  const storage = {
    files,
    states,
    failSave: null as Error | null,
    loadDocument: vi.fn(async (_root: string, path: string) => {
      const found = files.get(path);
      if (!found) throw new Error(`not found: ${path}`);
      return found;
    }),
    loadDocumentState: vi.fn(async (_root: string, id: string) => states.get(id) ?? null),
    saveDocument: vi.fn(async (_root: string, path: string, document: DocumentRecord) => {
      if (storage.failSave) throw storage.failSave;
      files.set(path, document);
    }),
    saveDocumentState: vi.fn(async (_root: string, id: string, bytes: Uint8Array) => void states.set(id, bytes)),
  };
  return storage satisfies DocumentStorage;
}

let storage: ReturnType<typeof fakeStorage>;
let store: ReturnType<typeof createDocumentStore>;

beforeEach(() => {
  storage = fakeStorage();
  store = createDocumentStore({ storage: () => storage });
});
afterEach(() => store.dispose());

async function openDirty(path = 'documents/A.md') {
  await store.getState().openDocument(ROOT, path);
  store.getState().updateDocument({ body: 'my unsaved words' });
}

describe('document store: opening', () => {
  it('writes the dirty document before opening another; a failed write keeps it and does not open', async () => {
    await openDirty();
    storage.failSave = new Error('disk full');
    await store.getState().openDocument(ROOT, 'documents/B.md');
    const s = store.getState();
    expect(s.selectedRelativePath).toBe('documents/A.md');
    expect(s.document?.body).toBe('my unsaved words');
    expect(s.dirty).toBe(true);
    expect(s.error).toBe('Failed to save documents/A.md: disk full');
    expect(s.loading).toBe(false);
    expect(s.pendingRelativePath).toBeNull();

    storage.failSave = null;
    await store.getState().openDocument(ROOT, 'documents/B.md');
    expect(storage.files.get('documents/A.md')?.body).toBe('my unsaved words');
    expect(store.getState().document?.id).toBe('b');
  });

  it('the file is asked for at once with nothing to pull, and only after the pull with one under way', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const cases: Array<[string, () => Promise<unknown> | null, boolean]> = [
      ['nothing to pull', () => null, true],
      ['no sync installed', undefined as never, true],
      ['a pull under way', () => gate, false],
    ];
    for (const [name, pullBounded, atOnce] of cases) {
      store.dispose();
      storage = fakeStorage();
      store = createDocumentStore({ storage: () => storage, pullBounded });
      const opening = store.getState().openDocument(ROOT, 'documents/B.md');
      // Before anything the open awaits has run: the page has not yet drawn the opening either.
      expect([name, storage.loadDocument.mock.calls.length]).toEqual([name, atOnce ? 1 : 0]);
      release();
      await opening;
      expect([name, storage.loadDocument.mock.calls.length, store.getState().document?.id]).toEqual([name, 1, 'b']);
    }
  });

  it("the stored state is asked for beside the file when the list knows the document's id, and used only for that id", async () => {
    const cases: Array<[string, string | null, Array<[string, string]>, string]> = [
      ['the listed id', 'b', [['b', 'at once']], 'state of b'],
      ['no id listed', null, [['b', 'after the file']], 'state of b'],
      ['a stale listed id', 'a', [['a', 'at once'], ['b', 'after the file']], 'state of b'],
    ];
    for (const [name, listed, reads, shown] of cases) {
      store.dispose();
      storage = fakeStorage();
      for (const id of ['a', 'b']) storage.states.set(id, new TextEncoder().encode(`state of ${id}`));
      store = createDocumentStore({ storage: () => storage, pullBounded: () => null, documentIdAt: () => listed });
      const opening = store.getState().openDocument(ROOT, 'documents/B.md');
      const atOnce = storage.loadDocumentState.mock.calls.map(([, id]) => id);
      await opening;
      const all = storage.loadDocumentState.mock.calls.map(([, id]) => id);
      expect([name, all.map((id, i) => [id, i < atOnce.length ? 'at once' : 'after the file'])]).toEqual([name, reads]);
      expect([name, new TextDecoder().decode(store.getState().documentState ?? new Uint8Array())]).toEqual([name, shown]);
    }
  });

  it('shares one promise for two opens of the same path, and a later open wins', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    store.configure({ pullBounded: () => gate });
    const first = store.getState().openDocument(ROOT, 'documents/B.md');
    const second = store.getState().openDocument(ROOT, 'documents/B.md');
    expect(second).toBe(first);
    const third = store.getState().openDocument(ROOT, 'documents/C.md');
    release();
    await Promise.all([first, third]);
    expect(store.getState().document?.id).toBe('c');
    expect(store.getState().history).toEqual(['documents/C.md']);
  });

  it('keeps history and cuts it after the current position', async () => {
    for (const p of ['documents/A.md', 'documents/B.md', 'documents/A.md']) await store.getState().openDocument(ROOT, p);
    expect(store.getState().history).toEqual(['documents/A.md', 'documents/B.md', 'documents/A.md']);
    expect(store.getState().historyIndex).toBe(2);
  });

  it('a load failure keeps the message and rejects', async () => {
    await expect(store.getState().openDocument(ROOT, 'documents/gone.md')).rejects.toThrow('not found');
    expect(store.getState().error).toBe('not found: documents/gone.md');
    expect(store.getState().document).toBeNull();
  });

  it.each([
    ['matching state is used', true, [1, 2, 3]],
    ['stale state is dropped', false, null],
  ])('stored editor state: %s', async (_name, matches, expected) => {
    storage.states.set('a', new Uint8Array([1, 2, 3]));
    store.configure({ stateMatchesBody: () => matches });
    await store.getState().openDocument(ROOT, 'documents/A.md');
    const state = store.getState().documentState;
    expect(state ? [...state] : null).toEqual(expected);
  });

  it('an unreadable stored state is dropped, an empty one counts as none', async () => {
    storage.states.set('a', new Uint8Array([9]));
    store.configure({
      stateMatchesBody: () => {
        throw new Error('bad update');
      },
    });
    await store.getState().openDocument(ROOT, 'documents/A.md');
    expect(store.getState().documentState).toBeNull();
    storage.states.set('b', new Uint8Array(0));
    await store.getState().openDocument(ROOT, 'documents/B.md');
    expect(store.getState().documentState).toBeNull();
  });
});

describe('document store: saving', () => {
  it('a failed save keeps the text and the unsaved mark; the next save writes it', async () => {
    await openDirty();
    storage.failSave = new Error('read-only file system');
    expect(await store.getState().saveCurrentDocument(ROOT)).toBe(false);
    expect(store.getState().error).toBe('Failed to save documents/A.md: read-only file system');
    expect(store.getState().dirty).toBe(true);
    expect(store.getState().document?.body).toBe('my unsaved words');

    storage.failSave = null;
    store.getState().updateDocument({ body: 'my unsaved words, more' });
    expect(await store.getState().saveCurrentDocument(ROOT)).toBe(true);
    expect(storage.files.get('documents/A.md')?.body).toBe('my unsaved words, more');
    expect(store.getState().dirty).toBe(false);
    expect(store.getState().error).toBeNull();
  });

  it('keeps the unsaved mark when the record changed during the write', async () => {
    await openDirty();
    const held = store.getState().document as DocumentRecord;
    const pending = store.getState().saveDocumentSnapshot(ROOT, 'documents/A.md', held);
    store.getState().updateDocument({ body: 'typed during the write' });
    expect(await pending).toBe(true);
    expect(store.getState().dirty).toBe(true);
  });

  it('refuses saves for another path and while conflicted', async () => {
    await openDirty();
    expect(await store.getState().saveDocumentSnapshot(ROOT, 'documents/B.md', record('b'))).toBe(false);
    store.setState({ conflicted: true });
    expect(await store.getState().saveCurrentDocument(ROOT)).toBe(false);
    expect(await store.getState().saveDocumentStateSnapshot(ROOT, 'a', new Uint8Array([1]))).toBe(false);
    store.getState().resolveConflictKeepMine();
    expect(await store.getState().saveCurrentDocument(ROOT)).toBe(true);
  });

  it('nothing open saves as success', async () => {
    expect(await store.getState().saveCurrentDocument(ROOT)).toBe(true);
  });
});

describe('document store: outside changes', () => {
  type Case = [string, FileChange, boolean, string, Record<string, unknown>];
  const cases: Case[] = [
    ['rename of the open clean document', { kind: 'rename', from_path: 'documents/A.md', to_path: 'documents/A2.md' }, false, 'rename-current', { fromPath: 'documents/A.md', toPath: 'documents/A2.md' }],
    ['rename of the open dirty document', { kind: 'rename', from_path: 'documents/A.md', to_path: 'documents/A2.md' }, true, 'rename-current-conflict', { fromPath: 'documents/A.md', toPath: 'documents/A2.md' }],
    ['rename of another document', { kind: 'rename', from_path: 'documents/B.md', to_path: 'documents/B2.md' }, false, 'other-doc', {}],
    ['removal of the open clean document', { kind: 'remove', relative_path: 'documents/A.md' }, false, 'remove-current', { relativePath: 'documents/A.md' }],
    ['removal of the open dirty document', { kind: 'remove', relative_path: 'documents/A.md' }, true, 'remove-current-conflict', { relativePath: 'documents/A.md' }],
    ['rename of the open clean document to a name that is no document', { kind: 'rename', from_path: 'documents/A.md', to_path: 'documents/A.md~' }, false, 'remove-current', { relativePath: 'documents/A.md' }],
    ['rename of the open dirty document to a name that is no document', { kind: 'rename', from_path: 'documents/A.md', to_path: 'documents/A.md~' }, true, 'remove-current-conflict', { relativePath: 'documents/A.md' }],
    // Another editor's save: the file renamed to a backup (or removed), a new one written at the path.
    ['rename of the open clean document to a backup with a new file at its path', { kind: 'rename', from_path: 'documents/A.md', to_path: 'documents/A.md~' }, false, 'clean-reload', { relativePath: 'documents/A.md' }],
    ['rename of the open dirty document to a backup with a new file at its path', { kind: 'rename', from_path: 'documents/A.md', to_path: 'documents/A.md~' }, true, 'dirty-refuse', { relativePath: 'documents/A.md' }],
    ['removal of the open clean document with a new file at its path', { kind: 'remove', relative_path: 'documents/A.md' }, false, 'clean-reload', { relativePath: 'documents/A.md' }],
    ['an outside save renamed over the open clean document', { kind: 'rename', from_path: 'documents/.A.md.tmp', to_path: 'documents/A.md' }, false, 'clean-reload', { relativePath: 'documents/A.md' }],
    ['an outside save renamed over the open dirty document', { kind: 'rename', from_path: 'documents/.A.md.tmp', to_path: 'documents/A.md' }, true, 'dirty-refuse', { relativePath: 'documents/A.md' }],
    ['a late echo of this program\'s own save renamed into place', { kind: 'rename', from_path: 'documents/A.md.tavlin-tmp-0b6c1a52-7d1e-4c39-9f0a-2b8e5d7c4a11', to_path: 'documents/A.md' }, true, 'other-doc', {}],
    ['removal of another document', { kind: 'remove', relative_path: 'documents/B.md' }, false, 'other-doc', {}],
    ['modify of the open dirty document', { kind: 'modify', relative_path: 'documents/A.md' }, true, 'dirty-refuse', { relativePath: 'documents/A.md' }],
    ['create of the open dirty document', { kind: 'create', relative_path: 'documents/A.md' }, true, 'dirty-refuse', { relativePath: 'documents/A.md' }],
    ['modify of the open clean document', { kind: 'modify', relative_path: 'documents/A.md' }, false, 'clean-reload', { relativePath: 'documents/A.md' }],
    ['modify of another document', { kind: 'modify', relative_path: 'documents/B.md' }, true, 'other-doc', {}],
  ];

  it.each(cases)('%s', async (_name, change, dirty, branch, extra) => {
    await store.getState().openDocument(ROOT, 'documents/A.md');
    if (dirty) store.getState().updateDocument({ body: 'mine' });
    const outside = record('a', 'edited outside');
    storage.files.set('documents/A.md', outside);
    if (change.to_path) storage.files.set(change.to_path, outside);
    // Gone for good: nothing comes back at the path.
    if (branch.startsWith('remove-current')) storage.files.delete('documents/A.md');
    storage.states.set('a', new Uint8Array([7]));
    const revision = store.getState().documentRevision;

    expect(await store.getState().handleExternalFileChange(ROOT, change)).toEqual({ branch, ...extra });
    const s = store.getState();
    switch (branch) {
      case 'rename-current':
      case 'clean-reload':
        expect(s.document?.body).toBe('edited outside');
        expect(s.documentRevision).toBe(revision + 1);
        expect(s.documentState).toBeNull();
        expect([...(storage.states.get('a') ?? [])]).toEqual([]);
        expect(s.dirty).toBe(false);
        break;
      case 'rename-current-conflict':
      case 'remove-current-conflict':
      case 'dirty-refuse':
        expect(s.conflicted).toBe(true);
        expect(s.document?.body).toBe('mine');
        expect(await s.saveCurrentDocument(ROOT)).toBe(false);
        break;
      case 'remove-current':
        expect(s.document).toBeNull();
        expect(s.selectedRelativePath).toBeNull();
        break;
      default:
        expect(s.documentRevision).toBe(revision);
        expect(s.selectedRelativePath).toBe('documents/A.md');
    }
    if (branch === 'remove-current-conflict') {
      // The unsaved text stays at the path it came from, for the writer to save again there.
      expect(s.selectedRelativePath).toBe('documents/A.md');
      s.resolveConflictKeepMine();
      storage.files.delete('documents/A.md');
      expect(await s.saveCurrentDocument(ROOT)).toBe(true);
      expect(storage.files.get('documents/A.md')?.body).toBe('mine');
    }
    if (branch.startsWith('rename-current')) {
      expect(s.selectedRelativePath).toBe('documents/A2.md');
      expect(s.history).toEqual(['documents/A2.md']);
    }
  });

  it('a reload that fails keeps the message and the document', async () => {
    await store.getState().openDocument(ROOT, 'documents/A.md');
    storage.loadDocument.mockRejectedValueOnce(new Error('permission denied'));
    expect(await store.getState().reloadCurrentDocument(ROOT)).toBe(false);
    expect(store.getState().error).toBe('permission denied');
    expect(store.getState().document?.id).toBe('a');
  });
});

describe('document store: updates that save at once', () => {
  it('setInquiry honours the guard, skips an unchanged inquiry and saves a new one', async () => {
    await store.getState().openDocument(ROOT, 'documents/A.md');
    const guard = { documentId: 'a', relativePath: 'documents/A.md' };
    expect(await store.getState().setInquiry(ROOT, 'Why?', { documentId: 'b', relativePath: 'documents/A.md' })).toBe(false);
    expect(await store.getState().setInquiry(ROOT, '  Why?  ', guard)).toBe(true);
    expect(storage.files.get('documents/A.md')?.inquiry).toBe('Why?');
    storage.saveDocument.mockClear();
    expect(await store.getState().setInquiry(ROOT, 'Why?', guard)).toBe(true);
    expect(storage.saveDocument).not.toHaveBeenCalled();
    expect(await store.getState().setInquiry(ROOT, '   ', guard)).toBe(true);
    expect(storage.files.get('documents/A.md')).not.toHaveProperty('inquiry');
  });

  it('restoreWorkingTree replaces the body, writes the state and bumps the revision', async () => {
    await store.getState().openDocument(ROOT, 'documents/A.md');
    const revision = store.getState().documentRevision;
    const ok = await store.getState().restoreWorkingTree(ROOT, { body: 'restored', inquiryBase: 'c1', documentState: new Uint8Array([5]) });
    expect(ok).toBe(true);
    expect(storage.files.get('documents/A.md')).toMatchObject({ body: 'restored', inquiry_base: 'c1', commentAnchorRanges: [] });
    expect([...(storage.states.get('a') ?? [])]).toEqual([5]);
    expect(store.getState().documentRevision).toBe(revision + 1);
    expect(store.getState().dirty).toBe(false);
  });
});

describe('document store: the editor\'s pending edits', () => {
  // Each action reads the record only after the open editor has handed over what it still holds.
  it.each([
    ['saving', () => store.getState().saveCurrentDocument(ROOT), () => storage.files.get('documents/A.md')?.body],
    ['opening another document', () => store.getState().openDocument(ROOT, 'documents/B.md'), () => storage.files.get('documents/A.md')?.body],
    [
      'an outside change',
      async () => expect((await store.getState().handleExternalFileChange(ROOT, { kind: 'modify', relative_path: 'documents/A.md' })).branch).toBe('dirty-refuse'),
      () => store.getState().document?.body,
    ],
  ])('%s takes them in first', async (_name, act, written) => {
    await store.getState().openDocument(ROOT, 'documents/A.md');
    const off = store.getState().registerPendingEdits(() => store.getState().updateDocument({ body: 'typed just now' }));
    await act();
    expect(written()).toBe('typed just now');
    off();
  });

  it('an outside change of other files leaves them with the editor', async () => {
    await store.getState().openDocument(ROOT, 'documents/A.md');
    const handOver = vi.fn();
    const off = store.getState().registerPendingEdits(handOver);
    for (const change of [
      { kind: 'modify', relative_path: 'documents/B.md' },
      { kind: 'remove', relative_path: 'documents/C.md' },
      { kind: 'rename', from_path: 'documents/B.md', to_path: 'documents/D.md' },
    ] as const)
      expect(await store.getState().handleExternalFileChange(ROOT, change)).toEqual({ branch: 'other-doc' });
    expect(handOver).not.toHaveBeenCalled();
    off();
  });

  it('a removed hand-over is not called, and a failing one does not stop the action', async () => {
    await store.getState().openDocument(ROOT, 'documents/A.md');
    const first = vi.fn();
    store.getState().registerPendingEdits(first)();
    const off = store.getState().registerPendingEdits(() => {
      throw new Error('view gone');
    });
    expect(await store.getState().saveCurrentDocument(ROOT)).toBe(true);
    expect(first).not.toHaveBeenCalled();
    off();
  });
});
