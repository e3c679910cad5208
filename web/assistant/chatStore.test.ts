import { describe, expect, it, vi } from 'vitest';

import { appEvents } from '../core';
import { emptyThreadsFile, type ThreadsFile } from '../workspace';
import { createChatStore, STOP_BEFORE_SWITCH_MESSAGE, subscribeChatStore, type ChatStoreDeps } from './chatStore';
import { streamDisplayBuffer } from './streamBuffer';
import { activeThreadOf, appendThreadMessage, errorShownInThread, newChatThread, threadTitle, type ChatMessage, type ChatThread } from './threads';

const ROOT = '/ws';

function fakeStorage(initial: ThreadsFile = emptyThreadsFile()) {
  const saved: ThreadsFile[] = [];
  let file = initial;
  let failSaves = false;
  const deps: ChatStoreDeps = {
    loadWorkspaceThreads: vi.fn(async () => structuredClone(file)),
    saveWorkspaceThreads: vi.fn(async (_root, next) => {
      if (failSaves) throw new Error('disk full');
      saved.push(structuredClone(next));
      file = next;
    }),
  };
  return { deps, saved, failSaves: (on: boolean) => (failSaves = on) };
}

const user = (id: string, text: string, extra: Partial<ChatMessage> = {}): ChatMessage =>
  ({ kind: 'user', id, text, created_at: '2024-01-01T00:00:00.000Z', ...extra }) as ChatMessage;

const thread = (id: string, updated_at: string, messages: ChatMessage[] = [user(`msg-${id}`, 'hi')], extra: Partial<ChatThread> = {}): ChatThread => ({
  id,
  title: 'T',
  messages,
  created_at: '2024-01-01T00:00:00.000Z',
  updated_at,
  ...extra,
});

describe('thread rules', () => {
  it('titles a thread from its first user message or its selection chip', () => {
    const long = 'word '.repeat(20);
    const cases: Array<[ChatMessage[], string]> = [
      [[], 'New thread'],
      [[user('m1', '  Why   does\nthis  work? ')], 'Why does this work?'],
      [[user('m1', long)], `${'word '.repeat(8).trimEnd()}…`],
      [[user('m1', '', { chips: [{ id: 'c', kind: 'selection', label: 'A  quoted\n passage' }] } as Partial<ChatMessage>)], 'A quoted passage'],
      [[{ kind: 'assistant', id: 'a', text: 'Hello', created_at: 'x' } as ChatMessage], 'New thread'],
    ];
    for (const [messages, title] of cases) expect(threadTitle(messages)).toBe(title);
    const t = threadTitle([user('m1', 'x'.repeat(41))]);
    expect(t).toBe(`${'x'.repeat(39)}…`);
  });

  it('keeps a title once it is set', () => {
    const t = appendThreadMessage({ ...newChatThread(), title: 'Named' }, user('m', 'other'));
    expect(t.title).toBe('Named');
  });

  it('knows a failure its thread already shows as the last row', () => {
    const failed = { kind: 'error', id: 'm2', created_at: '2024-01-02', reason: 'Network down' } as ChatMessage;
    const threads = [thread('th-a', '2024-01-02', [user('m1', 'hi'), failed])];
    expect(errorShownInThread(threads, 'Network down')).toBe(true);
    expect(errorShownInThread(threads, 'Could not save threads')).toBe(false);
    expect(errorShownInThread([thread('th-b', '2024-01-02', [failed, user('m3', 'again')])], 'Network down')).toBe(false);
    expect(errorShownInThread(threads, null)).toBe(false);
  });

  it('picks the named thread, else the most recently updated non-dialogue one', () => {
    const a = thread('th-a', '2024-01-02');
    const b = thread('th-b', '2024-01-03');
    const d = thread('th-d', '2024-01-09', [], { dialogue: { skill_id: 's', original_inquiry: '', document_id: 'd', project_id: 'p', status: 'active' } });
    expect(activeThreadOf([a, b, d], null)?.id).toBe('th-b');
    expect(activeThreadOf([a, b, d], 'th-d')?.id).toBe('th-d');
    expect(activeThreadOf([a, b, d], 'th-gone')?.id).toBe('th-b');
    expect(activeThreadOf([d], null)).toBeNull();
  });
});

