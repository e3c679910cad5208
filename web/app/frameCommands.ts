// The frame's commands: the skills the palette and the selection toolbar offer, the shortcuts and
// menu items the window answers, and what the palette lists in each of its modes.
import { useWorkspaceStore, type Annotation, type Bit, type IndexEntry, type OpenedWorkspace, type SourceRecord } from '../workspace';
import {
  activeEditorHandle,
  checkForUpdates,
  contextContractValues,
  folderBriefText,
  formatDate,
  liveDocumentComments,
  useBitsStore,
  useChatStore,
  useDocumentStore,
  useMarginStore,
  useSkillsStore,
  useSourceSplitStore,
  useSyncStore,
} from './areas';
import type { FrameActions } from './frameActions';
import type { FrameState } from './frameState';
import type { MainView } from './navigate';
import { MAIN_WINDOW_HOTKEYS as KEYS } from './palette/hotkeys';
import { commandItems, contentSearchActions, openSourceSplitItems, placeBitItems, skillRows } from './palette/items';
import { useBitCreatedListener, useMenuCommands } from './palette/listeners';
import type { PaletteItem } from './palette/ranking';
import { saveOpenDocument, useCaptureShortcut, useSaveShortcut } from './palette/saveShortcuts';
import { useAppShortcuts } from './palette/useAppShortcuts';

export interface SkillOffersInput {
  aiReady: boolean | null;
  hasDocument: boolean;
  openInquiry: string | null;
  openDocumentId: string | null;
  allAnnotations: readonly Annotation[];
  sources: readonly SourceRecord[];
  workspace: OpenedWorkspace | null;
}

/** The skills the palette lists for the open document's context, and those its selection offers. */
export function useSkillOffers({ aiReady, hasDocument, openInquiry, openDocumentId, allAnnotations, sources, workspace }: SkillOffersInput) {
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
  return { paletteSkillRows, selectionSkillEntries };
}

export interface FrameCommandsInput {
  frame: FrameState;
  actions: FrameActions;
  workspaceOpen: boolean;
  root: string | null;
  mainView: MainView;
  hasDocument: boolean;
  editorFocused: boolean;
  rightAllowed: boolean;
  sources: readonly SourceRecord[];
}

/** The window's shortcuts and menu commands, and the bits the capture window adds. */
export function useFrameCommands({ frame, actions, workspaceOpen, root, mainView, hasDocument, editorFocused, rightAllowed, sources }: FrameCommandsInput): void {
  const { setPaletteSelectionText, setCapturedRange, setFindOpen, setNewDocument } = frame;
  const { openChat, openSourceBeside, openPalette, startComment, handleExtractBit, handleMoveToMargin, takeSnapshot } = actions;
  const inEditorWithDocument = () => mainView === 'editor' && hasDocument && editorFocused;
  useAppShortcuts([
    { hotkey: KEYS['open-chat'], when: () => rightAllowed, run: openChat },
    {
      hotkey: KEYS['toggle-source-split'],
      when: () => workspaceOpen && mainView === 'editor',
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
      hotkey: KEYS['open-palette'],
      when: () => true,
      run: () => {
        setPaletteSelectionText((window.getSelection()?.toString() ?? '').trim());
        setCapturedRange(activeEditorHandle()?.captureRange() ?? null);
        openPalette('command');
      },
    },
    { hotkey: KEYS['open-find'], when: inEditorWithDocument, run: () => setFindOpen(true) },
    { hotkey: KEYS['add-comment'], when: inEditorWithDocument, run: () => startComment() },
    { hotkey: KEYS['extract-bit'], when: inEditorWithDocument, run: () => handleExtractBit(activeEditorHandle()?.captureRange() ?? null) },
    { hotkey: KEYS['move-margin'], when: inEditorWithDocument, run: handleMoveToMargin },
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
}

export interface PaletteItemsInput {
  frame: FrameState;
  actions: FrameActions;
  bits: readonly Bit[];
  sources: readonly SourceRecord[];
  indexEntries: readonly IndexEntry[];
  workspaceOpen: boolean;
  root: string | null;
  syncActive: boolean;
  hasDocument: boolean;
  openInquiry: string | null;
  splitOpen: boolean;
  aiReady: boolean | null;
  paletteSkillRows: () => PaletteItem[];
}

/** What the palette lists in its current mode. */
export function framePaletteItems(input: PaletteItemsInput): PaletteItem[] {
  const { frame, actions, bits, sources, indexEntries, root } = input;
  const { paletteMode, capturedRange, paletteSelectionText, setMainView, setOverviewOpen, setExportState, setPaletteQuery, setPaletteMode, remember } = frame;
  switch (paletteMode) {
    case 'place-bit':
      return placeBitItems(bits, (value) => formatDate(value, 'display'), actions.handlePlaceBit);
    case 'open-source-split':
      return openSourceSplitItems(sources, actions.openSourceBeside);
    case 'content-search':
      return contentSearchActions(bits, sources, indexEntries, {
        openBits: () => setMainView('bits'),
        openSources: () => setMainView('sources'),
        openDocument: (path) => void actions.openFromSearch(path),
        openComment: (path, commentId) => void actions.openFromSearch(path, commentId),
      });
    default:
      return commandItems(
        {
          capturedRangeText: capturedRange ? capturedRange.text_snapshot : null,
          workspaceOpen: input.workspaceOpen,
          syncActive: input.syncActive,
          document: input.hasDocument ? { inquiry: input.openInquiry } : null,
          hasBits: bits.length > 0,
          hasSources: sources.length > 0,
          splitOpen: input.splitOpen,
          aiReady: input.aiReady,
          skillItems: input.paletteSkillRows(),
        },
        {
          startComment: () => actions.startComment(),
          extractBit: () => actions.handleExtractBit(capturedRange),
          moveToMargin: actions.handleMoveToMargin,
          openTasks: () => setMainView('tasks'),
          openRemember: remember.open,
          syncNow: () => void useSyncStore.getState().resync(),
          openInquiry: () => {
            setMainView('editor');
            setOverviewOpen(true);
          },
          exportDocument: () => setExportState({ opened: true, targetPath: null, mode: 'agent' }),
          openBitPicker: actions.handleOpenBitPicker,
          openSourcePicker: () => {
            setPaletteQuery('');
            setPaletteMode('open-source-split');
          },
          closeSplit: () => root && useSourceSplitStore.getState().closeSplit(root, { rememberLast: true }),
          askClaude: () => {
            if (paletteSelectionText) useChatStore.getState().setPendingContext({ suggestion: `${paletteSelectionText}\n\n---\n\n` }, 'sidePanel');
            actions.openChat();
          },
          openSettings: () => setMainView('settings'),
        },
      );
  }
}
