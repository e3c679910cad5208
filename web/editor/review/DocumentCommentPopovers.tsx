// The open document's comment popovers: composing a new comment on the selected passage, and
// editing the comment the writer clicked in the text.
import type { EditorView } from '@tiptap/pm/view';
import { useCallback, useMemo, useState } from 'react';

import { createLogger, notifications } from '../../core';
import { nowIso, useWorkspaceStore, type CommentAnchor, type DocumentAnnotation, type TextAnchor } from '../../workspace';
import { activeEditorHandle } from '../handle';
import { useAnnotationsStore, useDocumentStore } from '../stores';
import { offerTaskResolution } from '../tasks/offerTaskResolution';
import { AnnotationEditorPopover, CommentComposerPopover } from './ComposerPopovers';
import { dismissAnnotation, resolveWithUndo } from './dismiss';
import { editorRangeTarget } from './FloatingPopover';
import { groundComment } from './ground';

const log = createLogger('comment-popovers');
const CONTEXT_CHARS = 48;
export const EDIT_APPLY_WARNING_MS = 4_000;

/**
 * Puts an accepted suggested edit into the draft: the comment's passage is replaced, the record
 * keeps the accepted text and the new anchor, and a task that waits for this annotation is offered
 * to be closed. False when the editor could not apply it (the writer is told why).
 */
export async function acceptProposedEdit(root: string, comment: DocumentAnnotation, replacement: string): Promise<boolean> {
  const applied = activeEditorHandle()?.applyProposedEdit({ commentId: comment.id, replacement });
  if (!applied?.ok) {
    const reason = applied?.reason ?? 'editor-unavailable';
    log.warn('proposed_edit_apply_failed', { commentId: comment.id, reason });
    notifications.notify('warning', reason === 'stale-source' ? 'The passage changed — re-run grounding.' : "Couldn't apply the suggested edit.", EDIT_APPLY_WARNING_MS);
    return false;
  }
  const acceptedAt = nowIso();
  const proposed_edit = { replacement, author: 'ai' as const, created_at: comment.proposed_edit?.created_at || acceptedAt, accepted_at: acceptedAt };
  const saved = await useAnnotationsStore.getState().updateAnnotation(root, comment.id, { anchor: applied.anchor, proposed_edit });
  if (saved) offerTaskResolution({ type: 'annotation', annotation_id: comment.id });
  return saved;
}

export interface CommentDraft {
  anchor: Extract<TextAnchor, { state: 'attached' }>;
  view: EditorView;
  from: number;
  to: number;
}

/** The stored anchor of a passage picked in the editor: its text and what surrounds it. */
export function commentAnchorOf(anchor: Extract<TextAnchor, { state: 'attached' }>): Extract<CommentAnchor, { state: 'attached' }> {
  return { state: 'attached', text_snapshot: anchor.text_snapshot, prefix: anchor.start.context.slice(-CONTEXT_CHARS), suffix: anchor.end.context.slice(0, CONTEXT_CHARS) };
}

/** Starting a comment on the editor's selection; nothing without a selected passage. */
export function useCommentDraft() {
  const [draft, setDraft] = useState<CommentDraft | null>(null);
  const start = useCallback(() => {
    const captured = activeEditorHandle()?.captureSelectionActionDraft();
    if (!captured || captured.anchor.state !== 'attached' || captured.anchor.text_snapshot.trim() === '') return false;
    setDraft({ ...captured, anchor: captured.anchor });
    return true;
  }, []);
  const clear = useCallback(() => setDraft(null), []);
  return { draft, start, clear };
}

export interface DocumentCommentPopoversProps {
  draft: CommentDraft | null;
  onCloseDraft: () => void;
  editingCommentId: string | null;
  onCloseEditing: (id: string) => void;
}

export function DocumentCommentPopovers({ draft, onCloseDraft, editingCommentId, onCloseEditing }: DocumentCommentPopoversProps) {
  const root = useWorkspaceStore((s) => s.workspace?.rootPath ?? null);
  const documentId = useDocumentStore((s) => s.document?.id ?? null);
  const editing = useAnnotationsStore((s) =>
    editingCommentId ? (s.annotations.find((a): a is DocumentAnnotation => a.id === editingCommentId && a.target_kind === 'document') ?? null) : null,
  );
  const editingAnchor = useMemo(() => {
    if (!editing) return null;
    const range = activeEditorHandle()?.getCommentPmRange(editing.id);
    return range ? editorRangeTarget(range) : null;
  }, [editing?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <>
      {draft && (
        <CommentComposerPopover
          anchor={editorRangeTarget(draft)}
          opened
          draftKey={draft}
          excludeDocumentId={documentId}
          onClose={onCloseDraft}
          onSubmit={async ({ body, mentions }) => {
            if (!root || !documentId) return;
            const id = await useAnnotationsStore.getState().addDocumentAnnotation(root, documentId, commentAnchorOf(draft.anchor), body, { mentions, author: 'writer' });
            if (!id) {
              notifications.notifyError("Couldn't add comment", 'The comment could not be saved.');
              return;
            }
            if (!activeEditorHandle()?.createCommentMark(id, draft.anchor)) log.warn('comment_mark_not_placed', { commentId: id });
          }}
        />
      )}
      {editing && editingAnchor && root && (
        <AnnotationEditorPopover
          annotation={editing}
          anchor={editingAnchor}
          opened
          focusOnOpen={false}
          onClose={() => onCloseEditing(editing.id)}
          excludeDocumentId={documentId}
          onCommitBody={({ body, mentions }) => useAnnotationsStore.getState().updateAnnotation(root, editing.id, { body, mentions })}
          handlers={{
            onGround: () => groundComment(editing.id),
            onToggleUseful: () => void useAnnotationsStore.getState().toggleAnnotationUseful(root, editing.id),
            onResolve: () => void resolveWithUndo(root, editing.id),
            onReopen: () => void useAnnotationsStore.getState().reopenAnnotation(root, editing.id),
            onDelete: () => dismissAnnotation(editing.id, 'Comment dismissed'),
          }}
          onAcceptEdit={(replacement) => acceptProposedEdit(root, editing, replacement)}
          onDismissEdit={() => void useAnnotationsStore.getState().updateAnnotation(root, editing.id, { proposed_edit: null })}
        />
      )}
    </>
  );
}
