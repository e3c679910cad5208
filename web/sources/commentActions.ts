// The operations on comments of documents alone: adding the writer's comment, the assistant's
// comments, and putting a document's comments back as a snapshot had them.
import { reconcileMentions } from '../editor';
import type { CommentAnchor, DocumentAnnotation, Mention } from '../workspace';
import { dropDuplicateIds, type AnnotationDeps, type AnnotationWriter, type LiveAnnotation } from './annotationWrites';

export function createCommentActions(deps: AnnotationDeps, writer: AnnotationWriter) {
  const { write, commit } = writer;

  return {
    addDocumentAnnotation(
      root: string,
      documentId: string,
      anchor: CommentAnchor,
      body: string,
      options: { mentions?: Mention[]; author?: 'writer' | 'ai'; lifecycle?: 'proposed' | 'resolved' } = {},
    ): Promise<string | null> {
      const trimmed = body.trim();
      if (trimmed === '') return Promise.resolve(null);
      return write('addDocumentAnnotation', null as string | null, async (emit) => {
        const now = deps.now();
        const record: DocumentAnnotation = {
          id: deps.makeId('cm'),
          target_kind: 'document',
          target: { kind: 'document', document_id: documentId },
          anchor,
          body: trimmed,
          author: options.author ?? 'writer',
          ...(options.lifecycle !== undefined ? { lifecycle: options.lifecycle } : {}),
          links: [],
          mentions: reconcileMentions(trimmed, options.mentions),
          created_at: now,
          updated_at: now,
        };
        await commit(root, (current) => [...current, record]);
        emit({ event: 'annotationUpserted', payload: { workspacePath: root, documentId, annotationId: record.id } });
        return record.id;
      });
    },

    appendAIDocumentAnnotations(root: string, records: readonly DocumentAnnotation[]): Promise<void> {
      return write('appendAIDocumentAnnotations', undefined, async (emit) => {
        let fresh: DocumentAnnotation[] = [];
        await commit(root, (current) => {
          fresh = dropDuplicateIds(current, records);
          return fresh.length === 0 ? null : [...current, ...fresh];
        });
        for (const r of fresh) emit({ event: 'annotationUpserted', payload: { workspacePath: root, documentId: r.target.document_id, annotationId: r.id } });
      });
    },

    /** Makes these the document's comments, every other one deleted; false when that could not be saved. */
    restoreDocumentAnnotations(root: string, documentId: string, annotations: readonly DocumentAnnotation[], options: { reason?: string } = {}): Promise<boolean> {
      return write('restoreDocumentAnnotations', false, async (emit) => {
        const given = new Set(annotations.map((a) => a.id));
        const now = deps.now();
        const ofDocument = (a: LiveAnnotation) => a.target_kind === 'document' && a.target.document_id === documentId;
        let dropped: string[] = [];
        await commit(root, (current) => {
          const newlyDeleted = current.filter((a) => ofDocument(a) && !given.has(a.id) && !a.deleted_at).map((a) => ({ ...a, deleted_at: now, updated_at: now }) as LiveAnnotation);
          const deletedIds = new Set(newlyDeleted.map((a) => a.id));
          const others = current.filter((a) => !given.has(a.id) && !deletedIds.has(a.id));
          dropped = current.filter((a) => ofDocument(a) && !given.has(a.id)).map((a) => a.id);
          return [...others, ...annotations, ...newlyDeleted];
        });
        if (dropped.length > 0)
          emit({ event: 'annotationsDeleted', payload: { workspacePath: root, documentId, annotationIds: dropped, reason: options.reason ?? 'delete' } });
        for (const a of annotations) emit({ event: 'annotationUpserted', payload: { workspacePath: root, documentId, annotationId: a.id } });
        return true;
      });
    },
  };
}
