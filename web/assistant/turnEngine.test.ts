import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { abortError } from '../core';
import {
  answerPendingQuestion,
  configureModelTools,
  ProviderStreamError,
  type ProviderStreamEvent,
  type StreamModelTurnOptions,
  type ToolResultBlock,
  type ToolUseBlock,
} from '../model';
import { resetModelToolHooks } from '../model/toolHooks';
import { emptyThreadsFile, type ThreadsFile, type SourceRecord } from '../workspace';
import { createChatStore } from './chatStore';
import { StreamDisplayBuffer } from './streamBuffer';
import { extractFencedItems } from './suggestions';
import type { ChatMessage, ChatThread } from './threads';
import { createTurnEngine, mentionedSourceIds, type TurnEngineDeps, type TurnOptions } from './turnEngine';
import { CONDITION_WAIT } from '../core/testing/waits';

const ROOT = '/ws';
const T0 = '2024-01-01T00:00:00.000Z';

/** One scripted answer: text parts, stream events and tool calls, in order; 'hold' waits for the abort. */
type Step =
  | { text: string }
  | { event: ProviderStreamEvent }
  | { tool: ToolUseBlock }
  | 'hold'
  | { fail: Error };

interface Script {
  steps: Step[];
  content?: unknown[];
  usage?: Record<string, number>;
}

function fakeStream(scripts: Script[]) {
  const calls: StreamModelTurnOptions[] = [];
  const toolResults: (ToolResultBlock | null | undefined)[] = [];
  const stream = async (options: StreamModelTurnOptions): Promise<string> => {
    calls.push(options);
    const script = scripts.shift() ?? { steps: [] };
    const signal = options.signal!;
    const aborted = () => {
      if (signal.aborted) throw abortError('Stream aborted');
    };
    let text = '';
    for (const step of script.steps) {
      await Promise.resolve();
      aborted();
      if (step === 'hold') {
        await new Promise<void>((resolve) => signal.addEventListener('abort', () => resolve(), { once: true }));
        aborted();
      } else if ('text' in step) {
        text += step.text;
        options.onText?.(step.text);
      } else if ('event' in step) options.onEvent?.(step.event);
      else if ('tool' in step) toolResults.push(await options.onToolUse?.(step.tool));
      else throw step.fail;
    }
    if (script.content) options.onAssistantContent?.(script.content as never);
    if (script.usage) options.onUsage?.(script.usage as never);
    return text;
  };
  return { stream, calls, toolResults };
}

const user = (id: string, text: string): ChatMessage => ({ kind: 'user', id, text, created_at: T0 }) as ChatMessage;
const thread = (messages: ChatMessage[], extra: Partial<ChatThread> = {}): ChatThread => ({
  id: 'th-1',
  title: 'T',
  messages,
  created_at: T0,
  updated_at: T0,
  ...extra,
});

const DOCUMENT = { id: 'doc-1', title: 'Draft', inquiry: 'Why?', body: 'Body text.', folderId: 'fold-1' };
const source = (id: string, title = `Source ${id}`): SourceRecord =>
  ({ id, title, path: `sources/${id}.md`, created_at: T0, updated_at: T0 }) as unknown as SourceRecord;

function setup(scripts: Script[], options: { threads?: ChatThread[]; deps?: Partial<TurnEngineDeps> } = {}) {
  const saved: ThreadsFile[] = [];
  const store = createChatStore({
    loadWorkspaceThreads: async () => emptyThreadsFile(),
    saveWorkspaceThreads: async (_root, file) => {
      saved.push(structuredClone(file));
    },
  });
  const threads = options.threads ?? [thread([user('msg-u1', 'Tell me more')])];
  store.setState({ threads, activeThreadId: threads[0]?.id ?? null });
  const fake = fakeStream(scripts);
  const display = new StreamDisplayBuffer({ frames: () => null });
  const deps: TurnEngineDeps = {
    stream: fake.stream,
    backendMode: () => null,
    memories: () => [],
    bits: () => [],
    documentEntries: () => [],
    readSourceFile: vi.fn(async (_root: string, path: string) => `Text of ${path}`),
    extractDialogueUpdates: (text) => ({ text, updates: [] }),
    runReadTool: vi.fn(async (call: ToolUseBlock) =>
      call.name === 'tavlin_read_document' ? { type: 'tool_result' as const, tool_use_id: call.id, content: 'doc' } : undefined,
    ),
    runDiscoveryTool: vi.fn(async () => undefined),
    runAddMarginNoteTool: vi.fn(async () => undefined),
    runFindEvidenceTool: vi.fn(async () => undefined),
    display,
    ...options.deps,
  };
  const engine = createTurnEngine(store, deps);
  const messages = () => store.getState().threads[0]!.messages;
  return { store, engine, fake, saved, deps, display, messages };
}

