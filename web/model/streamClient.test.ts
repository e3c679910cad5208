import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { isAbortError } from '../core';
import { installFakeShell, type FakeShell } from '../core/testing/fakeShell';
import type { ProviderStreamEvent } from './events';
import {
  NOT_IN_SHELL_MESSAGE,
  ProviderStreamError,
  streamModelTurn,
  type ContentBlock,
  type ModelMessage,
  type ToolUseBlock,
} from './streamClient';
import { resetUsageTotals, usageTotals } from './usage';

// ---- scripted native streams -------------------------------------------------------------

type Script = ProviderStreamEvent[];

const start = (provider: 'anthropic' | 'azure_openai' = 'anthropic'): ProviderStreamEvent => ({
  type: 'message_start',
  message: { id: 'm', usage: { input_tokens: 5, output_tokens: 1 } },
  provider,
});
const textBlock = (index: number, ...parts: string[]): Script => [
  { type: 'content_block_start', index, content_block: { type: 'text', text: '' } },
  ...parts.map((text): ProviderStreamEvent => ({ type: 'content_block_delta', index, delta: { type: 'text_delta', text } })),
  { type: 'content_block_stop', index },
];
const toolBlock = (index: number, id: string, name: string, ...json: string[]): Script => [
  { type: 'content_block_start', index, content_block: { type: 'tool_use', id, name, input: {} } },
  ...json.map((partial_json): ProviderStreamEvent => ({
    type: 'content_block_delta',
    index,
    delta: { type: 'input_json_delta', partial_json },
  })),
  { type: 'content_block_stop', index },
];
const end = (stop_reason: string, usage: unknown = { input_tokens: 5, output_tokens: 7 }): Script => [
  { type: 'message_delta', delta: { stop_reason }, usage },
  { type: 'message_stop' },
  { type: 'message_stop' },
];
const answer = (...parts: (ProviderStreamEvent | Script)[]): Script => [start(), ...parts.flat()];

interface StreamCall {
  args: Record<string, unknown>;
  request: Record<string, unknown>;
}

/**
 * Answers each call_llm_stream with the next script, one message per macrotask, then resolves
 * (or rejects with the text of a final stream_error), the way the native command does. A
 * script holding `'hold'` waits there until cancel_llm_stream names its stream.
 */
function scriptStreams(shell: FakeShell, scripts: (Script | [...Script, 'hold'])[]): StreamCall[] {
  const calls: StreamCall[] = [];
  // Like the native registry, a stream can be cancelled from the moment its call starts.
  const cancelled = new Set<string>();
  const cancels = new Map<string, () => void>();
  shell.handle('cancel_llm_stream', (args) => {
    cancelled.add(String(args.streamId));
    cancels.get(String(args.streamId))?.();
    return null;
  });
  shell.handle('call_llm_stream', async (args) => {
    const script = scripts[calls.length];
    // A deep copy, as the request crosses into the native side.
    calls.push({ args, request: JSON.parse(JSON.stringify(args.request)) as Record<string, unknown> });
    if (!script) throw new Error('no script left');
    const channelId = (args.onEvent as { id: number }).id;
    for (const step of script) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (step === 'hold') {
        if (!cancelled.has(String(args.streamId)))
          await new Promise<void>((resolve) => cancels.set(String(args.streamId), resolve));
        shell.sendOnChannel(channelId, { type: 'stream_error', message: 'Stream cancelled', kind: 'aborted' });
        throw new Error('Stream cancelled');
      }
      shell.sendOnChannel(channelId, step);
    }
    const last = script[script.length - 1];
    if (last && last !== 'hold' && last.type === 'stream_error') throw new Error(last.message);
    return null;
  });
  return calls;
}

function toolResult(use: ToolUseBlock, content = 'ok') {
  return { type: 'tool_result' as const, tool_use_id: use.id, content };
}

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  resetUsageTotals();
});
afterEach(() => shell.uninstall());

// ---- tests -------------------------------------------------------------------------------

