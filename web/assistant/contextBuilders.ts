// The context message each chat turn starts with, one builder per lens: the open document, the
// source being read, or the workspace when no document is open. Each adds the writer's memories
// and a title-only map of the rest of the workspace that the read tools can fetch from.
import { CONTEXT_BODY_BLOCK_LIMIT } from '../core';
import {
  collapseWhitespace,
  firstLine,
  taskLinksDocument,
  truncateText,
  type Annotation,
  type DocumentAnnotation,
  type SourceAnnotation,
  type Task,
  type TaskLink,
} from '../workspace';
import { liveDocumentComments, limitBodyBlocks } from './contextPrimitives';

export const AWARENESS_DOCUMENT_LIMIT = 60;
export const AWARENESS_SOURCE_LIMIT = 40;
export const AWARENESS_BIT_LIMIT = 40;
export const INQUIRY_PREVIEW_CHARS = 160;
export const BIT_PREVIEW_CHARS = 100;
export const REFERENCED_SOURCE_LIMIT = 4;
export const REFERENCED_SOURCE_CHARS = 6_000;
export const COMMENT_ANCHOR_CHARS = 80;
export const ANNOTATION_TEXT_CHARS = 100;

export interface WorkspaceAwareness {
  documents: { id: string; title: string; inquiry: string }[];
  sources: { id: string; title: string }[];
  bits: { id: string; preview: string }[];
}

export interface MemoryItem {
  text: string;
  kind?: 'semantic' | 'procedural';
}

export interface ContextComment {
  id: string;
  author: 'writer' | 'ai';
  body: string;
  anchorText: string | null;
}

export interface ReferencedSourceInput {
  id: string;
  title: string;
  path: string;
  body: string;
  readError?: string;
}
export interface ReferencedSource extends ReferencedSourceInput {
  bodyTruncated: boolean;
}

export interface ContextSourceAnnotation {
  id: string;
  source_id: string;
  source_title: string;
  text_snapshot: string;
  relation: string;
  target_kind: string;
  target_annotation_id: string;
}

export interface ContextTask {
  id: string;
  description: string;
  links: TaskLink[];
  created_by: string;
}

export interface SkillResult {
  skill_id: string;
  skill_label: string;
  target_source_id?: string;
  status: 'ok' | 'skipped' | 'error';
  attached?: number;
  reason?: string;
  new_annotation_ids: string[];
}

export interface DocumentContext {
  title: string;
  inquiry: string | null;
  body: string;
  bodyTruncated: boolean;
  comments: ContextComment[];
  referencedSources: ReferencedSource[];
  sourceAnnotations: ContextSourceAnnotation[];
  tasks: ContextTask[];
  awareness?: WorkspaceAwareness;
  skillResults?: SkillResult[];
  projectBrief?: string;
  memories?: MemoryItem[];
}

export interface SourceContext {
  id: string;
  title: string;
  body: string;
  bodyTruncated: boolean;
  annotations: { id: string; text_snapshot: string; body?: string; kind?: string }[];
  awareness?: WorkspaceAwareness;
  memories?: MemoryItem[];
}

export interface WorkspaceContext {
  awareness?: WorkspaceAwareness;
  memories?: MemoryItem[];
}

export interface ContextMessage {
  role: 'user';
  content: string;
}

interface ContextDocument {
  id: string;
  title: string;
  body: string;
  inquiry?: string | null;
}

const isLive = (a: { deleted_at?: string }): boolean => a.deleted_at === undefined;
const isUnresolved = (a: { lifecycle?: string }): boolean => a.lifecycle !== 'resolved';
const anchorSnapshot = (anchor: Annotation['anchor']): string => (anchor.state === 'doc-level' ? '' : anchor.text_snapshot);

// ---- awareness and memories ----

export function buildAwareness(
  documents: readonly { id: string; title: string; inquiry?: string | null }[],
  sources: readonly { id: string; title: string }[],
  bits: readonly { id: string; body: string }[],
  excludeDocumentId?: string | null,
): WorkspaceAwareness {
  return {
    documents: documents
      .filter((d) => d.id !== excludeDocumentId)
      .slice(0, AWARENESS_DOCUMENT_LIMIT)
      .map((d) => ({
        id: d.id,
        title: d.title.trim() === '' ? 'Untitled document' : d.title,
        inquiry: truncateText(collapseWhitespace(d.inquiry ?? ''), INQUIRY_PREVIEW_CHARS),
      })),
    sources: sources.slice(0, AWARENESS_SOURCE_LIMIT).map((s) => ({ id: s.id, title: s.title })),
    bits: bits
      .slice(0, AWARENESS_BIT_LIMIT)
      .map((b) => ({ id: b.id, preview: truncateText(collapseWhitespace(firstLine(b.body.trim())), BIT_PREVIEW_CHARS) })),
  };
}

