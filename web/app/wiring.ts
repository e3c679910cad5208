// The frame installs here every hook the lower modules leave open, once, before the first render.
// A hook whose owner has not landed points at that owner's stand-in (see ./areas.ts).
import { saveDocumentIfDirty } from '../core';
import {
  configureSkillsStore,
  createSelectionPayload,
  extractFencedItems,
  folderBrief,
  folderBriefText,
  installAssistantAutomation,
  researchConventions,
  writeSelectionTransfer,
  type DialogueSkill,
} from '../assistant';
import { configureModelTools } from '../model';
import { setExportOpenDocument, setLocalWriteRecorder, setSearchIndexAnnotations, useWorkspaceStore } from '../workspace';
import {
  adoptWithSession,
  annotationActions,
  configureAnnotationsStore,
  configureAssistant,
  configureAuthSession,
  configureBridge,
  configureChangeRouting,
  configureEditor,
  configureSourceReaders,
  recordLocalWrite,
  useAnnotationsStore,
  useBitsStore,
  useDialogueStore,
  useDocumentStore,
  useMemoryStore,
  useTasksStore,
  useInquiryLogStore,
  useMarginStore,
  useAuthStore,
  useSkillsStore,
  useSourcesStore,
  useSyncStore,
  pullsRemote,
} from './areas';
import { installEditorHooks, registerEditorExitFlush } from './editorWiring';
import { revealSource } from './sidebar/finderActions';

let installed = false;

/** The account as the sidebar footer shows it. */
function useFooterAccount(): { signedIn: boolean; email: string | null } {
  const signedIn = useAuthStore((s) => s.status === 'signed-in');
  const email = useAuthStore((s) => s.email);
  return { signedIn, email: email ?? null };
}

export function installStoreHooks(): void {
  if (installed) return;
  installed = true;
  const documentState = () => useDocumentStore.getState();
  useWorkspaceStore.configure({
    openDocument: () => {
      const { document, selectedRelativePath } = documentState();
      return document && selectedRelativePath ? { id: document.id, relativePath: selectedRelativePath } : null;
    },
    closeOpenDocument: () => documentState().closeDocument(),
    saveOpenDocumentIfDirty: (root) => saveDocumentIfDirty(documentState, root),
    startSync: (request) => void useSyncStore.getState().start(request),
    accountId: () => useAuthStore.getState().accountId,
    adoptWorkspace: adoptWithSession,
  });
  // The annotation operations write into the store the views read.
  configureAnnotationsStore(useAnnotationsStore);
  useAnnotationsStore.configureOperations(annotationActions);
  useDocumentStore.configure({
    pullBounded: (ms) => {
      const sync = useSyncStore.getState();
      return pullsRemote(sync) ? sync.pullBounded(ms) : null;
    },
    documentIdAt: (root, path) => {
      const { workspace, documents } = useWorkspaceStore.getState();
      return workspace?.rootPath === root ? (documents.find((d) => d.relativePath === path)?.id ?? null) : null;
    },
  });
  configureEditor({
    snapshotCurrentState: (root) => useInquiryLogStore.getState().snapshotCurrentState(root),
    sourcePath: (sourceId) => useSourcesStore.getState().sources.find((s) => s.id === sourceId)?.path,
    annotationOwner: (annotationId) => {
      const annotation = useAnnotationsStore.getState().annotations.find((a) => a.id === annotationId);
      if (!annotation) return undefined;
      return annotation.target_kind === 'document'
        ? { kind: 'document', id: annotation.target.document_id }
        : { kind: 'source', id: annotation.target.source_id };
    },
  });
  configureAssistant({
    annotations: () => useAnnotationsStore.getState().annotations,
    marginBody: () => useMarginStore.getState().body,
    bits: () => useBitsStore.getState().bits,
    installedSkills: () => useSkillsStore.getState().skills,
    useAccount: useFooterAccount,
    openAccount: () => useAuthStore.getState().openModal(),
  });
  configureSkillsStore({ startDialogue: (skill, options) => useDialogueStore.getState().startDialogue(skill as DialogueSkill, options) });
  configureModelTools({
    openDocument: () => {
      const { document, selectedRelativePath } = documentState();
      return document ? { id: document.id, path: selectedRelativePath, document } : null;
    },
    openMargin: () => {
      const { documentPath, body } = useMarginStore.getState();
      return { documentPath, body };
    },
    appendMarginEntryToDocument: (root, documentPath, entry) => useMarginStore.getState().appendMarginEntryToDocument(root, documentPath, entry),
    annotations: () => useAnnotationsStore.getState().annotations,
    bits: () => useBitsStore.getState().bits,
    refreshBits: (root) => useBitsStore.getState().refreshBits(root),
    folderBriefText,
    folderBrief,
    researchConventions,
    extractFencedItems,
    runSkill: (id, options) => useSkillsStore.getState().runSkill(id, options),
    recordSkillActivity: (root, entry) => useSkillsStore.getState().recordSkillActivity(root, entry),
  });
  configureSourceReaders({
    revealSource,
    copySelection: (transfer, copy) => {
      const payload = createSelectionPayload(copy);
      return payload !== null && writeSelectionTransfer(transfer, payload, { plainText: copy.text });
    },
  });
  configureBridge({ bits: useBitsStore, annotations: useAnnotationsStore });
  setSearchIndexAnnotations(() => useAnnotationsStore.getState().annotations);
  setLocalWriteRecorder(recordLocalWrite);
  configureAuthSession({ startSync: (request) => void useSyncStore.getState().start(request) });
  installEditorHooks();
  // Changes pulled by sync refresh these stores once per batch.
  configureChangeRouting({
    annotations: (root) => annotationActions.refreshAnnotations(root),
    sources: (root) => useSourcesStore.getState().refreshSources(root),
    tasks: (root) => useTasksStore.getState().loadTasks(root),
    bits: (root) => useBitsStore.getState().refreshBits(root),
    inquiryLog: (root) => useInquiryLogStore.getState().loadForWorkspace(root),
    memory: (root) => useMemoryStore.getState().loadMemory(root),
  });
  registerEditorExitFlush();
  installAssistantAutomation();
  setExportOpenDocument(() => {
    const { document, selectedRelativePath } = documentState();
    return document && selectedRelativePath ? { relativePath: selectedRelativePath, document } : null;
  });
}
