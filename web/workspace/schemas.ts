// The stored records of a workspace. Each schema is the type of a file or of a record in one;
// types are inferred from them. Unknown keys are dropped unless a record is strict (refused)
// or loose (kept).
import { z } from 'zod';

import { collectionFile, ConflictRecord } from './json';
import { compositeKey } from './helpers';
import { SHA256_HEX_PATTERN } from './hash';
import { BIT_ID_PATTERN, TASK_ID_PATTERN } from './ids';

const text = z.string();
const nonEmpty = z.string().min(1);
const trimmedNonEmpty = z.string().trim().min(1);
const jsonRecord = z.record(z.string(), z.unknown());

// ---- documents, bits, folders, settings ----

const documentFrontMatterShape = {
  id: nonEmpty,
  title: nonEmpty,
  folder_id: nonEmpty,
  inquiry: text.nullable().optional(),
  inquiry_base: nonEmpty.nullable().optional(),
  created_at: text,
  updated_at: text,
  last_opened_at: text,
  metadata: jsonRecord.optional(),
};
// Keys written by other editors or by hand (such as `tags`) are kept: the front matter is
// loose when read and written, while the type names only the keys this program uses.
export const DocumentFrontMatter = z.looseObject(documentFrontMatterShape);
export type DocumentFrontMatter = z.infer<z.ZodObject<typeof documentFrontMatterShape>>;

export const HttpUrl = z.string().max(2048).refine(
  (value) => {
    try {
      const url = new URL(value);
      return url.protocol === 'http:' || url.protocol === 'https:';
    } catch {
      return false;
    }
  },
  { message: 'url must be http(s)' },
);

export const LinkPreview = z.object({
  title: z.string().max(500).optional(),
  description: z.string().max(1000).optional(),
  site_name: z.string().max(200).optional(),
  thumbnail_url: HttpUrl.optional(),
  favicon_url: HttpUrl.optional(),
});

export const BitOrigin = z.discriminatedUnion('type', [
  z.object({
    type: z.literal('document-extraction'),
    document_id: nonEmpty,
    document_title: nonEmpty,
    document_path: nonEmpty,
    extracted_at: text,
  }),
  z.object({ type: z.literal('mobile-capture'), captured_at: text }),
  z.object({
    type: z.literal('web-share'),
    url: HttpUrl,
    canonical_url: HttpUrl.optional(),
    page_title: z.string().max(500).optional(),
    link_preview: LinkPreview.optional(),
    captured_at: text,
  }),
]);
export type BitOrigin = z.infer<typeof BitOrigin>;

const bitShape = {
  id: z.string().regex(BIT_ID_PATTERN, 'Invalid bit id'),
  body: z.string().min(1),
  created_at: text,
  origin: BitOrigin.optional(),
};
// A hand-added front-matter key on a bit is kept, as on documents.
export const Bit = z.looseObject(bitShape);
export type Bit = z.infer<z.ZodObject<typeof bitShape>>;

export const FOLDER_COLORS = ['amber', 'blue', 'green', 'red', 'purple', 'pink', 'cyan', 'teal', 'orange', 'indigo'] as const;
export const FolderColor = z.enum(FOLDER_COLORS);
export type FolderColor = z.infer<typeof FolderColor>;

export const Folder = z.object({
  id: nonEmpty,
  parent_id: text.optional(),
  name: nonEmpty,
  color: FolderColor,
  sort_order: z.number().int(),
});
export type Folder = z.infer<typeof Folder>;

export const FoldersFile = collectionFile('folders', Folder);

export const MODEL_IDS = ['claude-fable-5', 'claude-sonnet-4-6', 'claude-opus-4-8', 'claude-opus-4-7', 'claude-haiku-4-5-20251001'] as const;
export const ModelId = z.enum(MODEL_IDS);
export type ModelId = z.infer<typeof ModelId>;

const enabledFlag = z.object({ enabled: z.boolean() });

