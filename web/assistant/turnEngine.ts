// The turn engine: one assistant answer in a chat or dialogue thread. It builds the request from
// the thread and the writer's context, streams the answer through the model stream client while the
// display buffer shows it, runs the assistant's tool calls, and finally stores the answer with its
// thinking, citations and suggestions, or an error, or the part streamed before the writer stopped.
import { createLogger, errorMessage, isAbortError, normalizeEffort, supportsAdaptiveThinking } from '../core';
import {
  askUserToolDefinitions,
  collectCitations,
  discoveryToolDefinitions,
  EPHEMERAL_CACHE_CONTROL,
  evidenceToolDefinitions,
  extractCitationsBlock,
  isAskUserQuestionTool,
  marginNoteToolDefinitions,
  readToolDefinitions,
  runAddMarginNoteTool,
  runAskUserQuestion,
  runDiscoveryTool,
  runFindEvidenceTool,
  runReadTool,
  streamModelTurn,
  toolActivityLabel,
  wantsWebTools,
  webToolDefinitions,
  type BackendMode,
  type ProviderStreamEvent,
  type StreamModelTurnOptions,
  type ToolResultBlock,
  type ToolUseBlock,
} from '../model';
import { cleanDocumentBody, makeId, nowIso, type Annotation, type DocumentAnnotation, type SourceRecord, type Task } from '../workspace';
import type { ChatStoreState } from './chatStore';
import {
  buildAwareness,
  buildDocumentContext,
  buildSourceContext,
  buildWorkspaceContext,
  documentContextMessage,
  REFERENCED_SOURCE_LIMIT,
  sourceContextMessage,
  workspaceContextMessage,
  type ReferencedSourceInput,
  type SkillResult,
} from './contextBuilders';
import { DIRECT_WEB_NOTE, DOCUMENT_CHAT_PROMPT, SOURCE_CHAT_PROMPT, WEB_SEARCH_NOTE, CONTINUATION_REQUEST } from './prompts';
import { threadHistoryMessages, toStoredUsage, type UsageRecord } from './requestShaping';
import { streamDisplayBuffer as defaultDisplay, type StreamDisplayBuffer, type StreamStep } from './streamBuffer';
import { extractMemorySuggestions, extractTaskSuggestions } from './suggestions';
import { activeThreadOf, appendThreadMessage, replaceThread, type AssistantMessage, type ChatMessage, type ChatThread } from './threads';

const log = createLogger('chat');

export const MAX_REFERENCED_SOURCES = REFERENCED_SOURCE_LIMIT;
export const MAX_REPLAY_CONTENT_BYTES = 120_000;
export const CHAT_TOOL_ROUNDS = 8;
export const CHAT_SURFACE = 'chat-default';
export const NO_ACTIVE_THREAD_MESSAGE = 'No active thread to stream into';
export const RETRYABLE_TURN_ERROR_KINDS: readonly string[] = ['rate_limit', 'server', 'network', 'idle_timeout', 'parse'];

export interface TurnOptions {
  lens?: 'document' | 'source' | 'workspace';
  document?: { id: string; title: string; inquiry?: string | null; body: string; folderId?: string | null; folder_id?: string | null };
  source?: { id: string; title: string; body: string };
  sources?: readonly SourceRecord[];
  sourceAnnotations?: readonly Annotation[];
  documentComments?: readonly DocumentAnnotation[];
  tasks?: readonly Task[];
  skillResults?: readonly SkillResult[];
  projectBrief?: string | null;
  includeBody?: boolean;
  model: string;
  effort?: string | null;
  surfaceId?: string;
  systemPrompt?: string;
}

type DialogueUpdate = NonNullable<AssistantMessage['dialogue_updates']>[number];