export function hasAwareness(awareness: WorkspaceAwareness | null | undefined): awareness is WorkspaceAwareness {
  return !!awareness && (awareness.documents.length > 0 || awareness.sources.length > 0 || awareness.bits.length > 0);
}

export function awarenessText(awareness: WorkspaceAwareness): string {
  const lines = [
    '# Workspace',
    'Other items in this workspace, listed by title only — you do not have their full text yet. When the writer references one or you need its content, fetch it by id with the read-tools: tavlin_read_document, tavlin_read_source, tavlin_read_bit, or tavlin_get_project_context for a folder\'s framing. Name what you read so the writer can follow your reasoning.',
  ];
  if (awareness.documents.length > 0) {
    lines.push('', '## Other documents');
    for (const d of awareness.documents)
      lines.push(d.inquiry === '' ? `- ${d.title} (id: ${d.id})` : `- ${d.title} — ${d.inquiry} (id: ${d.id})`);
  }
  if (awareness.sources.length > 0) {
    lines.push('', '## Sources');
    for (const s of awareness.sources) lines.push(`- ${s.title} (id: ${s.id})`);
  }
  if (awareness.bits.length > 0) {
    lines.push('', '## Bits');
    for (const b of awareness.bits) lines.push(`- ${b.preview} (id: ${b.id})`);
  }
  return lines.join('\n');
}

export function bodyForContext(body: string): { body: string; bodyTruncated: boolean } {
  const limited = limitBodyBlocks(body);
  return { body: limited.body, bodyTruncated: limited.bodyTruncated };
}

export function bodyHeading(truncated: boolean): string {
  return truncated ? `## Body (first ${CONTEXT_BODY_BLOCK_LIMIT} blocks)` : '## Body';
}

export function memoryItems(memories: readonly { text: string; kind?: 'semantic' | 'procedural' }[] | null | undefined): MemoryItem[] | undefined {
  if (!memories || memories.length === 0) return undefined;
  return memories.map((m) => ({ text: m.text, ...(m.kind ? { kind: m.kind } : {}) }));
}

export function aboutWriterText(items: readonly MemoryItem[] | null | undefined): string | null {
  if (!items || items.length === 0) return null;
  return [
    '# About this writer',
    'Durable facts and preferences the writer has asked you to remember. Honor them across the conversation.',
    ...items.map((m) => `- ${m.text}`),
  ].join('\n');
}

// ---- document context ----

export interface DocumentContextInput {
  document: ContextDocument;
  documentComments: readonly DocumentAnnotation[];
  sources: readonly { id: string; title: string }[];
  annotations: readonly Annotation[];
  referencedSources?: readonly ReferencedSourceInput[];
  tasks: readonly Task[];
  skillResults?: readonly SkillResult[];
  projectBrief?: string | null;
  awareness?: WorkspaceAwareness | null;
  memories?: readonly { text: string; kind?: 'semantic' | 'procedural' }[] | null;
  includeBody?: boolean;
}

