// Reply records for outside agent tools and the assistant's own tools, built from stored
// records with their limits. Pure: callers pass the records in. Keys are snake_case.
import { compositeKey, firstParagraph, truncateText } from './helpers';
import { inquiryLines } from './inquiry';
import {
  blockRangeOfTextAnchor,
  type Annotation,
  type Bit,
  type InquiryCommit,
  type SourceRecord,
  type Task,
} from './schemas';

export const BITS_LIST_DEFAULT_LIMIT = 20;
export const BITS_LIST_MAX_LIMIT = 50;
export const TASKS_LIST_DEFAULT_LIMIT = 20;
export const TASKS_LIST_MAX_LIMIT = 50;
export const REFERENCES_DEFAULT_LIMIT = 50;
export const REFERENCES_MAX_LIMIT = 200;
export const RESOLVED_DEFAULT_LIMIT = 20;
export const RESOLVED_MAX_LIMIT = 50;
export const CREATE_SOURCE_MAX_ANNOTATIONS = 10;
export const DEPARTED_INQUIRIES_LIMIT = 8;
export const BODY_PREVIEW_LENGTH = 200;

export function clampLimit(requested: number | null | undefined, { defaultLimit, max }: { defaultLimit: number; max: number }): number {
  const value = requested ?? defaultLimit;
  return Math.min(max, Math.max(0, value));
}

const snapshotOf = (a: Annotation): string => ('text_snapshot' in a.anchor ? a.anchor.text_snapshot : '');
const statusOf = (a: Annotation): 'orphaned' | 'attached' => (a.anchor.state === 'orphaned' ? 'orphaned' : 'attached');
const preview = (body: string | undefined): string => truncateText(firstParagraph(body ?? ''), BODY_PREVIEW_LENGTH);
const isWebAddress = (value: unknown): value is string => typeof value === 'string' && /^https?:\/\//iu.test(value);

export function toBitSummary(bit: Bit) {
  return { id: bit.id, body_markdown: bit.body, created_at: bit.created_at, ...(bit.origin ? { origin: bit.origin } : {}) };
}

const SUMMARY_PROVENANCE_KINDS = ['paste', 'share-extension', 'markdown-import', 'deep-research-import', 'mcp-paste', 'manual', 'other'];

export function toSourceSummary(record: SourceRecord) {
  const citation = record.metadata?.citations?.[0];
  const citationUrl = typeof citation === 'object' && citation !== null ? (citation as { url?: unknown }).url : undefined;
  const sourceUrl = [record.metadata?.url, citationUrl, record.provenance?.original_path].find(isWebAddress);
  return {
    id: record.id,
    title: record.title,
    path: record.path,
    created_at: record.created_at,
    updated_at: record.updated_at,
    body_excerpt: record.body_excerpt,
    source_url: sourceUrl,
    provenance: record.provenance
      ? {
          kind: SUMMARY_PROVENANCE_KINDS.includes(record.provenance.kind) ? record.provenance.kind : 'other',
          original_path: record.provenance.original_path,
          imported_at: record.provenance.imported_at,
        }
      : undefined,
  };
}

export function toTaskSummary(task: Task) {
  type SummaryLink =
    | Exclude<Task['links'][number], { type: 'document' } | { type: 'anchor' }>
    | { type: 'anchor'; anchor: ReturnType<typeof blockRangeOfTextAnchor> };
  const links = task.links.flatMap((link): SummaryLink[] => {
    if (link.type === 'document') return [];
    if (link.type === 'anchor') return [{ type: 'anchor', anchor: blockRangeOfTextAnchor(link.anchor) }];
    return [link];
  });
  return {
    id: task.id,
    description: task.description,
    status: task.status,
    links,
    created_by: task.created_by,
    created_at: task.created_at,
    updated_at: task.updated_at,
    ...(task.closed_at ? { closed_at: task.closed_at } : {}),
  };
}

export function openTasksForProject(tasks: readonly Task[], folderId: string) {
  return tasks
    .filter((t) => t.project_id === folderId && t.status === 'open' && !t.deleted_at)
    .map((t) => ({ id: t.id, description: t.description, deliverable_count: t.deliverables.length }));
}

