import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

import {
  askUserToolDefinitions,
  checkToolInput,
  discoveryToolDefinitions,
  evidenceToolDefinitions,
  isAskUserQuestionTool,
  isDiscoveryTool,
  isEvidenceTool,
  isMarginNoteTool,
  isReadTool,
  marginNoteToolDefinitions,
  parseAskUserQuestionInput,
  readToolDefinitions,
  SKILL_OUTPUT_TOOLS,
  skillOutputToolDefinitions,
  toolError,
  toolInputProblem,
  toolResult,
  askUserAnswerResult,
  wantsWebTools,
  webToolDefinitions,
  withCacheControl,
} from './toolCatalogue';

const golden = JSON.parse(readFileSync(join(__dirname, 'testdata', 'toolCatalogue.golden.json'), 'utf8')) as Record<string, unknown>;

describe('the tool catalogue', () => {
  it.each([
    ['readToolDefinitions', readToolDefinitions],
    ['discoveryToolDefinitions', discoveryToolDefinitions],
    ['askUserToolDefinitions', askUserToolDefinitions],
    ['evidenceToolDefinitions', evidenceToolDefinitions],
    ['marginNoteToolDefinitions', marginNoteToolDefinitions],
    ['webToolDefinitions', webToolDefinitions],
  ] as const)('%s gives every definition exactly, keys in order', (name, accessor) => {
    // Compared as JSON text so that key order counts as well as content.
    expect(JSON.stringify(accessor(), null, 1)).toBe(JSON.stringify(golden[name], null, 1));
  });

  it('holds the skill output tools with the kind each produces', () => {
    const actual = SKILL_OUTPUT_TOOLS.map((t) => ({ produces: t.produces, definition: t.definition }));
    expect(JSON.stringify(actual, null, 1)).toBe(JSON.stringify(golden.skillOutputTools, null, 1));
  });

  it('hands out fresh copies: marking one leaves the catalogue unmarked', () => {
    const first = readToolDefinitions();
    const marked = withCacheControl(first.slice(0, 2));
    expect(marked[0]).not.toHaveProperty('cache_control');
    expect(marked[1].cache_control).toEqual({ type: 'ephemeral', ttl: '5m' });
    expect(readToolDefinitions().some((d) => 'cache_control' in d)).toBe(false);
    expect(withCacheControl([])).toEqual([]);
  });

  it('gives the output tools of one kind with the last marked for the cache', () => {
    const tools = skillOutputToolDefinitions('source_annotations');
    expect(tools.map((t) => t.name)).toEqual(['emit_source_annotation']);
    expect(tools[0].cache_control).toEqual({ type: 'ephemeral', ttl: '5m' });
    expect(SKILL_OUTPUT_TOOLS[2].definition).not.toHaveProperty('cache_control');
  });

  it('tests names exactly', () => {
    const names = [...readToolDefinitions(), ...discoveryToolDefinitions(), ...askUserToolDefinitions(), ...evidenceToolDefinitions(), ...marginNoteToolDefinitions()].map((d) => d.name);
    const groups = names.map((n) => [isReadTool(n), isDiscoveryTool(n), isAskUserQuestionTool(n), isEvidenceTool(n), isMarginNoteTool(n)].indexOf(true));
    expect(groups).toEqual([0, 0, 0, 0, 1, 1, 1, 2, 3, 4]);
    expect(isReadTool('TAVLIN_READ_BIT')).toBe(false);
  });
});

describe('wantsWebTools', () => {
  it.each([
    ['direct_anthropic', 'chat-default', "What's the latest news on battery recycling?", true],
    [null, 'chat-default', "What's the latest news on battery recycling?", false],
    ['access_code_azure', 'skill-execution', "What's the latest news on battery recycling?", false],
    ['direct_anthropic', 'chat-default', '10.1000/xyz123', false],
    ['direct_anthropic', 'chat-default', 'Read https://example.org/a please', true],
    ['direct_anthropic', 'chat-default', 'see www.example.org', true],
    ['direct_anthropic', 'chat-default', 'grab example.org/papers/draft.pdf', true],
    ['direct_anthropic', 'chat-default', 'Can you FACT CHECK this?', true],
    ['direct_anthropic', 'chat-default', 'Tighten this paragraph.', false],
  ] as const)('%s on %s for %j is %s', (mode, surface, text, expected) => {
    expect(wantsWebTools(mode, surface, text)).toBe(expected);
  });
});

describe('tool results', () => {
  const use = { id: 'tu1' };
  it('builds the three result blocks', () => {
    expect(toolResult(use, { a: 1 })).toEqual({ type: 'tool_result', tool_use_id: 'tu1', content: '{"a":1}' });
    expect(toolError(use, { error: 'x', source_id: 's' })).toEqual({
      type: 'tool_result',
      tool_use_id: 'tu1',
      content: '{"ok":false,"error":"x","source_id":"s"}',
      is_error: true,
    });
    expect(askUserAnswerResult('tu1', { Q: 'A' })).toEqual({ type: 'tool_result', tool_use_id: 'tu1', content: '{"answers":{"Q":"A"}}' });
  });
});

