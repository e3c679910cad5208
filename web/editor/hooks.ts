// What the editor needs from higher areas (annotations, the assistant, the sources), installed
// by the app frame with configureEditor. Each hook does nothing until it is installed.
import type { ComponentType, RefAttributes } from 'react';

import { registerHookArea } from '../core';
import type { IconName } from '../ui';
import type { CommentAnchor, Mention, ObjectLinkKind, TextAnchor } from '../workspace';
import type { HighlightComment } from './plugins/commentHighlight';

export interface SelectionSkillEntry {
  id: string;
  label: string;
  onSelect: (payload: { anchor: unknown; text: string; firstBlockIndex: number; lastBlockIndex: number }) => void;
}

/** What a copy or cut out of the editor carries beside its plain text. */
export interface EditorSelectionPayload {
  origin: { kind: 'document'; id: string; title: string; path?: string };
  text: string;
  anchor: TextAnchor;
  firstBlockIndex: number;
  lastBlockIndex: number;
}

/** Workspace items the link form offers after "@", grouped by kind. */
export interface MentionCandidateGroup {
  kind: ObjectLinkKind;
  label: string;
  icon: IconName;
  items: Array<{ target_kind: ObjectLinkKind; target_id: string; label: string; detail?: string }>;
}

/** What a mention-capable composer holds: the text with its mention tokens and their records. */
export interface MentionComposerValue {
  body: string;
  mentions: Mention[];
  isEmpty: boolean;
}

export interface MentionComposerHandle {
  focus(): void;
  getValue(): Pick<MentionComposerValue, 'body' | 'mentions'>;
  clear(): void;
  setBody(body: string, mentions?: readonly Mention[]): void;
}

export interface MentionComposerProps {
  ariaLabel?: string;
  placeholder?: string;
  autoFocus?: boolean;
  minHeight?: number;
  maxHeight?: number;
  initialBody?: string;
  initialMentions?: readonly Mention[];
  excludeDocumentId?: string | null;
  className?: string;
  onChange?: (value: MentionComposerValue) => void;
  /** True when the key was handled. */
  onKeyDown?: (event: KeyboardEvent) => boolean;
}

export type MentionComposerComponent = ComponentType<MentionComposerProps & RefAttributes<MentionComposerHandle>>;

export interface EditorHooks {
  /** The open document's unresolved comments. */
  documentComments: (documentId: string) => HighlightComment[];
  /** Calls the listener whenever the comments, the open document or the streaming flag change. */
  subscribeComments: (listener: () => void) => () => void;
  /** Stores a comment's new anchor (a moved boundary, or an orphaned one that cannot be written). */
  updateCommentAnchor: (documentId: string, commentId: string, anchor: CommentAnchor) => void | Promise<unknown>;
  /** True while the assistant streams into a thread about this document. */
  isStreamingActiveDoc: (documentId: string) => boolean;
  /** The inquiry log's snapshot after an explicit save with Shift. */
  snapshotCurrentState: (root: string) => Promise<unknown>;
  sourcePath: (sourceId: string) => string | undefined;
  annotationOwner: (annotationId: string) => { kind: 'document' | 'source'; id: string } | undefined;
  /** When the proposed edit of a comment was accepted, for the provenance tooltip. */
  proposedEditAcceptedAt: (commentId: string) => string | undefined;
  /** Whether an annotation still exists (its provenance mark goes when it does not). */
  annotationExists: (annotationId: string) => boolean;
  /** Writes the selection payload into a copy's or cut's data transfer; false when nothing was written. */
  writeSelectionPayload: (transfer: DataTransfer, selection: EditorSelectionPayload, plainText: string) => boolean;
  /** Keeps the payload of a copy written without a data transfer, for pastes inside the program. */
  rememberSelectionPayload: (selection: EditorSelectionPayload, plainText: string) => void;
  /** Mention candidates for the link form: the query is what follows "@". */
  mentionCandidates: (query: string, excludeDocumentId: string) => MentionCandidateGroup[];
  /** Installs the editor's own save and snapshot for the save shortcut; returns their removal. */
  registerSaveHandlers: (save: () => Promise<unknown>, snapshot: () => Promise<boolean>) => () => void;
  /** The composer with "@" mentions used by the comment and highlight popovers; a plain field without it. */
  mentionComposer: MentionComposerComponent | null;
  /** Shows a text with its mention tokens as the items they name; the raw text without it. */
  mentionText: ComponentType<{ body: string }> | null;
  /** Asks the assistant to rewrite a comment's passage from the source it mentions; not offered without it. */
  groundInSource: ((commentId: string) => Promise<unknown> | void) | null;
  /** The keys of the window's selection shortcuts, shown beside their actions; none without it. */
  shortcutLabel: (id: 'add-comment' | 'extract-bit' | 'move-margin') => string | undefined;
}

const hooks: EditorHooks = {
  documentComments: () => [],
  subscribeComments: () => () => {},
  updateCommentAnchor: () => {},
  isStreamingActiveDoc: () => false,
  snapshotCurrentState: async () => null,
  sourcePath: () => undefined,
  annotationOwner: () => undefined,
  proposedEditAcceptedAt: () => undefined,
  annotationExists: () => true,
  writeSelectionPayload: () => false,
  rememberSelectionPayload: () => {},
  mentionCandidates: () => [],
  registerSaveHandlers: () => () => {},
  mentionComposer: null,
  mentionText: null,
  groundInSource: null,
  shortcutLabel: () => undefined,
};

registerHookArea('editor', { ...hooks }, () => hooks as unknown as Record<string, unknown>);

export function configureEditor(installed: Partial<EditorHooks>): void {
  Object.assign(hooks, installed);
}

export function editorHooks(): Readonly<EditorHooks> {
  return hooks;
}