export const WorkspaceSettings = z.looseObject({
  workspace_id: nonEmpty,
  created_at: text,
  default_folder_id: text.optional(),
  pinned_refs: z.array(z.object({ kind: z.enum(['folder', 'document']), id: nonEmpty })).optional(),
  bodyFont: z.enum(['sans', 'serif']).optional(),
  ai: z.object({ api_key_keychain_ref: text.optional(), default_model: ModelId.optional() }).optional(),
  capture: z.object({ global_hotkey: text.optional() }).optional(),
  fileWatcher: enabledFlag.optional(),
  bridge: enabledFlag.optional(),
  sync: enabledFlag.optional(),
  _conflicts: z.array(ConflictRecord).optional(),
});
export type WorkspaceSettings = z.infer<typeof WorkspaceSettings>;

export function isBridgeEnabled(settings: Pick<WorkspaceSettings, 'bridge'> | null | undefined): boolean {
  return settings?.bridge?.enabled !== false;
}

// ---- sources ----

export const SOURCE_PROVENANCE_KINDS = [
  'paste', 'share-extension', 'markdown-import', 'pdf-import', 'deep-research-import', 'claude-research-import',
  'chatgpt-deep-research-import', 'perplexity-research-import', 'gemini-deep-research-import', 'mcp-paste',
  'arxiv-import', 'openalex-import', 'zotero-import', 'crossref-import',
] as const;
export const SourceProvenanceKind = z.enum(SOURCE_PROVENANCE_KINDS);

export const SourceProvenance = z.object({
  kind: SourceProvenanceKind,
  original_path: text.optional(),
  imported_at: text.optional(),
});
export type SourceProvenance = z.infer<typeof SourceProvenance>;

export const StoredOaLocation = z.object({
  url: text,
  url_for_pdf: text.optional(),
  host_type: text.optional(),
  version: text.optional(),
  license: text.nullable().optional(),
});

export const StoredOpenAccess = z.object({
  status: text,
  is_oa: z.boolean().optional(),
  best_location: StoredOaLocation.nullable().optional(),
  locations: z.array(StoredOaLocation).optional(),
  checked_at: text.optional(),
});

export const SOURCE_METADATA_LIMIT = 256_000;

export const SourceMetadata = z.looseObject({
  vendor: z.enum(['anthropic', 'openai', 'perplexity', 'google', 'other']).optional(),
  model: text.optional(),
  feature: text.optional(),
  vendor_run_id: text.optional(),
  captured_at: text.optional(),
  original_prompt: text.optional(),
  doi: text.optional(),
  url: text.optional(),
  pdf_url: text.optional(),
  oa_url: text.optional(),
  venue: text.optional(),
  import_path: z.enum(['mcp-tool-call', 'bridge-direct', 'drop-folder', 'clipboard-paste', 'browser-extension']).optional(),
  clarification_dialog: z.array(z.unknown()).optional(),
  citations: z.array(z.unknown()).optional(),
  attachments: z.array(z.unknown()).optional(),
  research_plan: z.unknown().optional(),
  csl: z.unknown().optional(),
  search_queries: z.array(text).optional(),
  sources_consulted: z.array(text).optional(),
  related_questions: z.array(text).optional(),
  authors: z.array(text).optional(),
  usage: jsonRecord.optional(),
  vendor_raw: jsonRecord.optional(),
  external_ref: z.object({ provider: text, id: text }).optional(),
  year: z.number().int().optional(),
  cited_by_count: z.number().int().optional(),
  oa: StoredOpenAccess.optional(),
}).superRefine((metadata, ctx) => {
  const length = JSON.stringify(metadata).length;
  if (length >= SOURCE_METADATA_LIMIT)
    ctx.addIssue({ code: 'custom', message: `Source metadata exceeds ${SOURCE_METADATA_LIMIT} bytes (got ${length})` });
});
export type SourceMetadata = z.infer<typeof SourceMetadata>;

export const SourcePdfInfo = z.object({
  original_filename: nonEmpty,
  page_count: z.number().int().min(1),
  fingerprint: nonEmpty,
  pdf_hash: z.string().regex(SHA256_HEX_PATTERN, 'pdf_hash must be a lowercase SHA-256 hex digest'),
  extractor: nonEmpty,
  extractor_version: nonEmpty,
  extraction_status: z.enum(['ok', 'needs_enhanced']),
});
export type SourcePdfInfo = z.infer<typeof SourcePdfInfo>;

const sourceShared = {
  id: nonEmpty,
  title: z.string().min(1).max(300),
  created_at: text,
  updated_at: text,
  deleted_at: text.optional(),
  provenance: SourceProvenance.optional(),
  metadata: SourceMetadata.optional(),
  format: z.enum(['markdown', 'pdf']).optional(),
  pdf: SourcePdfInfo.optional(),
};

