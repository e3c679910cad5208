// The tools the writing assistant may offer the model: the client-side tools with their input
// schemas, the provider's web tools, the skill output tools, the prompt-cache marker and the
// tool-result blocks. The definitions are constant data; every accessor hands out fresh shallow
// copies, so a caller may mark one with `cache_control` without touching the catalogue.
import { z } from 'zod';

import type { BackendMode, SurfaceId } from './events';
import type { ToolResultBlock, ToolUseBlock } from './streamClient';

export interface JsonSchema {
  type: 'object' | 'string' | 'number' | 'boolean' | 'array' | 'integer';
  description?: string;
  enum?: readonly string[];
  properties?: Record<string, JsonSchema>;
  required?: readonly string[];
  additionalProperties?: boolean;
  items?: JsonSchema;
  minItems?: number;
  maxItems?: number;
}

export interface ToolDefinition {
  name: string;
  description: string;
  input_schema: JsonSchema;
  cache_control?: CacheControl;
}

export interface WebToolDefinition {
  type: string;
  name: string;
  max_uses: number;
  citations?: { enabled: boolean };
  max_content_tokens?: number;
  cache_control?: CacheControl;
}

export interface CacheControl {
  type: 'ephemeral';
  ttl: '5m';
}

export const EPHEMERAL_CACHE_CONTROL: Readonly<CacheControl> = Object.freeze({ type: 'ephemeral', ttl: '5m' });

const str = (description: string): JsonSchema => ({ type: 'string', description });
const objectSchema = (properties: Record<string, JsonSchema>, required: readonly string[]): JsonSchema => ({
  type: 'object',
  properties,
  required,
  additionalProperties: false,
});
const define = (name: string, description: string, input_schema: JsonSchema): Readonly<ToolDefinition> =>
  deepFreeze({ name, description, input_schema });

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    for (const child of Object.values(value)) deepFreeze(child);
    Object.freeze(value);
  }
  return value;
}

// ---- client tools ----

const READ_TOOLS = [
  define(
    'tavlin_read_document',
    'Fetch the full content of another document in this workspace: body, inquiry, its annotations, and the full text of every source those annotations cite. Use this when the writer references a document listed in the Workspace map and you need more than its title and inquiry. Identify it by the id shown there (e.g. doc-xxxx).',
    objectSchema({ document_id: str('The id of the document to read (from the Workspace map).') }, ['document_id']),
  ),
  define(
    'tavlin_read_source',
    'Fetch the full markdown body of a source by id. Use when the writer references a source listed in the Workspace map and you need its actual text rather than just its title.',
    objectSchema({ source_id: str('The id of the source to read (e.g. src-xxxx).') }, ['source_id']),
  ),
  define(
    'tavlin_read_bit',
    'Fetch the full text of a captured bit (a pre-writing scrap) by id. Use when the writer references a bit listed in the Workspace map and you need its full content.',
    objectSchema({ bit_id: str('The id of the bit to read (e.g. bit-xxxx).') }, ['bit_id']),
  ),
  define(
    'tavlin_get_project_context',
    'Fetch the project brief and research conventions for a folder. Use to understand the framing, audience, and conventions the writer set for a project before reasoning about its documents.',
    objectSchema({ folder_id: str('The id of the folder whose project context to read.') }, ['folder_id']),
  ),
];

