// The frame's own chrome around the main area: the sidebar and the right panel placed beside it
// (or the dialogue's frame while a dialogue runs), and the palette, dialogs and popovers every
// view shares.
import { Suspense, type ComponentProps, type ReactElement } from 'react';

import { DIALOGUES_ENABLED } from '../core';
import { AppShellLayout, CenteredPixelLoader, type useRightPanelResize } from '../ui';
import { agentContextExport, ExportDialog, NewDocumentDialog } from '../workspace';
import { AccountStatus, DocumentCommentPopovers, DocumentReviewPanels, useDocumentStore } from './areas';
import type { FrameActions } from './frameActions';
import type { CommentDraftState, CommentNavigation, FrameState } from './frameState';
import { CommandPalette } from './palette/CommandPalette';
import type { PaletteItem } from './palette/ranking';
import { RememberDialog } from './palette/RememberDialog';
import { ChatSidePanel, DialogueFrame, InquiryOverviewDialog } from './panes';
import { Sidebar, type SectionKey } from './sidebar/Sidebar';

const loadingView = <CenteredPixelLoader label="Loading view" text="Loading view…" />;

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
      <CommandPalette
        store={frame.paletteStore}
        mode={frame.paletteMode}
        query={frame.paletteQuery}
        onQueryChange={frame.setPaletteQuery}
        items={paletteItems}
        indexing={indexing}
        onClose={() => frame.setPaletteMode('command')}
      />
      <AccountStatus />
      <NewDocumentDialog opened={newDocument.opened} onClose={() => setNewDocument({ opened: false, folderId: null })} onCreate={actions.createDocument} />
      <ExportDialog
        opened={exportState.opened}
        onClose={() => setExportState((s) => ({ ...s, opened: false }))}
        targetPath={exportState.targetPath}
        mode={exportState.mode}
        onModeChange={(mode) => setExportState((s) => ({ ...s, mode }))}
        exporter={agentContextExport}
      />
      <RememberDialog modal={frame.remember} />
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