function dropNullKeys(value: unknown): unknown {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return value;
  const copy: Record<string, unknown> = { ...(value as Record<string, unknown>) };
  for (const key of ['provenance', 'metadata', 'pdf']) if (copy[key] === null) delete copy[key];
  return copy;
}

const SourceRecordObject = z.object({ ...sourceShared, path: nonEmpty, body_excerpt: text.optional() });
export const SourceRecord = z.preprocess(dropNullKeys, SourceRecordObject);
export type SourceRecord = z.infer<typeof SourceRecordObject>;

export const SourceFrontMatter = z.strictObject({ ...sourceShared, content_hash: nonEmpty });
export type SourceFrontMatter = z.infer<typeof SourceFrontMatter>;

export const SourcesFile = collectionFile('sources', SourceRecord);

export function sourceFormat(record: { format?: 'markdown' | 'pdf' }): 'markdown' | 'pdf' {
  return record.format ?? 'markdown';
}

export const ProvBlock = z.object({
  block_index: z.number().int().min(0),
  page_no: z.number().int().min(1),
  bbox: z.tuple([z.number(), z.number(), z.number(), z.number()]),
});
export type ProvBlock = z.infer<typeof ProvBlock>;

export const ProvSidecar = z.object({
  extractor: nonEmpty,
  extractor_version: nonEmpty,
  page_count: z.number().int().min(1),
  blocks: z.array(ProvBlock),
});
export type ProvSidecar = z.infer<typeof ProvSidecar>;

export const ExtractPdfResult = z.object({
  markdown: text,
  page_count: z.number().int().min(0),
  blocks: z.array(ProvBlock),
  status: z.enum(['ok', 'needs_enhanced']),
  extractor: nonEmpty,
  extractor_version: nonEmpty,
});
export type ExtractPdfResult = z.infer<typeof ExtractPdfResult>;

// ---- annotations ----

export const CommentAnchor = z.discriminatedUnion('state', [
  z.object({
    state: z.literal('attached'),
    text_snapshot: text,
    prefix: z.string().max(64).default(''),
    suffix: z.string().max(64).default(''),
  }),
  z.object({
    state: z.literal('orphaned'),
    text_snapshot: text,
    prefix: z.string().max(64).default(''),
    suffix: z.string().max(64).default(''),
    orphaned_at: z.iso.datetime({ offset: true }),
  }),
  z.object({ state: z.literal('doc-level'), scope: z.enum(['document', 'inquiry']) }),
]);
export type CommentAnchor = z.infer<typeof CommentAnchor>;

export const BlockPosition = z.object({
  block_index: z.number().int().min(0),
  offset: z.number().int().min(0),
  context: z.string().max(128).default(''),
});

export const TextAnchor = z.discriminatedUnion('state', [
  z.object({ state: z.literal('attached'), start: BlockPosition, end: BlockPosition, text_snapshot: text }),
  z.object({
    state: z.literal('orphaned'),
    text_snapshot: text,
    previous: z
      .object({ start_block_index: z.number().int().min(0).optional(), end_block_index: z.number().int().min(0).optional() })
      .optional(),
    recoverable: z.boolean().optional(),
  }),
]);
export type TextAnchor = z.infer<typeof TextAnchor>;

export function blockRangeOfTextAnchor(anchor: unknown): { start_block_index: number; end_block_index: number; text_snapshot: string } {
  const parsed = TextAnchor.safeParse(anchor);
  if (!parsed.success) return { start_block_index: 0, end_block_index: 0, text_snapshot: '' };
  const a = parsed.data;
  if (a.state === 'attached')
    return { start_block_index: a.start.block_index, end_block_index: a.end.block_index, text_snapshot: a.text_snapshot };
  return {
    start_block_index: a.previous?.start_block_index ?? 0,
    end_block_index: a.previous?.end_block_index ?? 0,
    text_snapshot: a.text_snapshot,
  };
}

const KIND_FIELDS = {
  document: 'target_document_id',
  source: 'target_source_id',
  annotation: 'target_annotation_id',
  bit: 'target_bit_id',
} as const;

