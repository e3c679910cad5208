// What the frame does when the writer asks for something from a view, the sidebar, the palette
// or a shortcut: open a document or a source, switch views, open a panel or the palette.
import { useCallback } from 'react';

import { createLogger, errorMessage, invoke, isShell, notifications } from '../core';
import { confirmAction } from '../core/confirm';
import { type Bit, type SourceRecord, useSearchIndexStore, useWorkspaceStore } from '../workspace';
import {
  activeEditorHandle,
  type EditorRange,
  focusEditorWhenMounted,
  useChatStore,
  useDialogueStore,
  useDocumentStore,
  useInquiryLogStore,
  useSourceSplitStore,
  useSourcesStore,
} from './areas';
import { dialogueResumeMessage } from './dialogueResume';
import type { FrameState } from './frameState';
import type { MainView } from './navigate';
import type { PaletteMode } from './palette/CommandPalette';
import { runSaveShortcut } from './palette/saveShortcuts';
import { extractBit, moveToMargin, placeBit } from './palette/selectionCommands';
import { preloadSourceSplit } from './panes';

const log = createLogger('app');
const captureLog = createLogger('capture');
const searchLog = createLogger('search-nav');

export interface FrameActionsInput {
  frame: FrameState;
  sources: readonly SourceRecord[];
  hasDocument: boolean;
  commentDraft: { start: () => void };
  /** Reveals a comment once the document at the path is the open one. */
  revealCommentWhenOpen: (path: string, commentId: string) => void;
}

