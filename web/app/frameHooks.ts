// The frame's standing duties while the window is open: loading each workspace's data into the
// stores, pulling on focus, reporting the stores' errors, mirroring state onto the root element,
// and the rules that follow the open workspace, document and split over time.
import { useEffect, useRef } from 'react';

import { appEvents, BOUNDED_PULL_MS, FOCUS_PULL_MIN_INTERVAL_MS, isShell, useAppNotifications, useErrorNotification } from '../core';
import { isTooNarrowForSplit } from '../ui';
import { useProjectBriefStore, useWorkspaceStore } from '../workspace';
import {
  activeEditorHandle,
  annotationActions,
  checkForUpdates,
  errorShownInThread,
  useAiReadinessStore,
  useAnnotationsStore,
  useBitsStore,
  useChatStore,
  useInquiryLogStore,
  useMarginStore,
  useMemoryStore,
  useSkillsStore,
  useSourceSplitStore,
  useSourcesStore,
  useSyncStore,
  useTasksStore,
} from './areas';
import type { FrameActions } from './frameActions';
import type { FrameState } from './frameState';
import { useNavigationQueueConsumer } from './navigate';
import { DEFAULT_SECTION_COLLAPSE } from './sidebar/Sidebar';

export const UPDATE_CHECK_DELAY_MS = 15_000;

/** Loads each workspace's data into the stores as workspaces open and close. */
export function useWorkspaceData(): void {
  const workspace = useWorkspaceStore((s) => s.workspace);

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

  // An agent's notes written between the briefs' first reading and the watcher's start are
  // reported by neither: the briefs read the folders' files once more when watching starts.
  useEffect(
    () =>
      appEvents.subscribe('workspaceWatching', ({ workspacePath }) => {
        const ws = useWorkspaceStore.getState().workspace;
        if (ws?.rootPath === workspacePath) void useProjectBriefStore.getState().reconcileAgentsFiles(ws.rootPath, ws.folders);
      }),
    [],
  );

  // After each pull into the open workspace its bits are read again. Followed outside rendering:
  // the frame that calls this shows nothing of a pull, and would otherwise render again on each.
  useEffect(() => {
    const refreshAfterPull = ({ lastPulledAt, workspaceId }: { lastPulledAt: number | null; workspaceId: string | null }) => {
      const ws = useWorkspaceStore.getState().workspace;
      if (ws && lastPulledAt && workspaceId === ws.settings.workspace_id) void useBitsStore.getState().refreshBits(ws.rootPath);
    };
    refreshAfterPull(useSyncStore.getState());
    return useSyncStore.subscribe((state, before) => {
      if (state.lastPulledAt !== before.lastPulledAt || state.workspaceId !== before.workspaceId) refreshAfterPull(state);
    });
  }, []);
}

/** A bounded pull whenever the window gains focus, at most every few seconds. */
export function useFocusPull(): void {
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

export function useStoreErrorNotifications(): void {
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
  // A failed answer is already shown as the thread's error row, with its retry: no notice besides.
  const chatErrorInThread = useChatStore((s) => errorShownInThread(s.threads, s.error));
  useEffect(() => {
    if (chatErrorInThread) useChatStore.getState().clearError();
  }, [chatErrorInThread]);
  useErrorNotification(chatErrorInThread ? null : chatError, () => useChatStore.getState().clearError(), 'Chat error');
  useErrorNotification(tasksError, () => useTasksStore.getState().clearError(), 'Task error');
  useErrorNotification(inquiryError, () => useInquiryLogStore.getState().clearError(), "Couldn't save inquiry snapshot");
}

/** Sets a root attribute while the value is given; removes it otherwise and on unmount. */
export function useRootAttribute(name: string, value: string | null): void {
  useEffect(() => {
    const root = document.documentElement;
    if (value === null) root.removeAttribute(name);
    else root.setAttribute(name, value);
    return () => root.removeAttribute(name);
  }, [name, value]);
}

export interface FrameLifecycleInput {
  frame: FrameState;
  actions: FrameActions;
  root: string | null;
  workspaceOpen: boolean;
  openPath: string | null;
  openDocumentId: string | null;
  sourcesLoadedFor: string | null;
  splitVisible: boolean;
}

/** The frame's rules over time: what a workspace switch resets, what opening a document shows, and the hooks the stores call back through. */
export function useFrameLifecycle({ frame, actions, root, workspaceOpen, openPath, openDocumentId, sourcesLoadedFor, splitVisible }: FrameLifecycleInput): void {
  const { setDocTreeExpanded, setSourceTreeExpanded, setSectionCollapse, setMainView, rightOpened, setRightOpened, rightAutoClosed, leftOpened, setSourceFocus, setOverviewOpen } = frame;
  const { openDocument, selectSource } = actions;

  useEffect(() => {
    setDocTreeExpanded({});
    setSourceTreeExpanded({});
    setSectionCollapse(DEFAULT_SECTION_COLLAPSE);
  }, [root]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (openPath && !useSourcesStore.getState().selectedSourceId) setMainView('editor');
  }, [openPath]); // eslint-disable-line react-hooks/exhaustive-deps

  // The overview belongs to the document it was opened on: another document (or none) closes it,
  // so it never shows one document's unsaved inquiry edit over the next, nor opens again by
  // itself with the next document after its own was deleted. A rename keeps it open.
  useEffect(() => {
    setOverviewOpen(false);
  }, [openDocumentId]); // eslint-disable-line react-hooks/exhaustive-deps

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

  useNavigationQueueConsumer(workspaceOpen, {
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
}