const documentTurn = (extra: Partial<TurnOptions> = {}): Record<string, unknown> =>
  ({ lens: 'document', document: DOCUMENT, sources: [], sourceAnnotations: [], model: 'claude-sonnet-4-6', ...extra }) as Record<string, unknown>;

const thinkingEvents = (index: number, ...parts: string[]): Step[] => [
  { event: { type: 'content_block_start', index, content_block: { type: 'thinking', thinking: '' } } as ProviderStreamEvent },
  ...parts.map((thinking): Step => ({ event: { type: 'content_block_delta', index, delta: { type: 'thinking_delta', thinking } } as ProviderStreamEvent })),
  { event: { type: 'content_block_stop', index } as ProviderStreamEvent },
];

beforeEach(() => {
  configureModelTools({ extractFencedItems });
});
afterEach(() => {
  resetModelToolHooks();
});

describe('a full turn', () => {
  it('stores the answer with thinking, a tool step, task and memory suggestions, citations and usage', async () => {
    const fence = (name: string, body: unknown) => '```' + name + '\n' + JSON.stringify(body) + '\n```';
    const answer =
      'Here is a plan.\n' +
      fence('tavlin-task-suggestions', [{ description: 'Tighten the claim', links: [] }]) +
      '\n' +
      fence('tavlin-memory-suggestions', [{ body: 'Prefers short answers' }]) +
      '\n' +
      fence('tavlin-citations', [{ index: 2, label: 'Draft', target: { kind: 'document', document_id: 'doc-1' } }]);
    const content = [
      { type: 'text', text: 'Here is a plan.', citations: [{ type: 'web_search_result_location', url: 'https://example.org/a', title: 'A' }] },
    ];
    const { engine, fake, saved, display, messages, deps } = setup([
      {
        steps: [
          ...thinkingEvents(0, 'Let me ', 'look.'),
          { tool: { type: 'tool_use', id: 'tu-1', name: 'tavlin_read_document', input: { document_id: 'doc-1' } } },
          { text: answer.slice(0, 10) },
          { text: answer.slice(10) },
        ],
        content,
        usage: { inputTokens: 10, outputTokens: 20, cacheCreationInputTokens: 0, cacheReadInputTokens: 0 },
      },
    ]);
    const seenSteps: unknown[] = [];
    const setSteps = display.setSteps.bind(display);
    display.setSteps = (id, steps) => {
      seenSteps.push(structuredClone(steps));
      setSteps(id, steps);
    };

    await engine.streamAssistant(ROOT, documentTurn());

    expect(deps.runReadTool).toHaveBeenCalledTimes(1);
    expect(fake.toolResults[0]).toMatchObject({ tool_use_id: 'tu-1', content: 'doc' });
    expect(seenSteps.at(-1)).toEqual([{ id: 'tu-1', label: expect.any(String), state: 'done' }]);
    const stored = saved.at(-1)!.threads[0]!.messages.at(-1)!;
    expect(messages().at(-1)).toEqual(stored);
    expect(stored).toMatchObject({
      kind: 'assistant',
      text: 'Here is a plan.',
      thinking_blocks: ['Let me look.'],
      task_suggestions: [
        {
          description: 'Tighten the claim',
          links: [{ type: 'document', document_id: 'doc-1' }],
          origin: { document_id: 'doc-1', project_id: 'fold-1' },
        },
      ],
      memory_suggestions: [{ body: 'Prefers short answers' }],
      citations: [
        { index: 2, label: 'Draft', target: { kind: 'document', document_id: 'doc-1' } },
        { index: 3, target: { kind: 'web', url: 'https://example.org/a' } },
      ],
      anthropic_content: content,
      usage: expect.objectContaining({ input_tokens: 10, output_tokens: 20 }),
    });
    expect(stored.id).toMatch(/^msg-.{8}$/u);
  });

  it('builds the request from the lens, the backend mode and the model', async () => {
    const cases: Array<{ name: string; mode: 'direct_anthropic' | 'access_code_azure' | null; options: Partial<TurnOptions>; expected: Record<string, unknown> }> = [
      {
        name: 'no backend mode',
        mode: null,
        options: {},
        expected: { temperature: 0.75, maxTokens: 2048, maxToolTurns: 8, thinking: undefined },
      },
      {
        name: 'direct, adaptive model',
        mode: 'direct_anthropic',
        options: { model: 'claude-sonnet-4-6' },
        expected: { thinking: { type: 'adaptive', display: 'summarized' }, maxTokens: 4096, temperature: undefined },
      },
      {
        name: 'another surface',
        mode: 'direct_anthropic',
        options: { surfaceId: 'skill-execution' },
        expected: { system: undefined, thinking: undefined, temperature: undefined, maxTokens: undefined, maxToolTurns: undefined, tools: expect.any(Array) },
      },
    ];
    for (const c of cases) {
      const { engine, fake } = setup([{ steps: [{ text: 'ok' }] }], { deps: { backendMode: () => c.mode } });
      await engine.streamAssistant(ROOT, documentTurn(c.options));
      const request = fake.calls[0]!;
      expect(request, c.name).toMatchObject(Object.fromEntries(Object.entries(c.expected).filter(([, v]) => v !== undefined)));
      for (const [key, value] of Object.entries(c.expected)) if (value === undefined) expect(request[key as keyof StreamModelTurnOptions], `${c.name} ${key}`).toBeUndefined();
      const messages = request.messages!;
      expect(messages[0]!.content as string, c.name).toContain('Draft');
      expect(messages.at(-1), c.name).toEqual({ role: 'user', content: expect.stringContaining('Tell me more') });
    }
  });

  it('offers the tools in order, only the last one with a schema marked for the cache', async () => {
    const { engine, fake } = setup([{ steps: [{ text: 'ok' }] }]);
    await engine.streamAssistant(ROOT, documentTurn({ sources: [source('src-1')] }));
    const tools = fake.calls[0]!.tools as Record<string, unknown>[];
    const names = tools.map((t) => t.name);
    expect(names.slice(-2)).toEqual(['tavlin_find_evidence_for_inquiry', 'tavlin_add_margin_note']);
    expect(names).toContain('tavlin_ask_user_question');
    expect(tools.filter((t) => t.cache_control)).toEqual([tools.at(-1)]);
    expect(tools.at(-1)!.cache_control).toEqual({ type: 'ephemeral', ttl: '5m' });
  });
});

