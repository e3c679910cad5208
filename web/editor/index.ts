// The editor area: the document, Margin and task stores, the editor pane and its handle, the
// editor half of comment anchors, the find bar and the time helpers.
import { stateMatchesBody } from './editorState';
import { useDocumentStore } from './stores';

// A stored editor state is used only while it still shows the file's body.
useDocumentStore.configure({ stateMatchesBody });

export * from './time';
export { DEFAULT_CAPTURE_HOTKEY, displayAccelerator, formatAccelerator, isValidAccelerator } from './accelerators';
export * from './stores';
export * from './comments';
export { activeEditorHandle, flushOpenEditor, type EditorHandle, type EditorResult, type SelectionPayload } from './handle';
/** A range of the open document as the selection commands hand it around. */
export type { TextAnchor as EditorRange } from '../workspace';
export { configureEditor, type EditorHooks, type SelectionSkillEntry } from './hooks';
export { isValidLink, linkTarget, mayOpenOutside, normalizeTypedUrl } from './links';
export { docToMarkdown, headlessEditor, markdownToDoc, type MarkdownExport } from './markdown';
export { initialYDoc, stateMatchesBody } from './editorState';
export { FindBar, findCounterText, type FindBarHandle, type FindBarProps } from './find/FindBar';
export { useFindState, findIndex } from './find/findState';
export { createFindHighlightPlugin, findHighlightKey, findMatches } from './find/findHighlight';
export type { HighlightComment } from './plugins/commentHighlight';
