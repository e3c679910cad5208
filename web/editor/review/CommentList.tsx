// The open document's comments: open, useful and resolved views, rows that select, re-attach or
// act on a comment, and suggested places for comments whose text is gone.
import { Button, Text } from '@mantine/core';
import { useEffect, useMemo, useState } from 'react';

import { createLogger, errorMessage, notifications } from '../../core';
import { FloatingPanel, LabelChip } from '../../ui';
import { truncateMiddle, useWorkspaceStore, type CommentAnchor, type CommentAnchorRange, type DocumentAnnotation } from '../../workspace';
import { activeEditorHandle } from '../handle';
import { useAnnotationsStore, useDocumentStore, useTasksStore } from '../stores';
import { AnnotationRow } from './AnnotationRow';
import {
  annotationActionItems,
  isMachineProposed,
  MATCH_PREVIEW_CHARS,
  MATCH_PREVIEW_EDGE,
  needsReattach,
  orderComments,
  viewAnnotations,
  viewMenuEntries,
  type AnchorStatus,
  type ReviewView,
} from './annotationView';
import { dismissAnnotation, resolveWithUndo } from './dismiss';
import { canGround, groundComment } from './ground';
import { reattachSuggestions, type Suggestion } from './reattach';
import classes from './review.module.css';
import { ViewFilterMenu } from './ViewFilterMenu';

const log = createLogger('comment-list');

const SUGGESTION_DELAY_MS = 300;

export const COMMENTS_SECTION_FLEX = '0 0 clamp(180px, 32vh, 340px)';
export const COMMENTS_SECTION_MIN_HEIGHT = 180;

const VIEW_REGION: Record<ReviewView, string> = { open: 'Open comments', useful: 'Useful comments', resolved: 'Resolved comments' };
const VIEW_EMPTY: Record<ReviewView, string> = { open: 'No comments yet', useful: 'Nothing marked useful yet', resolved: 'Nothing resolved yet' };

/** Whether the page holds a non-empty text selection (a place a comment could re-attach to). */
export function pageHasTextSelection(): boolean {
  return (window.getSelection?.()?.toString() ?? '').trim() !== '';
}

/** Re-attaches a comment to an anchor: the mark goes into the editor and the record takes the anchor. */
export async function reattachComment(root: string, commentId: string, anchor: Extract<CommentAnchor, { state: 'attached' }>): Promise<boolean> {
  const editor = activeEditorHandle();
  if (!editor || !editor.createCommentMark(commentId, anchor)) {
    notifications.notifyError("Couldn't reattach comment", 'The text was not found in the open document.');
    return false;
  }
  return useAnnotationsStore.getState().updateAnnotation(root, commentId, { anchor });
}

/** Re-attaches a comment to the editor's current selection. */
async function reattachToSelection(root: string, commentId: string): Promise<boolean> {
  const range = activeEditorHandle()?.captureRange();
  if (!range || range.state !== 'attached' || range.text_snapshot.trim() === '') {
    notifications.notifyError("Couldn't reattach comment", 'Select replacement text in the editor first.');
    return false;
  }
  return reattachComment(root, commentId, {
    state: 'attached',
    text_snapshot: range.text_snapshot,
    prefix: range.start.context.slice(-48),
    suffix: range.end.context.slice(0, 48),
  });
}

/** Keeps track of whether the page has a text selection. */
function useHasSelection(): boolean {
  const [has, setHas] = useState(false);
  useEffect(() => {
    const update = () => setHas(pageHasTextSelection());
    update();
    document.addEventListener('selectionchange', update);
    return () => document.removeEventListener('selectionchange', update);
  }, []);
  return has;
}

