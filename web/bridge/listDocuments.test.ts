import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installFakeShell, type FakeShell } from '../core/testing/fakeShell';
import { createNodeFs, type WorkspaceFs } from '../workspace/fs';
import { createWorkspaceStore } from '../workspace/session';
import { createWorkspaceStorage } from '../workspace/storage';
import { createBridgeHandlers, createInstaller } from '.';
import { makeFakeDeps } from './testing';

// The documents listing over the real workspace store and files on disk: every change the
// writer or the folder makes to the list must reach the agent's next answer, and the answer
// must be, byte for byte, the one a responder that has answered nothing before gives; and the
// bridge, which keeps the last listing for agents, must be told of every one of those changes.

let base: string;
let fs: WorkspaceFs;
let shell: FakeShell;

beforeEach(async () => {
  base = await mkdtemp(join(tmpdir(), 'bridge-documents-'));
  fs = await createNodeFs();
  localStorage.clear();
  shell = installFakeShell();
  for (const cmd of ['bridge_set_ready', 'bridge_documents_changed']) shell.handle(cmd, () => null);
});
afterEach(async () => {
  shell.uninstall();
  await rm(base, { recursive: true, force: true });
});

async function setup() {
  const root = join(base, 'ws');
  const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
  let clock = Date.UTC(2026, 0, 1);
  const store = createWorkspaceStore({
    storage: () => storage,
    fs: () => fs,
    isShell: () => false,
    invoke: async () => null,
    now: () => new Date((clock += 60_000)).toISOString(),
    documentsDir: async () => join(base, 'Documents'),
  });
  await store.getState().openWorkspaceAt(root);
  const fake = makeFakeDeps();
  const deps = { ...fake.deps, workspace: store };
  const { handlers } = createBridgeHandlers(deps);
  const payload = { correlation_id: 'c-1', workspace_snapshot: root };
  // The body the bridge sends on: the reply as it travels, compared as text so key order counts.
  const answered = async () => JSON.stringify(await handlers.listDocuments(payload));
  const uncached = async () => JSON.stringify(await createBridgeHandlers(deps).handlers.listDocuments(payload));
  createInstaller(deps, () => handlers)();
  const reports = () => shell.calls.filter((c) => c.cmd === 'bridge_documents_changed').length;
  return { root, store, handlers, answered, uncached, reports };
}

describe('list documents as the workspace changes', () => {
  it('answers every change at once, the same body as a first answer', async () => {
    const { root, store, answered, uncached, reports } = await setup();
    const actions = store.getState();
    const folder = () => store.getState().workspace!.folders[0];
    // Each document is found by the title it was made with, through its id.
    const ids = new Map<string, string>();
    const add = async (title: string) => {
      const path = await actions.createDocument({ title });
      ids.set(title, store.getState().documents.find((d) => d.relativePath === path)!.id);
    };
    const pathOf = (title: string) => store.getState().documents.find((d) => d.id === ids.get(title))!.relativePath;

    const steps: Array<[string, () => Promise<unknown>]> = [
      ['a document added', () => add('First')],
      ['another added', () => add('Second')],
      ['renamed, title and path', () => actions.renameDocument(pathOf('First'), 'First, renamed')],
      ['saved by the editor with a new title', async () => actions.noteDocumentSaved(pathOf('Second'), 'Second, retitled')],
      [
        'moved to another folder',
        async () => {
          const other = await actions.createFolder('Elsewhere', 'blue');
          await store.getState().moveDocument(pathOf('First'), other!);
        },
      ],
      ['its folder renamed, so its path changes', () => store.getState().renameFolder(folder().id, 'Drafts, renamed')],
      [
        'written from outside with a new time',
        async () => {
          const path = pathOf('Second');
          const text = await readFile(join(root, path), 'utf8');
          await writeFile(join(root, path), text.replace(/^updated_at: .*$/mu, "updated_at: '2027-05-05T05:05:05.000Z'"));
          await store.getState().refreshDocumentsAt([path]);
        },
      ],
      ['removed', () => store.getState().deleteDocument(pathOf('First'))],
    ];

    let before = await answered();
    expect(before).toBe(await uncached());
    for (const [what, change] of steps) {
      const reported = reports();
      await change();
      expect(reports(), `${what}: reported to the bridge`).toBeGreaterThan(reported);
      const after = await answered();
      const entries = store.getState().documents.map((d) => ({ id: d.id, path: d.relativePath, title: d.title, folder_id: d.folder_id, updated_at: d.updated_at }));
      expect(after, what).not.toBe(before);
      expect(after, what).toBe(JSON.stringify({ status: 'success', documents: entries }));
      expect(after, what).toBe(await uncached());
      // Asked again with nothing changed: the same answer, and nothing reported.
      const settled = reports();
      expect(await answered(), what).toBe(after);
      expect(reports(), what).toBe(settled);
      before = after;
    }
    expect(JSON.parse(before).documents).toHaveLength(1);
  });

  it('answers for the workspace open now after a switch', async () => {
    const { store, handlers, answered } = await setup();
    await store.getState().createDocument({ title: 'Here' });
    expect(JSON.parse(await answered()).documents).toHaveLength(1);
    const other = join(base, 'other');
    await store.getState().openWorkspaceAt(other);
    expect(await handlers.listDocuments({ correlation_id: 'c-2', workspace_snapshot: other })).toEqual({ status: 'success', documents: [] });
  });
});
