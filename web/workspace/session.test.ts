import { mkdir, mkdtemp, readdir, realpath, rename, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { appEvents } from '../core';
import { CONDITION_WAIT, CONDITION_WAIT_MS } from '../core/testing/waits';

import { serializeDocumentFile } from './files';
import { createNodeFs, type WorkspaceFs } from './fs';
import { createWorkspaceStore, LAST_WORKSPACE_KEY } from './session';
import { createWorkspaceStorage } from './storage';

let base: string;
let fs: WorkspaceFs;
let calls: Array<[string, unknown]>;

const makeStore = (options: { shell?: boolean } = {}) => {
  const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
  return createWorkspaceStore({
    storage: () => storage,
    fs: () => fs,
    isShell: () => options.shell ?? true,
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      return null;
    },
    documentsDir: async () => join(base, 'Documents'),
  });
};

const handMade = (id: string, title: string) =>
  serializeDocumentFile({ id, title, folder_id: 'f-x', created_at: 't', updated_at: '2024-01-01T00:00:00.000Z', last_opened_at: 't', body: '# Hi' });

beforeEach(async () => {
  base = await mkdtemp(join(tmpdir(), 'ws-session-'));
  fs = await createNodeFs();
  calls = [];
  localStorage.clear();
});
afterEach(async () => {
  await rm(base, { recursive: true, force: true });
});

describe('opening and restoring', () => {
  it('opens a folder of hand-written documents, starts the watcher, and reopens it after a restart', async () => {
    const root = join(base, 'ws');
    await mkdir(join(root, 'documents/Notes'), { recursive: true });
    await writeFile(join(root, 'documents/Notes/one.md'), handMade('doc-one', 'One'));
    const store = makeStore();
    await store.getState().openWorkspaceAt(root);
    const state = store.getState();
    expect(state.error).toBeNull();
    expect(state.documents.map((d) => d.relativePath)).toEqual(['documents/Notes/one.md']);
    expect(state.workspace?.folders.map((f) => f.name)).toEqual(['Drafts']);
    expect(calls.map(([c]) => c)).toEqual(['stop_workspace_watcher', 'start_workspace_watcher']);
    expect(localStorage.getItem(LAST_WORKSPACE_KEY)).toBe(root);

    const restarted = makeStore();
    expect(await restarted.getState().restoreLastWorkspace()).toEqual({ status: 'restored' });
    expect(restarted.getState().workspace?.settings.workspace_id).toBe(state.workspace?.settings.workspace_id);
  });

  it('a file dropped in while the watcher starts is listed; a document the program saves is listed as just updated', async () => {
    const root = join(base, 'ws');
    await mkdir(join(root, 'documents/Drafts'), { recursive: true });
    await writeFile(join(root, 'documents/Drafts/one.md'), handMade('doc-one', 'One'));
    const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
    const store = createWorkspaceStore({
      storage: () => storage,
      fs: () => fs,
      isShell: () => true,
      // After the first listing, before the watcher sees anything.
      invoke: async (cmd) => {
        if (cmd === 'start_workspace_watcher') await writeFile(join(root, 'documents/Drafts/two.md'), handMade('doc-two', 'Two'));
        return null;
      },
      now: () => '2026-12-16T15:00:00.000Z',
    });
    await store.getState().openWorkspaceAt(root);
    expect(store.getState().documents.map((d) => d.relativePath).sort()).toEqual(['documents/Drafts/one.md', 'documents/Drafts/two.md']);
    store.getState().noteDocumentSaved('documents/Drafts/one.md', 'One, retitled');
    expect(store.getState().documents.find((d) => d.id === 'doc-one')).toMatchObject({ title: 'One, retitled', updated_at: '2026-12-16T15:00:00.000Z' });
  });

  it('a workspace with the watcher off only stops the running one; the shortcut carries over as the default', async () => {
    const a = join(base, 'a');
    const b = join(base, 'b');
    const store = makeStore();
    await store.getState().openWorkspaceAt(a);
    await store.getState().setCaptureHotkey('CmdOrCtrl+K');
    await makeStore({ shell: false }).getState().openWorkspaceAt(b);
    const settingsPath = join(b, '.tavlin/settings.json');
    const settings = JSON.parse(await fs.readText(settingsPath));
    await writeFile(settingsPath, JSON.stringify({ ...settings, fileWatcher: { enabled: false } }));
    calls = [];
    await store.getState().openWorkspaceAt(b);
    expect(calls).toEqual([
      ['stop_workspace_watcher', undefined],
      ['register_capture_shortcut', { accelerator: 'CmdOrCtrl+Shift+Space' }],
    ]);
  });

  it('a remembered folder that is gone gives the unreachable error and no default workspace', async () => {
    localStorage.setItem(LAST_WORKSPACE_KEY, join(base, 'gone'));
    const store = makeStore();
    await store.getState().restoreOrBootstrap();
    expect(store.getState().bootstrapError).toEqual({ code: 'PREVIOUS_WORKSPACE_UNREACHABLE', cachedPath: join(base, 'gone') });
    await expect(readdir(join(base, 'Documents'))).rejects.toThrow();
  });

  it('a remembered folder that cannot be opened is "restored" with the error set', async () => {
    const root = join(base, 'broken');
    await mkdir(join(root, '.tavlin'), { recursive: true });
    await writeFile(join(root, '.tavlin/folders.json'), '{"folders": 3}');
    localStorage.setItem(LAST_WORKSPACE_KEY, root);
    const store = makeStore();
    expect(await store.getState().restoreLastWorkspace()).toEqual({ status: 'restored' });
    expect(store.getState().workspace).toBeNull();
    expect(store.getState().error).not.toBeNull();
  });
});

