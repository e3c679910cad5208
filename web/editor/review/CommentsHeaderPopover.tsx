// The document header's comments button: the open document's comments in a tray.
import { ActionPopover } from '../../ui';
import { useDocumentStore } from '../stores';
import type { AnchorStatus } from './annotationView';
import { CommentList } from './CommentList';

export interface CommentsHeaderPopoverProps {
  statuses: Readonly<Record<string, AnchorStatus>>;
  activeCommentId: string | null;
  onSelectComment: (id: string) => void;
}

export function CommentsHeaderPopover({ statuses, activeCommentId, onSelectComment }: CommentsHeaderPopoverProps) {
  const path = useDocumentStore((s) => s.selectedRelativePath);
  const id = useDocumentStore((s) => s.document?.id ?? null);
  const folderId = useDocumentStore((s) => s.document?.folder_id ?? '');
  const ranges = useDocumentStore((s) => s.document?.commentAnchorRanges);
  if (!id) return null;
  return (
    <ActionPopover icon="highlight" label="Comments" width={320} resetKey={path}>
      <CommentList
        chromeless
        document={{ id, folder_id: folderId, commentAnchorRanges: ranges }}
        statuses={statuses}
        activeCommentId={activeCommentId}
        onSelectComment={onSelectComment}
      />
    </ActionPopover>
  );
}