const DISCOVERY_TOOLS = [
  define(
    'tavlin_search_arxiv',
    'Search arXiv (STEM preprints) for papers matching a query. Returns title, authors, year, canonical URL, PDF URL, DOI, abstract, and an external_id per hit. Use when the writer wants to find papers, preprints, or literature on a topic. After presenting matches, offer to import promising ones with tavlin_import_source.',
    objectSchema({ query: str('Search terms or topic.'), limit: { type: 'number', description: 'Max results (default 8, max 50).' } }, ['query']),
  ),
  define(
    'tavlin_search_openalex',
    'Search OpenAlex (250M works across all fields) for papers matching a query. Returns title, authors, year, venue, canonical URL, PDF URL when available, DOI, citation count, a reconstructed abstract, and an external_id per hit. Use for broad, cross-field literature search. After presenting matches, offer to import with tavlin_import_source.',
    objectSchema({ query: str('Search terms or topic.'), limit: { type: 'number', description: 'Max results (default 8, max 25).' } }, ['query']),
  ),
  define(
    'tavlin_import_source',
    'Import a paper from a previous arXiv/OpenAlex search result into the workspace as a Source (metadata + abstract). Set full_text to also pull the PDF when available (arXiv always; OpenAlex when an open-access PDF exists). The same paper from both providers (matched by DOI) collapses to one Source.',
    objectSchema(
      {
        provider: { type: 'string', enum: ['arxiv', 'openalex'], description: 'The provider the result came from.' },
        external_id: str('The external_id from the search result (arXiv id or OpenAlex work id).'),
        full_text: { type: 'boolean', description: 'When true, also import the full-text PDF if available.' },
      },
      ['provider', 'external_id'],
    ),
  ),
];

const ASK_USER_TOOLS = [
  define(
    'tavlin_ask_user_question',
    'Ask the writer one focused multiple-choice question when a genuinely ambiguous decision blocks a good answer — a fork in framing, scope, or approach where guessing wrong would waste their time. Offer 2-4 concrete body-only options; the writer picks one, types their own under "Other", or cancels. Reserve it for real forks only the writer can resolve — not rhetorical questions, not anything you can infer from the document, inquiry, sources, or conventions, not routine judgment you should just exercise and note. Call the tool directly without preamble. After the writer answers, continue your reply using their choice.',
    objectSchema(
      {
        questions: {
          type: 'array',
          minItems: 1,
          maxItems: 1,
          description: 'Exactly one focused question. Multi-question and multi-select Q&A are not supported in v1.',
          items: objectSchema(
            {
              question: str('The question to ask the writer.'),
              header: str('A short (<=12 char) label summarizing the question.'),
              options: {
                type: 'array',
                minItems: 2,
                maxItems: 4,
                description: '2-4 concrete choices.',
                items: objectSchema(
                  { body: str("The full row text for this option. Append ' (Recommended)' when one option is your recommendation.") },
                  ['body'],
                ),
              },
            },
            ['question', 'header', 'options'],
          ),
        },
      },
      ['questions'],
    ),
  ),
];

const EVIDENCE_TOOLS = [
  define(
    'tavlin_find_evidence_for_inquiry',
    'Available if the writer asks you to find evidence for the current inquiry. Requires the active document to have a non-empty inquiry. The skill emits up to 8 source annotations, each with a verbatim quote, raw commentary, and `inquiry_relation` metadata (supports | counters | context) plus a back-mention to the invoking document. Returns counts by relation so you can speak about the outcome.',
    objectSchema({ source_id: str('The id of the source to evaluate against the inquiry.') }, ['source_id']),
  ),
];

const MARGIN_NOTE_TOOLS = [
  define(
    'tavlin_add_margin_note',
    'Save a note to the active document\'s Margin (the writer\'s working scratchpad for the whole document). Use ONLY when the writer explicitly asks to save, make, keep, or note something for later in the margin ("make a note of that", "save that in the margin", "keep that as a margin note"). Never create margin notes from your own inference — if something seems worth keeping but the writer has not asked, leave it in your reply. Writes to the document this chat is about; if the writer clearly means a different document, ask first. After saving, confirm briefly.',
    objectSchema({ markdown: str('The note text to save, as markdown.') }, ['markdown']),
  ),
];

const WEB_TOOLS: readonly Readonly<WebToolDefinition>[] = deepFreeze([
  { type: 'web_search_20250305', name: 'web_search', max_uses: 3 },
  { type: 'web_fetch_20250910', name: 'web_fetch', max_uses: 3, citations: { enabled: true }, max_content_tokens: 40000 },
]);

const copies = <T extends object>(list: readonly T[]): T[] => list.map((d) => ({ ...d }));

