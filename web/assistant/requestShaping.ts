// Turning a thread's stored messages into the model conversation of the next turn, and the
// context meter: how much of the model's window the last answer used.
import { createLogger, MODEL_CONTEXT_WINDOWS } from '../core';
import { normalizeUsage, type NormalizedUsage } from '../model';
import { pastedSelectionBlocks } from './selection';
import type { AssistantMessage, ChatMessage, ChatThread } from './threads';

export { normalizeUsage };
export type UsageRecord = NormalizedUsage;
export type StoredUsage = NonNullable<AssistantMessage['usage']>;

const log = createLogger('ai:chat');

export const CONTEXT_METER_WARN_PERCENT = 75;
export const CONTEXT_METER_DANGER_PERCENT = 90;
export const STOPPED_REPLY_PREFIX = '[user-stopped, partial reply] ';

export type ContextMeterTone = 'normal' | 'warn' | 'danger';
export interface ContextMeter {
  used: number;
  limit: number;
  percent: number;
  tone: ContextMeterTone;
}

export interface ConversationMessage {
  role: 'user' | 'assistant';
  content: string | unknown[];
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function toStoredUsage(usage: UsageRecord): StoredUsage {
  return {
    input_tokens: usage.inputTokens,
    output_tokens: usage.outputTokens,
    cache_creation_input_tokens: usage.cacheCreationInputTokens,
    cache_read_input_tokens: usage.cacheReadInputTokens,
  };
}

export function fromStoredUsage(usage: StoredUsage): UsageRecord {
  return {
    inputTokens: usage.input_tokens,
    outputTokens: usage.output_tokens,
    cacheCreationInputTokens: usage.cache_creation_input_tokens,
    cacheReadInputTokens: usage.cache_read_input_tokens,
  };
}

export function computeContextMeter(usage: UsageRecord, model: string): ContextMeter {
  const limit = MODEL_CONTEXT_WINDOWS[model] ?? 0;
  const used = usage.inputTokens + usage.cacheReadInputTokens + usage.cacheCreationInputTokens + usage.outputTokens;
  const ratio = limit > 0 ? Math.min(1, Math.max(0, used / limit)) : 0;
  // Any use of a known window shows as at least 1 %; an unknown window shows none.
  const percent = used === 0 || limit === 0 ? 0 : Math.max(1, Math.round(ratio * 100));
  const tone: ContextMeterTone =
    percent >= CONTEXT_METER_DANGER_PERCENT ? 'danger' : percent >= CONTEXT_METER_WARN_PERCENT ? 'warn' : 'normal';
  return { used, limit, percent, tone };
}

export function lastAssistantMessage(
  messages: readonly ChatMessage[] | null | undefined,
  predicate: (message: AssistantMessage) => boolean = () => true,
): AssistantMessage | null {
  if (!messages) return null;
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.kind === 'assistant' && predicate(m)) return m;
  }
  return null;
}

export function threadContextMeter(messages: readonly ChatMessage[], model: string): ContextMeter | null {
  const last = lastAssistantMessage(messages, (m) => m.usage !== undefined);
  return last?.usage ? computeContextMeter(fromStoredUsage(last.usage), model) : null;
}

export function messageText(message: ChatMessage): string {
  switch (message.kind) {
    case 'user':
      return [message.text.trim(), ...pastedSelectionBlocks(message.chips ?? [])].filter((part) => part !== '').join('\n\n');
    case 'assistant':
      return message.stopped ? `${STOPPED_REPLY_PREFIX}${message.text}` : message.text;
    default:
      return '';
  }
}

const isText = (value: unknown): value is string => typeof value === 'string';
const absentOr = (value: unknown, test: (v: unknown) => boolean): boolean => value === undefined || test(value);

/** Whether a stored provider block can be sent back as it is. Client tool calls never can. */
function isReplayableBlock(block: unknown): boolean {
  if (!isPlainObject(block)) return false;
  switch (block.type) {
    case 'text':
      return (
        isText(block.text) &&
        absentOr(block.citations, Array.isArray) &&
        absentOr(block.cache_control, (c) => isPlainObject(c) && Object.keys(c).length === 2 && c.type === 'ephemeral' && c.ttl === '5m')
      );
    case 'thinking':
      return isText(block.thinking) && isText(block.signature);
    case 'redacted_thinking':
      return isText(block.data);
    case 'server_tool_use':
      return isText(block.id) && isText(block.name);
    case 'web_search_tool_result':
    case 'web_fetch_tool_result':
      return (
        absentOr(block.tool_use_id, isText) &&
        absentOr(block.is_error, (v) => typeof v === 'boolean') &&
        absentOr(block.error_code, isText)
      );
    default:
      return false;
  }
}

/** The provider blocks of an answer to replay, or null to send its plain text instead. */
export function replayableContent(message: AssistantMessage): unknown[] | null {
  if (message.stopped || !Array.isArray(message.anthropic_content)) return null;
  if (message.anthropic_content.every(isReplayableBlock)) return message.anthropic_content;
  log.warn('anthropic_content_replay_dropped', { message_id: message.id, reason: 'invalid_block' });
  return null;
}

export function activeContextLine(context: { kind: 'document' | 'source'; title: string }): string {
  const verb = context.kind === 'source' ? 'reading' : 'working on';
  return `[Active context: the writer is now ${verb} the ${context.kind} "${context.title}". The turns below concern it until the next "Active context" line.]`;
}

export function threadHistoryMessages(thread: Pick<ChatThread, 'messages'>): ConversationMessage[] {
  const keyOf = (context: { kind: string; id: string }): string => `${context.kind}\u0000${context.id}`;
  const keys = new Set<string>();
  for (const m of thread.messages) if (m.kind === 'user' && m.context) keys.add(keyOf(m.context));
  const markContexts = keys.size > 1;

  const out: ConversationMessage[] = [];
  let lastKey: string | null = null;
  for (const m of thread.messages) {
    if (m.kind === 'streaming' || m.kind === 'error' || m.kind === 'activity') continue;
    if (m.kind === 'assistant') {
      out.push({ role: 'assistant', content: replayableContent(m) ?? messageText(m) });
      continue;
    }
    let content = messageText(m);
    if (markContexts && m.context && keyOf(m.context) !== lastKey) {
      content = `${activeContextLine(m.context)}\n\n${content}`;
      lastKey = keyOf(m.context);
    }
    out.push({ role: 'user', content });
  }
  return out;
}
