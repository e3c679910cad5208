// The editor area: the document, Margin and task stores, the editor pane and its handle, the
// editor half of comment anchors, the find bar and the time helpers.
import { editorBoundExcess } from './editorBound';
import { useDocumentStore } from './stores';

// A stored editor state is used only while it still shows the file's body. Reading a state needs
// the editor's schema, so that code is loaded on the first open rather than with the frame. A
// body past the editor's bounds is never read into blocks to be compared (nor given to it).
useDocumentStore.configure({
  stateMatchesBody: async (state, document) =>
    editorBoundExcess(document.body) === null && (await import('./editorState')).stateMatchesBody(state, document),
});

export * from './time';
export { DEFAULT_CAPTURE_HOTKEY, displayAccelerator, formatAccelerator, isValidAccelerator } from './accelerators';
export * from './stores';
export * from './comments';
export { activeEditorHandle, flushOpenEditor, focusEditorWhenMounted, type EditorHandle, type EditorResult, type SelectionPayload } from './handle';
/** A range of the open document as the selection commands hand it around. */
export type { TextAnchor as EditorRange } from '../workspace';
export { configureEditor, type EditorHooks, type EditorSelectionPayload, type MentionCandidateGroup, type SelectionSkillEntry } from './hooks';
export { isValidLink, linkTarget, mayOpenOutside, normalizeTypedUrl } from './links';
export { FindBar, findCounterText, type FindBarHandle, type FindBarProps } from './find/FindBar';
export { useFindState, findIndex } from './find/findState';
export type { HighlightComment } from './plugins/commentHighlight';
export { offerTaskResolution } from './tasks/offerTaskResolution';
export { CommentList, reattachComment, type CommentListProps } from './review/CommentList';
export { DocumentReviewPanels, type DocumentReviewPanelsProps } from './review/DocumentReviewPanels';
export { useCommentNavigation, type CommentNavigationInput } from './review/useCommentNavigation';
export { dismissAnnotation, resolveWithUndo, useDismissAnnotation } from './review/dismiss';
export * from './review/annotationView';
export { MarginPanel, type MarginPanelProps } from './margin/MarginPanel';
export { HighlightList, ProvenanceFooter, type HighlightListProps } from './review/HighlightList';
export { DocumentCommentPopovers, commentAnchorOf, useCommentDraft, type CommentDraft } from './review/DocumentCommentPopovers';
export { AnnotationEditorPopover, CommentComposerPopover, HighlightComposerPopover, type ComposerValue } from './review/ComposerPopovers';
export { FloatingPopover, editorRangeTarget, type FloatingAnchor } from './review/FloatingPopover';
export * from './review/citationUsage';
export { CitationUsageList, citationRowText, citationTotals, type CitationUsageListProps } from './review/CitationUsageList';
export { MarginCorner, type MarginCornerProps } from './margin/MarginCorner';
export { CommentsHeaderPopover, type CommentsHeaderPopoverProps } from './review/CommentsHeaderPopover';