export const readToolDefinitions = (): ToolDefinition[] => copies(READ_TOOLS);
export const discoveryToolDefinitions = (): ToolDefinition[] => copies(DISCOVERY_TOOLS);
export const askUserToolDefinitions = (): ToolDefinition[] => copies(ASK_USER_TOOLS);
export const evidenceToolDefinitions = (): ToolDefinition[] => copies(EVIDENCE_TOOLS);
export const marginNoteToolDefinitions = (): ToolDefinition[] => copies(MARGIN_NOTE_TOOLS);
export const webToolDefinitions = (): WebToolDefinition[] => copies(WEB_TOOLS);

const CLIENT_TOOLS = new Map<string, Readonly<ToolDefinition>>(
  [...READ_TOOLS, ...DISCOVERY_TOOLS, ...ASK_USER_TOOLS, ...EVIDENCE_TOOLS, ...MARGIN_NOTE_TOOLS].map((d) => [d.name, d]),
);

const READ_NAMES = new Set(READ_TOOLS.map((d) => d.name));
const DISCOVERY_NAMES = new Set(DISCOVERY_TOOLS.map((d) => d.name));

export const isReadTool = (name: string): boolean => READ_NAMES.has(name);
export const isDiscoveryTool = (name: string): boolean => DISCOVERY_NAMES.has(name);
export const isAskUserQuestionTool = (name: string): boolean => name === 'tavlin_ask_user_question';
export const isEvidenceTool = (name: string): boolean => name === 'tavlin_find_evidence_for_inquiry';
export const isMarginNoteTool = (name: string): boolean => name === 'tavlin_add_margin_note';

// ---- when web tools are offered ----

const LINK_PATTERN = /\bhttps?:\/\/\S+|\bwww\.\S+|\b[\w.-]+\.[a-z]{2,}(?:\/\S*)?\.pdf\b/iu;
const INTENT_PATTERN = /\b(search the web|web search|look up|latest|recent|today|current|news|verify online|find sources|fact check)\b/iu;

export function wantsWebTools(backendMode: BackendMode | null | undefined, surfaceId: SurfaceId | string, latestUserText: string): boolean {
  if (!backendMode || surfaceId !== 'chat-default') return false;
  return LINK_PATTERN.test(latestUserText) || INTENT_PATTERN.test(latestUserText);
}

// ---- skill output tools ----

export type SkillOutputKind = 'ai_comments' | 'structured_markdown' | 'source_annotations' | 'proposed_edit';

export interface SkillOutputTool {
  definition: Readonly<ToolDefinition>;
  produces: SkillOutputKind;
  /** Applied to the tool input before an emission counts. */
  validate: z.ZodType;
}

const nonEmpty = z.string().min(1);

