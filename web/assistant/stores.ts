// The assistant's stores, wired to workspace storage and to the hooks the app frame installs.
import { WorkspaceStorage } from '../workspace';
import { createChatStore, subscribeChatStore, type ChatTurnOperations } from './chatStore';
import { assistantReaders } from './hooks';
import { createMemoryStore, subscribeMemoryStore } from './memoryStore';

const turn =
  <K extends keyof ChatTurnOperations>(name: K) =>
  (...args: Parameters<ChatTurnOperations[K]>): Promise<void> => {
    const operation = assistantReaders().turns[name] as ((...a: Parameters<ChatTurnOperations[K]>) => Promise<void>) | undefined;
    return operation ? operation(...args) : Promise.reject(new Error('The turn engine is not installed'));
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
