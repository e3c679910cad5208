// The sidebar's data rules: the document tree, pinned items, the expansion map, the recent list
// and the onboarding texts. Plain functions, so the views stay thin.
import type { TreeExpandedState, TreeNodeData } from '../../ui';
import type { BootstrapError, DocumentListEntry, Folder, SourceRecord } from '../../workspace';

export const DOC_PATH_DRAG_TYPE = 'text/x-tavlin-doc-path';
export const NEW_PROJECT_COLOUR = 'blue';

export interface PinRef {
  kind: 'folder' | 'document';
  id: string;
}

export const folderNodeValue = (folderId: string): string => `folder:${folderId}`;

/**
 * Folders in their given order, each with its documents in the list's order. With `nodes`, a
 * document's node is made once and found there for every later list that holds the same entry
 * (a large workspace is listed again on every change from outside).
 */
export function documentTreeData(
  folders: readonly Folder[],
  documents: readonly DocumentListEntry[],
  nodes?: WeakMap<DocumentListEntry, TreeNodeData>,
): TreeNodeData[] {
  const byFolder = new Map<string, TreeNodeData[]>(folders.map((folder) => [folder.id, []]));
  for (const doc of documents) {
    const children = byFolder.get(doc.folder_id);
    if (!children) continue;
    let node = nodes?.get(doc);
    if (!node) {
      // The entry itself is the node's props: a large list holds one object fewer per document.
      node = { value: doc.relativePath, label: doc.title, nodeProps: doc as unknown as Record<string, unknown> };
      nodes?.set(doc, node);
    }
    children.push(node);
  }
  return folders.map((folder) => ({
    value: folderNodeValue(folder.id),
    label: folder.name,
    nodeProps: { kind: 'folder', folderId: folder.id },
    children: [...(byFolder.get(folder.id) ?? [])],
  }));
}

/**
 * The pinned folders and documents that still exist, each once; a document whose folder is
 * pinned is shown inside that folder's tree only.
 */
export function pinnedItems(
  refs: readonly PinRef[] | undefined,
  folders: readonly Folder[],
  documents: readonly DocumentListEntry[],
): { folders: Folder[]; documents: DocumentListEntry[] } {
  const pinnedFolders: Folder[] = [];
  const pinnedDocs: DocumentListEntry[] = [];
  for (const ref of refs ?? []) {
    if (ref.kind === 'folder') {
      const folder = folders.find((f) => f.id === ref.id);
      if (folder && !pinnedFolders.includes(folder)) pinnedFolders.push(folder);
    } else {
      const doc = documents.find((d) => d.id === ref.id);
      if (doc && !pinnedDocs.includes(doc)) pinnedDocs.push(doc);
    }
  }
  const folderIds = new Set(pinnedFolders.map((f) => f.id));
  return { folders: pinnedFolders, documents: pinnedDocs.filter((d) => !folderIds.has(d.folder_id)) };
}

export function isPinned(refs: readonly PinRef[] | undefined, ref: PinRef): boolean {
  return (refs ?? []).some((p) => p.kind === ref.kind && p.id === ref.id);
}

/** Merges a tree's expansion change into the current map, keeping only folders that exist. */
export function mergeExpansion(current: TreeExpandedState, change: TreeExpandedState, folders: readonly Folder[]): TreeExpandedState {
  const live = new Set(folders.map((f) => folderNodeValue(f.id)));
  const merged = { ...current, ...change };
  return Object.fromEntries(Object.entries(merged).filter(([key]) => live.has(key)));
}

export type RecentItem =
  | { kind: 'document'; key: string; title: string; updatedAt: string; record: DocumentListEntry }
  | { kind: 'source'; key: string; title: string; updatedAt: string; record: SourceRecord };

/** Every document and source, newest first, then by title, then by key. */
export function recentItems(documents: readonly DocumentListEntry[], sources: readonly SourceRecord[]): RecentItem[] {
  const items: RecentItem[] = [
    ...documents.map((d): RecentItem => ({ kind: 'document', key: `document:${d.relativePath}`, title: d.title, updatedAt: d.updated_at, record: d })),
    ...sources.map((s): RecentItem => ({ kind: 'source', key: `source:${s.id}`, title: s.title, updatedAt: s.updated_at, record: s })),
  ];
  return items.sort(
    (a, b) => b.updatedAt.localeCompare(a.updatedAt) || a.title.localeCompare(b.title) || a.key.localeCompare(b.key),
  );
}

export interface OnboardingCopy {
  title: string;
  description: string;
  showGuide: boolean;
}

export function onboardingCopy(error: BootstrapError | null): OnboardingCopy {
  const setUp = 'Set up your workspace';
  const failed = "Couldn't set up your workspace";
  if (!error)
    return {
      title: setUp,
      description: 'Morva stores documents, bits, and sources in a single local folder. Choose one to get started.',
      showGuide: true,
    };
  switch (error.code) {
    case 'PREVIOUS_WORKSPACE_UNREACHABLE':
      return {
        title: 'Workspace not found',
        description: `We couldn't find your workspace at ${error.cachedPath}. Mount the drive and try again, or pick a different location.`,
        showGuide: false,
      };
    case 'DEFAULT_WORKSPACE_PATH_OCCUPIED':
      return {
        title: setUp,
        description: `We tried to set up your workspace at ${error.path} but the folder already has other files. Choose a different location to keep them safe.`,
        showGuide: false,
      };
    case 'DEFAULT_WORKSPACE_PATH_IS_FILE':
      return {
        title: setUp,
        description: `A file (not a folder) exists at ${error.path}. Move or rename it, or choose a different workspace location.`,
        showGuide: false,
      };
    case 'DEFAULT_WORKSPACE_CREATE_FAILED':
      return {
        title: failed,
        description: `We couldn't create a workspace at ${error.path}: ${error.message}. Choose a different location to continue.`,
        showGuide: false,
      };
    case 'DEFAULT_WORKSPACE_RESOLVE_FAILED':
      return {
        title: failed,
        description: `We couldn't resolve your Documents folder (${error.message}). Choose a workspace location manually.`,
        showGuide: false,
      };
  }
}

export const ONBOARDING_GUIDE_ITEMS = [
  { icon: 'folder-open', title: 'Drafts folder', body: 'Morva creates a local Drafts area for your first documents.' },
  { icon: 'notepad', title: 'Bits', body: 'Capture fragments and promote the useful ones into documents.' },
  { icon: 'book', title: 'Sources', body: 'Keep research notes beside the argument they support.' },
] as const;
