// The main window's frame: which view the main area shows, the sidebar and right panel around
// it, the overlays every view shares, and the wiring between the stores and the views. The
// frame's state, actions, commands and standing duties are in the files beside this one; the
// views are in ./views and the chrome around them in ./FrameChrome.tsx.
import { useEffect, useMemo } from 'react';

import { aiProvenanceCueSetting } from '../core';
import { useLocalSetting, useRightPanelResize, useSplitResize } from '../ui';
import { useSearchIndexStore, useWorkspaceStore } from '../workspace';
import {
  useAiReadinessStore,
  useAnnotationsStore,
  useBitsStore,
  useCloseGuard,
  useCommentDraft,
  useCommentNavigation,
  useDialogueStore,
  useDocumentStore,
  useExternalFileChanges,
  useRemoteChangeRouting,
  useSourceSplitStore,
  useSourcesStore,
  useSyncStore,
} from './areas';
import { useFrameActions } from './frameActions';
import { framePaletteItems, useFrameCommands, useSkillOffers } from './frameCommands';
import { FrameLayout, FrameOverlays } from './FrameChrome';
import { useFocusPull, useFrameLifecycle, useRootAttribute, useStoreErrorNotifications, useWorkspaceData } from './frameHooks';
import { useFrameState } from './frameState';
import { warmPdfSourcesView } from './panes';
import { EditorView } from './views/EditorView';
import { MainContent } from './views/MainContent';

export { UPDATE_CHECK_DELAY_MS } from './frameHooks';

const SYNC_AT_REST: readonly string[] = ['idle', 'signed-out', 'disabled'];
const syncIsActive = (state: string) => !SYNC_AT_REST.includes(state);

export function App() {
  const workspace = useWorkspaceStore((s) => s.workspace);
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
  // Whether sync is at work, not its state: the frame does not render again on each change of it.
  const syncActive = useSyncStore((s) => syncIsActive(s.connectionState));
  const aiReady = useAiReadinessStore((s) => s.aiReady);
  const indexEntries = useSearchIndexStore((s) => s.entries);
  const indexStatus = useSearchIndexStore((s) => s.status);

  const frame = useFrameState();
  const { mainView, setMainView, leftOpened, rightOpened } = frame;

  const root = workspace?.rootPath ?? null;
  const splitSourceExists = splitSourceId !== null && sources.some((s) => s.id === splitSourceId);
  const splitVisible = mainView === 'editor' && splitOpen && splitSourceExists;
  const editorFocused = !splitVisible || splitFocusedPane === 'editor';
  const sourcePaneFocused = splitVisible && splitFocusedPane === 'source';
  const rightAllowed = mainView === 'editor' || (mainView === 'sources' && selectedSourceId !== null);
  const rightShown = rightOpened && rightAllowed;
  const dialogueActive = dialoguePhase !== 'idle';
  const bodyFont = workspace?.settings.bodyFont === 'serif' ? 'serif' : 'sans';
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
  const pendingDismissals = useAnnotationsStore((s) => s.pendingDismissalIds);
  // A comment waiting out its undo notice counts as gone.
  const openComments = useMemo(
    () => allAnnotations.filter((a) => a.target_kind === 'document' && a.target.document_id === openDocumentId && !a.deleted_at && !pendingDismissals.has(a.id)),
    [allAnnotations, openDocumentId, pendingDismissals],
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

  const actions = useFrameActions({ frame, sources, hasDocument, commentDraft, revealCommentWhenOpen: commentNav.revealCommentWhenOpen });
  useFrameLifecycle({ frame, actions, root, workspaceOpen: Boolean(workspace), openPath, openDocumentId, sourcesLoadedFor, splitVisible });
  const { paletteSkillRows, selectionSkillEntries } = useSkillOffers({ aiReady, hasDocument, openInquiry, openDocumentId, allAnnotations, sources, workspace });
  useFrameCommands({ frame, actions, workspaceOpen: Boolean(workspace), root, mainView, hasDocument, editorFocused, rightAllowed, sources });
  const paletteItems = framePaletteItems({
    frame,
    actions,
    bits,
    sources,
    indexEntries,
    workspaceOpen: Boolean(workspace),
    root,
    syncActive,
    hasDocument,
    openInquiry,
    splitOpen,
    aiReady,
    paletteSkillRows,
  });

  const editor = (
    <EditorView
      frame={frame}
      actions={actions}
      commentDraft={commentDraft}
      commentNav={commentNav}
      selectionSkillEntries={selectionSkillEntries}
      root={root}
      openPath={openPath}
      hasDocument={hasDocument}
      rightShown={rightShown}
      splitVisible={splitVisible}
      splitSource={splitSource}
      sourcePaneFocused={sourcePaneFocused}
      splitFocusedPane={splitFocusedPane}
      seamProps={splitHandleProps}
    />
  );
  return (
    <>
      <FrameLayout
        frame={frame}
        actions={actions}
        dialogueActive={dialogueActive}
        hasDocument={hasDocument}
        rightShown={rightShown}
        rightAllowed={rightAllowed}
        rightHandleProps={rightHandleProps}
        commentNav={commentNav}
        lens={lens}
        main={
          <MainContent
            frame={frame}
            actions={actions}
            workspace={workspace}
            bootstrapError={bootstrapError}
            rightShown={rightShown}
            selectedSourceId={selectedSourceId}
            editor={editor}
          />
        }
      />
      <FrameOverlays
        frame={frame}
        actions={actions}
        hasDocument={hasDocument}
        paletteItems={paletteItems}
        indexing={indexStatus === 'building'}
        commentDraft={commentDraft}
        commentNav={commentNav}
      />
    </>
  );
}