describe('stopping, failing, retrying and continuing', () => {
  it('keeps what was streamed before a stop, marked as stopped; nothing when nothing arrived', async () => {
    const cases: Array<[string, Step[], Record<string, unknown> | null]> = [
      ['nothing yet', ['hold'], null],
      ['some text', [{ text: 'Half an ' }, { text: 'answer' }, 'hold'], { text: 'Half an answer', stopped: true }],
      ['only thinking', [...thinkingEvents(0, 'Pondering'), 'hold'], { text: '', stopped: true, thinking_blocks: ['Pondering'] }],
    ];
    for (const [name, steps, expected] of cases) {
      const { engine, store, saved, messages } = setup([{ steps }]);
      const turn = engine.streamAssistant(ROOT, documentTurn());
      await vi.waitFor(() => expect(store.getState().streamStatus).toBe('streaming'), CONDITION_WAIT);
      for (let i = 0; i < 10; i += 1) await Promise.resolve();
      store.getState().abortStream();
      await turn;
      if (expected) expect(messages().at(-1), name).toMatchObject({ kind: 'assistant', ...expected });
      else expect(messages(), name).toHaveLength(1);
      expect(store.getState()).toMatchObject({ streamAbort: null, streamStatus: 'idle', streamingTarget: null, error: null });
      expect(saved.at(-1)!.threads[0]!.messages, name).toEqual(messages());
    }
  });

  it('turns a failure into an error message that retry and continue accept only for retryable kinds', async () => {
    const { engine, store, messages, fake } = setup([
      { steps: [{ text: 'Partial ' }, { fail: new ProviderStreamError('Connection reset', 'network') }] },
      { steps: [{ text: 'Second try' }] },
    ]);
    await engine.streamAssistant(ROOT, documentTurn());
    const error = messages().at(-1)!;
    expect(error).toMatchObject({ kind: 'error', reason: 'Connection reset', error_kind: 'network', partial_text: 'Partial' });
    expect(store.getState().error).toBe('Connection reset');

    await engine.continueErrorMessage(ROOT, error.id, documentTurn());
    expect(messages().slice(1)).toMatchObject([
      { kind: 'assistant', id: error.id, created_at: error.created_at, text: 'Partial', stopped: true },
      { kind: 'user', text: 'Continue from the previous partial answer without repeating it.' },
      { kind: 'assistant', text: 'Second try' },
    ]);
    expect(fake.calls).toHaveLength(2);
  });

  it('retries by removing the error and streaming again', async () => {
    const { engine, messages } = setup([{ steps: [{ fail: new ProviderStreamError('Busy', 'rate_limit') }] }, { steps: [{ text: 'Done' }] }]);
    await engine.streamAssistant(ROOT, documentTurn());
    const error = messages().at(-1)!;
    expect(error).not.toHaveProperty('partial_text');
    await engine.continueErrorMessage(ROOT, error.id, documentTurn()); // no partial text: refused
    expect(messages().at(-1)).toEqual(error);
    await engine.retryErrorMessage(ROOT, error.id, documentTurn());
    expect(messages().map((m) => m.kind)).toEqual(['user', 'assistant']);
    expect(messages().at(-1)).toMatchObject({ text: 'Done' });
  });

  it('refuses to retry or continue failures that are not retryable', async () => {
    const failures: Array<[string, Error]> = [
      ['auth', new ProviderStreamError('Bad key', 'auth')],
      ['plain', new Error('Tool loop exceeded')],
    ];
    for (const [name, failure] of failures) {
      const { engine, messages, fake } = setup([{ steps: [{ text: 'x' }, { fail: failure }] }]);
      await engine.streamAssistant(ROOT, documentTurn());
      const error = messages().at(-1)!;
      expect(error.kind, name).toBe('error');
      await engine.retryErrorMessage(ROOT, error.id, documentTurn());
      await engine.continueErrorMessage(ROOT, error.id, documentTurn());
      expect(messages().at(-1), name).toEqual(error);
      expect(fake.calls, name).toHaveLength(1);
    }
  });

  it('does nothing while another turn runs, and reports a missing active thread', async () => {
    const { engine, store, fake } = setup([{ steps: ['hold'] }]);
    const first = engine.streamAssistant(ROOT, documentTurn());
    await vi.waitFor(() => expect(fake.calls).toHaveLength(1), CONDITION_WAIT);
    await engine.streamAssistant(ROOT, documentTurn());
    expect(fake.calls).toHaveLength(1);
    store.getState().abortStream();
    await first;

    const empty = setup([], { threads: [] });
    await empty.engine.streamAssistant(ROOT, documentTurn());
    expect(empty.store.getState().error).toBe('No active thread to stream into');
    expect(empty.fake.calls).toHaveLength(0);
  });

  it('keeps the saved thread when a save fails, with the failure in error', async () => {
    const { engine, store } = setup([{ steps: [{ text: 'ok' }] }]);
    store.setState({ persistThreads: async () => Promise.reject(new Error('disk full')) });
    await engine.streamAssistant(ROOT, documentTurn());
    expect(store.getState().error).toBe('disk full');
    expect(store.getState().threads[0]!.messages.at(-1)).toMatchObject({ text: 'ok' });
  });
});

