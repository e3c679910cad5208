// The main window's frame: which view the main area shows, the sidebar and right panel around
// it, the overlays every view shares, and the wiring between the stores and the views.
import { createSpotlight } from '@mantine/spotlight';
import { Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactElement } from 'react';

import {
  aiProvenanceCueSetting,
  BOUNDED_PULL_MS,
  createLogger,
  DIALOGUES_ENABLED,
  errorMessage,
  FOCUS_PULL_MIN_INTERVAL_MS,
  invoke,
  isShell,
  notifications,
  useAppNotifications,
  useErrorNotification,
} from '../core';
import {
  AppShellLayout,
  CenteredPixelLoader,
  EditorSplitLayout,
  isTooNarrowForSplit,
  type TreeExpandedState,
  useLocalSetting,
  useRightPanelResize,
  useSplitResize,
} from '../ui';
import { type Bit, ExportDialog, NewDocumentDialog, useProjectBriefStore, useSearchIndexStore, useWorkspaceStore, type ExportMode, agentContextExport } from '../workspace';
import {
  activeEditorHandle,
  AccountStatus,
  checkForUpdates,
  CommentsHeaderPopover,
  contextContractValues,
  DocumentCommentPopovers,
  DocumentReviewPanels,
  folderBriefText,
  formatDate,
  liveDocumentComments,
  MarginCorner,
  useAiReadinessStore,
  annotationActions,
  useAnnotationsStore,
  useBitsStore,
  useChatStore,
  useCloseGuard,
  useDialogueStore,
  useCommentDraft,
  useCommentNavigation,
  useDocumentStore,
  useExternalFileChanges,
  useInquiryLogStore,
  useMarginStore,
  useMemoryStore,
  useRemoteChangeRouting,
  useSkillsStore,
  useSourceSplitStore,
  useSourcesStore,
  useSyncStore,
  useTasksStore,
  type EditorRange,
} from './areas';
import { confirmAction } from '../core/confirm';
import { dialogueResumeMessage } from './dialogueResume';
import { useNavigationQueueConsumer, type MainView } from './navigate';
import { CommandPalette, type PaletteMode } from './palette/CommandPalette';
import { commandItems, contentSearchActions, openSourceSplitItems, placeBitItems, skillRows } from './palette/items';
import type { PaletteItem } from './palette/ranking';
import { useBitCreatedListener, useMenuCommands } from './palette/listeners';
import { RememberDialog, useRememberModal } from './palette/RememberDialog';
import { runSaveShortcut, saveOpenDocument, useCaptureShortcut, useSaveShortcut } from './palette/saveShortcuts';
import { extractBit, moveToMargin, placeBit } from './palette/selectionCommands';
import { useAppShortcuts } from './palette/useAppShortcuts';
import { shortcutHotkey } from './palette/hotkeys';
import {
  BitsPane,
  ChatSidePanel,
  DialogueFrame,
  DialoguesPane,
  DocumentTitleMenu,
  EditorPane,
  InquiryOverviewDialog,
  preloadSourceSplit,
  ProjectView,
  SettingsView,
  SourcePane,
  SourceSplitPane,
  TasksPane,
  warmPdfSourcesView,
} from './panes';
import { NoWorkspaceView } from './sidebar/NoWorkspaceView';
import { RecentView } from './sidebar/RecentView';
import { DEFAULT_SECTION_COLLAPSE, Sidebar, type SectionCollapseState, type SectionKey } from './sidebar/Sidebar';

const log = createLogger('app');
const captureLog = createLogger('capture');
const searchLog = createLogger('search-nav');

export const UPDATE_CHECK_DELAY_MS = 15_000;

const loadingView = <CenteredPixelLoader label="Loading view" text="Loading view…" />;
const openingSource = <CenteredPixelLoader label="Opening source" text="Opening source…" />;

