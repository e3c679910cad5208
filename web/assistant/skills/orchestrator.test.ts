import { describe, expect, it } from 'vitest';

import { abortError } from '../../core';
import type { StreamModelTurnOptions, ToolResultBlock, ToolUseBlock } from '../../model';
import type { Skill } from './manifest';
import { runSkillOrchestrator, runSkillSafely } from './orchestrator';

const skill = (mode: 'review' | 'source_analysis', produces: string): Skill =>
  ({
    manifest: { id: 'test-skill', display_name: 'Test', execution_mode: mode, output_contract: { produces } },
    procedureBody: 'Find the weak claims.',
    sourcePath: '/skills/test',
  }) as unknown as Skill;

const CONTEXT = { bodyTruncated: false, totalBodyBlocks: 1, missing: [], documentTitle: 'Draft', inquiry: 'Why?' };

/** A stream that makes the given tool calls in order and records the results it got back. */
function callingStream(calls: ToolUseBlock[], failure?: Error) {
  const results: ToolResultBlock[] = [];
  const requests: StreamModelTurnOptions[] = [];
  const stream = async (options: StreamModelTurnOptions): Promise<string> => {
    requests.push(options);
    for (const call of calls) {
      const result = await options.onToolUse?.(call);
      if (result) results.push(result);
    }
    if (failure) throw failure;
    return '';
  };
  return { stream, results, requests };
}

const comment = (n: number): ToolUseBlock => ({ type: 'tool_use', id: `tu-${n}`, name: 'emit_ai_comment', input: { body: `Point ${n}`, anchor_kind: 'doc-level' } });

describe('skill orchestrator', () => {
  it('accepts ten emissions and refuses the eleventh with the cap message', async () => {
    const emitted: unknown[] = [];
    const fake = callingStream(Array.from({ length: 11 }, (_, i) => comment(i + 1)));
    const result = await runSkillOrchestrator({
      skill: skill('review', 'ai_comments'),
      projectedContext: CONTEXT,
      model: 'claude-sonnet-4-6',
      callbacks: { onCommentEmit: (input) => emitted.push(input) },
      stream: fake.stream,
    });
    expect(result).toMatchObject({ ok: true, emittedCount: 10, truncated: true, errors: [] });
    expect(emitted).toHaveLength(10);
    expect(fake.results.at(-1)).toMatchObject({ is_error: true, content: JSON.stringify({ ok: false, error: 'Emission cap reached (10). Stop.' }) });
    expect(fake.results[0]).toMatchObject({ content: JSON.stringify({ ok: true }) });
  });

  it('builds one request on the skill surface from the procedure and the projected context', async () => {
    const cases: Array<['review' | 'source_analysis', string, string, string]> = [
      ['review', 'ai_comments', '## Active document context', 'emit_ai_comment'],
      ['source_analysis', 'source_annotations', '## Context', 'emit_source_annotation'],
    ];
    for (const [mode, produces, heading, tool] of cases) {
      const fake = callingStream([]);
      await runSkillOrchestrator({ skill: skill(mode, produces), projectedContext: CONTEXT, model: 'm', callbacks: {}, stream: fake.stream });
      const options = fake.requests[0]!;
      expect(options).toMatchObject({ surfaceId: 'skill-execution', maxToolTurns: 11 });
      const request = options.request as Record<string, any>;
      expect(request.max_tokens).toBe(2048);
      expect(request.tools.map((t: { name: string }) => t.name)).toEqual([tool]);
      expect(request.tools.at(-1).cache_control).toEqual({ type: 'ephemeral', ttl: '5m' });
      expect(request.system[0].text).toBe(`Find the weak claims.\n\n${heading}\n\n# Document: Draft\n\n## Inquiry\nWhy?`);
      expect(request.system[0].cache_control).toEqual({ type: 'ephemeral', ttl: '5m' });
      expect(request.messages[0].content[0].text).toContain(mode === 'review' ? 'document context above' : 'source context above');
    }
  });

  it('answers unknown tools and bad input with errors that do not count', async () => {
    const fake = callingStream([
      { type: 'tool_use', id: 'a', name: 'emit_everything', input: {} },
      { type: 'tool_use', id: 'b', name: 'emit_ai_comment', input: { body: '', anchor_kind: 'sideways' } },
      comment(1),
    ]);
    const result = await runSkillOrchestrator({ skill: skill('review', 'ai_comments'), projectedContext: CONTEXT, model: 'm', callbacks: {}, stream: fake.stream });
    expect(result.emittedCount).toBe(1);
    expect(result.errors[0]).toBe('unknown skill tool: emit_everything');
    expect(result.errors[1]).toMatch(/^body: .+; anchor_kind: /u);
    expect(fake.results.slice(0, 2).every((r) => r.is_error)).toBe(true);
  });

  it('reports a failed or cancelled stream with what was accepted before it', async () => {
    for (const failure of [new Error('Provider down'), abortError('Stream aborted')]) {
      const fake = callingStream([comment(1)], failure);
      const result = await runSkillSafely({ skill: skill('review', 'ai_comments'), projectedContext: CONTEXT, model: 'm', callbacks: {}, stream: fake.stream });
      expect(result).toMatchObject({ ok: false, emittedCount: 1, truncated: false, errors: [failure.message] });
    }
  });
});