export function buildDocumentContext(input: DocumentContextInput): DocumentContext {
  const { document } = input;
  const body = input.includeBody === false ? { body: '', bodyTruncated: false } : bodyForContext(document.body);
  const titles = new Map(input.sources.map((s) => [s.id, s.title]));

  const comments = input.documentComments.filter(isUnresolved).map((c) => ({
    id: c.id,
    author: c.author,
    body: c.body,
    anchorText: c.anchor.state === 'doc-level' ? null : c.anchor.text_snapshot,
  }));

  const referencedSources = (input.referencedSources ?? []).slice(0, REFERENCED_SOURCE_LIMIT).map((s) => {
    const trimmed = s.body.trim();
    const cut = trimmed.length > REFERENCED_SOURCE_CHARS;
    return { ...s, body: cut ? truncateText(trimmed, REFERENCED_SOURCE_CHARS) : trimmed, bodyTruncated: cut };
  });

  const sourceAnnotations = input.annotations
    .filter((a): a is SourceAnnotation => a.target_kind === 'source' && isLive(a) && isUnresolved(a))
    .flatMap((a) =>
      a.links
        .filter((link) => link.target_kind === 'document' && link.target_document_id === document.id)
        .map((link) => ({
          id: a.id,
          source_id: a.target.source_id,
          source_title: titles.get(a.target.source_id) ?? a.target.source_id,
          text_snapshot: anchorSnapshot(a.anchor),
          relation: link.relation,
          target_kind: link.target_kind,
          target_annotation_id: link.target_annotation_id,
        })),
    );

  const tasks = input.tasks
    .filter((t) => t.status === 'open' && t.deleted_at === undefined && taskLinksDocument(t, document.id))
    .map((t) => ({ id: t.id, description: t.description, links: t.links.filter((l) => l.type !== 'document'), created_by: t.created_by }));

  const record: DocumentContext = {
    title: document.title,
    inquiry: document.inquiry ?? null,
    body: body.body,
    bodyTruncated: body.bodyTruncated,
    comments,
    referencedSources,
    sourceAnnotations,
    tasks,
  };
  if (hasAwareness(input.awareness)) record.awareness = input.awareness;
  if (input.skillResults && input.skillResults.length > 0) record.skillResults = [...input.skillResults];
  if (input.projectBrief && input.projectBrief.trim() !== '') record.projectBrief = input.projectBrief;
  const memories = memoryItems(input.memories);
  if (memories) record.memories = memories;
  return record;
}

function skillResultLine(r: SkillResult): string {
  const on = r.target_source_id ? ` on source ${r.target_source_id}` : '';
  let outcome: string;
  if (r.status === 'ok') {
    const count = r.attached ?? 0;
    outcome = `${count} annotation${count === 1 ? '' : 's'} created`;
  } else if (r.status === 'skipped') outcome = `skipped — ${r.reason ?? 'no target'}`;
  else outcome = `failed — ${r.reason ?? 'unknown error'}`;
  const ids = r.new_annotation_ids.length > 0 ? ` (ids: ${r.new_annotation_ids.join(', ')})` : '';
  return `- ${r.skill_label}${on}: ${outcome}${ids}`;
}

export function documentContextText(record: DocumentContext): string {
  const sections: string[] = [];
  if (record.projectBrief) sections.push(`# Project context\n${record.projectBrief}`);
  const about = aboutWriterText(record.memories);
  if (about) sections.push(about);
  sections.push(`# Document: ${record.title}`);
  if (record.inquiry) sections.push(`## Inquiry\n${record.inquiry}`);
  if (record.comments.length > 0)
    sections.push(
      [
        '## Comments',
        ...record.comments.map(
          (c) => `- ${c.body}${c.anchorText ? ` "${truncateText(c.anchorText, COMMENT_ANCHOR_CHARS)}"` : ''}${c.author === 'ai' ? ' [AI]' : ''}`,
        ),
      ].join('\n'),
    );
  if (record.referencedSources.length > 0) {
    const entries = record.referencedSources.map((s, i) => {
      const head = `${i + 1}. Source: ${s.title} (id: ${s.id}, path: ${s.path})`;
      if (s.readError !== undefined) return `${head}\nRead error: ${s.readError}`;
      if (s.body === '') return `${head}\nBody\n(empty)`;
      return `${head}\n${s.bodyTruncated ? 'Body excerpt (truncated)' : 'Body'}\n${s.body}`;
    });
    sections.push(`## Referenced sources\n${entries.join('\n\n')}`);
  }
  if (record.sourceAnnotations.length > 0)
    sections.push(
      [
        '## Source annotations',
        ...record.sourceAnnotations.map((a) => `- [${a.relation}] from "${a.source_title}": ${truncateText(a.text_snapshot, ANNOTATION_TEXT_CHARS)}`),
      ].join('\n'),
    );
  if (record.tasks.length > 0) sections.push(['## Open tasks', ...record.tasks.map((t) => `- ${t.description} (${t.created_by})`)].join('\n'));
  if (record.skillResults && record.skillResults.length > 0)
    sections.push(['## Skill outputs this turn', ...record.skillResults.map(skillResultLine)].join('\n'));
  if (record.body !== '') sections.push(`${bodyHeading(record.bodyTruncated)}\n${record.body}`);
  if (record.awareness) sections.push(awarenessText(record.awareness));
  return sections.join('\n\n');
}

