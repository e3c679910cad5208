// How the editor area meets the rest of the program: its hooks, the watcher's file changes
// routed to the document and Margin stores, and the editor's save handlers.
import { createLogger, errorMessage, FILE_CHANGED_EVENT, isShell, listen } from '.';
import { configureEditor, useDocumentStore, useMarginStore, type FileChange } from '../editor';
import { isDocumentAnnotation, isUnresolvedAnnotation, useWorkspaceStore } from '../workspace';
import { useAnnotationsStore } from './areas';
import { registerSaveHandler, registerSnapshotHandler } from './palette/saveShortcuts';

const log = createLogger('editor-wiring');

export function installEditorHooks(): void {
  configureEditor({
    documentComments: (documentId) =>
      useAnnotationsStore
        .getState()
        .annotations.filter((a) => isDocumentAnnotation(a) && a.target.document_id === documentId && !a.deleted_at && isUnresolvedAnnotation(a))
        .map((a) => ({ id: a.id, author: a.author, body: a.body ?? '', anchor: a.anchor })),
    subscribeComments: (listener) => useAnnotationsStore.subscribe(listener),
    registerSaveHandlers: (save, snapshot) => {
      registerSaveHandler(() => void save());
      registerSnapshotHandler(snapshot);
      return () => {
        registerSaveHandler(null);
        registerSnapshotHandler(null);
      };
    },
  });
}

/** Outside changes of documents reach the document and Margin stores; a new or gone file refreshes the list. */
export function subscribeEditorFileChanges(): void {
  if (!isShell) return;
  void listen<FileChange>(FILE_CHANGED_EVENT, (event) => {
    const root = useWorkspaceStore.getState().workspace?.rootPath;
    const change = event.payload;
    if (!root || !change) return;
    void (async () => {
      try {
        const outcome = await useDocumentStore.getState().handleExternalFileChange(root, change);
        await useMarginStore.getState().handleExternalMarginChange(root, change);
        log.debug('file change', { kind: change.kind, branch: outcome.branch });
        if (change.kind !== 'modify') await useWorkspaceStore.getState().refreshDocuments();
      } catch (error) {
        log.warn('file change handling failed', { error: errorMessage(error) });
      }
    })();
  });
}