describe('chat store', () => {
  it('an empty new thread is never written; after a reload the most recent thread is active', async () => {
    const storage = fakeStorage({ threads: [thread('th-old', '2024-01-01'), thread('th-new', '2024-02-01')], active_thread_id: null });
    const store = createChatStore(storage.deps);
    await store.getState().loadThreads(ROOT);
    const fresh = store.getState().newThread(ROOT, null);
    await store.getState().clearActiveThread(ROOT);
    await store.getState().switchThread(ROOT, fresh.id);
    const last = storage.saved.at(-1)!;
    expect(last.active_thread_id).toBe(fresh.id);
    expect(last.threads.map((t) => t.id)).toEqual(['th-old', 'th-new']);

    const reloaded = createChatStore(storage.deps);
    await reloaded.getState().loadThreads(ROOT);
    expect(reloaded.getState().activeThreadId).toBe('th-new');
  });

  it('sending with no active id goes to the most recent non-dialogue thread and merges the focus', async () => {
    const storage = fakeStorage({
      threads: [thread('th-a', '2024-01-05', undefined, { focus: { kind: 'document', id: 'doc-1', includeBody: false } }), thread('th-b', '2024-01-01')],
      active_thread_id: null,
    });
    const store = createChatStore(storage.deps);
    await store.getState().loadThreads(ROOT);
    store.getState().setPendingContext({ suggestion: 'draft' });
    const sent = await store.getState().appendUserMessage(ROOT, '  Next?  ', 'bottom', { kind: 'document', id: 'doc-2' }, { kind: 'document', id: 'doc-2', title: 'Two' });
    expect(sent?.id).toBe('th-a');
    expect(sent?.focus).toEqual({ kind: 'document', id: 'doc-2', includeBody: false });
    expect(sent?.messages.at(-1)).toMatchObject({ kind: 'user', text: 'Next?', context: { kind: 'document', id: 'doc-2', title: 'Two' } });
    expect(store.getState().activeThreadId).toBe('th-a');
    expect(store.getState().pending.bottom.suggestion).toBeNull();
    expect(storage.saved.at(-1)?.active_thread_id).toBe('th-a');
  });

  it('refuses an empty message and one sent while an answer streams', async () => {
    const store = createChatStore(fakeStorage().deps);
    expect(await store.getState().appendUserMessage(ROOT, '   ')).toBeNull();
    store.setState({ streamAbort: new AbortController() });
    expect(await store.getState().appendUserMessage(ROOT, 'hello')).toBeNull();
    expect(store.getState().threads).toEqual([]);
  });

  it('a failed save of a new message puts the threads back and keeps the error', async () => {
    const storage = fakeStorage();
    const store = createChatStore(storage.deps);
    storage.failSaves(true);
    expect(await store.getState().appendUserMessage(ROOT, 'hello')).toBeNull();
    expect(store.getState()).toMatchObject({ threads: [], activeThreadId: null, error: 'disk full' });
  });

  it('switching threads while streaming is refused with its message', async () => {
    const storage = fakeStorage({ threads: [thread('th-a', '1'), thread('th-b', '2')], active_thread_id: 'th-a' });
    const store = createChatStore(storage.deps);
    await store.getState().loadThreads(ROOT);
    store.setState({ streamAbort: new AbortController() });
    expect(await store.getState().switchThread(ROOT, 'th-b')).toBeNull();
    expect(store.getState()).toMatchObject({ activeThreadId: 'th-a', error: STOP_BEFORE_SWITCH_MESSAGE });
  });

  it('a failed switch keeps the previous thread active', async () => {
    const storage = fakeStorage({ threads: [thread('th-a', '1'), thread('th-b', '2')], active_thread_id: 'th-a' });
    const store = createChatStore(storage.deps);
    await store.getState().loadThreads(ROOT);
    storage.failSaves(true);
    expect(await store.getState().switchThread(ROOT, 'th-b')).toBeNull();
    expect(store.getState()).toMatchObject({ activeThreadId: 'th-a', error: 'disk full' });
  });

  it('setting the same model twice answers false the second time and saves nothing', async () => {
    const storage = fakeStorage({ threads: [thread('th-a', '1')], active_thread_id: 'th-a' });
    const store = createChatStore(storage.deps);
    await store.getState().loadThreads(ROOT);
    expect(await store.getState().setThreadModel(ROOT, 'th-a', 'claude-opus-4-8')).toBe(true);
    const saves = storage.saved.length;
    expect(await store.getState().setThreadModel(ROOT, 'th-a', 'claude-opus-4-8')).toBe(false);
    expect(storage.saved.length).toBe(saves);
    expect(await store.getState().setThreadModel(ROOT, 'th-missing', 'claude-opus-4-8')).toBe(false);
  });

  it('a failed save of a thread field rethrows, sets the error and keeps the change', async () => {
    const storage = fakeStorage({ threads: [thread('th-a', '1')], active_thread_id: 'th-a' });
    const store = createChatStore(storage.deps);
    await store.getState().loadThreads(ROOT);
    storage.failSaves(true);
    await expect(store.getState().setThreadEffort(ROOT, 'th-a', 'high')).rejects.toThrow('disk full');
    expect(store.getState().error).toBe('disk full');
    expect(store.getState().threads[0].effort).toBe('high');
  });

  it('loads without stream placeholders and running activity entries', async () => {
    const messages = [
      user('m1', 'q'),
      { kind: 'streaming', id: 'msg-s', created_at: 'x' },
      { kind: 'activity', id: 'act-1', created_at: 'x', skill_id: 's', label: 'L', status: 'running' },
      { kind: 'activity', id: 'act-2', created_at: 'x', skill_id: 's', label: 'L', status: 'complete' },
    ] as ChatMessage[];
    const store = createChatStore(fakeStorage({ threads: [thread('th-a', '1', messages)], active_thread_id: 'th-a' }).deps);
    await store.getState().loadThreads(ROOT);
    expect(store.getState().threads[0].messages.map((m) => m.id)).toEqual(['m1', 'act-2']);
  });

  it('a load that finishes after the writer moved on is dropped; an opening dialogue stays active', async () => {
    const storage = fakeStorage({ threads: [thread('th-a', '1')], active_thread_id: 'th-a' });
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const slow: ChatStoreDeps = {
      ...storage.deps,
      loadWorkspaceThreads: async (root) => {
        await gate;
        return storage.deps.loadWorkspaceThreads(root);
      },
    };
    const store = createChatStore(slow);
    const loading = store.getState().loadThreads(ROOT);
    store.getState().newThread(ROOT, null);
    release();
    await loading;
    expect(store.getState().threads.map((t) => t.id)).not.toContain('th-a');

    const dialogueStore = createChatStore(storage.deps);
    const opening = dialogueStore
      .getState()
      .newThread(ROOT, null, { skill_id: 'socratic-inquiry', original_inquiry: 'Q', document_id: 'd', project_id: 'p', status: 'active' });
    await dialogueStore.getState().loadThreads(ROOT);
    expect(dialogueStore.getState().activeThreadId).toBe(opening.id);
    expect(dialogueStore.getState().threads.map((t) => t.id)).toEqual(['th-a', opening.id]);
  });

  it('a failed load keeps the threads and sets the error', async () => {
    const store = createChatStore({ ...fakeStorage().deps, loadWorkspaceThreads: async () => Promise.reject(new Error('unreadable')) });
    store.getState().newThread(ROOT, null);
    await store.getState().loadThreads(ROOT);
    expect(store.getState().threads).toHaveLength(1);
    expect(store.getState().error).toBe('unreadable');
  });

  it('answers a question round with one user message of header and answer parts', () => {
    const answered = vi.fn();
    const store = createChatStore({ ...fakeStorage().deps, answerPendingQuestion: answered });
    const t = store.getState().newThread(ROOT, null);
    const questions = [
      { question: 'How broad?', header: 'Scope' },
      { question: 'Which register?', header: 'Tone' },
      { question: 'Unanswered?', header: 'Skip' },
    ];
    store.setState({ pendingQuestion: { toolUseId: 'tu', threadId: t.id, questions } });
    const answers = { 'How broad?': 'Narrow', 'Which register?': 'Formal' };
    store.getState().answerQuestion(answers);
    expect(store.getState().pendingQuestion).toBeNull();
    expect(store.getState().threads[0].messages.map((m) => (m.kind === 'user' ? m.text : ''))).toEqual(['Scope: Narrow · Tone: Formal']);
    expect(answered).toHaveBeenCalledWith(answers);
  });

  it('stopping an answer freezes its display, rejects a waiting question and aborts the turn', () => {
    const rejected = vi.fn();
    const store = createChatStore({ ...fakeStorage().deps, rejectPendingQuestion: rejected });
    const abort = new AbortController();
    store.setState({
      streamAbort: abort,
      streamStatus: 'streaming',
      streamingTarget: { threadId: 'th', messageId: 'msg-stop', created_at: 'x' },
      pendingQuestion: { toolUseId: 'tu', threadId: 'th', questions: [] },
    });
    store.getState().abortStream();
    expect(store.getState()).toMatchObject({ streamStatus: 'stopping', pendingQuestion: null });
    expect(abort.signal.aborted).toBe(true);
    expect(rejected.mock.calls[0][0]).toMatchObject({ name: 'AbortError', message: 'Stream aborted' });
    streamDisplayBuffer.appendText('msg-stop', 'late');
    streamDisplayBuffer.flushSync();
    expect(streamDisplayBuffer.snapshot('msg-stop').text).toBe('');
    streamDisplayBuffer.clear('msg-stop');
  });

  it('records suggestion decisions by index and refuses unknown messages', async () => {
    const assistant = {
      kind: 'assistant',
      id: 'msg-a',
      text: 'Answer',
      created_at: 'x',
      task_suggestions: [{ description: 'One', links: [] }, { description: 'Two', links: [] }],
      memory_suggestions: [{ body: 'I write British English' }],
    } as ChatMessage;
    const storage = fakeStorage({ threads: [thread('th-a', '1', [user('m', 'q'), assistant])], active_thread_id: 'th-a' });
    const store = createChatStore(storage.deps);
    await store.getState().loadThreads(ROOT);
    const dismissed = { kind: 'dismissed' as const, dismissed_at: '2024-01-01T00:00:00.000Z' };
    expect(await store.getState().setTaskSuggestionState(ROOT, 'msg-a', 1, dismissed)).toBe(true);
    expect(await store.getState().setTaskSuggestionStates(ROOT, 'msg-a', [{ suggestionIndex: 7, state: dismissed }])).toBe(false);
    expect(await store.getState().setMemorySuggestionStates(ROOT, 'msg-a', [{ suggestionIndex: 0, state: dismissed }])).toBe(true);
    expect(await store.getState().appendTaskSuggestion(ROOT, 'msg-none', { description: 'x', links: [] })).toBe(false);
    expect(await store.getState().appendTaskSuggestion(ROOT, 'msg-a', { description: 'Three', links: [] })).toBe(true);
    const saved = storage.saved.at(-1)!.threads[0].messages[1];
    expect(saved).toMatchObject({
      task_suggestions: [{ description: 'One' }, { description: 'Two', state: dismissed }, { description: 'Three' }],
      memory_suggestions: [{ state: dismissed }],
    });
  });
});

