// What the assistant takes from areas it does not import (the editor's stores, the question tool,
// the turn engine, the account), installed by the app frame. Until then those readers give the
// empty value and the question is settled through the model's question tool. Sources come from
// the sources store.
import { registerHookArea } from '../core';
import { answerPendingQuestion, rejectPendingQuestion } from '../model';
import { useSourcesStore } from '../sources';
import type { Annotation, SourceRecord } from '../workspace';
import type { ChatTurnOperations } from './chatStore';
import type { Skill } from './skills/manifest';

export interface AssistantWorkspaceReaders {
  /** Every annotation of the open workspace (the annotations store). */
  annotations(): readonly Annotation[];
  /** The open document's Margin text (the Margin store). */
  marginBody(): string;
  /** The undeleted sources of the open workspace (the sources store). */
  sources(): readonly SourceRecord[];
  /** The bits of the open workspace (the bits store). */
  bits(): readonly { id: string; body: string }[];
  /** Settles the question the assistant's question tool waits on. */
  answerPendingQuestion(answers: Record<string, string>): void;
  rejectPendingQuestion(error: unknown): void;
  /** The turn operations of the chat store. */
  turns: Partial<ChatTurnOperations>;
  /** The installed skills (the skills store), searched after the built-in ones. */
  installedSkills(): readonly Skill[];
  /** A React hook: the signed-in account as the account footer shows it (the auth store). */
  useAccount(): { signedIn: boolean; email: string | null };
  /** Opens the account dialog (the auth store). */
  openAccount(): void;
}

const SIGNED_OUT = { signedIn: false, email: null };

const defaults: AssistantWorkspaceReaders = {
  annotations: () => [],
  marginBody: () => '',
  sources: () => useSourcesStore.getState().sources,
  bits: () => [],
  answerPendingQuestion,
  rejectPendingQuestion,
  turns: {},
  installedSkills: () => [],
  useAccount: () => SIGNED_OUT,
  openAccount: () => {},
};

let readers: AssistantWorkspaceReaders = defaults;
// The sources, the question tool and the turn engine work as they are; the rest wait for the frame.
const { annotations, marginBody, bits, installedSkills, useAccount, openAccount } = defaults;
registerHookArea('assistant', { annotations, marginBody, bits, installedSkills, useAccount, openAccount }, () => readers as unknown as Record<string, unknown>);

export function configureAssistant(next: Partial<AssistantWorkspaceReaders>): void {
  readers = { ...readers, ...next };
}

/** Back to the default readers (tests). */
export function resetAssistantConfiguration(): void {
  readers = defaults;
}

export function assistantReaders(): AssistantWorkspaceReaders {
  return readers;
}
