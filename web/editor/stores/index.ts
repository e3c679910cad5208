// The program's editor stores over the real workspace storage.
import { useWorkspaceStore, WorkspaceStorage } from '../../workspace';
import { appendToHeldDocument, createBitsStore } from '../bits/bitsStore';
import { activeEditorHandle } from '../handle';
import { createAnnotationsStore } from '../review/annotationsStore';
import { createDocumentStore } from './documentStore';
import { createMarginStore } from './marginStore';
import { createTasksStore } from './tasksStore';

export const useDocumentStore = createDocumentStore({
  storage: () => WorkspaceStorage,
  // The workspace's list (Recent, the bridge) shows a saved document as just updated.
  onSaved: (path, document) => useWorkspaceStore.getState().noteDocumentSaved(path, document.title),
});
export const useMarginStore = createMarginStore({ storage: () => WorkspaceStorage });
export const useTasksStore = createTasksStore({ storage: () => WorkspaceStorage });
export const useAnnotationsStore = createAnnotationsStore({
  storage: () => WorkspaceStorage,
  openTasksLinking: (id, kind) => useTasksStore.getState().findOpenTasksLinkingAnnotation(id, kind),
});
export const useBitsStore = createBitsStore({
  storage: () => WorkspaceStorage,
  context: () => ({
    workspace: () => useWorkspaceStore.getState().workspace,
    refreshDocuments: () => useWorkspaceStore.getState().refreshDocuments(),
    openDocumentPath: () => (useDocumentStore.getState().document ? useDocumentStore.getState().selectedRelativePath : null),
    appendToOpenDocument: (root, markdown) => appendToHeldDocument(useDocumentStore.getState(), root, markdown),
    editor: activeEditorHandle,
    appendToMargin: (root, documentPath, markdown) => useMarginStore.getState().appendMarginEntryToDocument(root, documentPath, { markdown }),
  }),
});

export * from './documentStore';
export * from './marginStore';
export * from './marginText';
export * from './tasksStore';
export * from '../bits/bitsStore';
export * from '../review/annotationsStore';
export * from '../review/mentions';
