// What the assistant takes from areas it may not import (the editor and sources stores, the
// question tool, the turn engine), installed by the app frame. Until then every reader gives the
// empty value and every settlement does nothing.
import type { Annotation, SourceRecord } from '../workspace';
import type { ChatTurnOperations } from './chatStore';

export interface AssistantWorkspaceReaders {
  /** Every annotation of the open workspace (the annotations store). */
  annotations(): readonly Annotation[];
  /** The open document's Margin text (the Margin store). */
  marginBody(): string;
  /** The undeleted sources of the open workspace (the sources store). */
  sources(): readonly SourceRecord[];
  /** Settles the question the assistant's question tool waits on. */
  answerPendingQuestion(answers: Record<string, string>): void;
  rejectPendingQuestion(error: unknown): void;
  /** The turn operations of the chat store. */
  turns: Partial<ChatTurnOperations>;
}

const empty: AssistantWorkspaceReaders = {
  annotations: () => [],
  marginBody: () => '',
  sources: () => [],
  answerPendingQuestion: () => {},
  rejectPendingQuestion: () => {},
  turns: {},
};

let readers: AssistantWorkspaceReaders = empty;

export function configureAssistant(next: Partial<AssistantWorkspaceReaders>): void {
  readers = { ...readers, ...next };
}

/** Back to the empty readers (tests). */
export function resetAssistantConfiguration(): void {
  readers = empty;
}

export function assistantReaders(): AssistantWorkspaceReaders {
  return readers;
}
