// The frame's own chrome around the main area: the sidebar and the right panel placed beside it
// (or the dialogue's frame while a dialogue runs), and the palette, dialogs and popovers every
// view shares.
import { lazy, Suspense, useState, type ComponentProps, type ReactElement } from 'react';
import { useSpotlight } from '@mantine/spotlight';

import { DIALOGUES_ENABLED } from '../core';
import { AppShellLayout, CenteredPixelLoader, type useRightPanelResize } from '../ui';
import { agentContextExport, ExportDialog, NewDocumentDialog } from '../workspace';
import { DocumentCommentPopovers, DocumentReviewPanels, useAuthStore, useDocumentStore } from './areas';
import type { FrameActions } from './frameActions';
import type { CommentDraftState, CommentNavigation, FrameState } from './frameState';
import type { PaletteItem } from './palette/ranking';
import { RememberDialog } from './palette/RememberDialog';
import { AccountStatus, ChatSidePanel, DialogueFrame, InquiryOverviewDialog } from './panes';
import { Sidebar, type SectionKey } from './sidebar/Sidebar';

const loadingView = <CenteredPixelLoader label="Loading view" text="Loading view…" />;

// The palette is the frame's own, but a start that never opens it loads none of its code.
const CommandPalette = lazy(() => import('./palette/CommandPalette').then((m) => ({ default: m.CommandPalette })));

/**
 * True from the first time `opened` is true on. A dialog that shows nothing while closed is
 * mounted from its first opening on and stays mounted, so the start neither renders it nor
 * (for one in its own chunk) loads its code, and its closing animation still plays.
 */
export function useOpenedOnce(opened: boolean): boolean {
  const [once, setOnce] = useState(opened);
  if (opened && !once) setOnce(true);
  return once || opened;
}

export interface FrameLayoutProps {
  frame: FrameState;
  actions: FrameActions;
  dialogueActive: boolean;
  hasDocument: boolean;
  rightShown: boolean;
  rightAllowed: boolean;
  rightHandleProps: ReturnType<typeof useRightPanelResize>['rightHandleProps'];
  commentNav: CommentNavigation;
  lens: ComponentProps<typeof ChatSidePanel>['lens'];
  /** The main area's view. */
  main: ReactElement;
}

/** The sidebar, the main area and the right panel; the dialogue's own frame while a dialogue runs. */
export function FrameLayout({ frame, actions, dialogueActive, hasDocument, rightShown, rightAllowed, rightHandleProps, commentNav, lens, main }: FrameLayoutProps): ReactElement {
  const { mainView, setMainView, leftOpened, setLeftOpened } = frame;
  if (dialogueActive)
    return (
      <Suspense fallback={loadingView}>
        <DialogueFrame onOpenSettings={() => setMainView('settings')}>
          {(parts) => <AppShellLayout leftOpened rightOpened rightHandle={rightHandleProps} navbar={parts.navbar} main={parts.main} aside={parts.aside} />}
        </DialogueFrame>
      </Suspense>
    );
  return (
    <AppShellLayout
      leftOpened={leftOpened}
      rightOpened={rightShown || dialogueActive}
      rightHandle={rightHandleProps}
      navbar={
        <Sidebar
          mainView={mainView}
          documentTreeExpandedState={frame.docTreeExpanded}
          sectionCollapsedState={frame.sectionCollapse}
          selectedProjectFolderId={frame.projectFolderId}
          sourceTreeExpandedState={frame.sourceTreeExpanded}
          onSelectMainView={actions.selectMainView}
          onOpenDocument={(path) => void actions.openDocument(path)}
          onDocumentTreeExpandedStateChange={frame.setDocTreeExpanded}
          onSectionCollapsedChange={(key: SectionKey, collapsed) => frame.setSectionCollapse((c) => ({ ...c, [key]: collapsed }))}
          onSourceTreeExpandedStateChange={frame.setSourceTreeExpanded}
          onTogglePanel={() => setLeftOpened((o) => !o)}
          onOpenWorkspaceSearch={actions.openWorkspaceSearch}
          onOpenProject={actions.openProject}
          onSelectSource={actions.openSourceInView}
          {...(hasDocument ? { onOpenSourceBeside: actions.openSourceBeside } : {})}
          onRequestCreateDocument={(folderId) => frame.setNewDocument({ opened: true, folderId })}
          onExportDocument={(path) => frame.setExportState({ opened: true, targetPath: path, mode: 'agent' })}
          showDialogues={DIALOGUES_ENABLED}
        />
      }
      main={<Suspense fallback={loadingView}>{main}</Suspense>}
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
              <ChatSidePanel lens={lens} onTogglePanel={actions.toggleRightPanel} />
            </Suspense>
          </>
        ) : null
      }
    />
  );
}

export interface FrameOverlaysProps {
  frame: FrameState;
  actions: FrameActions;
  hasDocument: boolean;
  paletteItems: PaletteItem[];
  indexing: boolean;
  commentDraft: CommentDraftState;
  commentNav: CommentNavigation;
}

/** What every view shares above it: the inquiry overview, the palette, the account status, the dialogs and the comment popovers. */
export function FrameOverlays({ frame, actions, hasDocument, paletteItems, indexing, commentDraft, commentNav }: FrameOverlaysProps) {
  const { mainView, exportState, setExportState, newDocument, setNewDocument } = frame;
  const paletteMounted = useOpenedOnce(useSpotlight(frame.paletteStore).opened);
  const accountMounted = useOpenedOnce(useAuthStore((s) => s.modalOpen));
  const newDocumentMounted = useOpenedOnce(newDocument.opened);
  const exportMounted = useOpenedOnce(exportState.opened);
  const rememberMounted = useOpenedOnce(frame.remember.opened);
  return (
    <>
      {frame.overviewOpen && hasDocument && (
        <Suspense fallback={null}>
          <OpenDocumentOverview
            onClose={() => frame.setOverviewOpen(false)}
            onExportDocument={(path) => setExportState({ opened: true, targetPath: path, mode: 'agent' })}
          />
        </Suspense>
      )}
      {paletteMounted && (
        <Suspense fallback={null}>
          <CommandPalette
            store={frame.paletteStore}
            mode={frame.paletteMode}
            query={frame.paletteQuery}
            onQueryChange={frame.setPaletteQuery}
            items={paletteItems}
            indexing={indexing}
            onClose={() => frame.setPaletteMode('command')}
          />
        </Suspense>
      )}
      {accountMounted && (
        <Suspense fallback={null}>
          <AccountStatus />
        </Suspense>
      )}
      {newDocumentMounted && (
        <NewDocumentDialog opened={newDocument.opened} onClose={() => setNewDocument({ opened: false, folderId: null })} onCreate={actions.createDocument} />
      )}
      {exportMounted && (
        <ExportDialog
          opened={exportState.opened}
          onClose={() => setExportState((s) => ({ ...s, opened: false }))}
          targetPath={exportState.targetPath}
          mode={exportState.mode}
          onModeChange={(mode) => setExportState((s) => ({ ...s, mode }))}
          exporter={agentContextExport}
        />
      )}
      {rememberMounted && <RememberDialog modal={frame.remember} />}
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
