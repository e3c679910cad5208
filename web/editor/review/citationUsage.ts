// Where sources are used: which sources a document cites or refers to, which documents cite a
// source, and a document's inquiry evidence grouped by source.
import { citedSourceIds, documentSourceReferences, inquiryEvidence, type Annotation } from '../../workspace';

export interface SourceLike {
  id: string;
  title: string;
  path: string;
}

export interface DocumentLike {
  id: string;
  title: string;
}

export interface SourceUsage {
  sourceId: string;
  sourceTitle: string;
  sourcePath: string;
  latestReferencedAt: string;
  referenceCount: number;
  citationCount: number;
}

const newestFirst = <T>(at: (x: T) => string) => (a: T, b: T) => (at(a) < at(b) ? 1 : at(a) > at(b) ? -1 : 0);
const mentionsDocument = (a: Annotation, documentId: string) => a.mentions.some((m) => m.target_kind === 'document' && m.target_document_id === documentId);
const linksDocument = (a: Annotation, documentId: string) => a.links.some((l) => l.target_kind === 'document' && l.target_document_id === documentId);

/** The sources a document cites or refers to, newest reference first. */
export function documentCitationUsage({
  documentId,
  documentBody,
  documentUpdatedAt,
  annotations,
  sources,
  limit = 5,
}: {
  documentId: string;
  documentBody: string;
  documentUpdatedAt: string;
  annotations: readonly Annotation[];
  sources: readonly SourceLike[];
  limit?: number;
}): SourceUsage[] {
  const known = new Map(sources.map((s) => [s.id, s]));
  const usage = new Map<string, SourceUsage>();
  const count = (sourceId: string, at: string, citation: boolean) => {
    const source = known.get(sourceId);
    if (!source) return;
    const row = usage.get(sourceId) ?? { sourceId, sourceTitle: source.title, sourcePath: source.path, latestReferencedAt: at, referenceCount: 0, citationCount: 0 };
    row.referenceCount += 1;
    if (citation) row.citationCount += 1;
    if (at > row.latestReferencedAt) row.latestReferencedAt = at;
    usage.set(sourceId, row);
  };
  for (const a of annotations) {
    if (a.deleted_at) continue;
    if (a.target_kind === 'document' && a.target.document_id === documentId) {
      const linked = new Set<string>();
      for (const l of a.links)
        if (l.target_kind === 'source' && l.target_source_id) {
          linked.add(l.target_source_id);
          count(l.target_source_id, a.updated_at, true);
        }
      for (const m of a.mentions) if (m.target_kind === 'source' && m.target_source_id && !linked.has(m.target_source_id)) count(m.target_source_id, a.updated_at, false);
    } else if (a.target_kind === 'source' && !a.inquiry_relation) {
      if (linksDocument(a, documentId)) count(a.target.source_id, a.updated_at, true);
      else if (mentionsDocument(a, documentId)) count(a.target.source_id, a.updated_at, false);
    }
  }
  for (const e of inquiryEvidence(annotations, documentId)) count(e.sourceId, e.updatedAt, true);
  for (const id of citedSourceIds(documentBody)) count(id, documentUpdatedAt, true);
  return [...usage.values()].sort(newestFirst((u) => u.latestReferencedAt)).slice(0, limit);
}

export interface CitationEntry {
  annotationId: string;
  relation: string | null;
  revealAnnotationId: string | null;
  quote: string;
  status: 'orphaned' | 'attached';
  updatedAt: string;
}

export interface DocumentUsageRow {
  documentId: string;
  documentTitle: string;
  citations: CitationEntry[];
  linkedReferences: CitationEntry[];
}

