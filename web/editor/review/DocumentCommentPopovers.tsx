// The open document's comment popovers: composing a new comment on the selected passage, and
// editing the comment the writer clicked in the text.
import type { EditorView } from '@tiptap/pm/view';
import { useCallback, useMemo, useState } from 'react';

import { createLogger, notifications } from '../../app';
import { nowIso, useWorkspaceStore, type CommentAnchor, type DocumentAnnotation, type TextAnchor } from '../../workspace';
import { activeEditorHandle } from '../handle';
import { useAnnotationsStore, useDocumentStore } from '../stores';
import { AnnotationEditorPopover, CommentComposerPopover } from './ComposerPopovers';
import { dismissAnnotation, resolveWithUndo } from './dismiss';
import { editorRangeTarget } from './FloatingPopover';

const log = createLogger('comment-popovers');
const CONTEXT_CHARS = 48;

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
          onClose={() => onCloseEditing(editing.id)}
          onCommitBody={(body) => useAnnotationsStore.getState().updateAnnotation(root, editing.id, { body })}
          handlers={{
            onToggleUseful: () => void useAnnotationsStore.getState().toggleAnnotationUseful(root, editing.id),
            onResolve: () => void resolveWithUndo(root, editing.id),
            onReopen: () => void useAnnotationsStore.getState().reopenAnnotation(root, editing.id),
            onDelete: () => dismissAnnotation(editing.id, 'Comment deleted'),
          }}
          onAcceptEdit={async (replacement) => {
            const applied = activeEditorHandle()?.applyProposedEdit({ commentId: editing.id, replacement });
            if (!applied?.ok) {
              notifications.notifyError("Couldn't apply the edit", applied?.reason ?? 'Editor unavailable');
              return;
            }
            const accepted = editing.proposed_edit ? { ...editing.proposed_edit, replacement, accepted_at: nowIso() } : null;
            await useAnnotationsStore.getState().updateAnnotation(root, editing.id, { anchor: applied.anchor, ...(accepted ? { proposed_edit: accepted } : {}) });
          }}
          onDismissEdit={() => void useAnnotationsStore.getState().updateAnnotation(root, editing.id, { proposed_edit: null })}
        />
      )}
    </>
  );
}
