// The front-end's one road to a model: one assistant turn over the native streaming command,
// whatever the backend mode. Each exchange is a native stream on its own channel; the events
// are folded into text and content blocks, tool uses are answered by the caller's handler and
// sent back in the next exchange, and answers paused by the provider are continued.
import { v4 as uuidv4 } from 'uuid';

import { Channel, abortError, invoke, isRetryableErrorKind, isShell, newRequestId, toError } from '../core';
import type { ProviderKind, ProviderStreamErrorKind, ProviderStreamEvent, SurfaceId } from './events';
import { normalizeUsage, recordUsage, type NormalizedUsage } from './usage';

export const DEFAULT_MAX_TOKENS = 1024;
export const DEFAULT_MAX_TOOL_TURNS = 3;
export const MAX_PAUSE_TURNS = 3;

export const NOT_IN_SHELL_MESSAGE =
  'Model streaming needs the desktop app: provider requests are made by the native core.';

/** A failed stream, as its final stream_error reported it. */
export class ProviderStreamError extends Error {
  readonly kind: ProviderStreamErrorKind;
  readonly recoverable: boolean;
  readonly requestId: string | undefined;

  constructor(message: string, kind: ProviderStreamErrorKind, requestId?: string) {
    super(message);
    this.name = 'ProviderStreamError';
    this.kind = kind;
    this.recoverable = isRetryableErrorKind(kind);
    this.requestId = requestId;
  }
}

export interface Citation {
  [key: string]: unknown;
}

export type ContentBlock =
  | { type: 'text'; text: string; citations?: unknown[] }
  | { type: 'thinking'; thinking: string; signature: string }
  | { type: 'redacted_thinking'; data: string }
  | ToolUseBlock
  | { type: 'server_tool_use'; id: string; name: string; input?: unknown }
  | WebResultBlock;

export interface ToolUseBlock {
  type: 'tool_use';
  id: string;
  name: string;
  input: unknown;
}

export interface WebResultBlock {
  type: 'web_search_tool_result' | 'web_fetch_tool_result';
  tool_use_id?: string;
  content?: unknown;
  is_error?: boolean;
  error_code?: string;
}

export interface ToolResultBlock {
  type: 'tool_result';
  tool_use_id: string;
  content: unknown;
  is_error?: boolean;
  [key: string]: unknown;
}

export interface ModelMessage {
  role: string;
  content: unknown;
}

export interface ExchangeResult {
  text: string;
  content: ContentBlock[];
  toolUses: ToolUseBlock[];
  usage: NormalizedUsage | undefined;
  stopReason: string | undefined;
}

