// Chat threads and their messages as the chat store keeps and writes them, and the pure rules on
// them: which thread is active, how a thread is titled, how lists of threads change.
import { collapseWhitespace, makeId, nowIso, truncateText, type ChatThread } from '../workspace';

export type { ChatThread };
export type ChatMessage = ChatThread['messages'][number];
export type ChatMessageKind = ChatMessage['kind'];
export type UserMessage = Extract<ChatMessage, { kind: 'user' }>;
export type AssistantMessage = Extract<ChatMessage, { kind: 'assistant' }>;
export type ErrorMessage = Extract<ChatMessage, { kind: 'error' }>;
export type ActivityMessage = Extract<ChatMessage, { kind: 'activity' }>;
export type ThreadFocus = NonNullable<ChatThread['focus']>;
export type ContextChip = NonNullable<UserMessage['chips']>[number];
export type MessageContext = NonNullable<UserMessage['context']>;
export type ThreadDialogue = NonNullable<ChatThread['dialogue']>;

export const NEW_THREAD_TITLE = 'New thread';
const TITLE_MAX = 40;

/** Newer `updated_at` first; the sort is stable, so equal times keep list order. */
const byUpdatedDesc = (a: ChatThread, b: ChatThread): number => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : 0);

/**
 * The thread named by the active id (a dialogue thread included); without one, the most recently
 * updated thread that is not a dialogue; null when there is none.
 */
/** Whether a failure's text is what a thread's last message, an error row, already shows. */
export function errorShownInThread(threads: readonly ChatThread[], error: string | null): boolean {
  if (!error) return false;
  return threads.some((t) => {
    const last = t.messages[t.messages.length - 1];
    return last?.kind === 'error' && last.reason === error;
  });
}

export function activeThreadOf(threads: readonly ChatThread[], activeThreadId: string | null): ChatThread | null {
  if (activeThreadId !== null) {
    const named = threads.find((t) => t.id === activeThreadId);
    if (named) return named;
  }
  return [...threads].filter((t) => !t.dialogue).sort(byUpdatedDesc)[0] ?? null;
}

export function newChatThread(): ChatThread {
  const now = nowIso();
  return { id: makeId('th'), title: NEW_THREAD_TITLE, messages: [], created_at: now, updated_at: now };
}

/** The title a thread earns from its first user message (or that message's selection chip). */
export function threadTitle(messages: readonly ChatMessage[]): string {
  const first = messages.find((m): m is UserMessage => m.kind === 'user');
  if (!first) return NEW_THREAD_TITLE;
  const text = collapseWhitespace(first.text);
  if (text !== '') return truncateText(text, TITLE_MAX);
  for (const chip of first.chips ?? []) {
    if (chip.kind !== 'selection') continue;
    const label = collapseWhitespace(chip.label);
    if (label !== '') return truncateText(label, TITLE_MAX);
  }
  return NEW_THREAD_TITLE;
}

export function appendThreadMessage(thread: ChatThread, message: ChatMessage): ChatThread {
  const messages = [...thread.messages, message];
  return {
    ...thread,
    messages,
    updated_at: nowIso(),
    title: thread.title === NEW_THREAD_TITLE ? threadTitle(messages) : thread.title,
  };
}

export function replaceThread(threads: readonly ChatThread[], thread: ChatThread): ChatThread[] {
  const index = threads.findIndex((t) => t.id === thread.id);
  if (index < 0) return [...threads, thread];
  const next = [...threads];
  next[index] = thread;
  return next;
}

/** Threads with messages and no dialogue record, most recently updated first. */
export function recentChatThreads(threads: readonly ChatThread[]): ChatThread[] {
  return threads.filter((t) => t.messages.length > 0 && !t.dialogue).sort(byUpdatedDesc);
}

/**
 * The focus after a new message: an absent one keeps the thread's, null clears it, a document
 * focus without the body flag inherits the flag of the current document focus.
 */
export function mergeFocus(current: ThreadFocus | null | undefined, next: ThreadFocus | null | undefined): ThreadFocus | null {
  if (next === undefined) return current ?? null;
  if (next === null) return null;
  if (next.kind === 'document' && next.includeBody === undefined && current?.kind === 'document' && current.includeBody !== undefined)
    return { ...next, includeBody: current.includeBody };
  return next;
}

/** A loaded thread without stream placeholders or runs that can no longer be running. */
export function cleanLoadedThread(thread: ChatThread): ChatThread {
  const messages = thread.messages.filter((m) => m.kind !== 'streaming' && !(m.kind === 'activity' && m.status === 'running'));
  return messages.length === thread.messages.length ? thread : { ...thread, messages };
}