export const SKILL_OUTPUT_TOOLS: readonly SkillOutputTool[] = Object.freeze([
  {
    definition: define(
      'emit_ai_comment',
      "Emit one AI Comment. Call once per pressure point. Host renders it in the right panel as a dismissable, low-pressure note. Use `anchor_kind: 'doc-level'` for whole-document observations, `'inquiry'` for inquiry-bound pressure, `'source-highlight'` (with target.source_highlight_id) for source-claim tension, `'block-range'` (with target.block_index + text_snapshot) for prose-anchored observations.",
      objectSchema(
        {
          body: str('Comment body, ≤ 80 words.'),
          anchor_kind: { type: 'string', enum: ['doc-level', 'inquiry', 'source-highlight', 'block-range'] },
          target: objectSchema({ source_highlight_id: { type: 'string' }, block_index: { type: 'number' }, text_snapshot: { type: 'string' } }, []),
        },
        ['body', 'anchor_kind'],
      ),
    ),
    produces: 'ai_comments',
    validate: z.object({
      body: nonEmpty,
      anchor_kind: z.enum(['doc-level', 'inquiry', 'source-highlight', 'block-range']),
      target: z
        .object({ source_highlight_id: z.string().optional(), block_index: z.number().int().min(0).optional(), text_snapshot: z.string().optional() })
        .optional(),
    }),
  },
  {
    definition: define(
      'emit_margin_block',
      'Emit one structured markdown block to the document\'s Margin. Use for synthesis output. Call this ONCE per skill run — Margin is a thinking surface, not a notification log.',
      objectSchema({ heading: str('Short title for this Margin block.'), body: str('Markdown content — readable as a synthesis pass.') }, ['heading', 'body']),
    ),
    produces: 'structured_markdown',
    validate: z.object({ heading: nonEmpty, body: nonEmpty }),
  },
  {
    definition: define(
      'emit_source_annotation',
      "Emit ONE source annotation. `quote` MUST appear character-for-character in the source body; the host anchors it via fuzzy match (≥0.85 confidence) and orphans quotes that miss. `body` is raw 1–3 sentence commentary — NO markdown prefix like '**Supports inquiry:**'; the structured relation field carries the classification metadata. Set `inquiry_relation` (for evidence-against-inquiry skills) when relevant.",
      objectSchema(
        {
          quote: str('Verbatim quote from the source body — DO NOT PARAPHRASE.'),
          body: str('1–3 sentence commentary. No markdown prefix; relation metadata is stored separately.'),
          inquiry_relation: {
            type: 'string',
            enum: ['supports', 'counters', 'context'],
            description: "Relationship to the invoking document's inquiry. Use only in evidence-for-inquiry skills.",
          },
        },
        ['quote', 'body'],
      ),
    ),
    produces: 'source_annotations',
    validate: z.object({
      quote: nonEmpty,
      body: z.string().trim().min(1),
      inquiry_relation: z.enum(['supports', 'counters', 'context']).optional(),
    }),
  },
  {
    definition: define(
      'emit_proposed_edit',
      "Emit the single proposed prose edit for the comment you are grounding. `replacement` is the FULL rewritten text for the comment's anchored range — weave in the cited source's evidence while preserving the writer's voice. Call exactly once. Emit ONLY the replacement prose: no commentary, no markdown code fences, no leading label.",
      objectSchema({ replacement: str("Full replacement prose for the anchored claim, with the cited source's evidence woven in.") }, ['replacement']),
    ),
    produces: 'proposed_edit',
    validate: z.object({ replacement: nonEmpty }),
  },
]);

/** The output tools of one output kind, the last one marked for the prompt cache. */
export function skillOutputToolDefinitions(kind: SkillOutputKind): ToolDefinition[] {
  return withCacheControl(SKILL_OUTPUT_TOOLS.filter((t) => t.produces === kind).map((t) => ({ ...t.definition })));
}

/** The same list with its last element replaced by a copy carrying the prompt-cache marker. */
export function withCacheControl<T extends object>(list: T[]): T[] {
  if (list.length === 0) return list;
  list[list.length - 1] = { ...list[list.length - 1], cache_control: { ...EPHEMERAL_CACHE_CONTROL } };
  return list;
}

// ---- tool results ----

export function toolResult(toolUse: Pick<ToolUseBlock, 'id'>, value: unknown): ToolResultBlock {
  return { type: 'tool_result', tool_use_id: toolUse.id, content: JSON.stringify(value) };
}

export function toolError(toolUse: Pick<ToolUseBlock, 'id'>, fields: Record<string, unknown>): ToolResultBlock {
  return { type: 'tool_result', tool_use_id: toolUse.id, content: JSON.stringify({ ok: false, ...fields }), is_error: true };
}

export function askUserAnswerResult(toolUseId: string, answers: Record<string, string>): ToolResultBlock {
  return { type: 'tool_result', tool_use_id: toolUseId, content: JSON.stringify({ answers }) };
}

// ---- the ask-user question's input ----

export interface AskUserQuestion {
  question: string;
  header: string;
  options: { body: string }[];
}