export function toAnnotationSummaries(annotations: readonly Annotation[]) {
  return annotations.map((a) => ({
    id: a.id,
    ...(a.body !== undefined ? { body: a.body } : {}),
    author: a.author,
    anchor: { text_snapshot: snapshotOf(a) },
    ...(a.lifecycle !== undefined ? { lifecycle: a.lifecycle } : {}),
    links: a.links,
    mentions: a.mentions,
  }));
}

export function linkedSourceIds(
  annotations: readonly Annotation[],
  sourcesById: ReadonlyMap<string, SourceRecord>,
  extraIds: readonly string[] = [],
) {
  const ids: string[] = [];
  const add = (id: string | undefined): void => {
    if (id && !ids.includes(id)) ids.push(id);
  };
  for (const a of annotations) {
    for (const link of a.links) if (link.target_kind === 'source') add(link.target_source_id);
    for (const mention of a.mentions) if (mention.target_kind === 'source') add(mention.target_source_id);
  }
  extraIds.forEach(add);
  const targets: Array<{ id: string; title: string; url?: string; path: string }> = [];
  const missingIds: string[] = [];
  for (const id of ids) {
    const source = sourcesById.get(id);
    if (!source) missingIds.push(id);
    else targets.push({ id, title: source.title, ...(typeof source.metadata?.url === 'string' ? { url: source.metadata.url } : {}), path: source.path });
  }
  return { targets, missingIds };
}

export function toDocumentSummaries(records: ReadonlyArray<{ id: string; title: string; url?: string }>, bodies: readonly string[]) {
  return records.map((r, i) => ({ id: r.id, title: r.title, ...(r.url !== undefined ? { url: r.url } : {}), body: bodies[i] ?? '' }));
}

// ---- inquiry evidence ----

function bearsOnDocument(a: Annotation, documentId: string): boolean {
  return (
    a.mentions.some((m) => m.target_kind === 'document' && m.target_document_id === documentId) ||
    a.links.some((l) => l.target_kind === 'document' && l.target_document_id === documentId)
  );
}

export function inquiryEvidence(annotations: readonly Annotation[], documentId: string) {
  return annotations.flatMap((a) =>
    a.target_kind === 'source' && !a.deleted_at && a.inquiry_relation && bearsOnDocument(a, documentId)
      ? [{ sourceId: a.target.source_id, relation: a.inquiry_relation, quote: snapshotOf(a), annotationId: a.id, status: statusOf(a), updatedAt: a.updated_at }]
      : [],
  );
}

export function inquiryEvidenceSummaries(annotations: readonly Annotation[], documentId: string, sourcesById: ReadonlyMap<string, SourceRecord>) {
  return inquiryEvidence(annotations, documentId).map((e) => ({
    source_id: e.sourceId,
    source_title: sourcesById.get(e.sourceId)?.title ?? e.sourceId,
    relation: e.relation,
    quote: e.quote,
  }));
}

export function abandonedInquiries(commits: readonly InquiryCommit[], current: string | null, currentCommitId?: string | null) {
  try {
    if (commits.length === 0) return { current, departed: [] };
    const lines = inquiryLines(commits, commits[0].document_id, currentCommitId ?? undefined);
    const departed: Array<{ question: string; why?: string; source_ids: string[] }> = [];
    const seen = new Set<string>();
    for (const line of lines.abandoned) {
      if (departed.length >= DEPARTED_INQUIRIES_LIMIT) break;
      const question = (line.tip.inquiry_text ?? '').trim();
      if (question === '' || seen.has(question)) continue;
      seen.add(question);
      const sourceIds = [...new Set(line.distinctive.flatMap((c) => c.source_ids))];
      departed.push({ question, ...(line.tip.why !== undefined ? { why: line.tip.why } : {}), source_ids: sourceIds });
    }
    return { current, departed };
  } catch {
    return { current, departed: [] };
  }
}

// ---- references between documents and sources ----

export interface SourceReference {
  documentId: string;
  annotationId: string;
  revealAnnotationId: string | null;
  relation: string;
  quote: string;
  body: string;
  status: 'orphaned' | 'attached';
  updatedAt: string;
}

