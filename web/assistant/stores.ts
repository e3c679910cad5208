// The assistant's stores, wired to workspace storage and to the hooks the app frame installs.
import { useAiReadinessStore } from '../model';
import { useSearchIndexStore, WorkspaceStorage } from '../workspace';
import { createChatStore, subscribeChatStore, type ChatTurnOperations } from './chatStore';
import { assistantReaders } from './hooks';
import { createMemoryStore, subscribeMemoryStore } from './memoryStore';
import { parseDialogueUpdates } from './dialogue/protocol';
import { createSkillsStore, defaultSkillsStoreDeps, subscribeSkillActivity } from './skills/store';
import { createTurnEngine, defaultTurnDeps } from './turnEngine';

const turn =
  <K extends keyof ChatTurnOperations>(name: K) =>
  (...args: Parameters<ChatTurnOperations[K]>): Promise<void> => {
    const operation = assistantReaders().turns[name] as ((...a: Parameters<ChatTurnOperations[K]>) => Promise<void>) | undefined;
    return (operation ?? (turnEngine[name] as (...a: Parameters<ChatTurnOperations[K]>) => Promise<void>))(...args);
  };

export const useChatStore = createChatStore({
  loadWorkspaceThreads: (root) => WorkspaceStorage.loadWorkspaceThreads(root),
  saveWorkspaceThreads: (root, file) => WorkspaceStorage.saveWorkspaceThreads(root, file),
  answerPendingQuestion: (answers) => assistantReaders().answerPendingQuestion(answers),
  rejectPendingQuestion: (error) => assistantReaders().rejectPendingQuestion(error),
  turns: {
    streamAssistant: turn('streamAssistant'),
    retryErrorMessage: turn('retryErrorMessage'),
    continueErrorMessage: turn('continueErrorMessage'),
  },
});
subscribeChatStore(useChatStore);

export const useMemoryStore = createMemoryStore(() => WorkspaceStorage);
subscribeMemoryStore(useMemoryStore);

const turnEngine: ChatTurnOperations = createTurnEngine(useChatStore, {
  ...defaultTurnDeps(),
  backendMode: () => useAiReadinessStore.getState().backendMode,
  memories: () => useMemoryStore.getState().memories,
  bits: () => assistantReaders().bits(),
  documentEntries: () =>
    useSearchIndexStore
      .getState()
      .entries.filter((e) => e.kind === 'document')
      .map((e) => ({ id: e.docId, title: e.docTitle, inquiry: e.preview })),
  readSourceFile: (root, path) => WorkspaceStorage.readSourceFile(root, path),
  extractDialogueUpdates: (text) => {
    const parsed = parseDialogueUpdates(text);
    return { text: parsed.text, updates: parsed.dialogueUpdates };
  },
});

const skills = createSkillsStore(defaultSkillsStoreDeps(useChatStore));
export const useSkillsStore = skills.store;
subscribeSkillActivity(skills);