function requireKindField(value: { target_kind: keyof typeof KIND_FIELDS } & Record<string, unknown>, ctx: z.RefinementCtx): void {
  const field = KIND_FIELDS[value.target_kind];
  if (value[field] === undefined)
    ctx.addIssue({ code: 'custom', path: [field], message: `${field} required when target_kind === '${value.target_kind}'` });
}

export const Mention = z
  .object({
    id: nonEmpty,
    target_kind: z.enum(['document', 'source', 'annotation', 'bit']),
    target_document_id: nonEmpty.optional(),
    target_source_id: nonEmpty.optional(),
    target_source_path: nonEmpty.optional(),
    target_annotation_id: nonEmpty.optional(),
    target_bit_id: nonEmpty.optional(),
  })
  .superRefine(requireKindField);
export type Mention = z.infer<typeof Mention>;

export const InquiryRelation = z.enum(['supports', 'counters', 'context']);

export const InquiryLink = z
  .object({
    target_annotation_id: nonEmpty,
    target_kind: z.enum(['document', 'source']),
    target_document_id: nonEmpty.optional(),
    target_source_id: nonEmpty.optional(),
    relation: InquiryRelation,
  })
  .superRefine(requireKindField);
export type InquiryLink = z.infer<typeof InquiryLink>;

export const Reply = z.object({ id: nonEmpty, author: z.enum(['writer', 'ai']), body: text, created_at: text });

const author = z.preprocess(
  (value) => (value === undefined ? 'writer' : value === 'agent' ? 'ai' : value),
  z.enum(['writer', 'ai']),
);

const annotationCommon = {
  id: nonEmpty,
  anchor: CommentAnchor,
  author,
  lifecycle: z.enum(['proposed', 'resolved']).optional(),
  resolved_at: text.optional(),
  resolved_via: z.enum(['manual', 'task']).optional(),
  replies: z.array(Reply).optional(),
  links: z.array(InquiryLink).default([]),
  mentions: z.array(Mention).default([]),
  created_at: text,
  updated_at: text,
  deleted_at: text.optional(),
  ai_feedback: z.object({ rating: z.literal('positive'), rated_at: text }).optional(),
};

export const HighlightKind = z.enum(['provenance', 'confidence', 'pull_quote', 'voice', 'gap', 'cross_ref']);

export const DocumentAnnotation = z.object({
  ...annotationCommon,
  target_kind: z.literal('document'),
  target: z.object({ kind: z.literal('document'), document_id: nonEmpty }),
  body: text,
  proposed_edit: z
    .object({ replacement: nonEmpty, author: z.literal('ai'), created_at: text, accepted_at: text.optional() })
    .optional(),
});

export const SourceAnnotation = z.object({
  ...annotationCommon,
  target_kind: z.literal('source'),
  target: z.object({
    kind: z.literal('source'),
    source_id: nonEmpty,
    source_path: nonEmpty,
    source_content_hash: nonEmpty.optional(),
  }),
  body: text.optional(),
  kind: HighlightKind.optional(),
  inquiry_relation: InquiryRelation.optional(),
  author_provenance: z
    .object({ agent: nonEmpty, why: nonEmpty, skill_run: nonEmpty.optional(), task_id: nonEmpty.optional() })
    .optional(),
});

export const Annotation = z.discriminatedUnion('target_kind', [DocumentAnnotation, SourceAnnotation]);
export type Annotation = z.infer<typeof Annotation>;
export type DocumentAnnotation = z.infer<typeof DocumentAnnotation>;
export type SourceAnnotation = z.infer<typeof SourceAnnotation>;

export const AnnotationsFile = collectionFile('annotations', Annotation);

export const AnnotationsQuarantineFile = z.object({ quarantined_at: text, dropped: z.array(z.unknown()) });

export const isDocumentAnnotation = (a: Annotation): a is DocumentAnnotation => a.target_kind === 'document';
export const isSourceAnnotation = (a: Annotation): a is SourceAnnotation => a.target_kind === 'source';
export const isResolvedAnnotation = (a: Pick<Annotation, 'lifecycle'>): boolean => a.lifecycle === 'resolved';
export const isUnresolvedAnnotation = (a: Pick<Annotation, 'lifecycle'>): boolean => !isResolvedAnnotation(a);
export const isUsefulAiAnnotation = (a: Annotation): boolean => a.author === 'ai' && a.ai_feedback?.rating === 'positive';
export const targetsDocument = (ref: { target_kind: string }): boolean => ref.target_kind === 'document';
export const isSourceTarget = (ref: { target_kind: string }): boolean => ref.target_kind === 'source';

