// The chat store: the open workspace's assistant threads, which one is active, the answer being
// streamed, a question the assistant waits on, composer suggestions and the last error. Threads
// are saved to `.tavlin/chat/threads.json` one save at a time; every change builds new records so
// views can compare by identity.
import { create } from 'zustand';

import { abortError, appEvents, createLogger, createSerialQueue, errorMessage } from '../core';
import { makeId, nowIso, type ThreadsFile } from '../workspace';
import { streamDisplayBuffer } from './streamBuffer';
import {
  activeThreadOf,
  appendThreadMessage,
  cleanLoadedThread,
  mergeFocus,
  newChatThread,
  replaceThread,
  type AssistantMessage,
  type ChatMessage,
  type ChatThread,
  type ContextChip,
  type MessageContext,
  type ThreadDialogue,
  type ThreadFocus,
  type UserMessage,
} from './threads';

const log = createLogger('chat-store');

export type ComposerSlot = 'bottom' | 'sidePanel';
export type StreamStatus = 'idle' | 'streaming' | 'stopping';
export type Effort = NonNullable<ChatThread['effort']>;
export type ThreadModel = NonNullable<ChatThread['model']>;

export interface StreamingTarget {
  threadId: string;
  messageId: string;
  created_at: string;
}

/** One multiple-choice question of the assistant to the writer. */
export interface PendingQuestionItem {
  question: string;
  header: string;
  [key: string]: unknown;
}

export interface PendingQuestion {
  toolUseId: string;
  threadId: string | null;
  questions: readonly PendingQuestionItem[];
}

type TaskSuggestion = NonNullable<AssistantMessage['task_suggestions']>[number];
type MemorySuggestion = NonNullable<AssistantMessage['memory_suggestions']>[number];
type DialogueUpdate = NonNullable<AssistantMessage['dialogue_updates']>[number];
export type TaskSuggestionState = NonNullable<TaskSuggestion['state']>;
export type MemorySuggestionState = NonNullable<MemorySuggestion['state']>;
export type DialogueUpdateState = NonNullable<DialogueUpdate['state']>;
export interface SuggestionStateChange<S> {
  suggestionIndex: number;
  state: S;
}

/** The turn operations, attached by the turn engine. */
export interface ChatTurnOperations {
  streamAssistant(root: string, options?: Record<string, unknown>): Promise<void>;
  retryErrorMessage(root: string, messageId: string, options?: Record<string, unknown>): Promise<void>;
  continueErrorMessage(root: string, messageId: string, options?: Record<string, unknown>): Promise<void>;
}

/** What the store needs from outside: thread storage, and the question tool's settlement. */
export interface ChatStoreDeps {
  loadWorkspaceThreads(root: string): Promise<ThreadsFile>;
  saveWorkspaceThreads(root: string, file: ThreadsFile): Promise<void>;
  answerPendingQuestion?(answers: Record<string, string>): void;
  rejectPendingQuestion?(error: unknown): void;
  turns?: Partial<ChatTurnOperations>;
}

export interface ChatStoreState extends ChatTurnOperations {
  threads: ChatThread[];
  activeThreadId: string | null;
  streamingTarget: StreamingTarget | null;
  pendingQuestion: PendingQuestion | null;
  pending: Record<ComposerSlot, { suggestion: string | null }>;
  chatFocusRequest: number;
  streamAbort: AbortController | null;
  streamStatus: StreamStatus;
  error: string | null;

  persistThreads(root: string): Promise<void>;
  loadThreads(root: string): Promise<void>;
  newThread(root: string, focus?: ThreadFocus | null, dialogue?: ThreadDialogue): ChatThread;
  switchThread(root: string, id: string): Promise<ChatThread | null>;
  clearActiveThread(root: string): Promise<void>;
  setActiveDocumentIncluded(root: string, documentId: string, includeBody: boolean): Promise<void>;
  setThreadDialogue(
    root: string,
    id: string,
    value: ThreadDialogue | null | ((current: ThreadDialogue | undefined) => ThreadDialogue | null),
  ): Promise<boolean>;
  setThreadModel(root: string, id: string, model: ThreadModel): Promise<boolean>;
  setThreadEffort(root: string, id: string, effort: Effort): Promise<boolean>;
  setDialogueUpdateState(root: string, messageId: string, updateIndex: number, state: DialogueUpdateState): Promise<boolean>;
  setTaskSuggestionState(root: string, messageId: string, suggestionIndex: number, state: TaskSuggestionState): Promise<boolean>;
  setTaskSuggestionStates(root: string, messageId: string, changes: readonly SuggestionStateChange<TaskSuggestionState>[]): Promise<boolean>;
  setMemorySuggestionStates(root: string, messageId: string, changes: readonly SuggestionStateChange<MemorySuggestionState>[]): Promise<boolean>;
  appendTaskSuggestion(root: string, messageId: string, suggestion: TaskSuggestion): Promise<boolean>;
  appendUserMessage(
    root: string,
    text: string,
    slot?: ComposerSlot,
    focus?: ThreadFocus | null,
    context?: MessageContext,
    chips?: readonly ContextChip[],
  ): Promise<ChatThread | null>;
  openDialogue(root: string, threadId: string, options?: Record<string, unknown>): Promise<boolean>;
  answerQuestion(answers: Record<string, string>): void;
  abortStream(): void;
  setPendingContext(pending?: { suggestion?: string | null }, slot?: ComposerSlot): void;
  consumeSuggestion(slot?: ComposerSlot): string | null;
  requestChatFocus(): void;
  clearError(): void;
  reset(): void;
  /**
   * The workspace the threads belong to from now on: another one than before empties the store
   * (stopping an answer under way), so no thread of one workspace is shown in or saved to another.
   */
  followWorkspace(root: string | null): void;
}

