// The editor view: the open document with its header actions and Margin corner, and the source
// open beside it when the split is shown.
import { Suspense, type ReactElement } from 'react';

import { CenteredPixelLoader, EditorSplitLayout, type useSplitResize } from '../../ui';
import type { SourceRecord } from '../../workspace';
import { activeEditorHandle, CommentsHeaderPopover, MarginCorner, useSourceSplitStore } from '../areas';
import type { FrameActions } from '../frameActions';
import type { useSkillOffers } from '../frameCommands';
import type { CommentDraftState, CommentNavigation, FrameState } from '../frameState';
import { DocumentTitleMenu, EditorPane, SourceSplitPane } from '../panes';

const openingSource = <CenteredPixelLoader label="Opening source" text="Opening source…" />;

export interface EditorViewProps {
  frame: FrameState;
  actions: FrameActions;
  commentDraft: CommentDraftState;
  commentNav: CommentNavigation;
  selectionSkillEntries: ReturnType<typeof useSkillOffers>['selectionSkillEntries'];
  root: string | null;
  openPath: string | null;
  hasDocument: boolean;
  rightShown: boolean;
  splitVisible: boolean;
  splitSource: SourceRecord | null;
  sourcePaneFocused: boolean;
  splitFocusedPane: 'editor' | 'source';
  seamProps: ReturnType<typeof useSplitResize>['splitHandleProps'];
}

export function EditorView(props: EditorViewProps): ReactElement {
  const { frame, actions, commentDraft, commentNav, root, openPath, hasDocument, rightShown, splitVisible, splitSource } = props;
  const { leftOpened, setLeftOpened, findOpen, setFindOpen, titleMenuOpen, setTitleMenuOpen, setExportState, setOverviewOpen, sourceFocus } = frame;
  const { handleExtractBit, handleMoveToMargin, handleOpenBitPicker, startComment, toggleRightPanel, focusSourceFor, openSourceInView, openDocument, openDocumentFromCitation } = actions;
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
            selectionSkillEntries={props.selectionSkillEntries}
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
                focused={props.sourcePaneFocused}
                rightPanelOpened={rightShown}
                focusTarget={sourceFocus}
                onFocusAnnotation={(id) => focusSourceFor(splitSource.id, id)}
                onOpenInFullReader={openSourceInView}
                onClose={() => root && useSourceSplitStore.getState().closeSplit(root, { rememberLast: true })}
                onToggleRightPanel={toggleRightPanel}
                onOpenDocumentFromCitation={(path, annotationId) => void openDocumentFromCitation(path, annotationId)}
              />
            )}
          </Suspense>
        ) : null
      }
      seamProps={props.seamProps}
      focusedPane={props.splitFocusedPane}
      onPaneFocus={(pane) => useSourceSplitStore.getState().setFocusedPane(pane)}
    />
  );
}
