import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const shown = vi.hoisted(() => ({
  notices: [] as { id?: string; title?: unknown; tone: string; autoClose?: number | false }[],
  hidden: [] as string[],
  visible: new Set<string>(),
}));
vi.mock('../core', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../core')>();
  return {
    ...actual,
    // As the notification library does: a notice whose id is still shown is not shown again.
    notify: (options: { id?: string; title?: unknown; tone: string; autoClose?: number | false }) => {
      if (options.id && shown.visible.has(options.id)) return options.id;
      if (options.id) shown.visible.add(options.id);
      shown.notices.push({ id: options.id, title: options.title, tone: options.tone, autoClose: options.autoClose });
      return options.id ?? '';
    },
    hideNotice: (id: string) => {
      shown.visible.delete(id);
      shown.hidden.push(id);
    },
  };
});

import { useDocumentStore, useMarginStore, type DocumentChangeOutcome } from '../editor';
import { useProjectBriefStore, useWorkspaceStore, type OpenedWorkspace } from '../workspace';
import { agentsFileFolder, configureChangeRouting, routeExternalChange, routeRemoteBatch, toChangePayload, type RemoteChange } from './changeRouting';

const root = '/w';
const workspace = {
  rootPath: root,
  folders: [{ id: 'f-1', name: 'Drafts', color: 'amber', sort_order: 0 }],
  settings: { workspace_id: 'ws-1' },
} as unknown as OpenedWorkspace;

function fakeStores(documentOutcome: (path: string | undefined) => DocumentChangeOutcome) {
  const calls: string[] = [];
  useWorkspaceStore.setState({
    workspace,
    refreshDocuments: async () => void calls.push('documents'),
    refreshDocumentsAt: async (paths) => void calls.push(`documents:${paths.join(',')}`),
    reloadWorkspaceMeta: async () => void calls.push('workspace-meta'),
  });
  useDocumentStore.setState({
    handleExternalFileChange: async (_root, change) => {
      calls.push(`document:${change.kind}:${change.relative_path ?? change.to_path}`);
      return documentOutcome(change.relative_path ?? change.from_path);
    },
  });
  useMarginStore.setState({
    handleExternalMarginChange: async () => {
      calls.push('margin');
      return { branch: 'other-margin' };
    },
  });
  useProjectBriefStore.setState({
    handleExternalAgentsMdChange: async (_root, folderId, folderName) => {
      calls.push(`brief:${folderId}:${folderName}`);
      return true;
    },
    hydrateFromDisk: async () => void calls.push('projects'),
  });
  const refresh = (name: string) => async () => void calls.push(name);
  configureChangeRouting({
    annotations: refresh('annotations'),
    sources: refresh('sources'),
    tasks: refresh('tasks'),
    bits: refresh('bits'),
    inquiryLog: refresh('inquiry-log'),
    memory: refresh('memory'),
  });
  return calls;
}

const open = 'documents/Drafts/Open.md';