describe('chat store across a workspace switch', () => {
  function twoWorkspaces() {
    const files = new Map<string, ThreadsFile>([
      ['/a', { threads: [thread('th-a', '2024-01-02')], active_thread_id: 'th-a' }],
      ['/b', { threads: [thread('th-b', '2024-01-03')], active_thread_id: 'th-b' }],
    ]);
    const deps: ChatStoreDeps = {
      loadWorkspaceThreads: vi.fn(async (root: string) => structuredClone(files.get(root) ?? emptyThreadsFile())),
      saveWorkspaceThreads: vi.fn(async (root: string, next: ThreadsFile) => void files.set(root, structuredClone(next))),
    };
    const store = createChatStore(deps);
    const off = subscribeChatStore(store);
    const ids = (root: string) => files.get(root)?.threads.map((t) => t.id);
    return { store, off, ids };
  }

  it("leaves no thread of the workspace left in the store, and a late save of it never takes the other's threads", async () => {
    const { store, off, ids } = twoWorkspaces();
    await store.getState().loadThreads('/a');
    await appEvents.emit('workspaceChanged', { workspacePath: '/b', previousRootPath: '/a' });
    expect(store.getState().threads).toEqual([]);
    await store.getState().loadThreads('/b');
    // The answer streamed in the first workspace ends now and saves for it.
    await store.getState().persistThreads('/a');
    expect(ids('/a')).toEqual(['th-a']);
    expect(await store.getState().appendUserMessage('/b', 'In the second one')).not.toBeNull();
    expect(ids('/b')).toEqual(['th-b']);
    expect(store.getState().threads.map((t) => t.id)).toEqual(['th-b']);
    off();
  });
});
