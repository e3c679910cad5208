// The commands that act on the editor's selection: move it to the Margin, extract it as a bit,
// and place a bit at the cursor.
import { createLogger, errorMessage, notifications } from '../../core';
import { nowIso, type Bit } from '../../workspace';
import { activeEditorHandle, useBitsStore, useDocumentStore, useMarginStore, type EditorRange } from '../areas';

const log = createLogger('selection-commands');

const MARGIN_TITLE = "Couldn't move to Margin";

export async function moveToMargin(options: { root: string; documentPath: string; openRightPanel: () => void }): Promise<void> {
  const editor = activeEditorHandle();
  if (!editor) {
    notifications.notifyError(MARGIN_TITLE, 'Editor unavailable');
    return;
  }
  const prepared = editor.prepareMarginMove();
  if (!prepared.ok) {
    notifications.notifyError(MARGIN_TITLE, prepared.reason === 'empty-selection' ? 'Select text before moving it to Margin.' : prepared.reason);
    return;
  }
  const deleted = editor.deleteRange(prepared.source);
  if (!deleted.ok) {
    notifications.notifyError(MARGIN_TITLE, deleted.reason ?? 'Editor unavailable');
    return;
  }
  let failure: unknown = null;
  try {
    if (!(await useMarginStore.getState().appendMarginEntry(options.root, options.documentPath, { markdown: prepared.markdown })))
      failure = new Error('Margin could not be saved.');
  } catch (error) {
    log.error('move to margin failed', { error: errorMessage(error) });
    failure = error;
  }
  if (failure !== null) {
    const restored = editor.restoreDeletedRange(prepared.source);
    notifications.notifyError(
      MARGIN_TITLE,
      restored.ok ? failure : `${errorMessage(failure)} The selection couldn't be restored automatically — use Undo (Ctrl+Z) to recover.`,
    );
    return;
  }
  options.openRightPanel();
  notifications.notifySuccess('Moved to Margin');
}

export async function extractBit(options: {
  root: string;
  documentId: string;
  documentTitle: string | null;
  documentPath: string;
  range: EditorRange;
}): Promise<void> {
  const { root, documentId, documentTitle, documentPath, range } = options;
  const bit = await useBitsStore.getState().createBit(root, range.text_snapshot, {
    origin: {
      type: 'document-extraction',
      document_id: documentId,
      document_title: documentTitle || 'Untitled',
      document_path: documentPath,
      extracted_at: nowIso(),
    } as Bit['origin'],
  });
  if (!bit) return;
  const editor = activeEditorHandle();
  const deleted = editor?.deleteRange(range) ?? { ok: false, reason: 'Editor unavailable' };
  if (!deleted.ok) {
    log.error('extract bit failed', { error: deleted.reason ?? 'Editor unavailable' });
    return;
  }
  notifications.notifyUndoableSuccess('Extracted bit', () => {
    if (useDocumentStore.getState().selectedRelativePath !== documentPath) {
      notifications.notifyError("Couldn't undo extraction", 'Document changed since extraction');
      return;
    }
    const restored = activeEditorHandle()?.restoreDeletedRange(range) ?? { ok: false, reason: 'Editor unavailable' };
    if (!restored.ok) {
      notifications.notifyError("Couldn't undo extraction", restored.reason ?? 'Editor unavailable');
      return;
    }
    void (async () => {
      try {
        if (!(await useBitsStore.getState().removeBit(root, bit.id))) throw new Error('The bit could not be removed.');
      } catch (error) {
        log.error('undo bit removeBit failed', { error: errorMessage(error) });
        notifications.notifyError("Restored text but couldn't remove the bit", error);
      }
    })();
  });
}

/** Places the bit in the open draft, with an undo that puts it back. */
export async function placeBit(root: string, bit: Bit): Promise<void> {
  if (!(await useBitsStore.getState().placeBitInActiveDraft(root, bit))) return;
  notifications.notifyUndoableSuccess('Inserted bit into draft', () => void useBitsStore.getState().restoreBit(root, bit));
}
