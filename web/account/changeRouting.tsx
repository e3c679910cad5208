// Routes changes of workspace files made elsewhere to the stores that hold their data: edits
// by other programs (the documents watcher's file-changed events) and changes pulled by sync
// (remoteChangesApplied batches). The open document and its Margin are told what happened and,
// when they hold unsaved edits, the writer chooses between the two versions.
import { Button, Group } from '@mantine/core';
import { useEffect } from 'react';

import { appEvents, createLogger, errorMessage, FILE_CHANGED_EVENT, hideNotice, notify, useShellEvent, type NotificationTone } from '../core';
import { REPLACED_FILE_WINDOW_MS, useDocumentStore, useMarginStore, type DocumentChangeOutcome, type FileChange } from '../editor';
import { AGENTS_FILE, isMarginPath, useProjectBriefStore, useSearchIndexStore, useWorkspaceStore, type OpenedWorkspace } from '../workspace';

const conflictLog = createLogger('conflict');
const appliedLog = createLogger('sync:applied');

/** The stores a remote batch may leave stale, refreshed once each after the batch. */
export interface RefreshTargets {
  annotations(root: string): Promise<unknown>;
  sources(root: string): Promise<unknown>;
  tasks(root: string): Promise<unknown>;
  bits(root: string): Promise<unknown>;
  inquiryLog(root: string): Promise<unknown>;
  memory(root: string): Promise<unknown>;
}

const noRefresh = async () => {};
let refreshTargets: RefreshTargets = {
  annotations: noRefresh,
  sources: noRefresh,
  tasks: noRefresh,
  bits: noRefresh,
  inquiryLog: noRefresh,
  memory: noRefresh,
};

/** The frame installs the refreshes of the stores this area does not reach. */
export function configureChangeRouting(targets: RefreshTargets): void {
  refreshTargets = targets;
}

export interface RemoteChange {
  kind: 'upsert' | 'delete' | 'rename';
  path: string;
  to_path?: string;
}

/** A pulled change in the watcher's shape. */
export function toChangePayload(change: RemoteChange): FileChange {
  if (change.kind === 'rename') return { kind: 'rename', from_path: change.path, to_path: change.to_path };
  if (change.kind === 'delete') return { kind: 'remove', relative_path: change.path };
  return { kind: 'modify', relative_path: change.path };
}

/** The folder name of `documents/<…>/<folder>/AGENTS.md`, or null for any other path. */
export function agentsFileFolder(path: string): string | null {
  if (!path.startsWith('documents/') || !path.endsWith(`/${AGENTS_FILE}`)) return null;
  const segments = path.split('/');
  return segments.length >= 3 ? segments[segments.length - 2] : null;
}

const changePaths = (change: FileChange): string[] =>
  change.kind === 'rename' ? [change.from_path, change.to_path].filter((p): p is string => !!p) : change.relative_path ? [change.relative_path] : [];

export const isMarginChange = (change: FileChange): boolean => changePaths(change).some(isMarginPath);
const isDocumentFile = (path: string): boolean => path.startsWith('documents/') && path.endsWith('.md') && !isMarginPath(path);

/**
 * Hands an agent-instruction file change to the folder's brief; true when the change was one.
 * A file renamed over it (an editor's or agent's temporary file) is new content of it; one
 * renamed away from it or removed is looked at again only after the window in which an editor
 * that saves by way of a backup writes the new file, so the brief takes in that file instead of
 * writing its own over it.
 */
async function routeAgentsFile(workspace: OpenedWorkspace, change: FileChange): Promise<boolean> {
  const into = change.kind === 'rename' ? change.to_path : change.relative_path;
  const away = change.kind === 'rename' ? change.from_path : change.kind === 'remove' ? change.relative_path : undefined;
  const folderName = (into && agentsFileFolder(into)) ?? (away && agentsFileFolder(away)) ?? null;
  if (folderName === null) return false;
  const folder = workspace.folders.find((f) => f.name === folderName);
  if (!folder) return true;
  if (!(into && agentsFileFolder(into))) await new Promise((resolve) => setTimeout(resolve, REPLACED_FILE_WINDOW_MS));
  await useProjectBriefStore.getState().handleExternalAgentsMdChange(workspace.rootPath, folder.id, folder.name);
  return true;
}