// ---- tasks, briefs, memory ----

export const TaskLinkSchema = z.discriminatedUnion('type', [
  z.object({ type: z.literal('comment'), comment_id: nonEmpty }),
  z.object({ type: z.literal('source_highlight'), source_highlight_id: nonEmpty }),
  z.object({ type: z.literal('anchor'), anchor: TextAnchor }),
  z.object({ type: z.literal('document'), document_id: nonEmpty }),
]);
export type TaskLink = z.infer<typeof TaskLinkSchema>;

export const Deliverable = z.discriminatedUnion('type', [
  z.object({ type: z.literal('source'), source_id: nonEmpty }),
  z.object({ type: z.literal('annotation'), annotation_id: nonEmpty }),
  z.object({ type: z.literal('bit'), bit_id: nonEmpty }),
  z.object({ type: z.literal('document'), document_id: nonEmpty }),
]);

export const Task = z.object({
  id: z.string().regex(TASK_ID_PATTERN),
  project_id: nonEmpty,
  description: trimmedNonEmpty,
  status: z.enum(['open', 'done']).default('open'),
  links: z.array(TaskLinkSchema).default([]),
  deliverables: z.array(Deliverable).default([]),
  created_by: z.enum(['user', 'claude']).default('user'),
  created_at: text,
  updated_at: text,
  closed_at: text.optional(),
  deleted_at: text.optional(),
});
export type Task = z.infer<typeof Task>;

export const TasksFile = z.object({ version: z.literal(2).default(2), tasks: z.array(Task).default([]) });
export type TasksFile = z.infer<typeof TasksFile>;
export const emptyTasksFile = (): TasksFile => ({ version: 2, tasks: [] });

export function taskLinksDocument(task: Pick<Task, 'links'>, documentId: string): boolean {
  return task.links.some((link) => link.type === 'document' && link.document_id === documentId);
}

export const ProjectBrief = z.object({
  folder_id: nonEmpty,
  schema_version: z.literal(1),
  description: text.optional(),
  audience: text.optional(),
  voice: text.optional(),
  agent_notes: text.optional(),
  research_conventions: text.optional(),
  last_generated_sha256: text.optional(),
  updated_at: text,
});
export type ProjectBrief = z.infer<typeof ProjectBrief>;

export const ProjectsFile = collectionFile('projects', ProjectBrief);

export const defaultResearchConventions =
  "Every citation to web-accessible material includes the URL as an inline markdown link — `[Title](url)` — at the point of citation. Books and other non-web primary sources don't need URLs. A consolidated citations section at the end is fine, but every web source in it must be linked.";

export const Memory = z.object({
  id: nonEmpty,
  text: trimmedNonEmpty,
  kind: z.enum(['semantic', 'procedural']).optional(),
  author: z.enum(['writer', 'ai']).default('writer'),
  created_at: text,
  updated_at: text,
  deleted_at: text.optional(),
  provenance: z.object({ thread_id: nonEmpty }).optional(),
});
export type Memory = z.infer<typeof Memory>;

export const MemoryFile = collectionFile('memories', Memory);

// ---- inquiry log ----

export const AnnotationSnapshot = z
  .object({
    id: nonEmpty,
    target_kind: z.enum(['document', 'source']),
    document_id: nonEmpty.optional(),
    source_id: nonEmpty.optional(),
    source_path: nonEmpty.optional(),
    body: text.optional(),
    text_snapshot: text.default(''),
    links: z.array(InquiryLink).default([]),
    mentions: z.array(Mention).default([]),
    kind: HighlightKind.optional(),
    inquiry_relation: InquiryRelation.optional(),
    created_at: text,
    updated_at: text,
  })
  .superRefine((value, ctx) => {
    const required = value.target_kind === 'document' ? ['document_id'] : ['source_id', 'source_path'];
    for (const field of required)
      if ((value as Record<string, unknown>)[field] === undefined)
        ctx.addIssue({ code: 'custom', path: [field], message: `${field} required when target_kind === '${value.target_kind}'` });
  });

