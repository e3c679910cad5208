// What the frame itself remembers while the window is open: the view in the main area, the
// panels around it, the palette's mode and the dialogs' open state. The stores hold everything else.
import { createSpotlight } from '@mantine/spotlight';
import { useMemo, useRef, useState } from 'react';

import type { TreeExpandedState } from '../ui';
import type { ExportMode } from '../workspace';
import { type EditorRange, type useCommentDraft, type useCommentNavigation, useSourcesStore } from './areas';
import type { MainView } from './navigate';
import type { PaletteMode } from './palette/CommandPalette';
import { useRememberModal } from './palette/RememberDialog';
import { DEFAULT_SECTION_COLLAPSE, type SectionCollapseState } from './sidebar/Sidebar';

/** A highlight the source reader scrolls to; the nonce makes a second ask for the same one count. */
export interface SourceFocus {
  sourceId: string;
  annotationId: string;
  nonce: number;
}

export interface NewDocumentState {
  opened: boolean;
  folderId: string | null;
}

export interface ExportState {
  opened: boolean;
  targetPath: string | null;
  mode: ExportMode;
}

export function useFrameState() {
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
  const [sourceFocus, setSourceFocus] = useState<SourceFocus | null>(null);
  const [findOpen, setFindOpen] = useState(false);
  const [overviewOpen, setOverviewOpen] = useState(false);
  const [titleMenuOpen, setTitleMenuOpen] = useState(false);
  const [newDocument, setNewDocument] = useState<NewDocumentState>({ opened: false, folderId: null });
  const [exportState, setExportState] = useState<ExportState>({
    opened: false,
    targetPath: null,
    mode: 'agent',
  });
  const remember = useRememberModal();
  const [paletteStore, palette] = useMemo(() => createSpotlight(), []);
  return {
    mainView,
    setMainView,
    projectFolderId,
    setProjectFolderId,
    projectDirty,
    setProjectDirty,
    docTreeExpanded,
    setDocTreeExpanded,
    sourceTreeExpanded,
    setSourceTreeExpanded,
    sectionCollapse,
    setSectionCollapse,
    leftOpened,
    setLeftOpened,
    rightOpened,
    setRightOpened,
    rightAutoClosed,
    paletteMode,
    setPaletteMode,
    paletteQuery,
    setPaletteQuery,
    paletteSelectionText,
    setPaletteSelectionText,
    capturedRange,
    setCapturedRange,
    sourceFocus,
    setSourceFocus,
    findOpen,
    setFindOpen,
    overviewOpen,
    setOverviewOpen,
    titleMenuOpen,
    setTitleMenuOpen,
    newDocument,
    setNewDocument,
    exportState,
    setExportState,
    remember,
    paletteStore,
    palette,
  };
}

export type FrameState = ReturnType<typeof useFrameState>;

/** The open document's comment draft and comment selection, as the views and overlays use them. */
export type CommentDraftState = ReturnType<typeof useCommentDraft>;
export type CommentNavigation = ReturnType<typeof useCommentNavigation<MainView>>;