describe('the default workspace', () => {
  const morva = () => join(base, 'Documents', 'Morva');
  it.each([
    ['only ignorable entries: initialised', ['.DS_Store', '._x'], null],
    ['another file: occupied', ['notes.txt'], 'DEFAULT_WORKSPACE_PATH_OCCUPIED'],
  ])('%s', async (_name, entries, code) => {
    await mkdir(morva(), { recursive: true });
    for (const entry of entries) await writeFile(join(morva(), entry), 'x');
    const store = makeStore();
    await store.getState().restoreOrBootstrap();
    expect(store.getState().bootstrapError?.code ?? null).toBe(code);
    expect(store.getState().workspace !== null).toBe(code === null);
  });

  it('is created when missing and refused when the path is a file', async () => {
    const store = makeStore();
    await store.getState().bootstrapDefaultWorkspace();
    expect(store.getState().workspace?.rootPath).toBe(morva());
    await rm(morva(), { recursive: true });
    await writeFile(morva(), 'x');
    const second = makeStore();
    await second.getState().bootstrapDefaultWorkspace();
    expect(second.getState().bootstrapError).toEqual({ code: 'DEFAULT_WORKSPACE_PATH_IS_FILE', path: morva() });
  });
});

describe('document and folder actions', () => {
  it('create, rename to the same title, folders with the next sort order', async () => {
    const store = makeStore({ shell: false });
    await store.getState().openWorkspaceAt(join(base, 'ws'));
    const path = await store.getState().createDocument({ title: ' Plan ', inquiry: '  Why?  ' });
    expect(path).toMatch(/^documents\/Drafts\/plan-[0-9a-f]{8}\.md$/u);
    expect(await store.getState().renameDocument(path as string, 'Plan')).toBe(true);
    expect(await store.getState().createDocument({ title: '  ' })).toBeNull();
    expect(store.getState().error).toBe('Document title cannot be empty');

    const id = await store.getState().createFolder('Research', 'blue');
    const ws = store.getState().workspace;
    expect(ws?.folders.find((f) => f.id === id)?.sort_order).toBe(1);
    expect(await store.getState().moveDocument(path as string, id as string)).toBe(true);
    expect(store.getState().documents[0].relativePath).toMatch(/^documents\/Research\//u);
    expect(await store.getState().deleteFolder(id as string)).toBe(false);
  });
});

describe('adopting a cloud workspace', () => {
  it('refuses outside the shell, signed out, or for the open workspace; names the folder with a free suffix', async () => {
    const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
    const adopted: string[] = [];
    const build = (shell: boolean, account: string | null) =>
      createWorkspaceStore({
        storage: () => storage,
        fs: () => fs,
        isShell: () => shell,
        invoke: async () => null,
        accountId: () => account,
        pickFolder: async () => base,
        adoptWorkspace: async ({ rootPath }) => {
          adopted.push(rootPath);
          return { applied: 1, skippedBodies: 0 };
        },
      });
    await expect(build(false, 'acc').getState().adoptCloudWorkspace({ workspaceId: 'ws-12345678abc' })).rejects.toThrow(
      'Connecting a cloud workspace requires the desktop app.',
    );
    await expect(build(true, null).getState().adoptCloudWorkspace({ workspaceId: 'ws-12345678abc' })).rejects.toMatchObject({ kind: 'signed_out' });
    await mkdir(join(base, 'Morva (12345678)'));
    const store = build(true, 'acc');
    expect(await store.getState().adoptCloudWorkspace({ workspaceId: 'ws-12345678abc' })).toEqual({ applied: 1, skippedBodies: 0 });
    expect(adopted).toEqual([join(base, 'Morva (12345678)-2')]);
    expect(store.getState().workspace?.rootPath).toBe(join(base, 'Morva (12345678)-2'));
  });

  it('a failed adoption removes the new folder and rethrows', async () => {
    const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
    const store = createWorkspaceStore({
      storage: () => storage,
      fs: () => fs,
      isShell: () => true,
      invoke: async () => null,
      accountId: () => 'acc',
      pickFolder: async () => base,
      adoptWorkspace: async () => Promise.reject(new Error('offline')),
    });
    await expect(store.getState().adoptCloudWorkspace({ workspaceId: 'ws-abcdefgh' })).rejects.toThrow('offline');
    expect(await readdir(base)).toEqual([]);
  });

  it('creates its target exclusively and never removes a folder it did not create', async () => {
    const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
    const options = { storage: () => storage, isShell: () => true, invoke: async () => null, accountId: () => 'acc', pickFolder: async () => base };
    // Without an adopter nothing is created at all.
    const without = createWorkspaceStore({ ...options, fs: () => fs });
    await expect(without.getState().adoptCloudWorkspace({ workspaceId: 'ws-abcdefgh' })).rejects.toThrow('Connecting a cloud workspace is unavailable.');
    expect(await readdir(base)).toEqual([]);

    // A folder of the target's name made by someone else just before the creation is kept,
    // and the adoption takes the next name.
    const racing: typeof fs = {
      ...fs,
      exists: async () => false,
      createDirExclusive: async (path) => {
        if (path.endsWith('Morva (abcdefgh)')) await mkdir(path).catch(() => {});
        return fs.createDirExclusive!(path);
      },
    };
    const created: string[] = [];
    const store = createWorkspaceStore({
      ...options,
      fs: () => racing,
      adoptWorkspace: async ({ rootPath }) => {
        created.push(rootPath);
        throw new Error('offline');
      },
    });
    await expect(store.getState().adoptCloudWorkspace({ workspaceId: 'ws-abcdefgh' })).rejects.toThrow('offline');
    expect(created).toEqual([join(base, 'Morva (abcdefgh)-2')]);
    expect(await readdir(base)).toEqual(['Morva (abcdefgh)']);
  });
});

describe('the documents watcher status', () => {
  const open = async () => {
    const root = join(base, 'ws');
    await mkdir(join(root, 'documents/Notes'), { recursive: true });
    await writeFile(join(root, 'documents/Notes/one.md'), handMade('doc-one', 'One'));
    await writeFile(join(root, 'documents/Notes/gone.md'), handMade('doc-gone', 'Gone'));
    let handler: ((payload: unknown) => void) | null = null;
    const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
    const store = createWorkspaceStore({
      storage: () => storage,
      fs: () => fs,
      isShell: () => true,
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        return null;
      },
      listen: async (event, h) => {
        if (event === 'tavlin://watcher-status') handler = h;
        return () => {};
      },
    });
    await store.getState().openWorkspaceAt(root);
    calls = [];
    seen.length = 0;
    // Delivers a status and waits until `done` holds (the store's answer reads the disk, which a
    // busy machine can hold up for a while); without one, a moment for nothing to happen.
    const fire = async (payload: unknown, done?: () => boolean): Promise<void> => {
      handler?.(payload);
      if (done) await vi.waitFor(() => expect(done()).toBe(true), CONDITION_WAIT);
      else await new Promise((r) => setTimeout(r, 50));
    };
    return { root, store, fire };
  };
  const seen: Array<[string, unknown]> = [];
  const unsubscribe: Array<() => void> = [];
  beforeEach(() => {
    seen.length = 0;
    unsubscribe.push(appEvents.subscribe('remoteChangesApplied', (p) => void seen.push(['remoteChangesApplied', p])));
    unsubscribe.push(appEvents.subscribe('workspaceChanged', (p) => void seen.push(['workspaceChanged', p])));
  });
  afterEach(() => unsubscribe.splice(0).forEach((u) => u()));

  it('after lost events the document list is rescanned and the stores are told what differs', async () => {
    const { root, store, fire } = await open();
    await writeFile(join(root, 'documents/Notes/new.md'), handMade('doc-new', 'New'));
    await rm(join(root, 'documents/Notes/gone.md'));
    await fire({ state: 'overflow', root_path: await realpath(root) }, () => seen.length > 0);
    expect(store.getState().documents.map((d) => d.relativePath).sort()).toEqual(['documents/Notes/new.md', 'documents/Notes/one.md']);
    expect(seen).toEqual([
      [
        'remoteChangesApplied',
        {
          workspacePath: root,
          changes: [
            { kind: 'upsert', path: 'documents/Notes/new.md' },
            { kind: 'delete', path: 'documents/Notes/gone.md' },
          ],
        },
      ],
    ]);
  });

  it.each(['root-removed', 'root-moved'])('%s leaves the workspace unreachable, to reopen or replace', async (state) => {
    const { root, store, fire } = await open();
    await rename(root, join(base, 'moved'));
    await fire({ state, root_path: root }, () => store.getState().workspace === null && seen.length > 0);
    expect(store.getState()).toMatchObject({
      workspace: null,
      documents: [],
      bootstrapError: { code: 'PREVIOUS_WORKSPACE_UNREACHABLE', cachedPath: root },
    });
    expect(seen).toEqual([['workspaceChanged', { workspacePath: null, previousRootPath: root }]]);
    expect(calls.map(([c]) => c)).toEqual(['stop_workspace_watcher']);
    await rename(join(base, 'moved'), root);
    await store.getState().restoreOrBootstrap();
    expect(store.getState().workspace?.rootPath).toBe(root);
  });

  it("another workspace's status and an unknown state change nothing", async () => {
    const { store, fire } = await open();
    await fire({ state: 'root-removed', root_path: join(base, 'other') });
    await fire({ state: 'paused', root_path: store.getState().workspace?.rootPath });
    expect(store.getState().workspace).not.toBeNull();
    expect(seen).toEqual([]);
  });
});