function Suggestions({ root, comment, body: given }: { root: string; comment: DocumentAnnotation; body?: string }) {
  // Without a given body, the open document's: only a comment that needs re-attaching follows it.
  const openBody = useDocumentStore((s) => (given === undefined && s.document?.id === comment.target.document_id ? s.document.body : ''));
  const body = given ?? openBody;
  const snapshot = 'text_snapshot' in comment.anchor ? comment.anchor.text_snapshot : '';
  const [found, setFound] = useState<Suggestion[]>([]);
  useEffect(() => {
    let current = true;
    setFound([]);
    if (snapshot === '') return;
    // The body changes with every edit: search once typing pauses.
    const timer = setTimeout(() => void reattachSuggestions(body, snapshot).then((list) => current && setFound(list)), SUGGESTION_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [body, snapshot]);
  if (found.length === 0) return null;
  return (
    <div className={classes.suggestions}>
      <Text size="xs" c="dimmed">
        Suggested matches
      </Text>
      {found.map((s, i) => (
        <div key={i} className={classes.suggestion} aria-label={`Suggested match ${i + 1}`} role="group">
          <Text className={classes.quote} lineClamp={2} size="xs">
            {truncateMiddle(s.candidate.preview, MATCH_PREVIEW_CHARS, MATCH_PREVIEW_EDGE)}
          </Text>
          <Button size="compact-xs" variant="default" onClick={() => void reattachComment(root, comment.id, s.anchor)}>
            Reattach here
          </Button>
        </div>
      ))}
    </div>
  );
}

export interface CommentListProps {
  /** Without a body, the suggestions for lost comments search the open document's. */
  document: { id: string; folder_id: string; body?: string; commentAnchorRanges?: CommentAnchorRange[] };
  statuses: Readonly<Record<string, AnchorStatus>>;
  activeCommentId: string | null;
  onSelectComment: (id: string) => void;
  /** Inside the header popover: no section chrome, the filter on the right. */
  chromeless?: boolean;
  collapsed?: boolean;
  onCollapsedChange?: (collapsed: boolean) => void;
}

export function CommentList({ document: doc, statuses, activeCommentId, onSelectComment, chromeless, collapsed = false, onCollapsedChange }: CommentListProps) {
  const root = useWorkspaceStore((s) => s.workspace?.rootPath ?? null);
  const all = useAnnotationsStore((s) => s.annotations);
  const hidden = useAnnotationsStore((s) => s.pendingDismissalIds);
  const hasSelection = useHasSelection();
  const [view, setView] = useState<ReviewView>('open');

  useEffect(() => setView('open'), [doc.id]);

  const comments = useMemo(
    () =>
      orderComments(
        all.filter((a): a is DocumentAnnotation => a.target_kind === 'document' && a.target.document_id === doc.id && !a.deleted_at && !hidden.has(a.id)),
        doc.commentAnchorRanges,
      ),
    [all, hidden, doc.id, doc.commentAnchorRanges],
  );
  const shown = viewAnnotations(comments, view);
  const menu = viewMenuEntries(comments, view, 'comments');

  const makeTask = async (comment: DocumentAnnotation) => {
    if (!root) return;
    try {
      await useTasksStore.getState().createTask({
        rootPath: root,
        projectId: doc.folder_id,
        description: comment.body,
        links: [
          { type: 'comment', comment_id: comment.id },
          { type: 'document', document_id: doc.id },
        ],
      });
      notifications.notifySuccess('Task created');
    } catch (error) {
      log.error('make task failed', { error: errorMessage(error) });
      notifications.notifyError("Couldn't create task", error);
    }
  };

  const filter = menu.length > 0 && <ViewFilterMenu entries={menu} view={view} onChange={setView} ariaLabel="Filter comments" />;

  const rows = (
    <div role="region" aria-label={VIEW_REGION[view]} className={classes.list}>
      {shown.length === 0 && <Text className={classes.empty}>{VIEW_EMPTY[view]}</Text>}
      {shown.map((comment) => {
        const status = statuses[comment.id] ?? (comment.anchor.state === 'orphaned' ? 'orphaned' : 'attached');
        const reattach = needsReattach(comment, status);
        const resolved = comment.lifecycle === 'resolved';
        const scope = comment.anchor.state === 'doc-level' && comment.anchor.scope === 'document' ? 'Document' : null;
        const chip = reattach ? (hasSelection ? 'Reattach selected text' : 'Needs reattach') : null;
        const instruction = reattach && !hasSelection ? 'Select replacement text in the editor, then click to reattach' : null;
        const title = `${reattach ? (hasSelection ? 'Click to reattach to selected text' : (instruction as string)) : 'Click to select'} · Right-click for actions`;
        const snapshot = 'text_snapshot' in comment.anchor ? comment.anchor.text_snapshot : '';
        const actions = root
          ? annotationActionItems(
              comment,
              {
                ...(reattach ? { onReattach: () => void reattachToSelection(root, comment.id) } : {}),
                ...(canGround(comment.mentions) ? { onGround: () => groundComment(comment.id) } : {}),
                onToggleUseful: () => void useAnnotationsStore.getState().toggleAnnotationUseful(root, comment.id),
                ...(!resolved ? { onMakeTask: () => void makeTask(comment) } : {}),
                ...(!resolved && comment.body.trim() !== '' && !isMachineProposed(comment) ? { onResolve: () => void resolveWithUndo(root, comment.id) } : {}),
                ...(resolved ? { onReopen: () => void useAnnotationsStore.getState().reopenAnnotation(root, comment.id) } : {}),
                onDelete: () => dismissAnnotation(comment.id, isMachineProposed(comment) ? 'Annotation hidden' : 'Comment dismissed'),
              },
              { selectionUsable: hasSelection },
            )
          : [];
        return (
          <div key={comment.id}>
            <AnnotationRow
              annotation={comment}
              listIdAttribute="data-comment-list-id"
              active={comment.id === activeCommentId}
              showQuote={comment.anchor.state !== 'doc-level'}
              title={title}
              keepsSelection={reattach && hasSelection}
              ariaLabel={[comment.author, scope, chip, instruction, comment.body, snapshot].filter(Boolean).join(' ')}
              leading={
                <>
                  {scope && <LabelChip label={scope} shape="pill" density="compact" />}
                  {chip && <LabelChip label={chip} tone={hasSelection ? '#4a8fe7' : '#e08a3c'} shape="pill" density="compact" />}
                </>
              }
              footer={
                resolved ? (
                  <>
                    <Text size="xs" c="dimmed">
                      {comment.resolved_via === 'task' ? 'Resolved by a task' : 'Resolved'}
                    </Text>
                    {root && (
                      <Button size="compact-xs" variant="subtle" onClick={() => void useAnnotationsStore.getState().reopenAnnotation(root, comment.id)}>
                        Re-open
                      </Button>
                    )}
                  </>
                ) : (
                  instruction && (
                    <Text size="xs" c="dimmed">
                      {instruction}
                    </Text>
                  )
                )
              }
              actions={actions}
              onActivate={() => {
                if (reattach && root) {
                  if (pageHasTextSelection()) void reattachToSelection(root, comment.id);
                  return;
                }
                onSelectComment(comment.id);
              }}
            />
            {reattach && root && <Suggestions root={root} comment={comment} body={doc.body} />}
          </div>
        );
      })}
    </div>
  );

  if (chromeless)
    return (
      <div className={classes.chromeless}>
        <div className={classes.chromelessHead}>{filter}</div>
        {rows}
      </div>
    );
  return (
    <FloatingPanel
      title="Comments"
      icon="highlight"
      titleAccessory={filter || undefined}
      collapsible={onCollapsedChange ? { collapsed, onCollapsedChange, expandedFlex: COMMENTS_SECTION_FLEX, expandedMinHeight: COMMENTS_SECTION_MIN_HEIGHT } : undefined}
    >
      {rows}
    </FloatingPanel>
  );
}