/** What the engine reads and calls outside the chat store; tests replace any of it. */
export interface TurnEngineDeps {
  stream(options: StreamModelTurnOptions): Promise<string>;
  backendMode(): BackendMode | null;
  memories(): readonly { text: string; kind?: 'semantic' | 'procedural' }[];
  bits(): readonly { id: string; body: string }[];
  documentEntries(): readonly { id: string; title: string; inquiry: string }[];
  readSourceFile(root: string, path: string): Promise<string>;
  /** Takes the dialogue updates out of an answer; none until dialogues are read. */
  extractDialogueUpdates(text: string): { text: string; updates: DialogueUpdate[] };
  runReadTool(call: ToolUseBlock, root: string): Promise<ToolResultBlock | undefined>;
  runDiscoveryTool(call: ToolUseBlock, root: string): Promise<ToolResultBlock | undefined>;
  runAddMarginNoteTool(call: ToolUseBlock, documentId: string, root: string): Promise<ToolResultBlock | undefined>;
  runFindEvidenceTool(call: ToolUseBlock, documentId: string, root: string): Promise<ToolResultBlock | undefined>;
  display: StreamDisplayBuffer;
}

export interface ChatStoreHandle {
  getState(): ChatStoreState;
  setState(change: Partial<ChatStoreState>): void;
}

export const defaultTurnDeps = (): Omit<TurnEngineDeps, 'backendMode' | 'memories' | 'bits' | 'documentEntries' | 'readSourceFile'> => ({
  stream: streamModelTurn,
  extractDialogueUpdates: (text) => ({ text, updates: [] }),
  runReadTool,
  runDiscoveryTool,
  runAddMarginNoteTool,
  runFindEvidenceTool,
  display: defaultDisplay,
});

const SOURCE_MENTION = /\[\[source:([A-Za-z0-9_-]+)\]\]/gu;

/** The distinct source ids mentioned in a text, in order, at most `limit`. */
export function mentionedSourceIds(text: string, limit = MAX_REFERENCED_SOURCES): string[] {
  const ids: string[] = [];
  for (const match of text.matchAll(SOURCE_MENTION)) {
    const id = match[1]!;
    if (!ids.includes(id)) ids.push(id);
    if (ids.length >= limit) break;
  }
  return ids;
}