describe('opening a large workspace', () => {
  const until = async (what: string, cond: () => boolean) => {
    for (const deadline = Date.now() + CONDITION_WAIT_MS; !cond(); await new Promise((r) => setTimeout(r, 2)))
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
  };
  // The real storage, its listing held at two gates (before its partial list and before its
  // end) that the test opens one by one.
  function gatedStore() {
    const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
    const gates: Array<{ root: string; open: () => void }> = [];
    let failNext = false;
    let listings = 0;
    const updates: string[][] = [];
    const gated = {
      ...storage,
      listDocumentsAt(root: string, paths: readonly string[]) {
        updates.push([...paths]);
        return storage.listDocumentsAt(root, paths);
      },
      async listDocuments(root: string, options?: Parameters<typeof storage.listDocuments>[1]) {
        listings += 1;
        const all = await storage.listDocuments(root);
        await new Promise<void>((open) => gates.push({ root, open }));
        if (failNext) {
          failNext = false;
          throw new Error('documents folder unreadable');
        }
        options?.onProgress?.([]);
        await new Promise<void>((open) => gates.push({ root, open }));
        options?.onProgress?.(all.slice(0, 1));
        await new Promise<void>((open) => gates.push({ root, open }));
        return all;
      },
    };
    const store = createWorkspaceStore({ storage: () => gated, fs: () => fs, isShell: () => false, documentsDir: async () => join(base, 'Documents') });
    const next = async () => {
      await until('a listing at its gate', () => gates.length > 0);
      gates.shift()!.open();
    };
    // Opens the gates (of the listings of `root` only, when given) until `done` settles.
    const finish = async (done: Promise<unknown>, root?: string) => {
      let over = false;
      void done.finally(() => (over = true));
      while (!over) {
        const at = gates.findIndex((g) => root === undefined || g.root === root);
        if (at >= 0) gates.splice(at, 1)[0].open();
        await new Promise((r) => setTimeout(r, 2));
      }
    };
    return { store, next, finish, fail: () => (failNext = true), listings: () => listings, updates, waiting: () => gates.length };
  }
  const changes: Array<{ workspacePath: string | null; previousRootPath: string | null }> = [];
  let off: () => void = () => {};
  beforeEach(() => {
    changes.length = 0;
    off = appEvents.subscribe('workspaceChanged', (change) => void changes.push(change));
  });
  afterEach(() => off());

  async function workspaceWith(name: string, ids: string[]): Promise<string> {
    const root = join(base, name);
    await mkdir(join(root, 'documents/Notes'), { recursive: true });
    for (const [i, id] of ids.entries())
      await writeFile(
        join(root, `documents/Notes/${id}.md`),
        serializeDocumentFile({ id, title: id, folder_id: 'f-x', created_at: 't', updated_at: `2024-01-0${i + 1}T00:00:00.000Z`, last_opened_at: 't', body: '' }),
      );
    return root;
  }

  it('shows the folders once the files are known and fills in the documents, newest first, as they are read', async () => {
    const root = await workspaceWith('big', ['doc-1', 'doc-2', 'doc-3']);
    const { store, next, finish } = gatedStore();
    const opening = store.getState().openWorkspaceAt(root);
    await until('the listing', () => store.getState().loading);
    await next();
    await until('the folders', () => store.getState().workspace !== null);
    expect(store.getState().workspace?.rootPath).toBe(root);
    expect(store.getState().documents).toEqual([]);
    expect(store.getState().loading).toBe(true);
    expect(changes).toEqual([{ workspacePath: root, previousRootPath: null }]);
    await next();
    await until('the first documents', () => store.getState().documents.length > 0);
    expect(store.getState().documents.map((d) => d.id)).toEqual(['doc-3']);
    expect(localStorage.getItem(LAST_WORKSPACE_KEY)).toBeNull();
    await finish(opening);
    expect(store.getState().documents.map((d) => d.id)).toEqual(['doc-3', 'doc-2', 'doc-1']);
    expect(store.getState().loading).toBe(false);
    expect(changes).toHaveLength(1);
    expect(localStorage.getItem(LAST_WORKSPACE_KEY)).toBe(root);
  });

  it('a listing that fails before its files are known leaves the workspace before in place', async () => {
    const a = await workspaceWith('a', ['doc-a']);
    const b = await workspaceWith('b', ['doc-b']);
    const { store, finish, fail } = gatedStore();
    await finish(store.getState().openWorkspaceAt(a));
    fail();
    await finish(store.getState().openWorkspaceAt(b));
    expect(store.getState().workspace?.rootPath).toBe(a);
    expect(store.getState().documents.map((d) => d.id)).toEqual(['doc-a']);
    expect(store.getState().error).toBe('documents folder unreadable');
    expect(changes).toEqual([{ workspacePath: a, previousRootPath: null }]);
    expect(localStorage.getItem(LAST_WORKSPACE_KEY)).toBe(a);
  });

  it('refreshes asked for during a listing share one more listing; a stale one is dropped', async () => {
    const a = await workspaceWith('a', ['doc-a']);
    const b = await workspaceWith('b', ['doc-b']);
    const { store, finish, listings, waiting } = gatedStore();
    await finish(store.getState().openWorkspaceAt(a));
    const before = listings();
    await finish(Promise.all([store.getState().refreshDocuments(), store.getState().refreshDocuments(), store.getState().refreshDocuments()]));
    expect(listings() - before).toBe(2);

    // A refresh of a that ends after b opened leaves b's list alone.
    const stale = store.getState().refreshDocuments();
    await until('the refresh at its gate', () => waiting() > 0);
    await finish(store.getState().openWorkspaceAt(b), b);
    await finish(stale);
    expect(store.getState().workspace?.rootPath).toBe(b);
    expect(store.getState().documents.map((d) => d.id)).toEqual(['doc-b']);
  });

  it('changed files are read alone, after the listing under way, and a listing asked for meanwhile takes them in', async () => {
    const root = await workspaceWith('a', ['doc-a', 'doc-b']);
    const { store, finish, listings, updates, waiting } = gatedStore();
    await finish(store.getState().openWorkspaceAt(root));
    const newer = (id: string, day: string) =>
      writeFile(
        join(root, `documents/Notes/${id}.md`),
        serializeDocumentFile({ id, title: id, folder_id: 'f-x', created_at: 't', updated_at: `2024-02-${day}T00:00:00.000Z`, last_opened_at: 't', body: '' }),
      );
    const before = listings();

    // Changes reported while a listing runs wait for it, then are read in one update.
    const listing = store.getState().refreshDocuments();
    await until('the listing at its gate', () => waiting() > 0);
    await newer('doc-c', '01');
    await rm(join(root, 'documents/Notes/doc-a.md'));
    const both = Promise.all([
      store.getState().refreshDocumentsAt(['documents/Notes/doc-c.md']),
      store.getState().refreshDocumentsAt(['documents/Notes/doc-a.md']),
    ]);
    await finish(Promise.all([listing, both]));
    expect(listings() - before).toBe(1);
    expect(updates).toEqual([['documents/Notes/doc-c.md', 'documents/Notes/doc-a.md']]);
    expect(store.getState().documents.map((d) => d.id)).toEqual(['doc-c', 'doc-b']);

    // With nothing under way a change is read at once, and no listing runs.
    await newer('doc-d', '02');
    await store.getState().refreshDocumentsAt(['documents/Notes/doc-d.md']);
    expect(listings() - before).toBe(1);
    expect(store.getState().documents.map((d) => d.id)).toEqual(['doc-d', 'doc-c', 'doc-b']);

    // A whole listing asked for while changes wait covers them.
    updates.length = 0;
    const running = store.getState().refreshDocuments();
    await until('the listing at its gate', () => waiting() > 0);
    await newer('doc-e', '03');
    await finish(Promise.all([running, store.getState().refreshDocumentsAt(['documents/Notes/doc-e.md']), store.getState().refreshDocuments()]));
    expect(listings() - before).toBe(3);
    expect(updates).toEqual([]);
    expect(store.getState().documents.map((d) => d.id)).toEqual(['doc-e', 'doc-d', 'doc-c', 'doc-b']);
  });
});
