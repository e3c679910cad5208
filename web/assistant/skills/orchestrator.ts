// A skill run's one model request: the skill answers only through its emit tools, one call per
// output. Each call is checked against its tool's schema, at most ten are accepted, and each
// accepted output is handed to its callback.
import { createLogger, errorMessage } from '../../core';
import {
  EPHEMERAL_CACHE_CONTROL,
  SKILL_OUTPUT_TOOLS,
  skillOutputToolDefinitions,
  streamModelTurn,
  toolError,
  toolResult,
  type ProviderStreamEvent,
  type SkillOutputKind,
  type StreamModelTurnOptions,
  type ToolUseBlock,
} from '../../model';
import { skillContextText, type ProjectedSkillContext } from '../contextPrimitives';
import type { Skill } from './manifest';

const log = createLogger('skill-orchestrator');

export const SKILL_EMISSION_CAP = 10;
export const SKILL_TOOL_ROUNDS = SKILL_EMISSION_CAP + 1;
export const SKILL_MAX_TOKENS = 2048;

export interface SkillEmitCallbacks {
  onCommentEmit?(input: unknown): void;
  onMarginEmit?(input: unknown): void;
  onSourceAnnotationEmit?(input: unknown): void;
  onProposedEditEmit?(input: unknown): void;
}

export interface SkillOrchestratorOptions {
  skill: Skill;
  projectedContext: ProjectedSkillContext;
  model: string;
  signal?: AbortSignal;
  callbacks: SkillEmitCallbacks;
  onEvent?(event: ProviderStreamEvent): void;
  /** The stream client; tests pass their own. */
  stream?(options: StreamModelTurnOptions): Promise<string>;
}

export interface SkillOrchestratorResult {
  ok: boolean;
  emittedCount: number;
  truncated: boolean;
  errors: string[];
  durationMs: number;
}

const CALLBACK_OF: Record<string, keyof SkillEmitCallbacks> = {
  emit_ai_comment: 'onCommentEmit',
  emit_margin_block: 'onMarginEmit',
  emit_source_annotation: 'onSourceAnnotationEmit',
  emit_proposed_edit: 'onProposedEditEmit',
};

function issuesText(issues: readonly { path: readonly PropertyKey[]; message: string }[]): string {
  return issues.map((i) => `${i.path.map(String).join('.')}: ${i.message}`).join('; ');
}

export async function runSkillOrchestrator(options: SkillOrchestratorOptions): Promise<SkillOrchestratorResult> {
  const started = Date.now();
  const { manifest } = options.skill;
  const produces = manifest.output_contract.produces as SkillOutputKind;
  const sourceAnalysis = manifest.execution_mode === 'source_analysis';
  const heading = sourceAnalysis ? '## Context' : '## Active document context';
  const instruction = `Run the skill against the ${sourceAnalysis ? 'source' : 'document'} context above. Emit each output via the appropriate tool.`;
  const system = [options.skill.procedureBody, heading, skillContextText(options.projectedContext)].join('\n\n');

  let emittedCount = 0;
  let truncated = false;
  const errors: string[] = [];

  const onToolUse = (call: ToolUseBlock) => {
    if (emittedCount >= SKILL_EMISSION_CAP) {
      truncated = true;
      return toolError(call, { error: `Emission cap reached (${SKILL_EMISSION_CAP}). Stop.` });
    }
    const tool = SKILL_OUTPUT_TOOLS.find((t) => t.definition.name === call.name);
    let reason: string | null = null;
    if (!tool) reason = `unknown skill tool: ${call.name}`;
    else {
      const parsed = tool.validate.safeParse(call.input);
      if (!parsed.success) reason = issuesText(parsed.error.issues);
      else {
        options.callbacks[CALLBACK_OF[call.name]!]?.(parsed.data);
        emittedCount += 1;
        return toolResult(call, { ok: true });
      }
    }
    errors.push(reason);
    return toolError(call, { error: reason });
  };

  const stream = options.stream ?? streamModelTurn;
  try {
    await stream({
      surfaceId: 'skill-execution',
      request: {
        model: options.model,
        max_tokens: SKILL_MAX_TOKENS,
        tools: skillOutputToolDefinitions(produces),
        tool_choice: { type: 'auto' },
        system: [{ type: 'text', text: system, cache_control: { ...EPHEMERAL_CACHE_CONTROL } }],
        messages: [{ role: 'user', content: [{ type: 'text', text: instruction }] }],
      },
      maxToolTurns: SKILL_TOOL_ROUNDS,
      signal: options.signal,
      onEvent: options.onEvent,
      onToolUse,
    });
  } catch (error) {
    const message = errorMessage(error);
    log.warn('skill-run-failed', { skillId: manifest.id, message });
    return { ok: false, emittedCount, truncated, errors: [...errors, message], durationMs: Date.now() - started };
  }
  return { ok: true, emittedCount, truncated, errors, durationMs: Date.now() - started };
}

/** The same run; a failure thrown before the stream becomes a failed result. */
export async function runSkillSafely(options: SkillOrchestratorOptions): Promise<SkillOrchestratorResult> {
  try {
    return await runSkillOrchestrator(options);
  } catch (error) {
    return { ok: false, emittedCount: 0, truncated: false, errors: [errorMessage(error)], durationMs: 0 };
  }
}
