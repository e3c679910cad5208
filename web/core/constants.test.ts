import { describe, expect, it } from 'vitest';

import {
  effortOptions,
  isTrackedFileName,
  labelColor,
  MODEL_CONTEXT_WINDOWS,
  modelLabel,
  normalizeEffort,
  normalizeModel,
  rangesOverlap,
  streamRevealStep,
  supportsAdaptiveThinking,
  type BackendMode,
} from './constants';

describe('model catalogue', () => {
  it('maps ids to labels and falls back to the default for unselectable ids', () => {
    expect(normalizeModel('claude-haiku-4-5-20251001')).toBe('claude-sonnet-4-6');
    expect(normalizeModel(undefined)).toBe('claude-sonnet-4-6');
    expect(normalizeModel('claude-opus-4-7')).toBe('claude-opus-4-7');
    expect(modelLabel('claude-haiku-4-5-20251001')).toBe('Haiku 4.5');
    expect(modelLabel('claude-opus-4-8', 'short')).toBe('Opus 4');
    expect(modelLabel('unknown-model', 'short')).toBe('unknown-model');
    expect(MODEL_CONTEXT_WINDOWS['claude-haiku-4-5-20251001']).toBe(200_000);
    expect(supportsAdaptiveThinking('claude-fable-5')).toBe(false);
    expect(supportsAdaptiveThinking('claude-opus-4-8')).toBe(true);
  });
});

describe('effort rules', () => {
  it.each<[BackendMode | null, string, string[]]>([
    ['access_code_azure', 'claude-haiku-4-5-20251001', ['low', 'medium', 'high', 'xhigh']],
    ['direct_anthropic', 'claude-fable-5', ['low', 'medium', 'high', 'xhigh', 'max']],
    ['direct_anthropic', 'claude-sonnet-4-6', ['low', 'medium', 'high', 'max']],
    ['direct_anthropic', 'claude-haiku-4-5-20251001', []],
    [null, 'claude-sonnet-4-6', []],
  ])('%s with %s offers %j', (backendMode, model, efforts) => {
    expect(effortOptions({ backendMode, model }).map((option) => option.value)).toEqual(efforts);
  });

  it.each<[BackendMode | null, string, string | undefined, string | undefined]>([
    ['direct_anthropic', 'claude-sonnet-4-6', 'xhigh', 'medium'],
    ['direct_anthropic', 'claude-sonnet-4-6', 'max', 'max'],
    ['direct_anthropic', 'claude-sonnet-4-6', undefined, 'medium'],
    ['access_code_azure', 'claude-opus-4-8', 'max', 'medium'],
    ['direct_anthropic', 'claude-haiku-4-5-20251001', 'low', undefined],
    [null, 'claude-opus-4-8', 'high', undefined],
  ])('normalizeEffort(%s, %s, %s) is %s', (backendMode, model, effort, expected) => {
    expect(normalizeEffort({ backendMode, model, effort })).toBe(expected);
  });
});

describe('small rules', () => {
  it('counts a folder of only ignored names as empty', () => {
    const names = ['.DS_Store', '._notes.md', '.tavlin', 'draft.md'];
    expect(names.filter(isTrackedFileName)).toEqual(['draft.md']);
  });

  it.each([
    [0, 0],
    [31, 31],
    [32, 7],
    [5, 5],
    [1000, 80],
    [100, 20],
  ])('reveals %i characters of backlog as %i', (backlog, step) => {
    expect(streamRevealStep(backlog)).toBe(step);
  });

  it('treats touching ranges as not overlapping', () => {
    const cmp = (a: number, b: number) => a - b;
    expect(rangesOverlap({ start: 0, end: 5 }, { start: 5, end: 9 }, cmp)).toBe(false);
    expect(rangesOverlap({ start: 0, end: 6 }, { start: 5, end: 9 }, cmp)).toBe(true);
    expect(rangesOverlap({ start: 6, end: 7 }, { start: 5, end: 9 }, cmp)).toBe(true);
  });

  it('looks label colours up per scheme', () => {
    expect(labelColor('teal', 'dark')).toBe('#2dd4bf');
    expect(labelColor('teal', 'light')).toBe('#0d9488');
    expect(labelColor('toString', 'dark')).toBeUndefined();
  });
});
