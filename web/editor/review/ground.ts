// "Ground in source": the assistant rewrites a comment's passage from the source the comment
// mentions. Offered for document comments that mention a source, once the frame has installed
// the assistant's handler.
import { createLogger, errorMessage } from '../../core';
import type { Mention } from '../../workspace';
import { activeEditorHandle } from '../handle';
import { editorHooks } from '../hooks';

const log = createLogger('ground-in-source');

export const canGround = (mentions: readonly Mention[] | undefined): boolean =>
  editorHooks().groundInSource !== null && (mentions ?? []).some((m) => m.target_kind === 'source');

/** Reveals the comment's passage in the draft and asks the assistant to ground it. */
export function groundComment(commentId: string): void {
  const ground = editorHooks().groundInSource;
  if (!ground) return;
  activeEditorHandle()?.revealCommentRange(commentId);
  void Promise.resolve()
    .then(() => ground(commentId))
    .catch((error: unknown) => log.error('ground failed', { commentId, error: errorMessage(error) }));
}