export const InquiryCommit = z.object({
  id: nonEmpty,
  document_id: nonEmpty,
  parent_id: text.nullable().default(null),
  committed_at: text,
  inquiry_text: text.nullable(),
  why: text.optional(),
  body_hash: text,
  yjs_hash: text.optional(),
  snapshot_hash: text.optional(),
  source_ids: z.array(text).default([]),
  source_snapshots: z.array(z.strictObject({ id: nonEmpty, title: nonEmpty, path: nonEmpty })).default([]),
  annotation_snapshots: z.array(AnnotationSnapshot).default([]),
  dialogue_thread_id: text.optional(),
});
export type InquiryCommit = z.infer<typeof InquiryCommit>;

/** Older logs lack parent_id: each commit of a document gets the one before it (by time, then id). */
export function repairParentIds(value: unknown): unknown {
  if (typeof value !== 'object' || value === null || !Array.isArray((value as { commits?: unknown }).commits)) return value;
  const commits = (value as { commits: unknown[] }).commits;
  const isCommitObject = (c: unknown): c is Record<string, unknown> =>
    typeof c === 'object' && c !== null && !Array.isArray(c);
  if (commits.every((c) => isCommitObject(c) && 'parent_id' in c)) return value;
  const copies = commits.map((c) => (isCommitObject(c) ? { ...c } : c));
  const groups = new Map<string, Record<string, unknown>[]>();
  for (const c of copies) {
    if (!isCommitObject(c) || typeof c.document_id !== 'string') continue;
    const list = groups.get(c.document_id) ?? [];
    list.push(c);
    groups.set(c.document_id, list);
  }
  for (const list of groups.values()) {
    list.sort((a, b) => {
      const ka = compositeKey(String(a.committed_at ?? ''), String(a.id ?? ''));
      const kb = compositeKey(String(b.committed_at ?? ''), String(b.id ?? ''));
      return ka < kb ? -1 : ka > kb ? 1 : 0;
    });
    list.forEach((c, i) => {
      if (!('parent_id' in c)) c.parent_id = i === 0 ? null : (list[i - 1].id ?? null);
    });
  }
  return { ...(value as object), commits: copies };
}

export const InquiryLogFile = z.preprocess(
  repairParentIds,
  z.object({ version: z.literal(1).default(1), commits: z.array(InquiryCommit).default([]) }),
);
export type InquiryLogFile = { version: 1; commits: InquiryCommit[] };
export const emptyInquiryLog = (): InquiryLogFile => ({ version: 1, commits: [] });

export const InquirySnapshotBundle = z.object({
  annotations: z.array(Annotation),
  sources: z.array(z.object({ id: text, title: text, path: text, content_hash: text })),
});

// ---- chat threads ----

export const CitationTarget = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('document'), document_id: nonEmpty }),
  z.object({ kind: z.literal('comment'), document_id: nonEmpty, comment_id: nonEmpty }),
  z.object({ kind: z.literal('source'), source_id: nonEmpty }),
  z.object({ kind: z.literal('bit'), bit_id: nonEmpty }),
  z.object({ kind: z.literal('web'), url: z.url(), title: nonEmpty.optional(), cited_text: nonEmpty.optional() }),
]);

export const CitationSchema = z.object({ index: z.number().int().min(1), label: nonEmpty, target: CitationTarget });

export const Chip = z.object({
  id: text,
  label: nonEmpty,
  kind: z.enum(['selection', 'document', 'source', 'bit', 'comment']),
  color: FolderColor.optional(),
  ref: jsonRecord.optional(),
});

export const TaskSuggestionSchema = z.object({
  description: trimmedNonEmpty,
  links: z.array(TaskLinkSchema).default([]),
  origin: z.object({ document_id: nonEmpty, project_id: nonEmpty }).optional(),
  state: z
    .discriminatedUnion('kind', [
      z.object({ kind: z.literal('accepted'), task_id: nonEmpty, accepted_at: text }),
      z.object({ kind: z.literal('dismissed'), dismissed_at: text }),
    ])
    .optional(),
});