describe('streamModelTurn', () => {
  it('folds one answer into text, content, usage and stops at the first message_stop', async () => {
    const late: ProviderStreamEvent = { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'LATE' } };
    const calls = scriptStreams(shell, [
      [
        start(),
        ...textBlock(0, 'Hel', 'lo', ''),
        { type: 'content_block_delta', index: 0, delta: { type: 'citations_delta', citation: { url: 'u' } } },
        { type: 'content_block_start', index: 1, content_block: { type: 'thinking', thinking: 'a', signature: 1 } },
        { type: 'content_block_delta', index: 1, delta: { type: 'thinking_delta', thinking: 'b' } },
        { type: 'content_block_delta', index: 1, delta: { type: 'signature_delta', signature: 'sig' } },
        { type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { input_tokens: 5, output_tokens: 7 } },
        { type: 'message_stop' },
        late,
        { type: 'message_stop' },
      ],
    ]);
    const texts: string[] = [];
    const seen: string[] = [];
    const onAssistantContent = vi.fn();
    const onUsage = vi.fn();
    const text = await streamModelTurn({
      surfaceId: 'chat-default',
      model: 'claude-sonnet-4-6',
      messages: [{ role: 'user', content: 'Hi' }],
      onText: (t) => texts.push(t),
      onEvent: (e) => seen.push(e.type),
      onAssistantContent,
      onUsage,
    });
    expect(text).toBe('Hello');
    expect(texts).toEqual(['Hel', 'lo']);
    expect(seen.filter((t) => t === 'message_stop')).toHaveLength(2); // the callback still sees late events
    expect(onAssistantContent).toHaveBeenCalledOnce();
    expect(onAssistantContent).toHaveBeenCalledWith([
      { type: 'text', text: 'Hello', citations: [{ url: 'u' }] },
      { type: 'thinking', thinking: 'ab', signature: 'sig' },
    ]);
    expect(onUsage).toHaveBeenCalledWith({ inputTokens: 5, outputTokens: 7, cacheCreationInputTokens: 0, cacheReadInputTokens: 0 });
    expect(usageTotals('anthropic').outputTokens).toBe(7);

    const args = calls[0].args;
    expect(args.surfaceId).toBe('chat-default');
    expect(String(args.streamId)).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-/);
    expect(String(args.requestId)).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-/);
    expect(shell.calls[0].args.onEvent).toMatch(/^__CHANNEL__:\d+$/);
  });

  it('builds the request in key order, or sends a given request unchanged', async () => {
    const calls = scriptStreams(shell, [answer(...textBlock(0, 'a'), end('end_turn')), answer(end('end_turn'))]);
    await streamModelTurn({
      surfaceId: 'test-prompt',
      model: 'claude-opus-4-8',
      system: 'Be brief.',
      temperature: 0,
      thinking: { type: 'adaptive' },
      effort: 'high',
      tools: [{ name: 't', input_schema: { type: 'object' } }],
    });
    expect(Object.keys(calls[0].request)).toEqual([
      'model', 'max_tokens', 'system', 'temperature', 'thinking', 'output_config', 'tools', 'tool_choice', 'messages',
    ]);
    expect(calls[0].request).toMatchObject({ max_tokens: 1024, output_config: { effort: 'high' }, tool_choice: { type: 'auto' }, messages: [] });

    const request = { model: 'm', stream: false, custom: 1, messages: [{ role: 'user', content: 'x' }] };
    await streamModelTurn({ surfaceId: 'skill-execution', request, model: 'ignored', maxTokens: 5 });
    expect(calls[1].request).toEqual(request);

    await expect(streamModelTurn({ surfaceId: 'chat-default' })).rejects.toThrow('Claude model is required');
  });

  it('runs tools on tool_use blocks whatever the stop reason and sends the results back', async () => {
    const calls = scriptStreams(shell, [
      answer(...textBlock(0, 'Looking.'), ...toolBlock(1, 'call_1', 'read', '{"id":', '"d1"}'), ...toolBlock(2, 'call_2', 'nope', '{bad'), end('end_turn')),
      answer(...textBlock(0, 'Done.'), end('end_turn')),
    ]);
    const onToolUse = vi.fn(async (use: ToolUseBlock) => (use.name === 'read' ? toolResult(use, 'doc text') : undefined));
    const onAssistantContent = vi.fn();
    const text = await streamModelTurn({
      surfaceId: 'chat-default',
      model: 'm',
      messages: [{ role: 'user', content: 'Q' }],
      tools: [{ name: 'read' }],
      onToolUse,
      onAssistantContent,
    });
    expect(text).toBe('Looking.Done.');
    expect(onToolUse.mock.calls.map(([use]) => use)).toEqual([
      { type: 'tool_use', id: 'call_1', name: 'read', input: { id: 'd1' } },
      { type: 'tool_use', id: 'call_2', name: 'nope', input: {} }, // invalid JSON: the start block's input
    ]);
    const sent = calls[1].request.messages as ModelMessage[];
    expect(sent.map((m) => m.role)).toEqual(['user', 'assistant', 'user']);
    expect((sent[1].content as ContentBlock[]).map((b) => b.type)).toEqual(['text', 'tool_use', 'tool_use']);
    expect(sent[2].content).toEqual([
      { type: 'tool_result', tool_use_id: 'call_1', content: 'doc text' },
      { type: 'tool_result', tool_use_id: 'call_2', content: '{"ok":false,"error":"unknown tool: nope"}', is_error: true },
    ]);
    // Only the final exchange's content is the answer's content.
    expect(onAssistantContent).toHaveBeenCalledWith([{ type: 'text', text: 'Done.' }]);
  });

  it.each([
    { maxToolTurns: undefined, allowed: 3 },
    { maxToolTurns: 1, allowed: 1 },
    { maxToolTurns: 0, allowed: 0 },
  ])('stops the tool loop after $allowed tool-result exchanges', async ({ maxToolTurns, allowed }) => {
    const asking = () => answer(...toolBlock(0, 'c', 'read', '{}'), end('tool_use'));
    const calls = scriptStreams(shell, Array.from({ length: allowed + 1 }, asking));
    const onToolUse = vi.fn(async (use: ToolUseBlock) => toolResult(use));
    await expect(streamModelTurn({ surfaceId: 'chat-default', model: 'm', maxToolTurns, onToolUse })).rejects.toThrow(
      `Claude tool loop exceeded ${allowed} turns`,
    );
    expect(calls).toHaveLength(allowed + 1);
    expect(onToolUse).toHaveBeenCalledTimes(allowed); // the last request's tools never run
  });

  it('continues pause_turn answers without a user message, at most three times', async () => {
    const paused = (t: string) => answer(...textBlock(0, t), end('pause_turn'));
    const calls = scriptStreams(shell, [paused('a'), paused('b'), answer(...textBlock(0, 'c'), end('end_turn'))]);
    const onAssistantContent = vi.fn();
    expect(await streamModelTurn({ surfaceId: 'chat-default', model: 'm', messages: [{ role: 'user', content: 'Q' }], onAssistantContent })).toBe('abc');
    expect((calls[2].request.messages as ModelMessage[]).map((m) => m.role)).toEqual(['user', 'assistant', 'assistant']);
    expect(onAssistantContent).toHaveBeenCalledWith([
      { type: 'text', text: 'a' },
      { type: 'text', text: 'b' },
      { type: 'text', text: 'c' },
    ]);

    shell.uninstall();
    shell = installFakeShell();
    const looping = scriptStreams(shell, [paused('1'), paused('2'), paused('3'), paused('4'), paused('5')]);
    await expect(streamModelTurn({ surfaceId: 'chat-default', model: 'm' })).rejects.toThrow('Claude pause_turn loop exceeded 3 turns');
    expect(looping).toHaveLength(4);
  });

  it('turns a stream_error into a ProviderStreamError', async () => {
    scriptStreams(shell, [
      [start(), ...textBlock(0, 'par'), { type: 'stream_error', message: 'Stream stalled. Please retry.', kind: 'idle_timeout', request_id: 'r-1' }],
      [{ type: 'stream_error', message: 'API key is invalid', kind: 'auth' }],
    ]);
    const stalled = await streamModelTurn({ surfaceId: 'chat-default', model: 'm' }).catch((e: unknown) => e);
    expect(stalled).toBeInstanceOf(ProviderStreamError);
    expect(stalled).toMatchObject({ name: 'ProviderStreamError', message: 'Stream stalled. Please retry.', kind: 'idle_timeout', recoverable: true, requestId: 'r-1' });
    const auth = await streamModelTurn({ surfaceId: 'chat-default', model: 'm' }).catch((e: unknown) => e);
    expect(auth).toMatchObject({ kind: 'auth', recoverable: false, requestId: undefined });
  });

  it('rejects with the command error when the call itself fails', async () => {
    shell.handle('call_llm_stream', () => {
      throw new Error('invalid args `surfaceId` for command `call_llm_stream`: unknown variant `x`');
    });
    await expect(streamModelTurn({ surfaceId: 'chat-default', model: 'm' })).rejects.toThrow(/unknown variant/);
  });

  it('a tool handler that throws fails the turn', async () => {
    scriptStreams(shell, [answer(...toolBlock(0, 'c', 'read', '{}'), end('tool_use'))]);
    await expect(
      streamModelTurn({ surfaceId: 'chat-default', model: 'm', onToolUse: async () => { throw new Error('tool broke'); } }),
    ).rejects.toThrow('tool broke');
  });

  it('a message_delta without usage clears it, so onUsage is not called', async () => {
    scriptStreams(shell, [answer(...textBlock(0, 'x'), end('end_turn', null))]);
    const onUsage = vi.fn();
    await streamModelTurn({ surfaceId: 'chat-default', model: 'm', onUsage });
    expect(onUsage).not.toHaveBeenCalled();
  });
});

