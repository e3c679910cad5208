// Text dragged between the editor and the Margin: editor text dropped on the Margin becomes a
// Margin note (and leaves the document it came from), a Margin row dragged into the document
// leaves the Margin.
import { useCallback, useEffect, useState, type DragEvent } from 'react';

import { BLOCKNOTE_HTML_MIME, createLogger, MARGIN_ITEM_MIME, MARGIN_ROW_DRAG_KEY, notifications } from '../../core';
import type { TextAnchor } from '../../workspace';
import { activeEditorHandle } from '../handle';
import { useDocumentStore, useMarginStore } from '../stores';
import { insertMarginEntry, parseMarginEntries, sameMarginEntry, serializeMarginEntries, type MarginEntry } from '../stores/marginText';

const dropLog = createLogger('margin-drop');
const rowLog = createLogger('margin-row');

/** The type under which a drag out of the editor names the document it came from. */
export const DRAG_SOURCE_DOCUMENT_MIME = 'application/x-tavlin-drag-source-document';

let sourceTagInstalled = false;

/**
 * Tags every drag that starts inside a document editor with that document's id, so a drop knows
 * whose selection it took. Installed once, on the window, in the bubbling phase: the editor's own
 * drag handlers clear the data transfer before writing theirs, so the tag goes in after them.
 */
export function installDragSourceTag(target: Pick<Window, 'addEventListener'> = window): void {
  if (sourceTagInstalled) return;
  sourceTagInstalled = true;
  target.addEventListener('dragstart', (event) => {
    const drag = event as globalThis.DragEvent;
    const element = drag.target instanceof Element ? drag.target : (drag.target as Node | null)?.parentElement;
    const editor = element?.closest<HTMLElement>('[data-testid="document-editor"][data-document-id]');
    const id = editor?.dataset.documentId;
    if (!id || !drag.dataTransfer) return;
    try {
      drag.dataTransfer.setData(DRAG_SOURCE_DOCUMENT_MIME, id);
    } catch {
      // A drag that cannot carry the tag is treated as coming from elsewhere.
    }
  });
}

/** Whether the drop's selection may be deleted: the drag came from the open document. */
export function dragCameFromOpenDocument(sourceDocumentId: string, openDocumentId: string | null): boolean {
  return sourceDocumentId !== '' && openDocumentId !== null && sourceDocumentId === openDocumentId;
}

export interface MarginDrop {
  dropActive: boolean;
  /** The drop target's element. */
  ref: (element: HTMLElement | null) => void;
  onDragOver: (event: DragEvent<HTMLElement>) => void;
  onDragLeave: (event: DragEvent<HTMLElement>) => void;
}

/** Blocks dragged out of an editor carry BlockNote's type; a text selection dragged out of a draft carries the draft's tag. */
const carriesEditorContent = (transfer: DataTransfer | null) => {
  const types = Array.from(transfer?.types ?? []);
  return types.includes(BLOCKNOTE_HTML_MIME) || types.includes(DRAG_SOURCE_DOCUMENT_MIME);
};