export interface StreamModelTurnOptions {
  surfaceId: SurfaceId;
  /** A complete request body, sent unchanged; the building options are then ignored. */
  request?: Record<string, unknown>;
  model?: string;
  maxTokens?: number;
  system?: unknown;
  temperature?: number;
  thinking?: unknown;
  effort?: string;
  tools?: unknown[];
  messages?: ModelMessage[];
  /** Most tool-result exchanges in one turn. */
  maxToolTurns?: number;
  signal?: AbortSignal;
  onText?: (text: string) => void;
  onEvent?: (event: ProviderStreamEvent) => void;
  onToolUse?: (toolUse: ToolUseBlock) => Promise<ToolResultBlock | null | undefined> | ToolResultBlock | null | undefined;
  onAssistantContent?: (content: ContentBlock[]) => void;
  onUsage?: (usage: NormalizedUsage) => void;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function str(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The Messages request built from the options, keys in the order the providers expect. */
export function buildRequestBody(options: StreamModelTurnOptions): Record<string, unknown> {
  if (!options.model) throw new Error('Claude model is required');
  const body: Record<string, unknown> = { model: options.model, max_tokens: options.maxTokens ?? DEFAULT_MAX_TOKENS };
  if (options.system !== undefined && options.system !== null) body.system = options.system;
  if (options.temperature !== undefined) body.temperature = options.temperature;
  if (options.thinking !== undefined && options.thinking !== null) body.thinking = options.thinking;
  if (options.effort) body.output_config = { effort: options.effort };
  if (options.tools && options.tools.length > 0) {
    body.tools = options.tools;
    body.tool_choice = { type: 'auto' };
  }
  body.messages = options.messages ?? [];
  return body;
}

interface PendingTool {
  id: string;
  name: string;
  input: unknown;
  json: string;
}

/** Folds the events of one exchange into its result. */
class ExchangeFold {
  text = '';
  readonly blocks = new Map<number, ContentBlock>();
  readonly pending = new Map<number, PendingTool>();
  latestUsage: unknown = undefined;
  stopReason: string | undefined;
  provider: ProviderKind | undefined;

  constructor(private readonly onText?: (text: string) => void) {}

  fold(event: ProviderStreamEvent): void {
    switch (event.type) {
      case 'message_start': {
        if (isObject(event.message) && 'usage' in event.message) this.latestUsage = event.message.usage;
        this.provider = event.provider;
        break;
      }
      case 'message_delta': {
        this.latestUsage = event.usage;
        if (isObject(event.delta) && typeof event.delta.stop_reason === 'string') this.stopReason = event.delta.stop_reason;
        break;
      }
      case 'content_block_start':
        if (isObject(event.content_block)) this.start(event.index, event.content_block);
        break;
      case 'content_block_delta':
        if (isObject(event.delta)) this.delta(event.index, event.delta);
        break;
      case 'content_block_stop':
        this.closeTool(event.index);
        break;
      default:
        break;
    }
  }

  private start(index: number, block: Record<string, unknown>): void {
    switch (block.type) {
      case 'text': {
        const text: ContentBlock = { type: 'text', text: str(block.text) };
        if (Array.isArray(block.citations)) text.citations = [...block.citations];
        this.blocks.set(index, text);
        break;
      }
      case 'thinking':
        this.blocks.set(index, { type: 'thinking', thinking: str(block.thinking), signature: str(block.signature) });
        break;
      case 'redacted_thinking':
        this.blocks.set(index, { type: 'redacted_thinking', data: str(block.data) });
        break;
      case 'tool_use':
        if (typeof block.id === 'string' && typeof block.name === 'string') {
          const input = block.input ?? {};
          this.blocks.set(index, { type: 'tool_use', id: block.id, name: block.name, input });
          this.pending.set(index, { id: block.id, name: block.name, input, json: '' });
        }
        break;
      case 'server_tool_use':
        if (typeof block.id === 'string' && typeof block.name === 'string') {
          const use: ContentBlock = { type: 'server_tool_use', id: block.id, name: block.name };
          if ('input' in block) use.input = block.input;
          this.blocks.set(index, use);
        }
        break;
      case 'web_search_tool_result':
      case 'web_fetch_tool_result': {
        const result: WebResultBlock = { type: block.type };
        if (typeof block.tool_use_id === 'string') result.tool_use_id = block.tool_use_id;
        if ('content' in block) result.content = block.content;
        if (typeof block.is_error === 'boolean') result.is_error = block.is_error;
        if (typeof block.error_code === 'string') result.error_code = block.error_code;
        this.blocks.set(index, result);
        break;
      }
      default:
        break;
    }
  }

  private delta(index: number, delta: Record<string, unknown>): void {
    const existing = this.blocks.get(index);
    switch (delta.type) {
      case 'text_delta': {
        const text = str(delta.text);
        if (!text) return;
        this.text += text;
        this.onText?.(text);
        if (existing?.type === 'text') existing.text += text;
        else this.blocks.set(index, { type: 'text', text });
        break;
      }
      case 'thinking_delta': {
        const thinking = str(delta.thinking);
        if (!thinking) return;
        if (existing?.type === 'thinking') existing.thinking += thinking;
        else this.blocks.set(index, { type: 'thinking', thinking, signature: '' });
        break;
      }
      case 'signature_delta':
        if (existing?.type === 'thinking' && typeof delta.signature === 'string') existing.signature = delta.signature;
        break;
      case 'input_json_delta': {
        const tool = this.pending.get(index);
        if (tool && typeof delta.partial_json === 'string') tool.json += delta.partial_json;
        break;
      }
      case 'citations_delta': {
        const added = 'citation' in delta ? [delta.citation] : Array.isArray(delta.citations) ? delta.citations : [];
        let block = existing;
        if (block?.type !== 'text') {
          block = { type: 'text', text: '' };
          this.blocks.set(index, block);
        }
        block.citations = [...(block.citations ?? []), ...added];
        break;
      }
      default:
        break;
    }
  }

  closeTool(index: number): void {
    const tool = this.pending.get(index);
    if (!tool) return;
    this.pending.delete(index);
    let input: unknown = tool.input ?? {};
    if (tool.json.trim() !== '') {
      try {
        input = JSON.parse(tool.json);
      } catch {
        input = tool.input ?? {};
      }
    }
    this.blocks.set(index, { type: 'tool_use', id: tool.id, name: tool.name, input });
  }

  closeAll(): void {
    for (const index of [...this.pending.keys()]) this.closeTool(index);
  }

  content(): ContentBlock[] {
    return [...this.blocks.entries()].sort(([a], [b]) => a - b).map(([, block]) => block);
  }
}

/** One native stream: sends the request and folds its events until the first message_stop. */
export async function callProviderStream(
  surfaceId: SurfaceId,
  request: Record<string, unknown>,
  signal?: AbortSignal,
  onText?: (text: string) => void,
  onEvent?: (event: ProviderStreamEvent) => void,
): Promise<ExchangeResult> {
  if (signal?.aborted) throw abortError('Stream aborted');
  const streamId = uuidv4();
  const requestId = newRequestId();
  const queue: ProviderStreamEvent[] = [];
  const fold = new ExchangeFold(onText);
  let done = false;
  let settled = false;
  let rejection: Error | null = null;
  let wake: (() => void) | null = null;
  const notify = () => {
    const resume = wake;
    wake = null;
    resume?.();
  };

  const channel = new Channel<ProviderStreamEvent>((event) => {
    if (event?.type === 'message_stop') done = true;
    queue.push(event);
    onEvent?.(event);
    notify();
  });
  const onAbort = () => {
    invoke('cancel_llm_stream', { streamId }).catch(() => {});
    notify();
  };
  signal?.addEventListener('abort', onAbort);

  const invocation = invoke('call_llm_stream', { surfaceId, request, streamId, onEvent: channel, requestId }).then(
    () => {
      settled = true;
      notify();
    },
    (error: unknown) => {
      rejection = toError(error);
      settled = true;
      notify();
    },
  );

  try {
    read: for (;;) {
      while (queue.length > 0) {
        const event = queue.shift()!;
        if (signal?.aborted) throw abortError('Stream aborted');
        if (event.type === 'stream_error') throw new ProviderStreamError(event.message, event.kind, event.request_id);
        if (event.type === 'message_stop') break read;  // later events are not folded
        fold.fold(event);
      }
      if (signal?.aborted) throw abortError('Stream aborted');
      if (rejection) throw rejection;
      // Every message sent before the command answered has arrived by now.
      if (done || settled) break;
      await new Promise<void>((resolve) => {
        wake = resolve;
      });
    }
  } finally {
    signal?.removeEventListener('abort', onAbort);
    await invocation;
    channel.onmessage = () => {};
  }

  fold.closeAll();
  let usage: NormalizedUsage | undefined;
  if (fold.latestUsage !== undefined && fold.latestUsage !== null && fold.provider) {
    recordUsage(fold.provider, fold.latestUsage);
    usage = normalizeUsage(fold.latestUsage);
  }
  const content = fold.content();
  return {
    text: fold.text,
    content,
    toolUses: content.filter((block): block is ToolUseBlock => block.type === 'tool_use'),
    usage,
    stopReason: fold.stopReason,
  };
}

function unknownToolResult(use: ToolUseBlock): ToolResultBlock {
  return {
    type: 'tool_result',
    tool_use_id: use.id,
    content: JSON.stringify({ ok: false, error: `unknown tool: ${use.name}` }),
    is_error: true,
  };
}

/** Runs one assistant turn, with its tool exchanges and pause continuations; gives its text. */
export async function streamModelTurn(options: StreamModelTurnOptions): Promise<string> {
  if (!isShell) throw new Error(NOT_IN_SHELL_MESSAGE);
  const { signal } = options;
  if (signal?.aborted) throw abortError('Stream aborted before start');
  const base = options.request ?? buildRequestBody(options);
  const messages: ModelMessage[] = Array.isArray(base.messages) ? [...(base.messages as ModelMessage[])] : [];
  const maxToolTurns = options.maxToolTurns ?? DEFAULT_MAX_TOOL_TURNS;
  let body: Record<string, unknown> = base;
  let toolExchanges = 0;
  let pauseExchanges = 0;
  const pauseContent: ContentBlock[] = [];
  let answer = '';

  try {
    for (;;) {
      const result = await callProviderStream(options.surfaceId, body, signal, options.onText, options.onEvent);
      answer += result.text;

      if (result.stopReason === 'pause_turn') {
        if (pauseExchanges === MAX_PAUSE_TURNS) throw new Error(`Claude pause_turn loop exceeded ${MAX_PAUSE_TURNS} turns`);
        pauseExchanges += 1;
        pauseContent.push(...result.content);
        messages.push({ role: 'assistant', content: result.content });
        body = { ...base, messages: [...messages] };
        continue;
      }

      if (result.toolUses.length === 0) {
        options.onAssistantContent?.([...pauseContent, ...result.content]);
        if (result.usage) options.onUsage?.(result.usage);
        return answer;
      }

      if (toolExchanges === maxToolTurns) throw new Error(`Claude tool loop exceeded ${maxToolTurns} turns`);
      const results = await Promise.all(
        result.toolUses.map(async (use) => (await options.onToolUse?.(use)) ?? unknownToolResult(use)),
      );
      messages.push({ role: 'assistant', content: result.content }, { role: 'user', content: results });
      body = { ...base, messages: [...messages] };
      toolExchanges += 1;
    }
  } catch (error) {
    if (signal?.aborted) throw abortError('Stream aborted');
    throw error;
  }
}
