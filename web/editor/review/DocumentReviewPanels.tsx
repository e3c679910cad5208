// The open document's review panels beside the draft: its comments and its Margin notes.
import { useState } from 'react';

import { useWorkspaceStore } from '../../workspace';
import { MarginPanel } from '../margin/MarginPanel';
import { useDocumentStore } from '../stores';
import type { AnchorStatus } from './annotationView';
import { CommentList } from './CommentList';
import classes from './review.module.css';

export interface DocumentReviewPanelsProps {
  statuses: Readonly<Record<string, AnchorStatus>>;
  activeCommentId: string | null;
  onSelectComment: (id: string) => void;
}

export function DocumentReviewPanels({ statuses, activeCommentId, onSelectComment }: DocumentReviewPanelsProps) {
  const root = useWorkspaceStore((s) => s.workspace?.rootPath ?? null);
  const path = useDocumentStore((s) => s.selectedRelativePath);
  const id = useDocumentStore((s) => s.document?.id ?? null);
  const folderId = useDocumentStore((s) => s.document?.folder_id ?? '');
  const ranges = useDocumentStore((s) => s.document?.commentAnchorRanges);
  const [commentsCollapsed, setCommentsCollapsed] = useState(false);
  const [marginCollapsed, setMarginCollapsed] = useState(false);
  if (!root || !path || !id) return null;
  return (
    <div className={classes.column} data-review-panels>
      <CommentList
        document={{ id, folder_id: folderId, commentAnchorRanges: ranges }}
        statuses={statuses}
        activeCommentId={activeCommentId}
        onSelectComment={onSelectComment}
        collapsed={commentsCollapsed}
        onCollapsedChange={setCommentsCollapsed}
      />
      <MarginPanel workspacePath={root} documentPath={path} collapsed={marginCollapsed} onCollapsedChange={setMarginCollapsed} />
    </div>
  );
}