function updateSearchIndex(root: string, change: FileChange): void {
  const index = useSearchIndexStore.getState();
  if (change.kind === 'rename' && change.from_path && change.to_path && !isDocumentFile(change.to_path)) index.removePath(change.from_path);
  else if (change.kind === 'rename' && change.from_path && change.to_path) {
    index.renamePath(change.from_path, change.to_path);
    // What now sits at the new path may differ from what was indexed under either name.
    void index.invalidatePath(root, change.to_path);
  }
  else if (change.kind === 'remove' && change.relative_path) index.removePath(change.relative_path);
  else if (change.relative_path) void index.invalidatePath(root, change.relative_path);
}

type ConflictVariant = 'document' | 'removed-document' | 'margin';

interface ConflictActionsProps {
  noticeId: string;
  rootPath: string;
  variant: ConflictVariant;
}

/** The two answers to an outside change of text the writer is still editing. */
export function ConflictActions({ noticeId, rootPath, variant }: ConflictActionsProps) {
  const discard = async () => {
    if (variant === 'margin') await useMarginStore.getState().reloadCurrentMargin(rootPath);
    else {
      const documents = useDocumentStore.getState();
      // A removed file may have been written again meanwhile; when it is still gone there is
      // nothing to reload and the document closes.
      const reloaded = await documents.reloadCurrentDocument(rootPath);
      if (!reloaded && variant === 'removed-document') {
        documents.closeDocument();
        documents.clearError();
      }
    }
    hideNotice(noticeId);
  };
  const keepMine = async () => {
    if (variant !== 'margin') {
      useDocumentStore.getState().resolveConflictKeepMine();
      const saved = await useDocumentStore.getState().saveCurrentDocument(rootPath);
      if (saved && variant === 'removed-document') await useWorkspaceStore.getState().refreshDocuments();
      hideNotice(noticeId);
      return;
    }
    const margin = useMarginStore.getState();
    if (!margin.documentPath) return;
    margin.resolveConflictKeepMine();
    await margin.saveMarginSnapshot(rootPath, margin.documentPath, margin.body);
    hideNotice(noticeId);
  };
  return (
    <Group gap={8} mt={6}>
      <Button size="xs" variant="default" onClick={() => void discard()}>
        Discard mine (reload)
      </Button>
      <Button size="xs" variant="filled" onClick={() => void keepMine()}>
        Save mine (overwrite)
      </Button>
    </Group>
  );
}

// A notice for a path replaces the one the last change of that path left: a notice whose id is
// still shown is not shown again, and a choice the writer must make would never appear.
function notice(id: string, title: string, message: string, tone: NotificationTone, autoClose: number): void {
  hideNotice(id);
  notify({ id, title, message, tone, autoClose });
}

function conflictNotice(id: string, title: string, rootPath: string, variant: ConflictVariant): void {
  hideNotice(id);
  notify({ id, title, message: <ConflictActions noticeId={id} rootPath={rootPath} variant={variant} />, tone: 'warning', autoClose: false, withCloseButton: false });
}

