// The workspace tree's changes: documents made, deleted, renamed and moved, and folders made,
// renamed and deleted. Each reports its failure to the writer and lists the documents again.
import { appEvents, errorMessage } from '../../core';
import { createDocumentDraft, type DocumentRecord } from '../files';
import { makeId } from '../ids';
import { documentPathFor } from '../paths';
import type { Folder } from '../schemas';
import { log, report, type SessionContext } from './context';
import type { WorkspaceState } from './state';

type TreeAction = 'createDocument' | 'deleteDocument' | 'renameDocument' | 'moveDocument' | 'createFolder' | 'renameFolder' | 'deleteFolder';

export function createTreeActions({ deps, set, get, now, refreshDocuments }: SessionContext): Pick<WorkspaceState, TreeAction> {
  // Hooks of other stores (document store, sync client) are read when used, so they can be
  // installed after the store is made.
  const saveIfDirty = (root: string): Promise<boolean> => (deps.saveOpenDocumentIfDirty ?? (async () => true))(root);

  return {
    async createDocument({ title, folderId, inquiry }) {
      const ws = get().workspace;
      if (!ws) return null;
      const trimmed = title.trim();
      if (trimmed === '') {
        set({ error: 'Document title cannot be empty' });
        return null;
      }
      const folder =
        ws.folders.find((f) => f.id === folderId) ?? ws.folders.find((f) => f.id === ws.settings.default_folder_id) ?? ws.folders[0];
      if (!folder) return null;
      try {
        const draft = createDocumentDraft({ folder, id: makeId('doc'), inquiry: inquiry ?? null, now: now(), title: trimmed });
        await deps.storage().saveDocument(ws.rootPath, draft.relativePath, draft.document);
        await refreshDocuments();
        return draft.relativePath;
      } catch (error) {
        log.error('createDocument: failed', { error: errorMessage(error) });
        set({ error: errorMessage(error) });
        return null;
      }
    },

    async deleteDocument(path) {
      const ws = get().workspace;
      if (!ws) return false;
      try {
        const open = deps.openDocument?.();
        let documentId: string | undefined;
        if (open && open.relativePath === path) {
          documentId = open.id;
          deps.closeOpenDocument?.();
        } else {
          documentId = get().documents.find((d) => d.relativePath === path)?.id;
        }
        await deps.storage().deleteDocument(ws.rootPath, path);
        if (documentId) await deps.storage().deleteDocumentState(ws.rootPath, documentId);
        await refreshDocuments();
        if (documentId) void appEvents.emit('documentDeleted', { workspacePath: ws.rootPath, documentId });
        return true;
      } catch (error) {
        report("Couldn't delete document", error);
        return false;
      }
    },

    async renameDocument(path, title) {
      const ws = get().workspace;
      if (!ws) return false;
      const trimmed = title.trim();
      if (trimmed === '') {
        report("Couldn't rename document", new Error('Document title cannot be empty'));
        return false;
      }
      const entry = get().documents.find((d) => d.relativePath === path);
      if (!entry) return false;
      const folder = ws.folders.find((f) => f.id === entry.folder_id);
      if (!folder) {
        report("Couldn't rename document", new Error(`Folder "${entry.folder_id}" not found`));
        return false;
      }
      const newPath = documentPathFor(folder.name, trimmed, entry.id);
      if (trimmed === entry.title && newPath === path) return true;
      try {
        if (!(await saveIfDirty(ws.rootPath))) return false;
        const document: DocumentRecord = await deps.storage().renameDocument(ws.rootPath, path, newPath, trimmed);
        await refreshDocuments();
        await appEvents.emit('documentPathRewritten', { oldPath: path, newPath, document });
        return true;
      } catch (error) {
        report("Couldn't rename document", error);
        return false;
      }
    },

    async moveDocument(path, folderId) {
      const ws = get().workspace;
      if (!ws) return false;
      const folder = ws.folders.find((f) => f.id === folderId);
      const entry = get().documents.find((d) => d.relativePath === path);
      if (!folder || !entry) return false;
      if (entry.folder_id === folderId) return true;
      const newPath = `documents/${folder.name}/${path.split('/').pop()}`;
      try {
        if (!(await saveIfDirty(ws.rootPath))) return false;
        await deps.storage().moveDocument(ws.rootPath, path, newPath, folderId);
        await refreshDocuments();
        await appEvents.emit('documentPathRewritten', { oldPath: path, newPath });
        return true;
      } catch (error) {
        report("Couldn't move document", error);
        return false;
      }
    },

    async createFolder(name, color) {
      const ws = get().workspace;
      if (!ws) return null;
      const trimmed = name.trim();
      if (trimmed === '') {
        report("Couldn't create project", new Error('Project name cannot be empty'));
        return null;
      }
      const folder: Folder = {
        id: makeId('f'),
        name: trimmed,
        color,
        sort_order: ws.folders.length === 0 ? 0 : 1 + Math.max(...ws.folders.map((f) => f.sort_order)),
      };
      try {
        await deps.storage().createFolder(ws.rootPath, folder);
        const current = get().workspace;
        if (current) set({ workspace: { ...current, folders: [...current.folders, folder].sort((a, b) => a.sort_order - b.sort_order) } });
        return folder.id;
      } catch (error) {
        report("Couldn't create folder", error);
        return null;
      }
    },

    async renameFolder(id, name) {
      const ws = get().workspace;
      if (!ws) return false;
      const trimmed = name.trim();
      if (trimmed === '') {
        report("Couldn't rename folder", new Error('Folder name cannot be empty'));
        return false;
      }
      const folder = ws.folders.find((f) => f.id === id);
      if (!folder) return false;
      if (folder.name === trimmed) return true;
      const before = new Map(get().documents.filter((d) => d.folder_id === id).map((d) => [d.id, d.relativePath]));
      try {
        if (!(await saveIfDirty(ws.rootPath))) return false;
        await deps.storage().renameFolder(ws.rootPath, id, trimmed);
        const current = get().workspace;
        if (current) set({ workspace: { ...current, folders: current.folders.map((f) => (f.id === id ? { ...f, name: trimmed } : f)) } });
        await refreshDocuments();
        for (const d of get().documents) {
          const oldPath = before.get(d.id);
          if (oldPath && oldPath !== d.relativePath) await appEvents.emit('documentPathRewritten', { oldPath, newPath: d.relativePath });
        }
        return true;
      } catch (error) {
        report("Couldn't rename folder", error);
        return false;
      }
    },

    async deleteFolder(id) {
      const ws = get().workspace;
      if (!ws) return false;
      try {
        await deps.storage().deleteFolder(ws.rootPath, id);
        const current = get().workspace;
        if (current) set({ workspace: { ...current, folders: current.folders.filter((f) => f.id !== id) } });
        await refreshDocuments();
        return true;
      } catch (error) {
        report("Couldn't delete folder", error);
        return false;
      }
    },
  };
}
