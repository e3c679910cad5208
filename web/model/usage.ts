// Token usage of model answers: the camelCase form handed to callers, and the running totals
// per provider that the assistant's context meter reads.
import type { ProviderKind } from './events';

export interface NormalizedUsage {
  inputTokens: number;
  outputTokens: number;
  cacheCreationInputTokens: number;
  cacheReadInputTokens: number;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

/** The camelCase usage from the provider's snake_case keys; anything not a count is 0. */
export function normalizeUsage(usage: unknown): NormalizedUsage {
  const u = typeof usage === 'object' && usage !== null ? (usage as Record<string, unknown>) : {};
  return {
    inputTokens: count(u.input_tokens),
    outputTokens: count(u.output_tokens),
    cacheCreationInputTokens: count(u.cache_creation_input_tokens),
    cacheReadInputTokens: count(u.cache_read_input_tokens),
  };
}

const totals = new Map<ProviderKind, NormalizedUsage>();

/** Adds one answer's usage to its provider's running totals. */
export function recordUsage(provider: ProviderKind, usage: unknown): void {
  const add = normalizeUsage(usage);
  const prev = totals.get(provider) ?? normalizeUsage(null);
  totals.set(provider, {
    inputTokens: prev.inputTokens + add.inputTokens,
    outputTokens: prev.outputTokens + add.outputTokens,
    cacheCreationInputTokens: prev.cacheCreationInputTokens + add.cacheCreationInputTokens,
    cacheReadInputTokens: prev.cacheReadInputTokens + add.cacheReadInputTokens,
  });
}

export function usageTotals(provider: ProviderKind): NormalizedUsage {
  return totals.get(provider) ?? normalizeUsage(null);
}

export function resetUsageTotals(): void {
  totals.clear();
}
