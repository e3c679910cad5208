import { describe, expect, it } from 'vitest';

import { computeContextMeter, fromStoredUsage, messageText, normalizeUsage, threadContextMeter, threadHistoryMessages, toStoredUsage } from './requestShaping';
import { createSelectionPayload, selectionChip } from './selection';
import type { ChatMessage } from './threads';

const usage = (input: number, output = 0, cacheRead = 0, cacheCreation = 0) => ({
  inputTokens: input,
  outputTokens: output,
  cacheReadInputTokens: cacheRead,
  cacheCreationInputTokens: cacheCreation,
});

describe('context meter', () => {
  it('shows the share of the window with its tone', () => {
    const cases: Array<[ReturnType<typeof usage>, string, { used: number; limit: number; percent: number; tone: string }]> = [
      [usage(1), 'claude-sonnet-4-6', { used: 1, limit: 1_000_000, percent: 1, tone: 'normal' }],
      [usage(0), 'claude-sonnet-4-6', { used: 0, limit: 1_000_000, percent: 0, tone: 'normal' }],
      [usage(700_000, 20_000, 20_000, 10_000), 'claude-opus-4-8', { used: 750_000, limit: 1_000_000, percent: 75, tone: 'warn' }],
      [usage(180_000), 'claude-haiku-4-5-20251001', { used: 180_000, limit: 200_000, percent: 90, tone: 'danger' }],
      [usage(2_000_000), 'claude-sonnet-4-6', { used: 2_000_000, limit: 1_000_000, percent: 100, tone: 'danger' }],
      [usage(5_000), 'unknown-model', { used: 5_000, limit: 0, percent: 0, tone: 'normal' }],
    ];
    for (const [u, model, meter] of cases) expect(computeContextMeter(u, model)).toEqual(meter);
  });

  it('reads the last answer that reported usage', () => {
    const messages = [
      { kind: 'assistant', id: 'a1', text: '', created_at: 'x', usage: toStoredUsage(usage(800_000)) },
      { kind: 'assistant', id: 'a2', text: '', created_at: 'x' },
      { kind: 'error', id: 'e', reason: 'r', created_at: 'x' },
    ] as ChatMessage[];
    expect(threadContextMeter(messages, 'claude-sonnet-4-6')?.percent).toBe(80);
    expect(threadContextMeter([], 'claude-sonnet-4-6')).toBeNull();
  });

  it('normalizes provider usage and renames it both ways', () => {
    const normalized = normalizeUsage({ input_tokens: 12, output_tokens: -3, cache_read_input_tokens: 'x', cache_creation_input_tokens: Infinity });
    expect(normalized).toEqual(usage(12));
    expect(fromStoredUsage(toStoredUsage(usage(1, 2, 3, 4)))).toEqual(usage(1, 2, 3, 4));
    expect(toStoredUsage(usage(1, 2, 3, 4))).toEqual({ input_tokens: 1, output_tokens: 2, cache_read_input_tokens: 3, cache_creation_input_tokens: 4 });
  });
});

describe('thread history', () => {
  const at = '2024-01-01T00:00:00.000Z';
  const doc = { kind: 'document' as const, id: 'doc-1', title: 'Draft' };
  const src = { kind: 'source' as const, id: 'src-1', title: 'Paper' };

  it('marks a change of the item in view with an active-context line', () => {
    const messages = [
      { kind: 'user', id: 'u1', text: 'About the draft', context: doc, created_at: at },
      { kind: 'assistant', id: 'a1', text: 'Sure.', created_at: at },
      { kind: 'user', id: 'u2', text: 'Still the draft', context: doc, created_at: at },
      { kind: 'user', id: 'u3', text: 'Now the paper', context: src, created_at: at },
      { kind: 'activity', id: 'act-1', skill_id: 's', label: 'L', status: 'complete', created_at: at },
      { kind: 'error', id: 'e1', reason: 'boom', created_at: at },
      { kind: 'streaming', id: 's1', created_at: at },
    ] as ChatMessage[];
    expect(threadHistoryMessages({ messages })).toEqual([
      {
        role: 'user',
        content:
          '[Active context: the writer is now working on the document "Draft". The turns below concern it until the next "Active context" line.]\n\nAbout the draft',
      },
      { role: 'assistant', content: 'Sure.' },
      { role: 'user', content: 'Still the draft' },
      {
        role: 'user',
        content:
          '[Active context: the writer is now reading the source "Paper". The turns below concern it until the next "Active context" line.]\n\nNow the paper',
      },
    ]);
  });

  it('adds no context lines when every message has the same context or none', () => {
    const messages = [
      { kind: 'user', id: 'u1', text: 'One', context: doc, created_at: at },
      { kind: 'user', id: 'u2', text: 'Two', created_at: at },
      { kind: 'user', id: 'u3', text: 'Three', context: doc, created_at: at },
    ] as ChatMessage[];
    expect(threadHistoryMessages({ messages }).map((m) => m.content)).toEqual(['One', 'Two', 'Three']);
  });

  it('replays valid provider blocks and falls back to text otherwise', () => {
    const thinking = { type: 'thinking', thinking: 'hmm', signature: 'sig' };
    const text = { type: 'text', text: 'Answer', citations: [], cache_control: { type: 'ephemeral', ttl: '5m' } };
    const cases: Array<[Partial<ChatMessage>, string | unknown[]]> = [
      [{ anthropic_content: [thinking, text] }, [thinking, text]],
      [{ anthropic_content: [{ type: 'server_tool_use', id: 'x', name: 'web_search' }, { type: 'web_search_tool_result', tool_use_id: 'x' }] }, [
        { type: 'server_tool_use', id: 'x', name: 'web_search' },
        { type: 'web_search_tool_result', tool_use_id: 'x' },
      ]],
      [{ anthropic_content: [text, { type: 'tool_use', id: 't', name: 'tavlin_read_document', input: {} }] }, 'Answer'],
      [{ anthropic_content: [{ type: 'text', text: 'Answer', cache_control: { type: 'ephemeral' } }] }, 'Answer'],
      [{ anthropic_content: [text], stopped: true }, '[user-stopped, partial reply] Answer'],
      [{}, 'Answer'],
    ];
    for (const [extra, content] of cases) {
      const message = { kind: 'assistant', id: 'a', text: 'Answer', created_at: at, ...extra } as ChatMessage;
      expect(threadHistoryMessages({ messages: [message] })).toEqual([{ role: 'assistant', content }]);
    }
  });

  it('sends a user message with its pasted selections', () => {
    const payload = createSelectionPayload({ text: 'Quoted passage', origin: { kind: 'source', id: 'src-1', title: 'Paper', path: 'sources/paper.md' } })!;
    const message = { kind: 'user', id: 'u', text: ' Is this right? ', chips: [selectionChip(payload)], created_at: at } as ChatMessage;
    expect(messageText(message)).toBe(
      'Is this right?\n\n# Pasted selection 1\nOrigin: source "Paper" (id: src-1, path: sources/paper.md)\nText:\nQuoted passage',
    );
  });
});