export const STOP_BEFORE_SWITCH_MESSAGE = 'Stop the current response before switching threads.';

const initialFields = () => ({
  threads: [] as ChatThread[],
  activeThreadId: null as string | null,
  streamingTarget: null as StreamingTarget | null,
  pendingQuestion: null as PendingQuestion | null,
  pending: { bottom: { suggestion: null }, sidePanel: { suggestion: null } } as Record<ComposerSlot, { suggestion: string | null }>,
  chatFocusRequest: 0,
  streamAbort: null as AbortController | null,
  streamStatus: 'idle' as StreamStatus,
  error: null as string | null,
});

const turnEngineMissing = (): Promise<void> => Promise.reject(new Error('The turn engine is not installed'));

/** The answer text of a question round: "Header: answer" parts joined by " · ". */
export function questionAnswerText(questions: readonly PendingQuestionItem[], answers: Record<string, string>): string {
  return questions
    .filter((q) => Object.prototype.hasOwnProperty.call(answers, q.question))
    .map((q) => `${q.header}: ${answers[q.question]}`)
    .join(' · ');
}

/** Applies a change to the assistant message with the id; null when it changed nothing. */
function mapAssistantMessage(
  threads: readonly ChatThread[],
  messageId: string,
  change: (message: AssistantMessage) => AssistantMessage | null,
): ChatThread[] | null {
  let changed = false;
  const next = threads.map((thread) => {
    let touched = false;
    const messages = thread.messages.map((m) => {
      if (m.kind !== 'assistant' || m.id !== messageId) return m;
      const updated = change(m);
      if (!updated) return m;
      touched = true;
      return updated;
    });
    if (!touched) return thread;
    changed = true;
    return { ...thread, messages, updated_at: nowIso() };
  });
  return changed ? next : null;
}

function withIndexedStates<T extends { state?: unknown }>(
  items: readonly T[] | undefined,
  changes: readonly { suggestionIndex: number; state: T['state'] }[],
): T[] | null {
  if (!items) return null;
  let matched = false;
  const next = items.map((item, index) => {
    const change = [...changes].reverse().find((c) => c.suggestionIndex === index);
    if (!change) return item;
    matched = true;
    return { ...item, state: change.state };
  });
  return matched ? next : null;
}

