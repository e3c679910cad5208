// Taking an annotation away with a chance to undo: it hides at once and is deleted only when the
// notice closes without Undo, and only if the same workspace is still open.
import { useCallback } from 'react';

import { notifications, showActionNotification, UNDO_TOAST_MS } from '../../core';
import { useWorkspaceStore } from '../../workspace';
import { useAnnotationsStore } from '../stores';

export function dismissAnnotation(id: string, label = 'Annotation dismissed'): boolean {
  const root = useWorkspaceStore.getState().workspace?.rootPath;
  if (!root) return false;
  const store = useAnnotationsStore.getState();
  store.setPendingDismissal(id, true);
  let undone = false;
  showActionNotification({
    idPrefix: 'dismiss',
    title: label,
    tone: 'info',
    autoClose: UNDO_TOAST_MS,
    action: {
      label: 'Undo',
      onClick: () => {
        undone = true;
        useAnnotationsStore.getState().setPendingDismissal(id, false);
      },
    },
    onClose: () => {
      if (undone) return;
      const clear = () => useAnnotationsStore.getState().setPendingDismissal(id, false);
      if (useWorkspaceStore.getState().workspace?.rootPath !== root) {
        clear();
        return;
      }
      // Still hidden while the delete is written, so the row does not come back for a moment.
      void useAnnotationsStore.getState().deleteAnnotation(root, id).finally(clear);
    },
  });
  return true;
}

export function useDismissAnnotation(): (id: string, label?: string) => boolean {
  return useCallback((id: string, label?: string) => dismissAnnotation(id, label), []);
}

/** Resolves by hand; the notice's Undo reopens it. */
export async function resolveWithUndo(root: string, id: string): Promise<boolean> {
  const ok = await useAnnotationsStore.getState().resolveAnnotation(root, id, 'manual');
  if (ok) notifications.notifyUndoableSuccess('Resolved', () => void useAnnotationsStore.getState().reopenAnnotation(root, id));
  return ok;
}
