// Which comment is active, kept in step between the comment list, the rails and the editor:
// selecting a comment reveals it in the editor, a click elsewhere clears it, and a comment that
// goes away stops being active.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import type { DocumentAnnotation } from '../../workspace';
import { activeEditorHandle } from '../handle';
import { commentAnchorStatus, type AnchorStatus, type Presence } from './annotationView';

const COMMENT_ELEMENTS = '[data-comment-id], [data-comment-rail-id], [data-comment-boundary], [data-comment-list-id], [data-comment-popover]';

export interface CommentNavigationInput<View extends string> {
  hasDocument: boolean;
  selectedRelativePath: string | null;
  documentComments: readonly Pick<DocumentAnnotation, 'id' | 'anchor'>[];
  documentPresenceKey: string | null;
  mainView: View;
  setMainView: (view: View) => void;
  clearPendingCommentCreateDraft?: () => void;
}

export function useCommentNavigation<View extends string>(input: CommentNavigationInput<View>) {
  const [activeCommentId, setActive] = useState<string | null>(null);
  const [editorActiveCommentId, setEditorActive] = useState<string | null>(null);
  const [editorRangeActiveCommentId, setRangeActive] = useState<string | null>(null);
  const [reveal, setReveal] = useState<{ commentId: string; nonce: number } | null>(null);
  const [presence, setPresence] = useState<{ key: string | null; map: Presence } | null>(null);
  const inputRef = useRef(input);
  inputRef.current = input;

  const clearAll = useCallback(() => {
    setActive(null);
    setEditorActive(null);
    setRangeActive(null);
    setReveal(null);
  }, []);

  // A document switch clears everything, and the comment being composed.
  useEffect(() => {
    clearAll();
    inputRef.current.clearPendingCommentCreateDraft?.();
  }, [input.selectedRelativePath, clearAll]);

  // A comment to reveal once its document is the open one (after the switch has cleared the rest).
  const [revealOnOpen, setRevealOnOpen] = useState<{ path: string; commentId: string } | null>(null);
  useEffect(() => {
    if (!revealOnOpen || revealOnOpen.path !== input.selectedRelativePath) return;
    setRevealOnOpen(null);
    setActive(revealOnOpen.commentId);
    setReveal((r) => ({ commentId: revealOnOpen.commentId, nonce: (r?.nonce ?? 0) + 1 }));
  }, [revealOnOpen, input.selectedRelativePath]);

  const ids = useMemo(() => new Set(input.documentComments.map((c) => c.id)), [input.documentComments]);
  useEffect(() => {
    if (activeCommentId && !ids.has(activeCommentId)) {
      setActive(null);
      setReveal(null);
    }
    if (editorActiveCommentId && !ids.has(editorActiveCommentId)) setEditorActive(null);
    if (editorRangeActiveCommentId && !ids.has(editorRangeActiveCommentId)) setRangeActive(null);
  }, [ids, activeCommentId, editorActiveCommentId, editorRangeActiveCommentId]);

  const anyActive = activeCommentId !== null || editorActiveCommentId !== null || editorRangeActiveCommentId !== null;
  useEffect(() => {
    if (!anyActive) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (target?.closest?.(COMMENT_ELEMENTS)) return;
      clearAll();
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [anyActive, clearAll]);

  // A reveal waits for the editor view and an editor; it is dropped once served or when the comment is gone.
  useEffect(() => {
    if (!reveal || input.mainView !== 'editor') return;
    if (!ids.has(reveal.commentId)) {
      setReveal(null);
      return;
    }
    const handle = activeEditorHandle();
    if (!handle) {
      const timer = setTimeout(() => setReveal((r) => (r ? { ...r } : r)), 0);
      return () => clearTimeout(timer);
    }
    handle.revealCommentRange(reveal.commentId);
    setReveal(null);
  }, [reveal, input.mainView, ids]);

  const handleSelectComment = useCallback(
    (id: string) => {
      if (id === activeCommentId) {
        clearAll();
        return;
      }
      inputRef.current.setMainView('editor' as View);
      setEditorActive(null);
      setRangeActive(null);
      setActive(id);
      setReveal((r) => ({ commentId: id, nonce: (r?.nonce ?? 0) + 1 }));
    },
    [activeCommentId, clearAll],
  );

  const revealCommentInActiveDoc = useCallback((id: string) => {
    setEditorActive(null);
    setRangeActive(null);
    setActive(id);
    setReveal((r) => ({ commentId: id, nonce: (r?.nonce ?? 0) + 1 }));
  }, []);

  const handleCommentClickInEditor = useCallback(
    (id: string | null) => {
      setEditorActive(id);
      setRangeActive(null);
      if (id === null || id !== activeCommentId) {
        setActive(null);
        setReveal(null);
      }
    },
    [activeCommentId],
  );

  const handleCommentRailClickInEditor = useCallback(({ commentId }: { commentId: string }) => {
    setEditorActive(commentId);
    setRangeActive(commentId);
  }, []);

  const clearCommentIfActive = useCallback((id: string) => {
    setActive((a) => (a === id ? null : a));
    setEditorActive((a) => (a === id ? null : a));
    setRangeActive((a) => (a === id ? null : a));
  }, []);

  // A report that would not change the statuses keeps the state (and the frame's render) as it is:
  // no ranges read the same as no report for this document.
  const presenceRef = useRef(presence);
  presenceRef.current = presence;
  const handleCommentRangePresenceChange = useCallback((map: Presence) => {
    const key = inputRef.current.documentPresenceKey;
    const p = presenceRef.current;
    if (samePresence(p && p.key === key ? p.map : {}, map)) return;
    presenceRef.current = { key, map };
    setPresence(presenceRef.current);
  }, []);

  const inEditor = input.mainView === 'editor';
  const commentAnchorStatuses = useMemo(() => {
    const map = inEditor && presence && presence.key === input.documentPresenceKey ? presence.map : null;
    const out: Record<string, AnchorStatus> = {};
    for (const c of input.documentComments) out[c.id] = commentAnchorStatus(c, inEditor ? (map ?? {}) : null);
    return out;
  }, [input.documentComments, presence, input.documentPresenceKey, inEditor]);

  const revealCommentWhenOpen = useCallback((path: string, commentId: string) => setRevealOnOpen({ path, commentId }), []);

  return {
    activeCommentId,
    editorActiveCommentId,
    editorRangeActiveCommentId,
    commentAnchorStatuses,
    revealCommentInActiveDoc,
    revealCommentWhenOpen,
    clearCommentIfActive,
    handleSelectComment,
    handleCommentClickInEditor,
    handleCommentRailClickInEditor,
    handleCommentRangePresenceChange,
  };
}

function samePresence(a: Presence, b: Presence): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => a[k] === b[k]);
}