/** Loads each workspace's data into the stores as workspaces open and close. */
function useWorkspaceData(): void {
  const workspace = useWorkspaceStore((s) => s.workspace);
  const lastPulledAt = useSyncStore((s) => s.lastPulledAt);
  const syncWorkspaceId = useSyncStore((s) => s.workspaceId);

  useEffect(() => {
    void useWorkspaceStore.getState().restoreOrBootstrap();
    void useAiReadinessStore.getState().refreshAiReady();
    void useSkillsStore.getState().refresh();
    if (!isShell) return;
    const timer = setTimeout(() => void checkForUpdates({ silentIfNone: true }), UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  const root = workspace?.rootPath ?? null;
  useEffect(() => {
    const ws = useWorkspaceStore.getState().workspace;
    if (!ws) {
      useBitsStore.getState().reset();
      useSourcesStore.getState().reset();
      useAnnotationsStore.getState().reset();
      useProjectBriefStore.getState().clear();
      useTasksStore.getState().clearTasks();
      useMemoryStore.getState().reset();
      useInquiryLogStore.getState().reset();
      return;
    }
    if (isShell) {
      void useBitsStore.getState().refreshBits(ws.rootPath);
      void useSourcesStore.getState().refreshSources(ws.rootPath);
      void useProjectBriefStore.getState().hydrateFromDisk(ws.rootPath, ws.folders);
      void annotationActions.refreshAnnotations(ws.rootPath);
    }
    void useTasksStore.getState().loadTasks(ws.rootPath);
    void useMemoryStore.getState().loadMemory(ws.rootPath);
    void useInquiryLogStore.getState().loadForWorkspace(ws.rootPath);
  }, [root]);

  useEffect(() => {
    const ws = useWorkspaceStore.getState().workspace;
    if (ws && lastPulledAt && syncWorkspaceId === ws.settings.workspace_id) void useBitsStore.getState().refreshBits(ws.rootPath);
  }, [lastPulledAt, syncWorkspaceId]);
}

/** A bounded pull whenever the window gains focus, at most every few seconds. */
function useFocusPull(): void {
  const last = useRef(0);
  useEffect(() => {
    if (!isShell) return;
    const onFocus = () => {
      const now = Date.now();
      if (now - last.current < FOCUS_PULL_MIN_INTERVAL_MS) return;
      last.current = now;
      void useSyncStore.getState().pullBounded(BOUNDED_PULL_MS);
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);
}

function useStoreErrorNotifications(): void {
  const workspaceError = useWorkspaceStore((s) => s.error);
  const bitsError = useBitsStore((s) => s.error);
  const sourcesError = useSourcesStore((s) => s.error);
  const marginError = useMarginStore((s) => s.error);
  const chatError = useChatStore((s) => s.error);
  const tasksError = useTasksStore((s) => s.error);
  const inquiryError = useInquiryLogStore((s) => s.error);
  useErrorNotification(workspaceError, () => useWorkspaceStore.getState().clearError(), "Couldn't open workspace");
  useErrorNotification(bitsError, () => useBitsStore.getState().clearError(), "Couldn't save bit");
  useErrorNotification(sourcesError, () => useSourcesStore.getState().clearError(), "Couldn't save source");
  useErrorNotification(marginError, () => useMarginStore.getState().clearError(), "Couldn't save Margin");
  useErrorNotification(chatError, () => useChatStore.getState().clearError(), 'Chat error');
  useErrorNotification(tasksError, () => useTasksStore.getState().clearError(), 'Task error');
  useErrorNotification(inquiryError, () => useInquiryLogStore.getState().clearError(), "Couldn't save inquiry snapshot");
}

/** Sets a root attribute while the value is given; removes it otherwise and on unmount. */
function useRootAttribute(name: string, value: string | null): void {
  useEffect(() => {
    const root = document.documentElement;
    if (value === null) root.removeAttribute(name);
    else root.setAttribute(name, value);
    return () => root.removeAttribute(name);
  }, [name, value]);
}

/**
 * The project view with the workspace's document list. The list is read here, not by the
 * frame: a change to it (every listing of a large workspace) then redraws this view alone.
 */
function ProjectViewOfList(props: Omit<Parameters<typeof ProjectView>[0], 'documents'>) {
  const documents = useWorkspaceStore((s) => s.documents);
  return <ProjectView {...props} documents={documents} />;
}

export function App() {
  const workspace = useWorkspaceStore((s) => s.workspace);
  const workspaceLoading = useWorkspaceStore((s) => s.loading);
  const bootstrapError = useWorkspaceStore((s) => s.bootstrapError);
  // Narrow selections: the open record changes with every edit the editor flushes.
  const hasDocument = useDocumentStore((s) => s.document !== null);
  const openInquiry = useDocumentStore((s) => s.document?.inquiry ?? null);
  const openPath = useDocumentStore((s) => s.selectedRelativePath);
  const bits = useBitsStore((s) => s.bits);
  const sources = useSourcesStore((s) => s.sources);
  const selectedSourceId = useSourcesStore((s) => s.selectedSourceId);
  const sourcesLoadedFor = useSourcesStore((s) => s.loadedForWorkspace);
  useEffect(() => warmPdfSourcesView(sources), [sources]);
  const splitOpen = useSourceSplitStore((s) => s.open);
  const splitSourceId = useSourceSplitStore((s) => s.sourceId);
  const splitFocusedPane = useSourceSplitStore((s) => s.focusedPane);
  const splitContent = useSourceSplitStore((s) => s.content);
  const dialoguePhase = useDialogueStore((s) => s.phase);
  const connectionState = useSyncStore((s) => s.connectionState);
  const aiReady = useAiReadinessStore((s) => s.aiReady);
  const indexEntries = useSearchIndexStore((s) => s.entries);
  const indexStatus = useSearchIndexStore((s) => s.status);

  const [mainView, setMainView] = useState<MainView>(() => (useSourcesStore.getState().selectedSourceId ? 'sources' : 'editor'));
  const [projectFolderId, setProjectFolderId] = useState<string | null>(null);
  const [projectDirty, setProjectDirty] = useState(false);
  const [docTreeExpanded, setDocTreeExpanded] = useState<TreeExpandedState>({});
  const [sourceTreeExpanded, setSourceTreeExpanded] = useState<TreeExpandedState>({});
  const [sectionCollapse, setSectionCollapse] = useState<SectionCollapseState>(DEFAULT_SECTION_COLLAPSE);
  const [leftOpened, setLeftOpened] = useState(true);
  const [rightOpened, setRightOpened] = useState(true);
  const rightAutoClosed = useRef(false);
  const [paletteMode, setPaletteMode] = useState<PaletteMode>('command');
  const [paletteQuery, setPaletteQuery] = useState('');
  const [paletteSelectionText, setPaletteSelectionText] = useState('');
  const [capturedRange, setCapturedRange] = useState<EditorRange | null>(null);
  const [sourceFocus, setSourceFocus] = useState<{ sourceId: string; annotationId: string; nonce: number } | null>(null);
  const [findOpen, setFindOpen] = useState(false);
  const [overviewOpen, setOverviewOpen] = useState(false);
  const [titleMenuOpen, setTitleMenuOpen] = useState(false);
  const [newDocument, setNewDocument] = useState<{ opened: boolean; folderId: string | null }>({ opened: false, folderId: null });
  const [exportState, setExportState] = useState<{ opened: boolean; targetPath: string | null; mode: ExportMode }>({
    opened: false,
    targetPath: null,
    mode: 'agent',
  });
  const remember = useRememberModal();
  const [paletteStore, palette] = useMemo(() => createSpotlight(), []);

  const root = workspace?.rootPath ?? null;
  const splitSourceExists = splitSourceId !== null && sources.some((s) => s.id === splitSourceId);
  const splitVisible = mainView === 'editor' && splitOpen && splitSourceExists;
  const editorFocused = !splitVisible || splitFocusedPane === 'editor';
  const sourcePaneFocused = splitVisible && splitFocusedPane === 'source';
  const rightAllowed = mainView === 'editor' || (mainView === 'sources' && selectedSourceId !== null);
  const rightShown = rightOpened && rightAllowed;
  const dialogueActive = dialoguePhase !== 'idle';
  const bodyFont = workspace?.settings.bodyFont === 'serif' ? 'serif' : 'sans';
  const syncActive = !['idle', 'signed-out', 'disabled'].includes(connectionState);
  const selectedSource = sources.find((s) => s.id === selectedSourceId) ?? null;
  const splitSource = sources.find((s) => s.id === splitSourceId) ?? null;
  const lens = sourcePaneFocused && splitSource
    ? { kind: 'source' as const, source: splitSource, ...(splitContent ? { content: splitContent } : {}) }
    : mainView === 'sources' && selectedSource
      ? { kind: 'source' as const, source: selectedSource }
      : mainView === 'editor' && hasDocument
        ? { kind: 'document' as const }
        : { kind: 'workspace' as const };

  useWorkspaceData();
  useFocusPull();
  useStoreErrorNotifications();
  useExternalFileChanges();
  useRemoteChangeRouting();
  useCloseGuard();
  useRootAttribute('data-split-open', splitVisible ? 'true' : null);
  useRootAttribute('data-body-font', bodyFont);
  const { value: provenanceCue } = useLocalSetting(aiProvenanceCueSetting);
  useRootAttribute('data-ai-provenance', provenanceCue ? null : 'off');
  const openDocumentId = useDocumentStore((s) => s.document?.id ?? null);
  const allAnnotations = useAnnotationsStore((s) => s.annotations);
  const openComments = useMemo(
    () => allAnnotations.filter((a) => a.target_kind === 'document' && a.target.document_id === openDocumentId && !a.deleted_at),
    [allAnnotations, openDocumentId],
  );
  const commentDraft = useCommentDraft();
  const commentNav = useCommentNavigation({
    hasDocument,
    selectedRelativePath: openPath,
    documentComments: openComments,
    documentPresenceKey: openPath,
    mainView,
    setMainView,
    clearPendingCommentCreateDraft: commentDraft.clear,
  });
  const { rightHandleProps } = useRightPanelResize();
  const { splitHandleProps } = useSplitResize();

  // ---- actions ----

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
    await openDocument(path);
    setMainView('editor');
    if (inquiry && inquiry.trim() !== '') {
      try {
        const snapshot = await useInquiryLogStore.getState().snapshotCurrentState(ws.rootPath);
        if (!snapshot) log.warn('create-document initial inquiry snapshot failed', { relativePath: path });
      } catch (error) {
        log.error('create-document initial inquiry snapshot failed', { relativePath: path, error: errorMessage(error) });
      }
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

  // ---- lifecycle rules ----

  useEffect(() => {
    setDocTreeExpanded({});
    setSourceTreeExpanded({});
    setSectionCollapse(DEFAULT_SECTION_COLLAPSE);
  }, [root]);

  useEffect(() => {
    if (openPath && !useSourcesStore.getState().selectedSourceId) setMainView('editor');
  }, [openPath]);

  // The overview belongs to the document it was opened on: another document (or none) closes it,
  // so it never shows one document's unsaved inquiry edit over the next, nor opens again by
  // itself with the next document after its own was deleted. A rename keeps it open.
  useEffect(() => {
    setOverviewOpen(false);
  }, [openDocumentId]);

  useEffect(() => {
    if (splitVisible && rightOpened && isTooNarrowForSplit(window.innerWidth, leftOpened)) {
      rightAutoClosed.current = true;
      setRightOpened(false);
    } else if (!splitVisible && rightAutoClosed.current) {
      rightAutoClosed.current = false;
      setRightOpened(true);
    }
  }, [splitVisible]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!root || sourcesLoadedFor !== root) return;
    const split = useSourceSplitStore.getState();
    void split.restoreForWorkspace(root).then(() => {
      const now = useSourceSplitStore.getState();
      if (now.open && now.sourceId && !useSourcesStore.getState().sources.some((s) => s.id === now.sourceId))
        now.closeSplit(root, { rememberLast: false });
    });
  }, [root, sourcesLoadedFor]);

  useNavigationQueueConsumer(Boolean(workspace), {
    findDocumentPath: (id) => useWorkspaceStore.getState().documents.find((d) => d.id === id)?.relativePath ?? null,
    openDocument: async (path) => void (await openDocument(path)),
    setMainView,
    selectSource,
    revealComment: (commentId) => activeEditorHandle()?.revealCommentRange(commentId),
    focusSourceAnnotation: (sourceId, annotationId) => setSourceFocus((current) => ({ sourceId, annotationId, nonce: (current?.nonce ?? 0) + 1 })),
  });

  useAppNotifications({
    onOpenConflictCopy: (path) => void openDocument(path),
    findSource: (id) => {
      const source = useSourcesStore.getState().sources.find((s) => s.id === id);
      return source ? { id: source.id, title: source.title, path: source.path } : undefined;
    },
  });

  // ---- selection commands ----

  const skills = useSkillsStore((st) => st.skills);
  const skillRunning = useSkillsStore((st) => st.isRunningSkill);
  const marginHasText = useMarginStore((s) => s.body.trim() !== '');
  const openFolderId = useDocumentStore((s) => s.document?.folder_id ?? null);
  // What the open document's context offers the skills the palette lists.
  const paletteSkillRows = () =>
    skillRows(
      {
        aiReady,
        documentOpen: hasDocument,
        skillRunning,
        installed: skills,
        availability: contextContractValues({
          inquiry: (openInquiry ?? '').trim() !== '',
          comments: openDocumentId !== null && liveDocumentComments(allAnnotations, openDocumentId).length > 0,
          margin: marginHasText,
          sources: sources.length > 0 || allAnnotations.some((a) => a.target_kind === 'source' && !a.deleted_at),
          selection: false,
          projectBrief: folderBriefText(workspace, openFolderId) !== '',
        }),
      },
      (id) => void useSkillsStore.getState().runSkill(id, { origin: 'spotlight' }),
    );
  const selectionSkillEntries =
    !hasDocument || skillRunning
      ? []
      : skills
          .filter((skill) => skill.manifest.runtime.status === 'enabled' && skill.manifest.context_contract.requires.includes('selection'))
          .map((skill) => ({
            id: skill.manifest.id,
            label: skill.manifest.display_name,
            description: skill.manifest.description,
            onSelect: () => void useSkillsStore.getState().runSkill(skill.manifest.id, { origin: 'selection' }),
          }));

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

  // ---- shortcuts and menu commands ----

  const inEditorWithDocument = () => mainView === 'editor' && hasDocument && editorFocused;
  useAppShortcuts([
    { hotkey: 'mod+k', when: () => rightAllowed, run: openChat },
    {
      hotkey: 'mod+\\',
      when: () => Boolean(workspace) && mainView === 'editor',
      run: () => {
        const split = useSourceSplitStore.getState();
        if (split.open) {
          if (root) split.closeSplit(root, { rememberLast: true });
          return;
        }
        if (!hasDocument || sources.length === 0) return;
        if (split.lastSourceId && sources.some((s) => s.id === split.lastSourceId)) openSourceBeside(split.lastSourceId);
        else openPalette('open-source-split');
      },
    },
    {
      hotkey: 'mod+shift+p',
      when: () => true,
      run: () => {
        setPaletteSelectionText((window.getSelection()?.toString() ?? '').trim());
        setCapturedRange(activeEditorHandle()?.captureRange() ?? null);
        openPalette('command');
      },
    },
    { hotkey: 'mod+f', when: inEditorWithDocument, run: () => setFindOpen(true) },
    { hotkey: shortcutHotkey('add-comment'), when: inEditorWithDocument, run: () => startComment() },
    { hotkey: shortcutHotkey('extract-bit'), when: inEditorWithDocument, run: () => handleExtractBit(activeEditorHandle()?.captureRange() ?? null) },
    { hotkey: shortcutHotkey('move-margin'), when: inEditorWithDocument, run: handleMoveToMargin },
  ]);
  useSaveShortcut({ onSnapshot: takeSnapshot });
  useCaptureShortcut();
  useMenuCommands({
    'new-document': () => setNewDocument({ opened: true, folderId: null }),
    snapshot: takeSnapshot,
    'open-workspace': () => {
      void (async () => {
        const ws = useWorkspaceStore.getState().workspace;
        const docs = useDocumentStore.getState();
        if (ws && docs.document && docs.dirty) {
          await docs.saveCurrentDocument(ws.rootPath);
          if (useDocumentStore.getState().dirty) return;
        }
        await useWorkspaceStore.getState().openWorkspaceDialog();
      })();
    },
    save: () => {
      if (useWorkspaceStore.getState().workspace) saveOpenDocument();
    },
    'check-for-updates': () => void checkForUpdates({ silentIfNone: false }),
  });
  useBitCreatedListener(
    () => useBitsStore.getState().bits,
    (next) => useBitsStore.setState({ bits: next }),
  );

  // ---- palette items ----

  const paletteItems: PaletteItem[] = (() => {
    switch (paletteMode) {
      case 'place-bit':
        return placeBitItems(bits, (value) => formatDate(value, 'display'), handlePlaceBit);
      case 'open-source-split':
        return openSourceSplitItems(sources, openSourceBeside);
      case 'content-search':
        return contentSearchActions(bits, sources, indexEntries, {
          openBits: () => setMainView('bits'),
          openSources: () => setMainView('sources'),
          openDocument: (path) => void openFromSearch(path),
          openComment: (path, commentId) => void openFromSearch(path, commentId),
        });
      default:
        return commandItems(
          {
            capturedRangeText: capturedRange ? capturedRange.text_snapshot : null,
            workspaceOpen: Boolean(workspace),
            syncActive,
            document: hasDocument ? { inquiry: openInquiry } : null,
            hasBits: bits.length > 0,
            hasSources: sources.length > 0,
            splitOpen,
            aiReady,
            skillItems: paletteSkillRows(),
          },
          {
            startComment: () => startComment(),
            extractBit: () => handleExtractBit(capturedRange),
            moveToMargin: handleMoveToMargin,
            openTasks: () => setMainView('tasks'),
            openRemember: remember.open,
            syncNow: () => void useSyncStore.getState().resync(),
            openInquiry: () => {
              setMainView('editor');
              setOverviewOpen(true);
            },
            exportDocument: () => setExportState({ opened: true, targetPath: null, mode: 'agent' }),
            openBitPicker: handleOpenBitPicker,
            openSourcePicker: () => {
              setPaletteQuery('');
              setPaletteMode('open-source-split');
            },
            closeSplit: () => root && useSourceSplitStore.getState().closeSplit(root, { rememberLast: true }),
            askClaude: () => {
              if (paletteSelectionText) useChatStore.getState().setPendingContext({ suggestion: `${paletteSelectionText}\n\n---\n\n` }, 'sidePanel');
              openChat();
            },
            openSettings: () => setMainView('settings'),
          },
        );
    }
  })();

  // ---- views ----

  const mainContent = ((): ReactElement | null => {
    if (!workspace && mainView !== 'settings')
      return (
        <NoWorkspaceView
          leftPanelOpened={leftOpened}
          loading={workspaceLoading}
          bootstrapError={bootstrapError}
          onOpenWorkspace={() => void useWorkspaceStore.getState().openWorkspaceDialog()}
          onRetry={() => void useWorkspaceStore.getState().restoreOrBootstrap()}
          onStartFresh={() => void useWorkspaceStore.getState().forgetCachedAndBootstrap()}
          onToggleLeftPanel={() => setLeftOpened((o) => !o)}
        />
      );
    switch (mainView) {
      case 'recent':
        return (
          <RecentView
            leftPanelOpened={leftOpened}
            onToggleLeftPanel={() => setLeftOpened((o) => !o)}
            onOpenDocument={(path) => void openDocument(path)}
            onOpenSource={openSourceInView}
          />
        );
      case 'bits':
        return (
          <BitsPane
            leftPanelOpened={leftOpened}
            onToggleLeftPanel={() => setLeftOpened((o) => !o)}
            onCreateBit={showCapture}
            onPromoted={(path) => {
              void useWorkspaceStore
                .getState()
                .refreshDocuments()
                .then(() => openDocument(path));
            }}
          />
        );
      case 'sources':
        return (
          <SourcePane
            leftPanelOpened={leftOpened}
            rightPanelOpened={rightShown}
            onToggleLeftPanel={() => setLeftOpened((o) => !o)}
            onToggleRightPanel={toggleRightPanel}
            focusTarget={sourceFocus}
            onFocusAnnotation={(id) => focusSourceFor(selectedSourceId, id)}
            onOpenDocumentFromCitation={(path) => void openDocument(path)}
          />
        );
      case 'tasks':
        return <TasksPane leftPanelOpened={leftOpened} onToggleLeftPanel={() => setLeftOpened((o) => !o)} />;
      case 'dialogues':
        return (
          <DialoguesPane
            leftPanelOpened={leftOpened}
            onToggleLeftPanel={() => setLeftOpened((o) => !o)}
            onResume={(threadId) => void resumeDialogue(threadId)}
          />
        );
      case 'settings':
        return <SettingsView leftPanelOpened={leftOpened} onToggleLeftPanel={() => setLeftOpened((o) => !o)} />;
      case 'project': {
        const folder = workspace?.folders.find((f) => f.id === projectFolderId);
        if (!workspace || !folder) return null;
        return (
          <ProjectViewOfList
            workspace={workspace}
            folder={folder}
            brief={useProjectBriefStore.getState().getBriefForFolder(folder.id)}
            saveBriefFields={(rootPath, folderId, folderName, fields) => useProjectBriefStore.getState().saveBriefFields(rootPath, folderId, folderName, fields)}
            leftPanelOpened={leftOpened}
            onToggleLeftPanel={() => setLeftOpened((o) => !o)}
            onDirtyChange={setProjectDirty}
            onOpenDocument={(path) => {
              setProjectDirty(false);
              void openDocument(path);
            }}
            formatDate={(iso) => formatDate(iso, 'display')}
          />
        );
      }
      default:
        return (
          <EditorSplitLayout
            editor={
              <div style={{ position: 'relative', height: '100%' }}>
                <EditorPane
                  activeCommentId={commentNav.activeCommentId ?? commentNav.editorActiveCommentId}
                  pendingCommentCreateAnchor={commentDraft.draft?.anchor ?? null}
                  hideFormattingToolbar={commentDraft.draft !== null}
                  railActiveCommentId={commentNav.editorRangeActiveCommentId}
                  onCommentClickInEditor={commentNav.handleCommentClickInEditor}
                  onCommentRailClickInEditor={commentNav.handleCommentRailClickInEditor}
                  onCommentRangePresenceChange={commentNav.handleCommentRangePresenceChange}
                  leftPanelOpened={leftOpened}
                  rightPanelOpened={rightShown || splitVisible}
                  findOpen={findOpen}
                  onOpenFind={() => setFindOpen(true)}
                  onCloseFind={() => setFindOpen(false)}
                  onExtractBit={() => handleExtractBit(activeEditorHandle()?.captureRange() ?? null)}
                  onMoveToMargin={handleMoveToMargin}
                  onPlaceBit={handleOpenBitPicker}
                  selectionSkillEntries={selectionSkillEntries}
                  toolbar={{ onAddComment: () => startComment() }}
                  infoAction={
                    <Suspense fallback={null}>
                      <DocumentTitleMenu
                        opened={titleMenuOpen}
                        onOpenedChange={setTitleMenuOpen}
                        onExportDocument={(path) => setExportState({ opened: true, targetPath: path, mode: 'agent' })}
                        onOpenOverview={() => setOverviewOpen(true)}
                      />
                    </Suspense>
                  }
                  commentsAction={
                    <CommentsHeaderPopover
                      statuses={commentNav.commentAnchorStatuses}
                      activeCommentId={commentNav.activeCommentId}
                      onSelectComment={commentNav.handleSelectComment}
                    />
                  }
                  onToggleLeftPanel={() => setLeftOpened((o) => !o)}
                  onToggleRightPanel={toggleRightPanel}
                />
                {root && openPath && hasDocument && !splitVisible && <MarginCorner workspacePath={root} documentPath={openPath} />}
              </div>
            }
            source={
              splitVisible ? (
                <Suspense fallback={openingSource}>
                  {splitSource && (
                    <SourceSplitPane
                      workspacePath={root}
                      source={splitSource}
                      focused={sourcePaneFocused}
                      rightPanelOpened={rightShown}
                      focusTarget={sourceFocus}
                      onFocusAnnotation={(id) => focusSourceFor(splitSource.id, id)}
                      onOpenInFullReader={openSourceInView}
                      onClose={() => root && useSourceSplitStore.getState().closeSplit(root, { rememberLast: true })}
                      onToggleRightPanel={toggleRightPanel}
                      onOpenDocumentFromCitation={(path) => void openDocument(path)}
                    />
                  )}
                </Suspense>
              ) : null
            }
            seamProps={splitHandleProps}
            focusedPane={splitFocusedPane}
            onPaneFocus={(pane) => useSourceSplitStore.getState().setFocusedPane(pane)}
          />
        );
    }
  })();

  return (
    <>
      {dialogueActive ? (
        <Suspense fallback={loadingView}>
          <DialogueFrame onOpenSettings={() => setMainView('settings')}>
            {(parts) => <AppShellLayout leftOpened rightOpened rightHandle={rightHandleProps} navbar={parts.navbar} main={parts.main} aside={parts.aside} />}
          </DialogueFrame>
        </Suspense>
      ) : (
        <AppShellLayout
          leftOpened={leftOpened}
          rightOpened={rightShown || dialogueActive}
          rightHandle={rightHandleProps}
          navbar={
            <Sidebar
              mainView={mainView}
              documentTreeExpandedState={docTreeExpanded}
              sectionCollapsedState={sectionCollapse}
              selectedProjectFolderId={projectFolderId}
              sourceTreeExpandedState={sourceTreeExpanded}
              onSelectMainView={selectMainView}
              onOpenDocument={(path) => void openDocument(path)}
              onDocumentTreeExpandedStateChange={setDocTreeExpanded}
              onSectionCollapsedChange={(key: SectionKey, collapsed) => setSectionCollapse((c) => ({ ...c, [key]: collapsed }))}
              onSourceTreeExpandedStateChange={setSourceTreeExpanded}
              onTogglePanel={() => setLeftOpened((o) => !o)}
              onOpenWorkspaceSearch={openWorkspaceSearch}
              onOpenProject={openProject}
              onSelectSource={openSourceInView}
              {...(hasDocument ? { onOpenSourceBeside: openSourceBeside } : {})}
              onRequestCreateDocument={(folderId) => setNewDocument({ opened: true, folderId })}
              onExportDocument={(path) => setExportState({ opened: true, targetPath: path, mode: 'agent' })}
              showDialogues={DIALOGUES_ENABLED}
            />
          }
          main={<Suspense fallback={loadingView}>{mainContent}</Suspense>}
          aside={
            rightAllowed ? (
              <>
                {mainView === 'editor' && hasDocument && (
                  <DocumentReviewPanels
                    statuses={commentNav.commentAnchorStatuses}
                    activeCommentId={commentNav.activeCommentId}
                    onSelectComment={commentNav.handleSelectComment}
                  />
                )}
                <Suspense fallback={null}>
                  <ChatSidePanel lens={lens} onTogglePanel={toggleRightPanel} />
                </Suspense>
              </>
            ) : null
          }
        />
      )}
      {overviewOpen && hasDocument && (
        <Suspense fallback={null}>
          <OpenDocumentOverview
            onClose={() => setOverviewOpen(false)}
            onExportDocument={(path) => setExportState({ opened: true, targetPath: path, mode: 'agent' })}
          />
        </Suspense>
      )}
      <CommandPalette
        store={paletteStore}
        mode={paletteMode}
        query={paletteQuery}
        onQueryChange={setPaletteQuery}
        items={paletteItems}
        indexing={indexStatus === 'building'}
        onClose={() => setPaletteMode('command')}
      />
      <AccountStatus />
      <NewDocumentDialog opened={newDocument.opened} onClose={() => setNewDocument({ opened: false, folderId: null })} onCreate={createDocument} />
      <ExportDialog
        opened={exportState.opened}
        onClose={() => setExportState((s) => ({ ...s, opened: false }))}
        targetPath={exportState.targetPath}
        mode={exportState.mode}
        onModeChange={(mode) => setExportState((s) => ({ ...s, mode }))}
        exporter={agentContextExport}
      />
      <RememberDialog modal={remember} />
      <DocumentCommentPopovers
        draft={mainView === 'editor' ? commentDraft.draft : null}
        onCloseDraft={commentDraft.clear}
        editingCommentId={mainView === 'editor' ? commentNav.editorActiveCommentId : null}
        onCloseEditing={commentNav.clearCommentIfActive}
      />
    </>
  );
}

/** The inquiry overview of the open document; only it follows the record's every edit. */
function OpenDocumentOverview({ onClose, onExportDocument }: { onClose: () => void; onExportDocument: (path: string) => void }) {
  const document = useDocumentStore((s) => s.document);
  const path = useDocumentStore((s) => s.selectedRelativePath);
  return <InquiryOverviewDialog opened onClose={onClose} document={document} selectedRelativePath={path} onExportDocument={onExportDocument} />;
}
