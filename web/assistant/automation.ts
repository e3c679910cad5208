// End-to-end runs drive the assistant through the page: under WebDriver the page offers the
// turn and skill operations on `window.__morvaAssistant`, with the open document as the turn's
// context, the way the chat views call them.
import { useDocumentStore } from '../editor';
import { normalizeModel } from '../core';
import { useWorkspaceStore } from '../workspace';
import { assistantReaders } from './hooks';
import { useChatStore, useSkillsStore } from './stores';
import { streamDisplayBuffer } from './streamBuffer';
import type { SkillRunOptions } from './skills/runs';
import { activeThreadOf } from './threads';

export interface AssistantAutomation {
  send(text: string): Promise<boolean>;
  stop(): void;
  retry(messageId: string): Promise<void>;
  continue(messageId: string): Promise<void>;
  streamStatus(): string;
  /** The text shown so far of the answer being streamed. */
  streamingText(): string;
  runSkill(id: string, options?: SkillRunOptions): Promise<unknown>;
  refreshSkills(): Promise<number>;
}

declare global {
  interface Window {
    __morvaAssistant?: AssistantAutomation;
  }
}

function turnOptions(): Record<string, unknown> | null {
  const workspace = useWorkspaceStore.getState().workspace;
  const document = useDocumentStore.getState().document;
  if (!workspace || !document) return null;
  const chat = useChatStore.getState();
  const thread = activeThreadOf(chat.threads, chat.activeThreadId);
  const annotations = assistantReaders().annotations();
  return {
    lens: 'document',
    document: { id: document.id, title: document.title, inquiry: document.inquiry ?? null, body: document.body, folder_id: document.folder_id },
    sources: assistantReaders().sources(),
    sourceAnnotations: annotations.filter((a) => a.target_kind === 'source'),
    documentComments: [],
    model: normalizeModel(thread?.model ?? workspace.settings.ai?.default_model),
    effort: thread?.effort ?? null,
  };
}

const rootPath = (): string => {
  const root = useWorkspaceStore.getState().workspace?.rootPath;
  if (!root) throw new Error('No workspace is open');
  return root;
};

export function installAssistantAutomation(): void {
  if (typeof navigator === 'undefined' || !navigator.webdriver || typeof window === 'undefined') return;
  window.__morvaAssistant = {
    async send(text) {
      const root = rootPath();
      const options = turnOptions();
      if (!options) return false;
      const documentId = (options.document as { id: string }).id;
      if (!(await useChatStore.getState().appendUserMessage(root, text, 'sidePanel', { kind: 'document', id: documentId }))) return false;
      void useChatStore.getState().streamAssistant(root, options);
      return true;
    },
    stop: () => useChatStore.getState().abortStream(),
    retry: (messageId) => useChatStore.getState().retryErrorMessage(rootPath(), messageId, turnOptions() ?? undefined),
    continue: (messageId) => useChatStore.getState().continueErrorMessage(rootPath(), messageId, turnOptions() ?? undefined),
    streamStatus: () => useChatStore.getState().streamStatus,
    streamingText: () => {
      const target = useChatStore.getState().streamingTarget;
      return target ? streamDisplayBuffer.snapshot(target.messageId).text : '';
    },
    runSkill: (id, options) => useSkillsStore.getState().runSkill(id, options),
    refreshSkills: async () => {
      await useSkillsStore.getState().refresh();
      return useSkillsStore.getState().skills.length;
    },
  };
}