/** One change reported by the documents watcher. */
export async function routeExternalChange(workspace: OpenedWorkspace, change: FileChange): Promise<void> {
  const root = workspace.rootPath;
  if (await routeAgentsFile(workspace, change)) return;
  if (isMarginChange(change)) {
    const outcome = await useMarginStore.getState().handleExternalMarginChange(root, change);
    switch (outcome.branch) {
      case 'clean-reload':
        return notice(`external-${outcome.marginPath}`, 'Reloaded Margin from disk', outcome.marginPath, 'success', 3_000);
      case 'dirty-refuse':
        return conflictNotice(`external-${outcome.marginPath}`, 'External Margin change detected', root, 'margin');
      case 'remove-current':
        return notice(`external-${outcome.marginPath}`, 'Margin deleted externally', outcome.marginPath, 'error', 5_000);
      case 'rename-current':
        return notice(`external-${outcome.toPath}`, 'Margin renamed externally', outcome.toPath, 'success', 3_000);
      case 'rename-current-conflict':
        return conflictNotice(`external-${outcome.toPath}`, 'Margin renamed externally with unsaved edits', root, 'margin');
      default:
        return;
    }
  }
  updateSearchIndex(root, change);
  const outcome = await useDocumentStore.getState().handleExternalFileChange(root, change);
  conflictLog.debug(`branch=${outcome.branch === 'other-doc' ? 'other-doc-refresh' : outcome.branch}`);
  // The list learns of the change by reading again only the files it names.
  const refresh = () => useWorkspaceStore.getState().refreshDocumentsAt(changePaths(change));
  switch (outcome.branch) {
    case 'clean-reload':
      return notice(`external-${outcome.relativePath}`, 'Reloaded from disk', outcome.relativePath, 'success', 3_000);
    case 'dirty-refuse':
      return conflictNotice(`external-${outcome.relativePath}`, 'External change detected', root, 'document');
    case 'remove-current':
      await refresh();
      return notice(`external-${outcome.relativePath}`, 'Document deleted externally', outcome.relativePath, 'error', 5_000);
    case 'remove-current-conflict':
      await refresh();
      return conflictNotice(`external-${outcome.relativePath}`, 'Deleted externally with unsaved edits', root, 'removed-document');
    case 'rename-current':
      await refresh();
      return notice(`external-${outcome.toPath}`, 'File renamed externally', outcome.toPath, 'success', 3_000);
    case 'rename-current-conflict':
      await refresh();
      return conflictNotice(`external-${outcome.toPath}`, 'Renamed externally with unsaved edits', root, 'document');
    default:
      await refresh();
  }
}

// Each store a batch may leave stale with its refresh, in the order they run. The installed
// targets are looked up at call time: the frame configures them after this module loads.
const REFRESHES = {
  documents: (_root: string, documentPaths: readonly string[]) => useWorkspaceStore.getState().refreshDocumentsAt(documentPaths),
  annotations: (root: string) => refreshTargets.annotations(root),
  sources: (root: string) => refreshTargets.sources(root),
  tasks: (root: string) => refreshTargets.tasks(root),
  bits: (root: string) => refreshTargets.bits(root),
  'inquiry-log': (root: string) => refreshTargets.inquiryLog(root),
  projects: (root: string) => useProjectBriefStore.getState().hydrateFromDisk(root, useWorkspaceStore.getState().workspace?.folders ?? []),
  'workspace-meta': () => useWorkspaceStore.getState().reloadWorkspaceMeta(),
  memory: (root: string) => refreshTargets.memory(root),
} satisfies Record<string, (root: string, documentPaths: readonly string[]) => Promise<unknown>>;
type RefreshMark = keyof typeof REFRESHES;
const REFRESH_ORDER = Object.keys(REFRESHES) as RefreshMark[];

function markFor(path: string): RefreshMark | null {
  if (path === '.tavlin/annotations.json') return 'annotations';
  if (path === '.tavlin/sources.json' || path.startsWith('sources/')) return 'sources';
  if (path === '.tavlin/tasks.json') return 'tasks';
  if (path.startsWith('bits/')) return 'bits';
  if (path === '.tavlin/inquiry-log.json') return 'inquiry-log';
  if (path === '.tavlin/projects.json') return 'projects';
  if (path === '.tavlin/folders.json' || path === '.tavlin/settings.json') return 'workspace-meta';
  if (path === '.tavlin/memory.json') return 'memory';
  return null;
}

async function refreshMarked(root: string, marks: Set<RefreshMark>, documentPaths: readonly string[]): Promise<void> {
  for (const mark of REFRESH_ORDER) if (marks.has(mark)) await REFRESHES[mark](root, documentPaths);
}