export function useFrameActions({ frame, sources, hasDocument, commentDraft, revealCommentWhenOpen }: FrameActionsInput) {
  const { mainView, setMainView, projectDirty, setProjectDirty, projectFolderId, setProjectFolderId, setSourceFocus } = frame;
  const { setPaletteQuery, setPaletteMode, palette, setRightOpened, rightAutoClosed, newDocument } = frame;

  const openDocument = useCallback(async (path: string): Promise<boolean> => {
    const ws = useWorkspaceStore.getState().workspace;
    if (!ws) return false;
    try {
      await useDocumentStore.getState().openDocument(ws.rootPath, path);
    } catch (error) {
      log.error('openDocument failed', { relativePath: path, error: errorMessage(error) });
      notifications.notifyError("Couldn't open document", error);
      return false;
    }
    setMainView('editor');
    return true;
  }, []);

  const openDocumentFromCitation = async (path: string, annotationId?: string | null) => {
    const ws = useWorkspaceStore.getState().workspace;
    if (!ws) return;
    try {
      await useDocumentStore.getState().openDocument(ws.rootPath, path);
    } catch (error) {
      log.error('openDocument from source citation failed', { relativePath: path, error: errorMessage(error) });
      return;
    }
    setMainView('editor');
    if (annotationId) revealCommentWhenOpen(path, annotationId);
  };

  const selectSource = useCallback(async (id: string) => {
    const ws = useWorkspaceStore.getState().workspace;
    if (ws) await useSourcesStore.getState().selectSource(ws.rootPath, id);
  }, []);

  const selectMainView = (view: MainView) => {
    if (mainView === 'project' && view !== 'project' && projectDirty && !confirmAction('You have unsaved changes to the project brief. Leave anyway?')) return;
    if (view === 'sources') {
      useSourcesStore.getState().clearSelectedSource();
      setSourceFocus(null);
    }
    if (view !== 'project') setProjectDirty(false);
    setMainView(view);
  };

  const openProject = (folderId: string) => {
    if (mainView === 'project' && projectDirty && folderId !== projectFolderId && !confirmAction('You have unsaved changes to the project brief. Switch projects anyway?'))
      return;
    setProjectFolderId(folderId);
    setProjectDirty(false);
    setMainView('project');
  };

  const openSourceInView = (id: string) => {
    // Asked from the split beside the draft: the source moves to the full reader.
    const ws = useWorkspaceStore.getState().workspace;
    if (ws && useSourceSplitStore.getState().open) useSourceSplitStore.getState().closeSplit(ws.rootPath, { rememberLast: true });
    setSourceFocus(null);
    setMainView('sources');
    void selectSource(id);
  };

  const focusSourceFor = useCallback((sourceId: string | null, annotationId: string | null) => {
    setSourceFocus((current) => (sourceId && annotationId ? { sourceId, annotationId, nonce: (current?.nonce ?? 0) + 1 } : null));
  }, []);

  const openSourceBeside = (id: string) => {
    const ws = useWorkspaceStore.getState().workspace;
    if (!ws) return;
    preloadSourceSplit(sources.find((s) => s.id === id)?.format);
    void useSourceSplitStore.getState().openSourceBeside(ws.rootPath, id);
  };

  const showCapture = () => {
    if (!isShell || !useWorkspaceStore.getState().workspace) return;
    invoke('show_capture').catch((error: unknown) => captureLog.error('show_capture invoke failed', { error: errorMessage(error) }));
  };

  const createDocument = async ({ title, inquiry }: { title: string; inquiry: string | null }): Promise<boolean> => {
    const ws = useWorkspaceStore.getState().workspace;
    if (!ws) return false;
    const docs = useDocumentStore.getState();
    if (docs.dirty) {
      await docs.saveCurrentDocument(ws.rootPath);
      if (useDocumentStore.getState().dirty) return false;
    }
    const path = await useWorkspaceStore
      .getState()
      .createDocument({ title, ...(newDocument.folderId ? { folderId: newDocument.folderId } : {}), inquiry });
    if (!path) return false;
    focusEditorWhenMounted(path);
    await openDocument(path);
    setMainView('editor');
    // The first snapshot of the inquiry is taken behind the open document: the dialog closes
    // as soon as the document shows, and a failed snapshot is only logged.
    if (inquiry && inquiry.trim() !== '') {
      void useInquiryLogStore
        .getState()
        .snapshotCurrentState(ws.rootPath)
        .then((snapshot) => {
          if (!snapshot) log.warn('create-document initial inquiry snapshot failed', { relativePath: path });
        })
        .catch((error: unknown) => log.error('create-document initial inquiry snapshot failed', { relativePath: path, error: errorMessage(error) }));
    }
    return true;
  };

  const startComment = () => {
    commentDraft.start();
  };

  const resumeDialogue = async (threadId: string) => {
    const result = await useDialogueStore.getState().resumeDialogue(threadId);
    if (result.ok) {
      setMainView('editor');
      return;
    }
    log.warn('dialogue.resume_failed', { threadId, reason: result.reason });
    setMainView('dialogues');
    notifications.notifyError("Couldn't resume dialogue", dialogueResumeMessage(result.reason));
  };

  const takeSnapshot = () => {
    void runSaveShortcut().then((taken) => taken && notifications.notifySuccess('Snapshot saved'));
  };

  const openPalette = (mode: PaletteMode) => {
    setPaletteQuery('');
    setPaletteMode(mode);
    palette.open();
  };

  const openChat = () => {
    setRightOpened(true);
    rightAutoClosed.current = false;
    useChatStore.getState().requestChatFocus();
  };

  const toggleRightPanel = () => {
    rightAutoClosed.current = false;
    setRightOpened((opened) => !opened);
  };

  const openWorkspaceSearch = () => {
    const ws = useWorkspaceStore.getState().workspace;
    if (ws) void useSearchIndexStore.getState().buildIndex(ws.rootPath);
    openPalette('content-search');
  };

  const openFromSearch = async (path: string, commentId?: string) => {
    const ws = useWorkspaceStore.getState().workspace;
    if (!ws) return;
    try {
      await useDocumentStore.getState().openDocument(ws.rootPath, path);
      setMainView('editor');
    } catch (error) {
      searchLog.warn(`search-nav: ${errorMessage(error)}`, { relPath: path, error: errorMessage(error), ...(commentId ? { commentId } : {}) });
      notifications.notifyError(commentId ? 'Comment no longer available' : 'Document no longer available', error);
      void useSearchIndexStore.getState().invalidatePath(ws.rootPath, path);
    }
  };

  // ---- selection commands ----

  const handleMoveToMargin = () => {
    const ws = useWorkspaceStore.getState().workspace;
    const path = useDocumentStore.getState().selectedRelativePath;
    if (!ws || !hasDocument || !path) return;
    void moveToMargin({ root: ws.rootPath, documentPath: path, openRightPanel: () => setRightOpened(true) });
  };

  const handleExtractBit = (range: EditorRange | null) => {
    const ws = useWorkspaceStore.getState().workspace;
    const { document: doc, selectedRelativePath } = useDocumentStore.getState();
    if (!ws || !doc || !selectedRelativePath || !range) return;
    void extractBit({ root: ws.rootPath, documentId: doc.id, documentTitle: doc.title, documentPath: selectedRelativePath, range });
  };

  const handleOpenBitPicker = () => {
    if (!hasDocument || !activeEditorHandle()?.prepareBitPlacement()) return;
    openPalette('place-bit');
  };

  const handlePlaceBit = (bit: Bit) => {
    setPaletteMode('command');
    const ws = useWorkspaceStore.getState().workspace;
    if (ws) void placeBit(ws.rootPath, bit);
  };

  return {
    openDocument,
    openDocumentFromCitation,
    selectSource,
    selectMainView,
    openProject,
    openSourceInView,
    focusSourceFor,
    openSourceBeside,
    showCapture,
    createDocument,
    startComment,
    resumeDialogue,
    takeSnapshot,
    openPalette,
    openChat,
    toggleRightPanel,
    openWorkspaceSearch,
    openFromSearch,
    handleMoveToMargin,
    handleExtractBit,
    handleOpenBitPicker,
    handlePlaceBit,
  };
}

export type FrameActions = ReturnType<typeof useFrameActions>;