function lastUserText(thread: ChatThread): string {
  for (let i = thread.messages.length - 1; i >= 0; i -= 1) {
    const m = thread.messages[i]!;
    if (m.kind === 'user') return m.text;
  }
  return '';
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The error marker of a web tool result: an error code or kind found within four levels. */
export function webErrorMarker(value: unknown, depth = 0): string | null {
  if (depth > 4) return null;
  if (Array.isArray(value)) {
    for (const element of value) {
      const marker = webErrorMarker(element, depth + 1);
      if (marker) return marker;
    }
    return null;
  }
  if (!isRecord(value)) return null;
  if (typeof value.error_code === 'string') return value.error_code;
  if (typeof value.code === 'string' && value.is_error === true) return value.code;
  if (value.is_error === true) return 'error';
  if (typeof value.type === 'string' && value.type.endsWith('_error')) return value.type;
  for (const inner of Object.values(value)) {
    const marker = webErrorMarker(inner, depth + 1);
    if (marker) return marker;
  }
  return null;
}

/** Tools offered for a turn, in order, the last one with an input schema marked for the prompt cache. */
export function turnTools(input: { chat: boolean; lens: string; hasSources: boolean; web: boolean }): unknown[] {
  const tools: Record<string, unknown>[] = [];
  const add = (list: readonly object[]): void => {
    tools.push(...(list as Record<string, unknown>[]));
  };
  if (input.chat) add([...readToolDefinitions(), ...askUserToolDefinitions(), ...discoveryToolDefinitions()]);
  if (input.lens === 'document' && input.hasSources) add(evidenceToolDefinitions());
  if (input.lens === 'document') add(marginNoteToolDefinitions());
  if (input.web) add(webToolDefinitions());
  for (let i = tools.length - 1; i >= 0; i -= 1) {
    if (tools[i]!.input_schema !== undefined) {
      tools[i] = { ...tools[i], cache_control: { ...EPHEMERAL_CACHE_CONTROL } };
      break;
    }
  }
  return tools;
}

function jsonBytes(value: unknown): number | null {
  try {
    return new TextEncoder().encode(JSON.stringify(value)).length;
  } catch {
    return null;
  }
}

export function createTurnEngine(store: ChatStoreHandle, deps: TurnEngineDeps) {
  const display = deps.display;

  const appendTo = (threadId: string, message: ChatMessage): void => {
    const thread = store.getState().threads.find((t) => t.id === threadId);
    if (!thread) return;
    store.setState({ threads: replaceThread(store.getState().threads, appendThreadMessage(thread, message)) });
  };

  async function referencedSources(root: string, thread: ChatThread, sources: readonly SourceRecord[]): Promise<ReferencedSourceInput[]> {
    const ids = mentionedSourceIds(lastUserText(thread));
    const read = await Promise.all(
      ids.map(async (id): Promise<ReferencedSourceInput | null> => {
        const record = sources.find((s) => s.id === id);
        if (!record) {
          log.warn('chat.referenced_source_missing', { source_id: id });
          return null;
        }
        try {
          const body = cleanDocumentBody(await deps.readSourceFile(root, record.path));
          return { id, title: record.title, path: record.path, body };
        } catch (error) {
          log.warn('chat.referenced_source_read_failed', { source_id: id, error: errorMessage(error) });
          return { id, title: record.title, path: record.path, body: '', readError: errorMessage(error) };
        }
      }),
    );
    return read.filter((s): s is ReferencedSourceInput => s !== null);
  }

  async function streamAssistant(root: string, rawOptions?: Record<string, unknown>): Promise<void> {
    const options = (rawOptions ?? {}) as unknown as TurnOptions;
    const start = store.getState();
    if (start.streamAbort) return;
    const thread = activeThreadOf(start.threads, start.activeThreadId);
    if (!thread) {
      store.setState({ error: NO_ACTIVE_THREAD_MESSAGE });
      return;
    }
    const threadId = thread.id;
    const messageId = makeId('msg');
    const createdAt = nowIso();
    const abort = new AbortController();
    store.setState({ streamAbort: abort, streamStatus: 'streaming', streamingTarget: { threadId, messageId, created_at: createdAt } });

    const lens = options.lens ?? 'document';
    const sources = options.sources ?? [];
    const annotations = options.sourceAnnotations ?? [];
    const isDialogue = thread.dialogue !== undefined && thread.dialogue !== null;

    let answer = '';
    let content: unknown[] | undefined;
    let usage: UsageRecord | undefined;
    let thinking = new Map<number, string>();
    let complete = new Set<number>();
    let steps: StreamStep[] = [];

    const thinkingBlocks = (only?: Set<number>): string[] =>
      [...thinking.entries()]
        .filter(([index]) => !only || only.has(index))
        .sort(([a], [b]) => a - b)
        .map(([, text]) => text.trim())
        .filter((text) => text !== '');
    const showSteps = (): void => display.setSteps(messageId, steps);
    const finishStep = (id: string, label?: string): void => {
      const index = steps.findIndex((s) => s.id === id);
      if (index < 0) return;
      steps = steps.map((s, i) => (i === index ? { ...s, state: 'done', ...(label ? { label } : {}) } : s));
      showSteps();
    };

    const onEvent = (event: ProviderStreamEvent): void => {
      const e = event as Record<string, unknown>;
      const index = typeof e.index === 'number' ? e.index : -1;
      if (e.type === 'content_block_start' && isRecord(e.content_block)) {
        const block = e.content_block;
        if (block.type === 'thinking') {
          thinking.set(index, typeof block.thinking === 'string' ? block.thinking : '');
          complete.delete(index);
          display.setThinkingActive(messageId, true);
        } else if (block.type === 'server_tool_use' && typeof block.id === 'string' && typeof block.name === 'string') {
          const label = block.name === 'web_search' ? 'Searching the web' : block.name === 'web_fetch' ? 'Reading web source' : null;
          if (label) {
            steps = [...steps, { id: block.id, label, state: 'running' }];
            showSteps();
          }
        } else if ((block.type === 'web_search_tool_result' || block.type === 'web_fetch_tool_result') && typeof block.tool_use_id === 'string') {
          const failed = webErrorMarker(block) !== null;
          finishStep(
            block.tool_use_id,
            failed ? (block.type === 'web_search_tool_result' ? 'Web search failed' : 'Web source read failed') : undefined,
          );
        }
      } else if (e.type === 'content_block_delta' && isRecord(e.delta)) {
        if (e.delta.type === 'thinking_delta' && typeof e.delta.thinking === 'string' && e.delta.thinking !== '') {
          thinking.set(index, (thinking.get(index) ?? '') + e.delta.thinking);
          display.setThinkingActive(messageId, true);
        }
      } else if (e.type === 'content_block_stop' && thinking.has(index)) {
        complete.add(index);
        display.appendThinking(messageId, thinkingBlocks(complete));
        display.setThinkingActive(messageId, false);
      }
    };

    const onToolUse = async (call: ToolUseBlock): Promise<ToolResultBlock | undefined> => {
      if (isAskUserQuestionTool(call.name)) {
        if (answer.trim() !== '') {
          const { text, updates } = deps.extractDialogueUpdates(answer);
          if (text.trim() !== '') {
            display.flushSync();
            const blocks = thinkingBlocks();
            appendTo(threadId, {
              kind: 'assistant',
              id: makeId('msg'),
              created_at: nowIso(),
              text,
              ...(blocks.length > 0 ? { thinking_blocks: blocks } : {}),
              ...(isDialogue && updates.length > 0 ? { dialogue_updates: updates } : {}),
            } as ChatMessage);
          }
        }
        answer = '';
        thinking = new Map();
        complete = new Set();
        steps = [];
        display.clear(messageId);
        return runAskUserQuestion(
          () => store.getState(),
          (change) => store.setState(change as Partial<ChatStoreState>),
          call,
          abort.signal,
        );
      }
      const label = toolActivityLabel(call);
      if (label) {
        steps = [...steps, { id: call.id, label, state: 'running' }];
        showSteps();
      }
      try {
        return (
          (await deps.runReadTool(call, root)) ??
          (await deps.runDiscoveryTool(call, root)) ??
          (lens === 'document' && options.document
            ? ((await deps.runAddMarginNoteTool(call, options.document.id, root)) ??
              (await deps.runFindEvidenceTool(call, options.document.id, root)))
            : undefined)
        );
      } finally {
        finishStep(call.id);
      }
    };

    try {
      const awareness = buildAwareness(
        deps.documentEntries(),
        sources,
        deps.bits(),
        lens === 'document' ? (options.document?.id ?? null) : null,
      );
      const memories = deps.memories();
      let contextMessage;
      if (lens === 'source' && options.source) {
        contextMessage = sourceContextMessage(buildSourceContext(options.source, annotations, awareness, memories));
      } else if (lens === 'workspace') {
        contextMessage = workspaceContextMessage(buildWorkspaceContext(awareness, memories));
      } else if (options.document) {
        const focusIncludes = thread.focus?.kind === 'document' ? thread.focus.includeBody : undefined;
        contextMessage = documentContextMessage(
          buildDocumentContext({
            document: options.document,
            documentComments: options.documentComments ?? [],
            sources,
            annotations,
            referencedSources: await referencedSources(root, thread, sources),
            tasks: options.tasks ?? [],
            skillResults: options.skillResults,
            projectBrief: options.projectBrief,
            awareness,
            memories,
            includeBody: options.includeBody ?? focusIncludes ?? true,
          }),
        );
      }
      const messages = [...(contextMessage ? [contextMessage] : []), ...threadHistoryMessages(thread)];

      const surfaceId = options.surfaceId ?? CHAT_SURFACE;
      const chat = surfaceId === CHAT_SURFACE;
      const backendMode = deps.backendMode();
      const web = wantsWebTools(backendMode, surfaceId, lastUserText(thread));
      const tools = turnTools({ chat, lens, hasSources: sources.length > 0, web });
      const effort = normalizeEffort({ backendMode, model: options.model, effort: options.effort });

      const request: StreamModelTurnOptions = {
        surfaceId: surfaceId as StreamModelTurnOptions['surfaceId'],
        model: options.model,
        messages: messages as StreamModelTurnOptions['messages'],
        signal: abort.signal,
        ...(effort ? { effort } : {}),
        ...(tools.length > 0 ? { tools } : {}),
        onText: (text) => {
          answer += text;
          display.appendText(messageId, text);
        },
        onEvent,
        onToolUse,
        onAssistantContent: (blocks) => {
          content = blocks;
        },
        onUsage: (value) => {
          usage = value;
        },
      };
      if (chat) {
        let system = options.systemPrompt ?? (lens === 'source' ? SOURCE_CHAT_PROMPT : DOCUMENT_CHAT_PROMPT);
        if (web) system += backendMode === 'direct_anthropic' ? DIRECT_WEB_NOTE : WEB_SEARCH_NOTE;
        request.system = system;
        if (backendMode === 'direct_anthropic' && supportsAdaptiveThinking(options.model)) {
          request.thinking = { type: 'adaptive', display: 'summarized' };
          request.maxTokens = 4096;
        } else if (backendMode === 'direct_anthropic' && effort) {
          request.maxTokens = 2048;
        } else {
          request.temperature = 0.75;
          request.maxTokens = 2048;
        }
        request.maxToolTurns = CHAT_TOOL_ROUNDS;
      }

      await deps.stream(request);

      const blocks = thinkingBlocks();
      let text = answer;
      let taskSuggestions: AssistantMessage['task_suggestions'] = [];
      if (lens === 'document' && options.document) {
        const doc = options.document;
        const extracted = extractTaskSuggestions(text, {
          document: doc,
          documentComments: options.documentComments ?? [],
          sourceAnnotations: annotations,
        });
        text = extracted.text;
        // A document outside any folder has no project to name; its suggestions carry no origin
        // rather than one the threads file would refuse.
        const projectId = doc.folderId ?? doc.folder_id ?? null;
        taskSuggestions = extracted.taskSuggestions.map((s) => ({
          ...s,
          links: s.links.some((l) => l.type === 'document') ? s.links : [...s.links, { type: 'document' as const, document_id: doc.id }],
          ...(projectId ? { origin: { document_id: doc.id, project_id: projectId } } : {}),
        })) as AssistantMessage['task_suggestions'];
      }
      const memory = extractMemorySuggestions(text);
      text = memory.text;
      const memorySuggestions = lens === 'document' ? memory.memorySuggestions : [];
      const dialogue = deps.extractDialogueUpdates(text);
      text = dialogue.text;
      const dialogueUpdates = isDialogue ? dialogue.updates : [];
      const fenced = extractCitationsBlock(text);
      text = fenced.text;
      const highest = fenced.citations.reduce((max, c) => Math.max(max, typeof c.index === 'number' ? c.index : 0), 0);
      const citations = [...fenced.citations, ...collectCitations(content ?? [], highest + 1)];

      let replay: unknown[] | undefined;
      if (content) {
        const bytes = jsonBytes(content);
        if (bytes === null) log.warn('chat.anthropic_content_dropped', { reason: 'serialize_failed' });
        else if (bytes > MAX_REPLAY_CONTENT_BYTES) log.warn('chat.anthropic_content_dropped', { bytes });
        else replay = content;
      }

      display.flushSync();
      appendTo(threadId, {
        kind: 'assistant',
        id: messageId,
        created_at: createdAt,
        text,
        ...(blocks.length > 0 ? { thinking_blocks: blocks } : {}),
        ...(taskSuggestions && taskSuggestions.length > 0 ? { task_suggestions: taskSuggestions } : {}),
        ...(dialogueUpdates.length > 0 ? { dialogue_updates: dialogueUpdates } : {}),
        ...(memorySuggestions.length > 0 ? { memory_suggestions: memorySuggestions } : {}),
        ...(citations.length > 0 ? { citations } : {}),
        ...(replay ? { anthropic_content: replay } : {}),
        ...(usage ? { usage: toStoredUsage(usage) } : {}),
      } as ChatMessage);
    } catch (error) {
      if (isAbortError(error) || abort.signal.aborted) {
        // The writer stopped: what arrived so far stays in the thread, marked as stopped.
        const blocks = thinkingBlocks();
        if (answer.trim() !== '' || blocks.length > 0) {
          const { text, updates } = deps.extractDialogueUpdates(answer);
          display.flushSync();
          appendTo(threadId, {
            kind: 'assistant',
            id: messageId,
            created_at: createdAt,
            text,
            stopped: true,
            ...(blocks.length > 0 ? { thinking_blocks: blocks } : {}),
            ...(isDialogue && updates.length > 0 ? { dialogue_updates: updates } : {}),
          } as ChatMessage);
        }
      } else {
        const reason = errorMessage(error);
        const kind = isRecord(error) || error instanceof Error ? (error as { kind?: unknown }).kind : undefined;
        const partial = answer.trim();
        display.flushSync();
        appendTo(threadId, {
          kind: 'error',
          id: messageId,
          created_at: createdAt,
          reason,
          ...(typeof kind === 'string' ? { error_kind: kind } : {}),
          ...(partial !== '' ? { partial_text: partial } : {}),
        } as ChatMessage);
        store.setState({ error: reason });
      }
    } finally {
      const now = store.getState();
      if (now.streamAbort === abort) store.setState({ streamAbort: null, streamStatus: 'idle' });
      if (store.getState().streamingTarget?.messageId === messageId) store.setState({ streamingTarget: null });
      display.clear(messageId);
      try {
        await store.getState().persistThreads(root);
      } catch (error) {
        store.setState({ error: errorMessage(error) });
      }
    }
  }

  /** The retryable error message with the id in the active thread, with its thread. */
  function retryable(messageId: string, needsPartial: boolean) {
    const state = store.getState();
    if (state.streamAbort) return null;
    const thread = activeThreadOf(state.threads, state.activeThreadId);
    const message = thread?.messages.find((m) => m.id === messageId);
    if (!thread || !message || message.kind !== 'error') return null;
    if (!message.error_kind || !RETRYABLE_TURN_ERROR_KINDS.includes(message.error_kind)) return null;
    if (needsPartial && !message.partial_text) return null;
    return { thread, message };
  }

  async function retryErrorMessage(root: string, messageId: string, options?: Record<string, unknown>): Promise<void> {
    const found = retryable(messageId, false);
    if (!found) return;
    const thread = { ...found.thread, messages: found.thread.messages.filter((m) => m.id !== messageId), updated_at: nowIso() };
    store.setState({ threads: replaceThread(store.getState().threads, thread) });
    await streamAssistant(root, options);
  }

  async function continueErrorMessage(root: string, messageId: string, options?: Record<string, unknown>): Promise<void> {
    const found = retryable(messageId, true);
    if (!found) return;
    const { message } = found;
    const messages = found.thread.messages.flatMap((m): ChatMessage[] =>
      m.id !== messageId
        ? [m]
        : [
            { kind: 'assistant', id: m.id, created_at: m.created_at, text: message.kind === 'error' ? (message.partial_text ?? '') : '', stopped: true } as ChatMessage,
            { kind: 'user', id: makeId('msg'), created_at: nowIso(), text: CONTINUATION_REQUEST } as ChatMessage,
          ],
    );
    store.setState({ threads: replaceThread(store.getState().threads, { ...found.thread, messages, updated_at: nowIso() }) });
    await streamAssistant(root, options);
  }

  return { streamAssistant, retryErrorMessage, continueErrorMessage };
}