/** One batch of changes that sync applied to the open workspace; other roots are ignored. */
export async function routeRemoteBatch(workspacePath: string, changes: readonly RemoteChange[]): Promise<void> {
  const workspace = useWorkspaceStore.getState().workspace;
  if (!workspace || workspace.rootPath !== workspacePath) return;
  const root = workspace.rootPath;
  const marks = new Set<RefreshMark>();
  const documentPaths: string[] = [];
  let openOutcome: string | null = null;
  for (const remote of changes) {
    const change = toChangePayload(remote);
    if (await routeAgentsFile(workspace, change)) continue;
    if (isMarginChange(change)) {
      const outcome = await useMarginStore.getState().handleExternalMarginChange(root, change);
      if (outcome.branch === 'dirty-refuse') conflictNotice(`remote-${outcome.marginPath}`, 'Margin changed on another device', root, 'margin');
      else if (outcome.branch === 'remove-current')
        notice(`remote-${outcome.marginPath}`, 'Margin deleted on another device', outcome.marginPath, 'error', 5_000);
      else if (outcome.branch === 'rename-current-conflict')
        conflictNotice(`remote-${outcome.toPath}`, 'Margin renamed on another device with unsaved edits', root, 'margin');
      if (outcome.branch !== 'other-margin') openOutcome = outcome.branch;
      continue;
    }
    if (changePaths(change).some(isDocumentFile)) {
      documentPaths.push(...changePaths(change));
      updateSearchIndex(root, change);
      const outcome: DocumentChangeOutcome = await useDocumentStore.getState().handleExternalFileChange(root, change);
      switch (outcome.branch) {
        case 'dirty-refuse':
          conflictNotice(`remote-${outcome.relativePath}`, 'Remote changes from another device', root, 'document');
          break;
        case 'remove-current':
          notice(`remote-${outcome.relativePath}`, 'Document deleted on another device', outcome.relativePath, 'error', 5_000);
          marks.add('documents');
          break;
        case 'remove-current-conflict':
          conflictNotice(`remote-${outcome.relativePath}`, 'Deleted on another device with unsaved edits', root, 'removed-document');
          marks.add('documents');
          break;
        case 'rename-current':
          notice(`remote-${outcome.toPath}`, 'Document renamed on another device', outcome.toPath, 'success', 3_000);
          marks.add('documents');
          break;
        case 'rename-current-conflict':
          conflictNotice(`remote-${outcome.toPath}`, 'Renamed on another device with unsaved edits', root, 'document');
          marks.add('documents');
          break;
        default:
          marks.add('documents');
      }
      if (outcome.branch !== 'other-doc') openOutcome = outcome.branch;
      continue;
    }
    for (const path of changePaths(change)) {
      const mark = markFor(path);
      if (mark) marks.add(mark);
    }
  }
  await refreshMarked(root, marks, documentPaths);
  appliedLog.debug('routed pull batch', {
    changes: changes.length,
    openDocument: openOutcome,
    refreshed: marks.size > 0 ? REFRESH_ORDER.filter((m) => marks.has(m)).join(',') : 'none',
  });
}

/** The documents watcher's changes, while mounted (the desktop shell only). */
export function useExternalFileChanges(): void {
  useShellEvent<FileChange>(FILE_CHANGED_EVENT, (event) => {
    const workspace = useWorkspaceStore.getState().workspace;
    const change = event.payload;
    if (!workspace || !change) return;
    void routeExternalChange(workspace, change).catch((error: unknown) =>
      conflictLog.error('handleExternalFileChange threw', { error: errorMessage(error) }),
    );
  });
}

/** Sync's applied batches, while mounted. */
export function useRemoteChangeRouting(): void {
  useEffect(
    () =>
      appEvents.subscribe('remoteChangesApplied', ({ workspacePath, changes }) => {
        void routeRemoteBatch(workspacePath, changes as RemoteChange[]).catch((error: unknown) =>
          appliedLog.error('remote change routing threw', { error: errorMessage(error) }),
        );
      }),
    [],
  );
}
