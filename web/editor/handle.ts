// The operations of the mounted document editor, used by the frame, the Margin and the assistant.
import type { EditorView } from '@tiptap/pm/view';

import type { CommentAnchor, TextAnchor } from '../workspace';

export type EditorResult<T = object> = ({ ok: true } & T) | { ok: false; reason: string };

export interface SelectionPayload {
  anchor: TextAnchor;
  text: string;
  firstBlockIndex: number;
  lastBlockIndex: number;
}

export interface EditorHandle {
  appendBitBlocks(markdown: string): string[];
  insertMarkdownAtCursor(markdown: string): string[];
  captureRange(): TextAnchor | null;
  captureSelectionActionDraft(): { anchor: TextAnchor; view: EditorView; from: number; to: number } | null;
  deleteRange(anchor: TextAnchor): EditorResult;
  deleteSelection(): EditorResult;
  restoreDeletedRange(anchor: TextAnchor): EditorResult;
  prepareBitPlacement(): boolean;
  placeBitBlocks(markdown: string): string[];
  prepareMarginMove(): EditorResult<{ source: TextAnchor; markdown: string }>;
  scrollToCommentBlock(blockIndex: number): void;
  revealCommentRange(commentId: string): boolean;
  captureCommentRange(commentId: string): TextAnchor | null;
  getCommentPmRange(commentId: string): { view: EditorView; from: number; to: number } | null;
  revealAnchorRange(anchor: TextAnchor | CommentAnchor): boolean;
  captureSelectionPayload(): SelectionPayload | null;
  insertHeadingBeforeBlock(blockIndex: number, markdown: string): boolean;
  createCommentMark(commentId: string, anchor: TextAnchor | CommentAnchor): boolean;
  replaceCommentRange(input: { source: TextAnchor; markdown: string }): EditorResult<{ anchor: CommentAnchor; rangeAnchor: TextAnchor }>;
  applyProposedEdit(input: { commentId: string; replacement: string }): EditorResult<{ anchor: CommentAnchor; rangeAnchor: TextAnchor }>;
  captureDocumentState(): Uint8Array;
}

let active: EditorHandle | null = null;
let flushActive: (() => Promise<unknown>) | null = null;

/** Writes what the mounted editor has pending (the document, then its state); done when nothing is mounted. */
export async function flushOpenEditor(): Promise<void> {
  await flushActive?.();
}

/** The mounted editor's flush of pending saves; the returned function removes it (if still current). */
export function registerEditorFlush(flush: () => Promise<unknown>): () => void {
  flushActive = flush;
  return () => {
    if (flushActive === flush) flushActive = null;
  };
}

let focusRequest: string | null = null;

/** Asks the editor of the document at `path` to take the keyboard focus once it is mounted. */
export function focusEditorWhenMounted(path: string): void {
  focusRequest = path;
}

/** Whether focus was asked for the document at `path` (the request is used up either way). */
export function takeEditorFocusRequest(path: string): boolean {
  const asked = focusRequest === path;
  focusRequest = null;
  return asked;
}

export function activeEditorHandle(): EditorHandle | null {
  return active;
}

/** Registers the mounted editor's handle; the returned function unregisters it (if still current). */
export function registerEditorHandle(handle: EditorHandle): () => void {
  active = handle;
  return () => {
    if (active === handle) active = null;
  };
}
