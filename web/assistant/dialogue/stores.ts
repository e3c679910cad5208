// The dialogue and inquiry log stores of the running program, wired to workspace storage, the
// editor's document store, the annotation actions, the sources store and the chat store.
import { activeEditorHandle, useDocumentStore } from '../../editor';
import { annotationActions, useSourcesStore } from '../../sources';
import { useWorkspaceStore, WorkspaceStorage } from '../../workspace';
import { assistantReaders } from '../hooks';
import { findSkill } from '../skills/manifest';
import { useChatStore } from '../stores';
import { createInquiryLogStore, subscribeInquiryLogStore } from './inquiryLog';
import { createDialogueStore } from './sessionStore';

const documents = () => useDocumentStore.getState();

/** How long a pause waits for a stopped reply to end before it switches threads anyway. */
const STREAM_END_WAIT_MS = 3000;

export const useInquiryLogStore = createInquiryLogStore({
  storage: () => WorkspaceStorage,
  documents: {
    document: () => documents().document,
    relativePath: () => documents().selectedRelativePath,
    saveCurrentDocument: (root) => documents().saveCurrentDocument(root),
    setInquiry: (root, text, guard) => documents().setInquiry(root, text, guard),
    setInquiryBase: (root, base, guard) => documents().setInquiryBase(root, base, guard),
    restoreWorkingTree: (root, tree) => documents().restoreWorkingTree(root, tree),
  },
  annotations: () => assistantReaders().annotations(),
  sources: () => useSourcesStore.getState().sources,
  liveEditorState: () => {
    const state = activeEditorHandle()?.captureDocumentState();
    return state && state.byteLength > 0 ? state : null;
  },
  restoreDocumentAnnotations: (root, documentId, annotations) =>
    annotationActions.restoreDocumentAnnotations(root, documentId, annotations, { reason: 'revert' }),
});
subscribeInquiryLogStore(useInquiryLogStore);

export const useDialogueStore = createDialogueStore({
  chat: () => useChatStore.getState(),
  rootPath: () => useWorkspaceStore.getState().workspace?.rootPath ?? null,
  documents: () => useWorkspaceStore.getState().documents,
  openDocument: () => documents().document,
  documentError: () => documents().error,
  open: (root, path) => documents().openDocument(root, path),
  findSkill: (id) => findSkill(id, assistantReaders().installedSkills()),
  saveInquiryChange: (root, change) => useInquiryLogStore.getState().saveInquiryChange(root, change),
  snapshotCurrentState: (root, options) => useInquiryLogStore.getState().snapshotCurrentState(root, options),
  inquiryLogError: () => useInquiryLogStore.getState().error,
  streamEnded: () =>
    new Promise<void>((resolve) => {
      if (!useChatStore.getState().streamAbort) return resolve();
      const done = () => {
        off();
        clearTimeout(timer);
        resolve();
      };
      const off = useChatStore.subscribe((s) => {
        if (!s.streamAbort) done();
      });
      const timer = setTimeout(done, STREAM_END_WAIT_MS);
    }),
});