/** Drop handling of the Margin panel and its corner button. */
export function useMarginDrop(root: string | null, documentPath: string | null): MarginDrop {
  const [dropActive, setDropActive] = useState(false);
  const [element, setElement] = useState<HTMLElement | null>(null);

  const onDragOver = useCallback((event: DragEvent<HTMLElement>) => {
    if (!carriesEditorContent(event.dataTransfer)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'move';
    setDropActive(true);
  }, []);

  const onDragLeave = useCallback((event: DragEvent<HTMLElement>) => {
    const next = event.relatedTarget as Node | null;
    if (next && event.currentTarget.contains(next)) return;
    setDropActive(false);
  }, []);

  const onDrop = useCallback(
    (event: globalThis.DragEvent) => {
      if (!event.dataTransfer || !carriesEditorContent(event.dataTransfer)) return;
      // The editor takes drops that land near it (a drag out of it ends in it); a drop on the
      // Margin is the Margin's alone, so it is caught before the editor's handlers see it.
      event.stopPropagation();
      event.preventDefault();
      setDropActive(false);
      const transfer = event.dataTransfer;
      const markdown = transfer.getData('text/plain').trim();
      const sourceDocumentId = transfer.getData(DRAG_SOURCE_DOCUMENT_MIME);
      if (!root || !documentPath) return;
      if (markdown === '') {
        dropLog.warn('pane_drop_empty_markdown', { documentPath });
        transfer.dropEffect = 'none';
        return;
      }
      const margin = useMarginStore.getState();
      const previous = margin.documentPath === documentPath ? margin.body : null;
      void (async () => {
        const appended = await useMarginStore.getState().appendMarginEntry(root, documentPath, { markdown });
        if (!appended) {
          dropLog.warn('pane_drop_append_failed', { documentPath });
          transfer.dropEffect = 'none';
          notifications.notifyError("Couldn't add to Margin", 'Margin write failed');
          return;
        }
        // Only the document the drag came from loses the text; a drag from anywhere else (another
        // window, another document) leaves the open document's selection alone.
        const openId = useDocumentStore.getState().document?.id ?? null;
        let deleted = false;
        let taken: TextAnchor | null = null;
        if (!dragCameFromOpenDocument(sourceDocumentId, openId)) {
          dropLog.warn('pane_drop_delete_skipped_other_source', { source: sourceDocumentId || null, open: openId });
        } else {
          const editor = activeEditorHandle();
          taken = editor?.captureRange() ?? null;
          const result = editor ? editor.deleteSelection() : { ok: false as const, reason: 'no-actions' };
          if (result.ok) deleted = true;
          else dropLog.warn('pane_drop_delete_failed', { reason: result.reason });
        }
        notifications.notifyUndoableSuccess('Moved to margin', () => {
          // The text goes back where it was taken from while that place is unchanged, else at the cursor.
          const editor = activeEditorHandle();
          if (deleted && editor && !(taken && editor.restoreDeletedRange(taken).ok)) editor.insertMarkdownAtCursor(markdown);
          const store = useMarginStore.getState();
          if (previous === null || store.documentPath !== documentPath) return;
          store.updateMargin(previous);
          void store.saveMarginSnapshot(root, documentPath, previous);
        });
      })();
    },
    [root, documentPath],
  );

  useEffect(() => {
    if (!element) return;
    const onWindowDrop = (event: globalThis.DragEvent) => {
      if (event.target instanceof Node && element.contains(event.target)) onDrop(event);
    };
    window.addEventListener('drop', onWindowDrop, true);
    return () => window.removeEventListener('drop', onWindowDrop, true);
  }, [element, onDrop]);

  return { dropActive, ref: setElement, onDragOver, onDragLeave };
}

export interface MarginRowPayload {
  itemId: string;
  body: string;
  documentPath: string;
  originalIndex: number;
}

/** Handlers that let a Margin row be dragged into the document; the row leaves the Margin on a move. */
export function marginRowDrag(root: string, documentPath: string, entry: MarginEntry, index: number) {
  return {
    draggable: true,
    onDragStart: (event: DragEvent<HTMLElement>) => {
      event.stopPropagation();
      const payload: MarginRowPayload = { itemId: entry.id, body: entry.body, documentPath, originalIndex: index };
      try {
        event.dataTransfer.setData(MARGIN_ITEM_MIME, JSON.stringify(payload));
        event.dataTransfer.setData('text/plain', MARGIN_ROW_DRAG_KEY);
        event.dataTransfer.effectAllowed = 'move';
      } catch (error) {
        rowLog.warn('setdata_failed', { error: String(error) });
        event.preventDefault();
        return;
      }
      document.body.style.cursor = 'grabbing';
    },
    onDragEnd: (event: DragEvent<HTMLElement>) => {
      document.body.style.cursor = '';
      if (event.dataTransfer.dropEffect !== 'move') return;
      void moveRowOut(root, documentPath, entry, index);
    },
  };
}

async function moveRowOut(root: string, source: string, entry: MarginEntry, index: number): Promise<void> {
  const current = useDocumentStore.getState().selectedRelativePath;
  if (current !== source) {
    rowLog.warn('move_skipped_doc_switched', { itemId: entry.id, source, current });
    return;
  }
  const store = useMarginStore.getState();
  const stored = parseMarginEntries(store.documentPath === source ? store.body : '');
  const found = stored.find((e) => sameMarginEntry(e, entry));
  if (!found) {
    rowLog.warn('move_item_not_found', { itemId: entry.id });
    return;
  }
  if (!(await store.removeMarginEntryFromDocument(root, source, found))) return;
  notifications.notifyUndoableSuccess('Moved to document', () => void restoreMarginEntry(root, source, found, index, 'undo_skipped_doc_switched'));
}

/** Puts an entry back at its former index unless the open document changed meanwhile. */
export async function restoreMarginEntry(root: string, documentPath: string, entry: MarginEntry, index: number, skippedWarning: string): Promise<boolean> {
  if (useDocumentStore.getState().selectedRelativePath !== documentPath) {
    rowLog.warn(skippedWarning, { itemId: entry.id });
    return false;
  }
  const store = useMarginStore.getState();
  if (store.documentPath !== documentPath) return false;
  const body = serializeMarginEntries(insertMarginEntry(parseMarginEntries(store.body), entry, index));
  store.updateMargin(body);
  return store.saveMarginSnapshot(root, documentPath, body);
}
