// How the editor area meets the rest of the program: its hooks and the editor's save handlers.
import { configureEditor, flushOpenEditor, useDocumentStore, useMarginStore } from '../editor';
import { isDocumentAnnotation, isUnresolvedAnnotation, useWorkspaceStore } from '../workspace';
import {
  annotationActions,
  createSelectionPayload,
  groupMentionsByKind,
  MENTION_KIND_ICONS,
  rememberSelectionPayload,
  searchMentionCandidates,
  useAnnotationsStore,
  useChatStore,
  useBitsStore,
  useSkillsStore,
  useSourcesStore,
  writeSelectionTransfer,
} from './areas';
import { onExitFlush } from '../core/exitFlush';
import { notifications } from '../core/notifications';
import { MentionComposer, MentionText } from './panes';
import { shortcutLabel } from './palette/hotkeys';
import { registerSaveHandlers } from './palette/saveShortcuts';

/** The skill that rewrites a comment's passage from the source the comment mentions. */
export const GROUND_SKILL_ID = 'source-ground-claim';
const GROUND_WARNING_MS = 4_500;

/** True while the assistant streams into a thread whose focus is this document. */
export function isStreamingIntoDocument(
  chat: { streamingTarget: { threadId: string } | null; threads: readonly { id: string; focus?: { kind: string; id: string } | null }[] },
  documentId: string,
): boolean {
  const target = chat.streamingTarget;
  if (!target) return false;
  const focus = chat.threads.find((t) => t.id === target.threadId)?.focus;
  return focus?.kind === 'document' && focus.id === documentId;
}

export function installEditorHooks(): void {
  configureEditor({
    // A comment waiting out its undo notice is not drawn.
    documentComments: (documentId) => {
      const { annotations, pendingDismissalIds } = useAnnotationsStore.getState();
      return annotations
        .filter((a) => isDocumentAnnotation(a) && a.target.document_id === documentId && !a.deleted_at && !pendingDismissalIds.has(a.id) && isUnresolvedAnnotation(a))
        .map((a) => ({ id: a.id, author: a.author, body: a.body ?? '', anchor: a.anchor }));
    },
    subscribeComments: (listener) => {
      const offAnnotations = useAnnotationsStore.subscribe(listener);
      const offStreaming = useChatStore.subscribe((state, previous) => {
        if (state.streamingTarget !== previous.streamingTarget) listener();
      });
      return () => {
        offAnnotations();
        offStreaming();
      };
    },
    isStreamingActiveDoc: (documentId) => isStreamingIntoDocument(useChatStore.getState(), documentId),
    updateCommentAnchor: (_documentId, commentId, anchor) => {
      const root = useWorkspaceStore.getState().workspace?.rootPath;
      return root ? annotationActions.updateAnnotation(root, commentId, { anchor }) : undefined;
    },
    proposedEditAcceptedAt: (commentId) => {
      const found = useAnnotationsStore.getState().annotations.find((a) => a.id === commentId);
      return found && isDocumentAnnotation(found) ? found.proposed_edit?.accepted_at || undefined : undefined;
    },
    annotationExists: (annotationId) => useAnnotationsStore.getState().annotations.some((a) => a.id === annotationId && !a.deleted_at),
    writeSelectionPayload: (transfer, selection, plainText) => {
      const payload = createSelectionPayload(selection);
      return payload !== null && writeSelectionTransfer(transfer, payload, { plainText });
    },
    rememberSelectionPayload: (selection, plainText) => {
      const payload = createSelectionPayload(selection);
      if (payload) rememberSelectionPayload(payload, plainText);
    },
    mentionCandidates: (query, excludeDocumentId) => {
      const lists = {
        documents: useWorkspaceStore.getState().documents,
        sources: useSourcesStore.getState().sources,
        annotations: useAnnotationsStore.getState().annotations,
        bits: useBitsStore.getState().bits,
        excludeDocumentId,
      };
      return groupMentionsByKind(searchMentionCandidates(lists, query)).map((group) => ({ ...group, icon: MENTION_KIND_ICONS[group.kind] }));
    },
    registerSaveHandlers: (save, snapshot) => registerSaveHandlers(() => void save(), snapshot),
    shortcutLabel,
    mentionComposer: MentionComposer,
    mentionText: MentionText,
    groundInSource: async (commentId) => {
      const run = await useSkillsStore.getState().runSkill(GROUND_SKILL_ID, { invokingCommentId: commentId, origin: 'ground-claim' });
      if (!run.ok && run.reason === 'unknown-skill') notifications.notify('warning', `Grounding needs the "${GROUND_SKILL_ID}" skill, which is not installed.`, GROUND_WARNING_MS);
    },
  });
}

/** Before the program ends, the open editor's pending edits and an unsaved Margin are written. */
export function registerEditorExitFlush(): () => void {
  return onExitFlush(async () => {
    await flushOpenEditor();
    const root = useWorkspaceStore.getState().workspace?.rootPath;
    if (!root) return;
    if (useDocumentStore.getState().dirty) await useDocumentStore.getState().saveCurrentDocument(root);
    const margin = useMarginStore.getState();
    if (margin.dirty && margin.documentPath) await margin.saveMarginSnapshot(root, margin.documentPath, margin.body);
  });
}
