// What a copy or cut out of the editor carries beside its plain text: the selection payload
// (where the text came from, its anchor and its blocks), so a paste inside the program knows
// its origin.
import type { EditorState } from '@tiptap/pm/state';

import { createLogger } from '../core';
import { selectionAnchor } from './comments/editorAnchors';
import { textBetween } from './comments/editorText';
import type { SelectionPayload } from './handle';
import { editorHooks, type EditorSelectionPayload } from './hooks';
import { useDocumentStore } from './stores';

const log = createLogger('editor-clipboard');

/** The selection's anchor, text and first and last top-level block; null for a blank selection. */
export function selectionPayloadOf(state: EditorState): SelectionPayload | null {
  const anchor = selectionAnchor(state);
  if (!anchor) return null;
  const { from, to } = state.selection;
  return {
    anchor,
    text: textBetween(state.doc, from, to),
    firstBlockIndex: state.doc.resolve(from).index(1),
    lastBlockIndex: state.doc.resolve(to).index(1),
  };
}

/** The payload with the open document as its origin; null without a document or a selection. */
export function documentSelectionPayload(state: EditorState, documentId: string): EditorSelectionPayload | null {
  const selection = selectionPayloadOf(state);
  const { document, selectedRelativePath } = useDocumentStore.getState();
  if (!selection || !document || document.id !== documentId) return null;
  return {
    origin: { kind: 'document', id: document.id, title: document.title, ...(selectedRelativePath ? { path: selectedRelativePath } : {}) },
    ...selection,
  };
}

/**
 * Copy and cut handlers for the element around the editor. The payload is taken in the capture
 * phase, while a cut's text is still there, and written in the bubble phase beside the plain
 * text the editor put on the clipboard.
 */
export function createClipboardHandlers(state: () => EditorState | null, documentId: string) {
  let captured: EditorSelectionPayload | null = null;
  const capture = () => {
    const current = state();
    captured = current ? documentSelectionPayload(current, documentId) : null;
  };
  const write = (event: { clipboardData: DataTransfer | null }) => {
    const payload = captured;
    captured = null;
    if (!payload || !event.clipboardData) return;
    let plain = '';
    try {
      plain = event.clipboardData.getData('text/plain');
    } catch {
      plain = '';
    }
    if (!editorHooks().writeSelectionPayload(event.clipboardData, payload, plain || payload.text)) log.debug('selection payload not written');
  };
  return { onCopyCapture: capture, onCutCapture: capture, onCopy: write, onCut: write };
}