export function createChatStore(deps: ChatStoreDeps) {
  const saveQueue = createSerialQueue();
  // The workspace whose threads the store holds: null when none is open, undefined until the
  // first load or switch.
  let workspaceRoot: string | null | undefined;

  return create<ChatStoreState>()((set, get) => {
    /** Saves and then clears the error; a failure sets it and is rethrown. */
    const saveOrThrow = async (root: string): Promise<void> => {
      try {
        await get().persistThreads(root);
        set({ error: null });
      } catch (error) {
        set({ error: errorMessage(error) });
        throw error;
      }
    };

    const threadField = async <K extends 'dialogue' | 'model' | 'effort'>(
      root: string,
      id: string,
      key: K,
      resolve: (current: ChatThread[K]) => ChatThread[K] | null,
    ): Promise<boolean> => {
      const thread = get().threads.find((t) => t.id === id);
      if (!thread) return false;
      const value = resolve(thread[key]);
      if (value === thread[key] || (value === null && thread[key] === undefined)) return false;
      const updated: ChatThread = { ...thread, updated_at: nowIso() };
      if (value === null || value === undefined) delete updated[key];
      else updated[key] = value;
      set({ threads: replaceThread(get().threads, updated) });
      if (updated.messages.length === 0) return true;
      await saveOrThrow(root);
      return true;
    };

    const changeAssistant = async (
      root: string,
      messageId: string,
      change: (message: AssistantMessage) => AssistantMessage | null,
    ): Promise<boolean> => {
      const threads = mapAssistantMessage(get().threads, messageId, change);
      if (!threads) return false;
      set({ threads });
      await saveOrThrow(root);
      return true;
    };

    const rejectQuestion = (): void => {
      deps.rejectPendingQuestion?.(abortError('Stream aborted'));
    };

    return {
      ...initialFields(),

      streamAssistant: (root, options) => (deps.turns?.streamAssistant ?? turnEngineMissing)(root, options),
      retryErrorMessage: (root, id, options) => (deps.turns?.retryErrorMessage ?? turnEngineMissing)(root, id, options),
      continueErrorMessage: (root, id, options) => (deps.turns?.continueErrorMessage ?? turnEngineMissing)(root, id, options),

      persistThreads: (root) =>
        saveQueue(async () => {
          // An answer of the workspace left ends after the switch: its save must not carry the
          // threads of the workspace open now into the one it belonged to.
          if (workspaceRoot !== undefined && root !== workspaceRoot) {
            log.warn('threads not saved: they belong to another workspace', { root, open: workspaceRoot });
            return;
          }
          // The state of the moment the save starts: two quick changes may go out in one write.
          const { threads, activeThreadId } = get();
          await deps.saveWorkspaceThreads(root, {
            threads: threads.filter((t) => t.messages.length > 0),
            active_thread_id: activeThreadId,
          });
        }),

      async loadThreads(root) {
        get().followWorkspace(root);
        const before = get();
        const rememberedThreads = before.threads;
        const rememberedActiveId = before.activeThreadId;
        const rememberedActive = activeThreadOf(rememberedThreads, rememberedActiveId);
        let file: ThreadsFile;
        try {
          file = await deps.loadWorkspaceThreads(root);
        } catch (error) {
          set({ error: errorMessage(error) });
          return;
        }
        const loaded = file.threads.map(cleanLoadedThread);
        if (workspaceRoot !== root) return;
        const now = get();
        // The writer moved on while the file was read: keep what they did.
        if (now.threads !== rememberedThreads || now.activeThreadId !== rememberedActiveId) return;
        if (rememberedActive?.dialogue && rememberedActive.messages.length === 0) {
          set({ threads: replaceThread(loaded, rememberedActive), activeThreadId: rememberedActive.id });
          return;
        }
        const named = file.active_thread_id !== null ? loaded.find((t) => t.id === file.active_thread_id && !t.dialogue) : undefined;
        set({ threads: loaded, activeThreadId: named?.id ?? activeThreadOf(loaded, null)?.id ?? null });
      },

      newThread(_root, focus, dialogue) {
        const thread: ChatThread = { ...newChatThread(), focus: focus ?? null, ...(dialogue ? { dialogue } : {}) };
        set({ threads: [...get().threads, thread], activeThreadId: thread.id });
        return thread;
      },

      async switchThread(root, id) {
        const state = get();
        if (state.streamAbort) {
          set({ error: STOP_BEFORE_SWITCH_MESSAGE });
          return null;
        }
        const thread = state.threads.find((t) => t.id === id);
        if (!thread) return null;
        if (state.activeThreadId === id) return thread;
        const previous = state.activeThreadId;
        set({ activeThreadId: id });
        try {
          await get().persistThreads(root);
        } catch (error) {
          set({ activeThreadId: previous, error: errorMessage(error) });
          return null;
        }
        return thread;
      },

      async clearActiveThread(root) {
        if (get().activeThreadId === null) return;
        set({ activeThreadId: null });
        try {
          await get().persistThreads(root);
        } catch (error) {
          set({ error: errorMessage(error) });
        }
      },

      async setActiveDocumentIncluded(root, documentId, includeBody) {
        const focus: ThreadFocus = { kind: 'document', id: documentId, includeBody };
        const state = get();
        const active = activeThreadOf(state.threads, state.activeThreadId);
        if (!active) {
          const thread: ChatThread = { ...newChatThread(), focus };
          set({ threads: [...state.threads, thread], activeThreadId: thread.id });
          return;
        }
        const updated: ChatThread = { ...active, focus };
        set({ threads: replaceThread(state.threads, updated) });
        if (updated.messages.length === 0) return;
        try {
          await get().persistThreads(root);
        } catch (error) {
          set({ error: errorMessage(error) });
        }
      },

      setThreadDialogue: (root, id, value) =>
        threadField(root, id, 'dialogue', (current) => (typeof value === 'function' ? value(current) : value)),
      setThreadModel: (root, id, model) => threadField(root, id, 'model', () => model),
      setThreadEffort: (root, id, effort) => threadField(root, id, 'effort', () => effort),

      setDialogueUpdateState: (root, messageId, updateIndex, state) =>
        changeAssistant(root, messageId, (m) => {
          const updates = m.dialogue_updates;
          if (!updates || updateIndex < 0 || updateIndex >= updates.length) return null;
          return { ...m, dialogue_updates: updates.map((u, i) => (i === updateIndex ? { ...u, state } : u)) };
        }),

      setTaskSuggestionState: (root, messageId, suggestionIndex, state) =>
        get().setTaskSuggestionStates(root, messageId, [{ suggestionIndex, state }]),

      setTaskSuggestionStates: (root, messageId, changes) =>
        changeAssistant(root, messageId, (m) => {
          const next = withIndexedStates(m.task_suggestions, changes);
          return next ? { ...m, task_suggestions: next } : null;
        }),

      setMemorySuggestionStates: (root, messageId, changes) =>
        changeAssistant(root, messageId, (m) => {
          const next = withIndexedStates(m.memory_suggestions, changes);
          return next ? { ...m, memory_suggestions: next } : null;
        }),

      appendTaskSuggestion: (root, messageId, suggestion) =>
        changeAssistant(root, messageId, (m) => ({ ...m, task_suggestions: [...(m.task_suggestions ?? []), suggestion] })),

      async appendUserMessage(root, text, slot = 'bottom', focus, context, chips = []) {
        const trimmed = text.trim();
        const state = get();
        if ((trimmed === '' && chips.length === 0) || state.streamAbort) return null;
        const base = activeThreadOf(state.threads, state.activeThreadId) ?? newChatThread();
        const message: UserMessage = {
          kind: 'user',
          id: makeId('msg'),
          text: trimmed,
          ...(chips.length > 0 ? { chips: [...chips] } : {}),
          ...(context ? { context: { kind: context.kind, id: context.id, title: context.title } } : {}),
          created_at: nowIso(),
        };
        const thread = appendThreadMessage({ ...base, focus: mergeFocus(base.focus, focus) }, message);
        const previousThreads = state.threads;
        const previousActive = state.activeThreadId;
        set({
          threads: replaceThread(state.threads, thread),
          activeThreadId: thread.id,
          pending: { ...state.pending, [slot]: { suggestion: null } },
        });
        try {
          await get().persistThreads(root);
        } catch (error) {
          set({ threads: previousThreads, activeThreadId: previousActive, error: errorMessage(error) });
          return null;
        }
        return thread;
      },

      async openDialogue(root, threadId, options) {
        const state = get();
        if (state.streamAbort || state.activeThreadId !== threadId) return false;
        const thread = state.threads.find((t) => t.id === threadId);
        if (!thread || thread.messages.length > 0) return false;
        await get().streamAssistant(root, options);
        return true;
      },

      answerQuestion(answers) {
        const pending = get().pendingQuestion;
        if (!pending) return;
        set({ pendingQuestion: null });
        const text = questionAnswerText(pending.questions, answers);
        if (pending.threadId !== null && text.trim() !== '') {
          // Not saved here: the paused turn saves when it ends.
          const thread = get().threads.find((t) => t.id === pending.threadId);
          if (thread) {
            const message: ChatMessage = { kind: 'user', id: makeId('msg'), text, created_at: nowIso() };
            set({ threads: replaceThread(get().threads, appendThreadMessage(thread, message)) });
          }
        }
        deps.answerPendingQuestion?.(answers);
      },

      abortStream() {
        const state = get();
        if (state.streamAbort) {
          const hadQuestion = state.pendingQuestion !== null;
          set({ streamStatus: 'stopping', pendingQuestion: null });
          if (state.streamingTarget) streamDisplayBuffer.pause(state.streamingTarget.messageId);
          if (hadQuestion) rejectQuestion();
          state.streamAbort.abort();
          return;
        }
        if (state.pendingQuestion) {
          set({ pendingQuestion: null });
          rejectQuestion();
        }
      },

      setPendingContext(pending = {}, slot = 'bottom') {
        set({ pending: { ...get().pending, [slot]: { suggestion: pending.suggestion ?? null } } });
      },

      consumeSuggestion(slot = 'bottom') {
        const suggestion = get().pending[slot].suggestion;
        if (suggestion !== null) set({ pending: { ...get().pending, [slot]: { suggestion: null } } });
        return suggestion;
      },

      requestChatFocus() {
        set({ chatFocusRequest: get().chatFocusRequest + 1 });
      },

      clearError() {
        set({ error: null });
      },

      reset() {
        get().abortStream();
        set(initialFields());
      },

      followWorkspace(root) {
        if (workspaceRoot === root) return;
        const previous = workspaceRoot;
        workspaceRoot = root;
        if (previous !== undefined) get().reset();
      },
    };
  });
}

export type ChatStore = ReturnType<typeof createChatStore>;

/** Empties the store (stopping a running answer) when another workspace opens; returns the unsubscribe function. */
export function subscribeChatStore(store: ChatStore): () => void {
  return appEvents.subscribe('workspaceChanged', ({ workspacePath }) => {
    store.getState().abortStream();
    store.getState().followWorkspace(workspacePath);
  });
}