/** The documents that cite a source or are referred to from its highlights, newest first. */
export function sourceCitationUsage({ sourceId, annotations, documents }: { sourceId: string; annotations: readonly Annotation[]; documents: readonly DocumentLike[] }): DocumentUsageRow[] {
  const rows = new Map<string, DocumentUsageRow>(documents.map((d) => [d.id, { documentId: d.id, documentTitle: d.title, citations: [], linkedReferences: [] }]));
  const seen = new Set<string>();
  for (const r of documentSourceReferences(annotations, sourceId)) {
    const row = rows.get(r.documentId);
    const key = `${r.annotationId}\u0000${r.documentId}`;
    if (!row || seen.has(key)) continue;
    seen.add(key);
    row.citations.push({ annotationId: r.annotationId, relation: r.relation, revealAnnotationId: r.revealAnnotationId, quote: r.quote, status: r.status, updatedAt: r.updatedAt });
  }
  for (const a of annotations) {
    if (a.deleted_at || a.target_kind !== 'source' || a.target.source_id !== sourceId || a.inquiry_relation) continue;
    for (const m of a.mentions) {
      const documentId = m.target_kind === 'document' ? m.target_document_id : undefined;
      const row = documentId ? rows.get(documentId) : undefined;
      if (!row || !documentId || linksDocument(a, documentId)) continue;
      const key = `${a.id}\u0000${documentId}`;
      if (seen.has(key)) continue;
      seen.add(key);
      row.linkedReferences.push({
        annotationId: a.id,
        relation: null,
        revealAnnotationId: null,
        quote: 'text_snapshot' in a.anchor ? a.anchor.text_snapshot : '',
        status: a.anchor.state === 'orphaned' ? 'orphaned' : 'attached',
        updatedAt: a.updated_at,
      });
    }
  }
  const newest = (row: DocumentUsageRow) => [...row.citations, ...row.linkedReferences].reduce((m, e) => (e.updatedAt > m ? e.updatedAt : m), '');
  return [...rows.values()]
    .filter((r) => r.citations.length + r.linkedReferences.length > 0)
    .map((r) => ({ ...r, citations: r.citations.sort(newestFirst((e) => e.updatedAt)), linkedReferences: r.linkedReferences.sort(newestFirst((e) => e.updatedAt)) }))
    .sort(newestFirst(newest));
}

export const RELATION_LABELS = { supports: 'Supports', counters: 'Counters', context: 'Context' } as const;
const RELATION_ORDER = ['supports', 'counters', 'context'] as const;

export interface RelationRow {
  sourceId: string;
  sourceTitle: string;
  relation: keyof typeof RELATION_LABELS;
  quote: string;
  body: string;
  annotationId: string;
  status: 'orphaned' | 'attached';
  updatedAt: string;
}

/** A document's inquiry evidence grouped by source: supporting, then countering, then context. */
export function documentSourceRelations({ documentId, annotations, sources }: { documentId: string; annotations: readonly Annotation[]; sources: readonly SourceLike[] }) {
  const titles = new Map(sources.map((s) => [s.id, s.title]));
  const bodies = new Map(annotations.map((a) => [a.id, a.body ?? '']));
  const groups = new Map<string, RelationRow[]>();
  for (const e of inquiryEvidence(annotations, documentId)) {
    const row: RelationRow = {
      sourceId: e.sourceId,
      sourceTitle: titles.get(e.sourceId) ?? e.sourceId,
      relation: e.relation,
      quote: e.quote,
      body: bodies.get(e.annotationId) ?? '',
      annotationId: e.annotationId,
      status: e.status,
      updatedAt: e.updatedAt,
    };
    groups.set(e.sourceId, [...(groups.get(e.sourceId) ?? []), row]);
  }
  const ordered = [...groups.entries()].map(([sourceId, rows]) => ({
    sourceId,
    sourceTitle: rows[0].sourceTitle,
    rows: rows.sort((a, b) => RELATION_ORDER.indexOf(a.relation) - RELATION_ORDER.indexOf(b.relation) || newestFirst<RelationRow>((r) => r.updatedAt)(a, b)),
  }));
  const newest = (g: { rows: RelationRow[] }) => g.rows.reduce((m, r) => (r.updatedAt > m ? r.updatedAt : m), '');
  return ordered.sort(newestFirst(newest));
}