export function documentSourceReferences(annotations: readonly Annotation[], sourceId: string): SourceReference[] {
  const out: SourceReference[] = [];
  const seen = new Set<string>();
  const push = (a: Annotation, documentId: string, relation: string, revealAnnotationId: string | null): void => {
    const key = compositeKey(a.id, documentId, relation);
    if (seen.has(key)) return;
    seen.add(key);
    out.push({ documentId, annotationId: a.id, revealAnnotationId, relation, quote: snapshotOf(a), body: a.body ?? '', status: statusOf(a), updatedAt: a.updated_at });
  };
  for (const a of annotations) {
    if (a.deleted_at) continue;
    if (a.target_kind === 'source' && a.target.source_id === sourceId) {
      for (const link of a.links)
        if (link.target_kind === 'document' && link.target_document_id) push(a, link.target_document_id, link.relation, link.target_annotation_id);
      if (a.inquiry_relation) {
        const docs = [
          ...a.links.filter((l) => l.target_kind === 'document').map((l) => l.target_document_id),
          ...a.mentions.filter((m) => m.target_kind === 'document').map((m) => m.target_document_id),
        ].filter((id): id is string => Boolean(id));
        for (const documentId of docs) {
          const link = a.links.find((l) => l.target_kind === 'document' && l.target_document_id === documentId);
          push(a, documentId, a.inquiry_relation, link?.target_annotation_id ?? null);
        }
      }
    } else if (a.target_kind === 'document') {
      for (const link of a.links)
        if (link.target_kind === 'source' && link.target_source_id === sourceId) push(a, a.target.document_id, link.relation, a.id);
    }
  }
  return out;
}

export function findReferences(
  annotations: readonly Annotation[],
  sourceId: string,
  documentsById: ReadonlyMap<string, { title: string; path: string }>,
  { limit }: { limit?: number | null } = {},
) {
  const known = documentSourceReferences(annotations, sourceId)
    .filter((r) => documentsById.has(r.documentId))
    .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  const n = clampLimit(limit, { defaultLimit: REFERENCES_DEFAULT_LIMIT, max: REFERENCES_MAX_LIMIT });
  return {
    references: known.slice(0, n).map((r) => {
      const d = documentsById.get(r.documentId) as { title: string; path: string };
      return {
        document_id: r.documentId,
        document_path: d.path,
        document_title: d.title,
        annotation_id: r.annotationId,
        relation: r.relation,
        quote: r.quote,
        body: preview(r.body),
        status: r.status,
      };
    }),
    truncated: known.length > n,
  };
}

export function referencingDocuments(annotations: readonly Annotation[], sourceId: string, documentsById: ReadonlyMap<string, { title: string }>) {
  const out: Array<{ document_id: string; document_title: string }> = [];
  const refs = documentSourceReferences(annotations, sourceId)
    .filter((r) => documentsById.has(r.documentId))
    .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  for (const r of refs)
    if (!out.some((d) => d.document_id === r.documentId))
      out.push({ document_id: r.documentId, document_title: (documentsById.get(r.documentId) as { title: string }).title });
  return out;
}

export function resolvedAnnotationsForDocument(annotations: readonly Annotation[], documentId: string, { limit }: { limit?: number | null } = {}) {
  const when = (a: Annotation): string => a.resolved_at ?? a.updated_at;
  const resolved = annotations
    .filter((a) => a.target_kind === 'document' && a.target.document_id === documentId && !a.deleted_at && a.lifecycle === 'resolved')
    .sort((a, b) => (when(a) < when(b) ? 1 : when(a) > when(b) ? -1 : 0));
  const n = clampLimit(limit, { defaultLimit: RESOLVED_DEFAULT_LIMIT, max: RESOLVED_MAX_LIMIT });
  return {
    resolved: resolved.slice(0, n).map((a) => ({
      annotation_id: a.id,
      author: a.author,
      quote: snapshotOf(a),
      body: preview(a.body),
      resolved_at: when(a),
      resolved_via: a.resolved_via ?? 'manual',
      created_at: a.created_at,
      updated_at: a.updated_at,
    })),
    truncated: resolved.length > n,
  };
}