describe('context and extraction', () => {
  it('reads each mentioned source once, at most four, skipping unknown ones', async () => {
    const ids = ['s1', 's2', 's3', 's4', 's5'];
    const text = `${ids.map((id) => `[[source:${id}]]`).join(' ')} again [[source:s1]] [[source:s2]] [[source:s3]] [[source:s4]]`;
    expect(mentionedSourceIds(text)).toEqual(['s1', 's2', 's3', 's4']);
    const { engine, deps, fake } = setup([{ steps: [{ text: 'ok' }] }], { threads: [thread([user('msg-u', text)])] });
    await engine.streamAssistant(ROOT, documentTurn({ sources: [source('s1'), source('s3'), source('s4'), source('s5')] }));
    expect((deps.readSourceFile as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[1])).toEqual(['sources/s1.md', 'sources/s3.md', 'sources/s4.md']);
    expect(fake.calls[0]!.messages![0]!.content as string).toContain('Text of sources/s3.md');
  });

  it('stores an answer of only a citations fence with empty text', async () => {
    const fenceOnly = '```tavlin-citations\n[{"index":1,"label":"S","target":{"kind":"source","source_id":"s1"}}]\n```';
    const { engine, messages } = setup([{ steps: [{ text: fenceOnly }] }]);
    await engine.streamAssistant(ROOT, documentTurn());
    expect(messages().at(-1)).toMatchObject({ kind: 'assistant', text: '', citations: [{ index: 1, label: 'S' }] });
  });

  it('removes the memory fence in a source chat without storing suggestions', async () => {
    const { engine, messages, fake } = setup([{ steps: [{ text: 'About it.\n```tavlin-memory-suggestions\n[{"body":"x"}]\n```' }] }]);
    await engine.streamAssistant(ROOT, {
      lens: 'source',
      source: { id: 's1', title: 'Paper', body: 'Paper body' },
      sources: [],
      sourceAnnotations: [],
      model: 'claude-sonnet-4-6',
    });
    const last = messages().at(-1)!;
    expect(last).toMatchObject({ kind: 'assistant', text: 'About it.' });
    expect(last).not.toHaveProperty('memory_suggestions');
    expect(fake.calls[0]!.messages![0]!.content as string).toContain('# Source: Paper');
    expect((fake.calls[0]!.tools as { name: string }[]).map((t) => t.name)).not.toContain('tavlin_add_margin_note');
  });

  it('splits the answer around a question to the writer', async () => {
    const { engine, store, messages } = setup([
      {
        steps: [
          { text: 'Before the question.' },
          {
            tool: {
              type: 'tool_use',
              id: 'tu-q',
              name: 'tavlin_ask_user_question',
              input: { questions: [{ question: 'Which?', header: 'Pick', options: [{ body: 'A' }, { body: 'B' }] }] },
            },
          },
          { text: 'After the answer.' },
        ],
      },
    ]);
    const turn = engine.streamAssistant(ROOT, documentTurn());
    await vi.waitFor(() => expect(store.getState().pendingQuestion).not.toBeNull(), CONDITION_WAIT);
    const messageId = store.getState().streamingTarget!.messageId;
    expect(messages().at(-1)).toMatchObject({ kind: 'assistant', text: 'Before the question.' });
    answerPendingQuestion({ 'Which?': 'A' });
    await turn;
    const replies = messages().filter((m) => m.kind === 'assistant');
    expect(replies.map((m) => (m as { text: string }).text)).toEqual(['Before the question.', 'After the answer.']);
    expect(replies[1]!.id).toBe(messageId);
    expect(replies[0]!.id).not.toBe(messageId);
  });
});