const HEADER_LENGTH = 12;
const MAX_OPTIONS = 4;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function parseAskUserQuestionInput(
  input: unknown,
): { ok: true; value: { questions: AskUserQuestion[] } } | { ok: false; error: string } {
  if (!isRecord(input) || !Array.isArray(input.questions))
    return { ok: false, error: 'tavlin_ask_user_question requires a `questions` array' };
  const questions: AskUserQuestion[] = [];
  const first: unknown = input.questions[0];
  if (isRecord(first) && typeof first.question === 'string' && first.question.trim() !== '') {
    const header = typeof first.header === 'string' && first.header.trim() !== '' ? first.header.trim() : first.question;
    const options = (Array.isArray(first.options) ? first.options.slice(0, MAX_OPTIONS) : []).flatMap((o: unknown) =>
      isRecord(o) && typeof o.body === 'string' && o.body.trim() !== '' ? [{ body: o.body }] : [],
    );
    if (options.length >= 2) questions.push({ question: first.question, header: [...header].slice(0, HEADER_LENGTH).join(''), options });
  }
  if (questions.length === 0) return { ok: false, error: 'tavlin_ask_user_question needs at least one question with 2 or more options' };
  return { ok: true, value: { questions } };
}

// ---- checking a tool's input against its schema ----

const describe = (path: string): string => (path === '' ? 'input' : path);

function schemaProblem(schema: JsonSchema, value: unknown, path: string): string | null {
  switch (schema.type) {
    case 'object': {
      if (!isRecord(value)) return `${describe(path)} must be an object`;
      const properties = schema.properties ?? {};
      for (const key of schema.required ?? []) {
        if (value[key] === undefined) {
          const property = properties[key];
          const where = path === '' ? key : `${path}.${key}`;
          return property?.enum ? enumProblem(where, property.enum) : `${where} is required`;
        }
      }
      for (const [key, child] of Object.entries(value)) {
        const where = path === '' ? key : `${path}.${key}`;
        const property = properties[key];
        if (!property) {
          if (schema.additionalProperties === false) return `${where} is not a known field`;
          continue;
        }
        if (child === undefined) continue;
        const problem = schemaProblem(property, child, where);
        if (problem) return problem;
      }
      return null;
    }
    case 'array': {
      if (!Array.isArray(value)) return `${describe(path)} must be an array`;
      if (schema.minItems !== undefined && value.length < schema.minItems) return `${describe(path)} needs at least ${schema.minItems} items`;
      if (schema.maxItems !== undefined && value.length > schema.maxItems) return `${describe(path)} takes at most ${schema.maxItems} items`;
      if (schema.items) {
        for (let i = 0; i < value.length; i += 1) {
          const problem = schemaProblem(schema.items, value[i], `${path}.${i}`);
          if (problem) return problem;
        }
      }
      return null;
    }
    case 'string':
      if (typeof value !== 'string') return `${describe(path)} must be a string`;
      if (schema.enum && !schema.enum.includes(value)) return enumProblem(path, schema.enum);
      return null;
    case 'number':
      return typeof value === 'number' && Number.isFinite(value) ? null : `${describe(path)} must be a number`;
    case 'integer':
      return Number.isInteger(value) ? null : `${describe(path)} must be an integer`;
    case 'boolean':
      return typeof value === 'boolean' ? null : `${describe(path)} must be true or false`;
  }
}

function enumProblem(path: string, values: readonly string[]): string {
  return `${path} must be ${values.map((v) => `'${v}'`).join(' or ')}`;
}

/** Why a tool input does not fit the tool's input schema, or null when it fits (or the tool is not ours). */
export function toolInputProblem(name: string, input: unknown): string | null {
  const definition = CLIENT_TOOLS.get(name);
  return definition ? schemaProblem(definition.input_schema, input, '') : null;
}

/** A tool error for an input that does not fit its schema, or null when the input may run. */
export function checkToolInput(toolUse: ToolUseBlock): ToolResultBlock | null {
  const problem = toolInputProblem(toolUse.name, toolUse.input);
  return problem ? toolError(toolUse, { error: problem }) : null;
}