describe('parseAskUserQuestionInput', () => {
  const opts = (...bodies: unknown[]) => bodies.map((body) => ({ body }));
  it.each([
    ['not an object', 'x', { ok: false, error: 'tavlin_ask_user_question requires a `questions` array' }],
    ['no questions array', { questions: {} }, { ok: false, error: 'tavlin_ask_user_question requires a `questions` array' }],
    [
      'an empty header takes the question cut to 12 characters',
      { questions: [{ question: 'Which framing should lead?', header: '  ', options: opts('A', 'B') }] },
      { ok: true, value: { questions: [{ question: 'Which framing should lead?', header: 'Which framin', options: opts('A', 'B') }] } },
    ],
    [
      'a long header is cut to 12',
      { questions: [{ question: 'Q?', header: ' Scope of the chapter ', options: opts('A', 'B', '  ', 'C') }] },
      { ok: true, value: { questions: [{ question: 'Q?', header: 'Scope of the', options: opts('A', 'B', 'C') }] } },
    ],
    [
      'only the first four options are read',
      { questions: [{ question: 'Q?', header: 'H', options: [...opts('A', '', ' '), { x: 1 }, ...opts('E')] }] },
      { ok: false, error: 'tavlin_ask_user_question needs at least one question with 2 or more options' },
    ],
    [
      'a blank question is skipped',
      { questions: [{ question: '   ', header: 'H', options: opts('A', 'B') }] },
      { ok: false, error: 'tavlin_ask_user_question needs at least one question with 2 or more options' },
    ],
  ])('%s', (_name, input, expected) => {
    expect(parseAskUserQuestionInput(input)).toEqual(expected);
  });
});

describe('checking a tool input against its schema', () => {
  it.each([
    ['tavlin_read_document', { document_id: 'doc-1' }, null],
    ['tavlin_read_document', {}, 'document_id is required'],
    ['tavlin_read_document', { document_id: 7 }, 'document_id must be a string'],
    ['tavlin_read_document', { document_id: 'doc-1', path: '../../etc/passwd' }, 'path is not a known field'],
    ['tavlin_read_document', 'doc-1', 'input must be an object'],
    ['tavlin_search_arxiv', { query: 'q', limit: '5' }, 'limit must be a number'],
    ['tavlin_search_arxiv', { query: 'q', limit: Number.NaN }, 'limit must be a number'],
    ['tavlin_import_source', { external_id: 'x' }, "provider must be 'arxiv' or 'openalex'"],
    ['tavlin_import_source', { provider: 'crossref', external_id: 'x' }, "provider must be 'arxiv' or 'openalex'"],
    ['tavlin_import_source', { provider: 'arxiv', external_id: 'x', full_text: 'yes' }, 'full_text must be true or false'],
    ['tavlin_ask_user_question', { questions: [] }, 'questions needs at least 1 items'],
    [
      'tavlin_ask_user_question',
      { questions: [{ question: 'Q', header: 'H', options: [{ body: 'a' }, { body: 'b', note: 1 }] }] },
      'questions.0.options.1.note is not a known field',
    ],
    ['some_other_tool', { anything: true }, null],
  ])('%s with %j', (name, input, expected) => {
    expect(toolInputProblem(name, input)).toBe(expected);
  });

  it('answers a bad input as a tool error', () => {
    expect(checkToolInput({ type: 'tool_use', id: 't', name: 'tavlin_read_bit', input: null })).toEqual(toolError({ id: 't' }, { error: 'input must be an object' }));
  });
});

describe('skill output validation', () => {
  const schema = (name: string) => SKILL_OUTPUT_TOOLS.find((t) => t.definition.name === name)!.validate;
  it.each([
    ['emit_ai_comment', { body: 'b', anchor_kind: 'inquiry' }, true],
    ['emit_ai_comment', { body: 'b', anchor_kind: 'block-range', target: { block_index: 2, text_snapshot: 't' } }, true],
    ['emit_ai_comment', { body: 'b', anchor_kind: 'block-range', target: { block_index: -1 } }, false],
    ['emit_ai_comment', { body: 'b', anchor_kind: 'block-range', target: { block_index: 1.5 } }, false],
    ['emit_ai_comment', { body: '', anchor_kind: 'inquiry' }, false],
    ['emit_margin_block', { heading: 'h', body: '' }, false],
    ['emit_source_annotation', { quote: 'q', body: '   ' }, false],
    ['emit_source_annotation', { quote: 'q', body: ' b ', inquiry_relation: 'supports' }, true],
    ['emit_source_annotation', { quote: 'q', body: 'b', inquiry_relation: 'refutes' }, false],
    ['emit_proposed_edit', { replacement: '' }, false],
  ])('%s %j valid: %s', (name, input, ok) => {
    expect(schema(name).safeParse(input).success).toBe(ok);
  });

  it('stores a source annotation body trimmed', () => {
    expect(schema('emit_source_annotation').parse({ quote: 'q', body: ' b ' })).toEqual({ quote: 'q', body: 'b' });
  });
});
