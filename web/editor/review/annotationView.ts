// What the review lists show of an annotation: its actions, its anchor status, its quote
// preview, the order of a document's comments and the three list views.
import {
  isUsefulAiAnnotation,
  truncateMiddle,
  type Annotation,
  type CommentAnchorRange,
  type DocumentAnnotation,
} from '../../workspace';
import type { IconName } from '../../ui';

export const QUOTE_PREVIEW_CHARS = 100;
export const QUOTE_PREVIEW_EDGE = 48;
export const MATCH_PREVIEW_CHARS = 120;
export const MATCH_PREVIEW_EDGE = 56;
export const ROW_FLASH_MS = 600;

export interface ActionItem {
  id: 'reattach' | 'ground' | 'mark-useful' | 'make-task' | 'resolve' | 'reopen' | 'delete';
  label: string;
  icon: IconName;
  run: () => void;
  disabled?: boolean;
}

export interface AnnotationHandlers {
  onReattach?: () => void;
  onGround?: () => void;
  onToggleUseful?: () => void;
  onMakeTask?: () => void;
  onResolve?: () => void;
  onReopen?: () => void;
  onDelete?: () => void;
}

export const isMachineAuthored = (a: Pick<Annotation, 'author'>): boolean => a.author !== 'writer';
export const isMachineProposed = (a: Pick<Annotation, 'author' | 'lifecycle'>): boolean => isMachineAuthored(a) && a.lifecycle === 'proposed';
export const isResolved = (a: Pick<Annotation, 'lifecycle'>): boolean => a.lifecycle === 'resolved';

/** The actions of an annotation, in their fixed order, each only when its handler exists. */
export function annotationActionItems(annotation: Annotation, handlers: AnnotationHandlers, options: { selectionUsable?: boolean } = {}): ActionItem[] {
  const items: ActionItem[] = [];
  if (handlers.onReattach)
    items.push({
      id: 'reattach',
      label: options.selectionUsable ? 'Reattach to selected text' : 'Reattach (select text first)',
      icon: 'link',
      run: handlers.onReattach,
      disabled: !options.selectionUsable,
    });
  if (handlers.onGround) items.push({ id: 'ground', label: 'Ground in source', icon: 'sparkle-bold', run: handlers.onGround });
  if (handlers.onToggleUseful && isMachineAuthored(annotation)) {
    const rated = isUsefulAiAnnotation(annotation);
    items.push({ id: 'mark-useful', label: rated ? 'Marked useful' : 'Good annotation', icon: rated ? 'thumbs-up-filled' : 'thumbs-up', run: handlers.onToggleUseful });
  }
  if (handlers.onMakeTask) items.push({ id: 'make-task', label: 'Make task', icon: 'task-list', run: handlers.onMakeTask });
  if (handlers.onResolve) items.push({ id: 'resolve', label: 'Resolve', icon: 'checkmark-filled', run: handlers.onResolve });
  if (handlers.onReopen) items.push({ id: 'reopen', label: 'Re-open', icon: 'undo', run: handlers.onReopen });
  if (handlers.onDelete)
    items.push(isMachineProposed(annotation) ? { id: 'delete', label: 'Hide', icon: 'xmark', run: handlers.onDelete } : { id: 'delete', label: 'Delete', icon: 'trash', run: handlers.onDelete });
  return items;
}

export type AnchorStatus = 'attached' | 'orphaned' | 'unresolved' | 'pending';
export type Presence = Readonly<Record<string, 'attached' | 'missing'>>;

/** The status shown for a comment; in the editor view the editor's presence map decides. */
export function commentAnchorStatus(comment: Pick<Annotation, 'id' | 'anchor'>, presence: Presence | null): AnchorStatus {
  if (comment.anchor.state === 'doc-level') return 'attached';
  if (!presence) return comment.anchor.state === 'attached' ? 'attached' : 'orphaned';
  const seen = presence[comment.id];
  if (seen === 'attached') return 'attached';
  if (seen === 'missing') return comment.anchor.state === 'orphaned' ? 'orphaned' : 'unresolved';
  return 'pending';
}

export const needsReattach = (comment: Pick<Annotation, 'anchor'>, status: AnchorStatus): boolean =>
  comment.anchor.state !== 'doc-level' && (status === 'orphaned' || status === 'unresolved');

/** The anchor's snapshot on one line, middle-cut; whole when the row is active. */
export function quotePreview(snapshot: string, active: boolean): string {
  return active ? truncateMiddle(snapshot, Number.MAX_SAFE_INTEGER) : truncateMiddle(snapshot, QUOTE_PREVIEW_CHARS, QUOTE_PREVIEW_EDGE);
}

const scopeRank = (a: DocumentAnnotation): number =>
  a.anchor.state === 'doc-level' ? (a.anchor.scope === 'inquiry' ? 0 : 1) : 2;

/** Inquiry-wide comments first, then document-wide ones, then anchored ones by their place in the text. */
export function orderComments(comments: readonly DocumentAnnotation[], ranges: readonly CommentAnchorRange[] = []): DocumentAnnotation[] {
  const first = new Map<string, CommentAnchorRange>();
  for (const range of ranges) if (!first.has(range.commentId)) first.set(range.commentId, range);
  const position = (id: string): [number, number, number] | null => {
    const r = first.get(id);
    return r ? [r.blockIndex, r.startInBlock, r.endInBlock] : null;
  };
  return comments
    .map((comment, index) => ({ comment, index }))
    .sort((a, b) => {
      const rank = scopeRank(a.comment) - scopeRank(b.comment);
      if (rank !== 0 || scopeRank(a.comment) < 2) return rank || a.index - b.index;
      const pa = position(a.comment.id);
      const pb = position(b.comment.id);
      if (!pa || !pb) return pa === pb ? a.index - b.index : pa ? -1 : 1;
      return pa[0] - pb[0] || pa[1] - pb[1] || pa[2] - pb[2] || a.index - b.index;
    })
    .map((x) => x.comment);
}

export type ReviewView = 'open' | 'useful' | 'resolved';

const resolvedTime = (a: Annotation) => a.resolved_at ?? a.updated_at;

/** The annotations one view lists: open ones in the given order, resolved ones newest first. */
export function viewAnnotations<T extends Annotation>(list: readonly T[], view: ReviewView): T[] {
  switch (view) {
    case 'open':
      return list.filter((a) => !isResolved(a));
    case 'useful':
      return list.filter((a) => isUsefulAiAnnotation(a));
    case 'resolved':
      return list.filter(isResolved).sort((a, b) => (resolvedTime(a) < resolvedTime(b) ? 1 : resolvedTime(a) > resolvedTime(b) ? -1 : 0));
  }
}

/** The filter menu's entries; none at all when there is nothing useful or resolved and the open view shows. */
export function viewMenuEntries(list: readonly Annotation[], view: ReviewView, prefix: string): Array<{ id: string; view: ReviewView; label: string }> {
  const useful = list.filter((a) => isUsefulAiAnnotation(a)).length;
  const resolved = list.filter(isResolved).length;
  if (useful === 0 && resolved === 0 && view === 'open') return [];
  const entries: Array<{ id: string; view: ReviewView; label: string }> = [{ id: `${prefix}-open`, view: 'open', label: 'Open' }];
  if (useful > 0 || view === 'useful') entries.push({ id: `${prefix}-useful`, view: 'useful', label: `Useful ${useful}` });
  if (resolved > 0 || view === 'resolved') entries.push({ id: `${prefix}-resolved`, view: 'resolved', label: `Resolved ${resolved}` });
  return entries;
}