describe('changes made elsewhere', () => {
  beforeEach(() => {
    shown.notices.length = 0;
    shown.hidden.length = 0;
    shown.visible.clear();
  });
  afterEach(() => useWorkspaceStore.setState({ workspace: null }));

  it('turns pulled changes into the watcher shape and finds AGENTS.md folders', () => {
    expect(toChangePayload({ kind: 'rename', path: 'a', to_path: 'b' })).toEqual({ kind: 'rename', from_path: 'a', to_path: 'b' });
    expect(toChangePayload({ kind: 'delete', path: 'a' })).toEqual({ kind: 'remove', relative_path: 'a' });
    expect(toChangePayload({ kind: 'upsert', path: 'a' })).toEqual({ kind: 'modify', relative_path: 'a' });
    expect(agentsFileFolder('documents/Drafts/AGENTS.md')).toBe('Drafts');
    expect(agentsFileFolder('documents/AGENTS.md')).toBeNull();
    expect(agentsFileFolder('documents/Drafts/notes.md')).toBeNull();
  });

  it('a pulled change of the open document asks when it has unsaved edits and reloads silently otherwise', async () => {
    let calls = fakeStores(() => ({ branch: 'dirty-refuse', relativePath: open }));
    await routeRemoteBatch(root, [{ kind: 'upsert', path: open }]);
    expect(calls).toEqual([`document:modify:${open}`]);
    expect(shown.notices).toEqual([{ id: `remote-${open}`, title: 'Remote changes from another device', tone: 'warning', autoClose: false }]);

    shown.notices.length = 0;
    calls = fakeStores(() => ({ branch: 'clean-reload', relativePath: open }));
    await routeRemoteBatch(root, [{ kind: 'upsert', path: open }]);
    expect(calls).toEqual([`document:modify:${open}`, `documents:${open}`]);
    expect(shown.notices).toEqual([]);
  });

  it('refreshes each touched store once per batch, in order', async () => {
    const calls = fakeStores(() => ({ branch: 'other-doc' }));
    const bits: RemoteChange[] = Array.from({ length: 10 }, (_, i) => ({ kind: 'upsert', path: `bits/b${i}.json` }));
    await routeRemoteBatch(root, [
      ...bits,
      { kind: 'upsert', path: '.tavlin/tasks.json' },
      { kind: 'upsert', path: '.tavlin/settings.json' },
      { kind: 'rename', path: 'sources/a.pdf', to_path: 'sources/b.pdf' },
      { kind: 'upsert', path: '.tavlin/unknown.json' },
    ]);
    expect(calls).toEqual(['sources', 'tasks', 'bits', 'workspace-meta']);
  });

  it('the document list reads again only the documents a batch or the watcher names', async () => {
    let calls = fakeStores(() => ({ branch: 'other-doc' }));
    await routeRemoteBatch(root, [
      { kind: 'upsert', path: 'documents/Drafts/a.md' },
      { kind: 'rename', path: 'documents/Drafts/b.md', to_path: 'documents/Drafts/c.md' },
      { kind: 'delete', path: 'documents/Drafts/d.md' },
      { kind: 'upsert', path: 'bits/b1.json' },
    ]);
    expect(calls.filter((c) => c.startsWith('documents'))).toEqual(['documents:documents/Drafts/a.md,documents/Drafts/b.md,documents/Drafts/c.md,documents/Drafts/d.md']);

    calls = fakeStores(() => ({ branch: 'other-doc' }));
    await routeExternalChange(workspace, { kind: 'rename', from_path: 'documents/Drafts/x.txt', to_path: 'documents/Drafts/x.md' });
    expect(calls.filter((c) => c.startsWith('documents'))).toEqual(['documents:documents/Drafts/x.txt,documents/Drafts/x.md']);
  });

  it('an AGENTS.md change updates only its folder brief, and only for a known folder', async () => {
    const calls = fakeStores(() => ({ branch: 'other-doc' }));
    await routeExternalChange(workspace, { kind: 'modify', relative_path: 'documents/Drafts/AGENTS.md' });
    await routeExternalChange(workspace, { kind: 'modify', relative_path: 'documents/Elsewhere/AGENTS.md' });
    await routeRemoteBatch(root, [{ kind: 'upsert', path: 'documents/Drafts/AGENTS.md' }]);
    expect(calls).toEqual(['brief:f-1:Drafts', 'brief:f-1:Drafts']);
    expect(shown.notices).toEqual([]);
  });

  it('a file renamed over AGENTS.md, or AGENTS.md renamed away for a save, reaches its folder brief', async () => {
    const calls = fakeStores(() => ({ branch: 'other-doc' }));
    await routeExternalChange(workspace, { kind: 'rename', from_path: 'documents/Drafts/.AGENTS.md.swp', to_path: 'documents/Drafts/AGENTS.md' });
    await routeExternalChange(workspace, { kind: 'rename', from_path: 'documents/Drafts/AGENTS.md', to_path: 'documents/Drafts/AGENTS.md~' });
    expect(calls).toEqual(['brief:f-1:Drafts', 'brief:f-1:Drafts']);
  });

  it('ignores a batch for another workspace', async () => {
    const calls = fakeStores(() => ({ branch: 'clean-reload', relativePath: open }));
    await routeRemoteBatch('/other', [{ kind: 'upsert', path: open }]);
    expect(calls).toEqual([]);
  });

  // Each outside change of the open document replaces the notice the one before it left.
  it("tells the writer about the watcher's changes of the open document", async () => {
    const cases: [DocumentChangeOutcome, string, string | false, string[]][] = [
      [{ branch: 'clean-reload', relativePath: open }, 'Reloaded from disk', 'success', []],
      [{ branch: 'dirty-refuse', relativePath: open }, 'External change detected', 'warning', []],
      [{ branch: 'remove-current', relativePath: open }, 'Document deleted externally', 'error', [`documents:${open}`]],
      [{ branch: 'remove-current-conflict', relativePath: open }, 'Deleted externally with unsaved edits', 'warning', [`documents:${open}`]],
    ];
    for (const [outcome, title, tone, refreshes] of cases) {
      shown.notices.length = 0;
      const calls = fakeStores(() => outcome);
      await routeExternalChange(workspace, { kind: 'modify', relative_path: open });
      expect(calls.slice(1)).toEqual(refreshes);
      expect(shown.notices.map((n) => [n.title, n.tone])).toEqual([[title, tone]]);
    }
  });
});