describe('aborting a turn', () => {
  it('cancels the running native stream and rejects with an abort error', async () => {
    const calls = scriptStreams(shell, [[start(), ...textBlock(0, 'par'), 'hold']]);
    const controller = new AbortController();
    const turn = streamModelTurn({
      surfaceId: 'chat-default',
      model: 'm',
      signal: controller.signal,
      onText: () => controller.abort(),
    });
    const error = await turn.catch((e: unknown) => e);
    expect(isAbortError(error)).toBe(true);
    expect((error as Error).message).toBe('Stream aborted');
    const cancel = shell.calls.find((c) => c.cmd === 'cancel_llm_stream');
    expect(cancel?.args).toEqual({ streamId: calls[0].args.streamId });
  });

  it('rejects before any call when already aborted', async () => {
    const controller = new AbortController();
    controller.abort();
    const error = await streamModelTurn({ surfaceId: 'chat-default', model: 'm', signal: controller.signal }).catch((e: unknown) => e);
    expect(isAbortError(error)).toBe(true);
    expect((error as Error).message).toBe('Stream aborted before start');
    expect(shell.calls).toHaveLength(0);
  });

  it('waits for running tool handlers, then rejects without another exchange', async () => {
    const calls = scriptStreams(shell, [answer(...toolBlock(0, 'c', 'read', '{}'), end('tool_use')), answer(end('end_turn'))]);
    const controller = new AbortController();
    let handlerDone = false;
    const onToolUse = async (use: ToolUseBlock) => {
      controller.abort();
      await new Promise((resolve) => setTimeout(resolve, 5));
      handlerDone = true;
      return toolResult(use);
    };
    const error = await streamModelTurn({ surfaceId: 'chat-default', model: 'm', signal: controller.signal, onToolUse }).catch((e: unknown) => e);
    expect(handlerDone).toBe(true);
    expect(isAbortError(error)).toBe(true);
    expect((error as Error).message).toBe('Stream aborted');
    expect(calls).toHaveLength(1);
  });
});

describe('outside the desktop shell', () => {
  it('rejects at once without calling anything', async () => {
    shell.uninstall();
    await expect(streamModelTurn({ surfaceId: 'chat-default', model: 'm' })).rejects.toThrow(NOT_IN_SHELL_MESSAGE);
    shell = installFakeShell();
    expect(shell.calls).toHaveLength(0);
  });
});