export const DialogueUpdateSchema = z
  .object({
    proposed_inquiry: trimmedNonEmpty.optional(),
    why: trimmedNonEmpty.optional(),
    movement: trimmedNonEmpty.optional(),
    title: trimmedNonEmpty.optional(),
    open_questions: z.array(trimmedNonEmpty).max(3).optional(),
    sources: z
      .array(z.object({ id: nonEmpty, relation: InquiryRelation, note: trimmedNonEmpty, quote: trimmedNonEmpty.optional() }))
      .max(8)
      .optional(),
    state: z
      .discriminatedUnion('kind', [
        z.object({ kind: z.literal('committed'), commit_id: nonEmpty.optional(), committed_at: text }),
        z.object({ kind: z.literal('rejected'), rejected_at: text }),
      ])
      .optional(),
  })
  .refine(
    (u) => u.proposed_inquiry !== undefined || u.movement !== undefined || (u.open_questions?.length ?? 0) > 0,
    { message: 'dialogue update must include at least one field' },
  );

export const MemorySuggestionSchema = z.object({
  body: trimmedNonEmpty,
  kind: z.enum(['semantic', 'procedural']).optional(),
  state: z
    .discriminatedUnion('kind', [
      z.object({ kind: z.literal('accepted'), memory_id: nonEmpty, accepted_at: text }),
      z.object({ kind: z.literal('dismissed'), dismissed_at: text }),
    ])
    .optional(),
});

const messageBase = { id: nonEmpty, created_at: text };

export const ChatMessage = z.discriminatedUnion('kind', [
  z.object({
    ...messageBase,
    kind: z.literal('user'),
    text,
    chips: z.array(Chip).optional(),
    context: z.object({ kind: z.enum(['document', 'source']), id: nonEmpty, title: text }).optional(),
  }),
  z.object({
    ...messageBase,
    kind: z.literal('assistant'),
    text,
    thinking_blocks: z.array(text).optional(),
    citations: z.array(CitationSchema).optional(),
    actions: z.array(z.object({ id: text, label: nonEmpty })).optional(),
    task_suggestions: z.array(TaskSuggestionSchema).optional(),
    dialogue_updates: z.array(DialogueUpdateSchema).optional(),
    memory_suggestions: z.array(MemorySuggestionSchema).optional(),
    usage: z
      .object({
        input_tokens: z.number().int().min(0),
        output_tokens: z.number().int().min(0),
        cache_creation_input_tokens: z.number().int().min(0),
        cache_read_input_tokens: z.number().int().min(0),
      })
      .optional(),
    anthropic_content: z.array(z.unknown()).optional(),
    stopped: z.boolean().optional(),
  }),
  z.object({ ...messageBase, kind: z.literal('streaming') }),
  z.object({ ...messageBase, kind: z.literal('error'), reason: text, error_kind: text.optional(), partial_text: text.optional() }),
  z.object({
    ...messageBase,
    kind: z.literal('activity'),
    skill_id: nonEmpty,
    label: nonEmpty,
    status: z.enum(['running', 'complete', 'partial', 'error', 'cancelled']),
    detail: text.optional(),
    items: z.array(nonEmpty).optional(),
    target: CitationTarget.optional(),
    origin: z.enum(['chat', 'spotlight', 'selection', 'ground-claim', 'source-panel']).optional(),
    run_id: text.optional(),
  }),
]);

export const ChatThread = z.object({
  id: nonEmpty,
  title: text,
  messages: z.array(ChatMessage).default([]),
  created_at: text,
  updated_at: text,
  focus: z
    .discriminatedUnion('kind', [
      z.object({ kind: z.literal('document'), id: nonEmpty, includeBody: z.boolean().optional() }),
      z.object({ kind: z.literal('source'), id: nonEmpty }),
    ])
    .nullable()
    .optional(),
  dialogue: z
    .object({
      skill_id: nonEmpty,
      original_inquiry: text,
      document_id: nonEmpty,
      project_id: nonEmpty,
      status: z.enum(['active', 'paused']),
      archived_at: text.optional(),
    })
    .optional(),
  model: ModelId.optional(),
  effort: z.enum(['low', 'medium', 'high', 'xhigh', 'max']).optional(),
});
export type ChatThread = z.infer<typeof ChatThread>;

export const ThreadsFile = z.object({ threads: z.array(ChatThread), active_thread_id: nonEmpty.nullable() });
export type ThreadsFile = z.infer<typeof ThreadsFile>;
export const emptyThreadsFile = (): ThreadsFile => ({ threads: [], active_thread_id: null });