export const DOCUMENT_CONTEXT_INTRO = "For context, here's what the writer is currently working on. Reference it when it's relevant.";
export const SOURCE_CONTEXT_INTRO =
  "For context, here's the source the writer is currently reading. Ground your answers in it; when it doesn't cover something, say so rather than guessing.";
export const WORKSPACE_CONTEXT_INTRO = 'For context: the writer is in a workspace-level session — no document is open yet.';

export function documentContextMessage(record: DocumentContext): ContextMessage {
  return { role: 'user', content: `${DOCUMENT_CONTEXT_INTRO}\n\n${documentContextText(record)}` };
}

export function documentContextPreview(input: {
  document: ContextDocument;
  sources: readonly { id: string; title: string }[];
  annotations: readonly Annotation[];
  tasks: readonly Task[];
  includeBody?: boolean;
}): string {
  const record = buildDocumentContext({
    document: input.document,
    documentComments: liveDocumentComments(input.annotations, input.document.id),
    sources: input.sources,
    annotations: input.annotations,
    tasks: input.tasks,
    includeBody: input.includeBody,
  });
  return documentContextMessage(record).content;
}

// ---- source context ----

export function buildSourceContext(
  source: { id: string; title: string; body: string },
  annotations: readonly Annotation[],
  awareness?: WorkspaceAwareness | null,
  memories?: readonly { text: string; kind?: 'semantic' | 'procedural' }[] | null,
): SourceContext {
  const body = source.body.trim() === '' ? { body: '', bodyTruncated: false } : bodyForContext(source.body);
  const notes = annotations
    .filter((a): a is SourceAnnotation => a.target_kind === 'source' && a.target.source_id === source.id && isLive(a) && isUnresolved(a))
    .map((a) => ({
      id: a.id,
      text_snapshot: anchorSnapshot(a.anchor),
      ...(a.body !== undefined ? { body: a.body } : {}),
      ...(a.kind !== undefined ? { kind: a.kind } : {}),
    }));
  const record: SourceContext = { id: source.id, title: source.title, ...body, annotations: notes };
  if (hasAwareness(awareness)) record.awareness = awareness;
  const items = memoryItems(memories);
  if (items) record.memories = items;
  return record;
}

export function sourceContextText(record: SourceContext): string {
  const sections = [`# Source: ${record.title}`];
  const about = aboutWriterText(record.memories);
  if (about) sections.push(about);
  if (record.annotations.length > 0)
    sections.push(
      [
        '## Notes on this source',
        ...record.annotations.map(
          (n) => `- "${truncateText(n.text_snapshot, ANNOTATION_TEXT_CHARS)}"${n.body ? `: ${n.body}` : ''}${n.kind ? ` [${n.kind}]` : ''}`,
        ),
      ].join('\n'),
    );
  if (record.body !== '') sections.push(`${bodyHeading(record.bodyTruncated)}\n${record.body}`);
  if (record.awareness) sections.push(awarenessText(record.awareness));
  return sections.join('\n\n');
}

export function sourceContextMessage(record: SourceContext): ContextMessage {
  return { role: 'user', content: `${SOURCE_CONTEXT_INTRO}\n\n${sourceContextText(record)}` };
}

export function sourceContextPreview(record: SourceContext): string {
  return sourceContextMessage(record).content;
}

// ---- workspace context ----

export function buildWorkspaceContext(
  awareness?: WorkspaceAwareness | null,
  memories?: readonly { text: string; kind?: 'semantic' | 'procedural' }[] | null,
): WorkspaceContext {
  const record: WorkspaceContext = {};
  if (hasAwareness(awareness)) record.awareness = awareness;
  const items = memoryItems(memories);
  if (items) record.memories = items;
  return record;
}

export function workspaceContextText(record: WorkspaceContext): string {
  return [aboutWriterText(record.memories), record.awareness ? awarenessText(record.awareness) : null]
    .filter((s): s is string => s !== null)
    .join('\n\n');
}

export function workspaceContextMessage(record: WorkspaceContext): ContextMessage {
  const text = workspaceContextText(record);
  return { role: 'user', content: text === '' ? WORKSPACE_CONTEXT_INTRO : `${WORKSPACE_CONTEXT_INTRO}\n\n${text}` };
}
