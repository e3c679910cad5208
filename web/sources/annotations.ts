// The write half of the annotations store: comments on documents and highlights on sources are
// created, edited, resolved, re-attached and deleted here, saved whole through the storage, kept
// in step with the highlight markers of Markdown source files and announced on the event bus.
// The operations on highlights alone are in ./highlightActions.ts, those on comments alone in
// ./commentActions.ts; the queue and the save they share are in ./annotationWrites.ts.
import { create } from 'zustand';

import { appEvents as defaultEvents, createLogger, errorMessage } from '../core';
import { reconcileMentions } from '../editor';
import { sourceBlockTexts } from './reader/blockTexts';
import {
  makeId as defaultMakeId,
  nowIso,
  WorkspaceStorage,
  type Annotation,
  type CommentAnchor,
  type DocumentAnnotation,
  type Mention,
  type SourceAnnotation,
} from '../workspace';
import { createAnnotationWriter, withoutFlags, type AnnotationDeps, type AnnotationsStoreHandle, type AnnotationsWriteState, type LiveAnnotation } from './annotationWrites';
import { createCommentActions } from './commentActions';
import { createHighlightActions } from './highlightActions';
import { createSourceMarkers } from './sourceMarkers';

export {
  NOT_LOADED_ERROR,
  type AnnotationDeps,
  type AnnotationsStoreHandle,
  type AnnotationsWriteState,
  type LiveAnnotation,
} from './annotationWrites';
export {
  anchorSourceQuote,
  HIGHLIGHT_CONTEXT_CHARS,
  markerRangeOf,
  reanchorSourceHighlights,
  toHighlightAnchor,
  type AnchorSourceQuoteInput,
  type AnchorSourceQuoteResult,
  type BlockAnchor,
  type NotFoundPolicy,
  type SourceRef,
} from './highlightAnchors';

const log = createLogger('annotations');

/** The annotations state this area uses until the frame installs the editor's store. */
export const annotationsState = create<AnnotationsWriteState>()(() => ({ annotations: [], loading: false, loaded: false, error: null }));

export interface AnnotationUpdatePatch {
  body?: string;
  author?: 'writer' | 'ai';
  anchor?: CommentAnchor;
  mentions?: Mention[];
  inquiry_relation?: SourceAnnotation['inquiry_relation'];
  lifecycle?: 'proposed' | 'resolved' | null;
  resolved_at?: string | null;
  resolved_via?: 'manual' | 'task' | null;
  ai_feedback?: { rating: 'positive'; rated_at: string } | null;
  proposed_edit?: DocumentAnnotation['proposed_edit'] | null;
}

export function createAnnotationActions(deps: AnnotationDeps) {
  const writer = createAnnotationWriter(deps);
  const { queue, state, set, write, commit } = writer;
  const markers = createSourceMarkers(deps);
  const highlights = createHighlightActions(deps, writer, markers);
  const comments = createCommentActions(deps, writer);

  const targetOf = (a: Annotation): { documentId: string } | { sourceId: string } =>
    a.target_kind === 'document' ? { documentId: a.target.document_id } : { sourceId: a.target.source_id };

  const actions = {
    async refreshAnnotations(root: string): Promise<void> {
      await queue(async () => {
        set({ loading: true });
        try {
          const annotations = await deps.storage().loadAnnotations(root);
          set({ annotations, loaded: true, error: null, loading: false });
        } catch (error) {
          log.error('refreshAnnotations failed', error);
          set({ error: errorMessage(error), loading: false });
        }
      });
    },

    resolveForSource: highlights.resolveForSource,
    addAnnotation: highlights.addAnnotation,
    addDocumentAnnotation: comments.addDocumentAnnotation,
    appendAIDocumentAnnotations: comments.appendAIDocumentAnnotations,
    appendAISourceAnnotations: highlights.appendAISourceAnnotations,

    updateAnnotation(root: string, id: string, patch: AnnotationUpdatePatch): Promise<boolean> {
      return write('updateAnnotation', false, async (emit) => {
        let current: LiveAnnotation | undefined;
        let next: (Record<string, unknown> & Annotation) | undefined;
        let refused = false;
        await commit(root, (list) => {
          current = list.find((a) => a.id === id);
          if (!current) return null;
          if (current.target_kind === 'document' && patch.body !== undefined && patch.body.trim() === '') {
            refused = true;
            return null;
          }
          next = patched(current, patch, deps.now());
          return list.map((a) => (a.id === id ? (next as Annotation) : a));
        });
        if (refused) log.warn('annotation_update_rejected_empty_body', { annotation_id: id });
        const before = current as LiveAnnotation | undefined;
        const after = next as (Record<string, unknown> & Annotation) | undefined;
        if (!before || !after) return false;
        if (before.lifecycle !== after.lifecycle)
          log.info('annotation_lifecycle', {
            annotation_id: id,
            from: before.lifecycle ?? null,
            to: after.lifecycle ?? null,
            resolved_via: after.resolved_via ?? null,
            author_before: before.author,
            author_after: after.author,
          });
        if (after.target_kind === 'document') emit({ event: 'annotationUpserted', payload: { workspacePath: root, documentId: after.target.document_id, annotationId: id } });
        if (before.lifecycle !== 'resolved' && after.lifecycle === 'resolved')
          emit({ event: 'annotationResolved', payload: { workspacePath: root, ...targetOf(after), annotationId: id, via: after.resolved_via ?? 'manual' } });
        return true;
      });
    },

    resolveAnnotation(root: string, id: string, via: 'manual' | 'task'): Promise<boolean> {
      return actions.updateAnnotation(root, id, { lifecycle: 'resolved', resolved_at: deps.now(), resolved_via: via });
    },

    reopenAnnotation(root: string, id: string): Promise<boolean> {
      return actions.updateAnnotation(root, id, { lifecycle: null, resolved_at: null, resolved_via: null });
    },

    toggleAnnotationUseful(root: string, id: string): Promise<boolean> {
      const current = state().annotations.find((a) => a.id === id);
      if (!current || current.author !== 'ai') return Promise.resolve(false);
      if (current.ai_feedback?.rating === 'positive') return actions.updateAnnotation(root, id, { ai_feedback: null });
      return actions.updateAnnotation(root, id, {
        ai_feedback: { rating: 'positive', rated_at: deps.now() },
        ...(current.lifecycle === 'proposed' ? { lifecycle: null } : {}),
      });
    },

    deleteAnnotation(root: string, id: string): Promise<void> {
      return write('deleteAnnotation', undefined, async (emit) => {
        let deleted: LiveAnnotation | undefined;
        await commit(root, (list) => {
          const current = list.find((a) => a.id === id);
          if (!current) return null;
          const now = deps.now();
          const marked = { ...current, deleted_at: now, updated_at: now } as LiveAnnotation;
          deleted = marked;
          return list.map((a) => (a.id === id ? marked : a));
        });
        if (!deleted) return;
        if (deleted.target_kind === 'source') await markers.stripMarker(root, deleted, emit);
        emit({ event: 'annotationsDeleted', payload: { workspacePath: root, ...targetOf(deleted), annotationIds: [id] } });
      });
    },

    reattachAnnotation: highlights.reattachAnnotation,
    restoreDocumentAnnotations: comments.restoreDocumentAnnotations,
    removeAnnotationsForSource: highlights.removeAnnotationsForSource,
    syncSourceMarkers: highlights.syncSourceMarkers,
  };
  return actions;
}

/** A record with an update applied: trimmed body, nullable keys removed by null, mentions kept in step. */
function patched(current: LiveAnnotation, patch: AnnotationUpdatePatch, now: string): Record<string, unknown> & Annotation {
  const next = { ...withoutFlags(current) } as Record<string, unknown> & Annotation;
  if (patch.body !== undefined) {
    const body = patch.body.trim();
    if (body === '') delete next.body;
    else next.body = body;
  }
  if (patch.author !== undefined) next.author = patch.author;
  if (patch.anchor !== undefined && current.target_kind === 'document') next.anchor = patch.anchor;
  if (patch.mentions !== undefined) next.mentions = patch.mentions;
  if (patch.inquiry_relation !== undefined && current.target_kind === 'source') next.inquiry_relation = patch.inquiry_relation;
  const nullable = ['lifecycle', 'resolved_at', 'resolved_via', 'ai_feedback', ...(current.target_kind === 'document' ? ['proposed_edit'] : [])] as const;
  for (const key of nullable) {
    if (!(key in patch)) continue;
    const value = (patch as Record<string, unknown>)[key];
    if (value === null) delete next[key];
    else if (value !== undefined) next[key] = value;
  }
  next.mentions = reconcileMentions(next.body, next.mentions);
  next.updated_at = now;
  return next;
}

export type AnnotationActions = ReturnType<typeof createAnnotationActions>;

let installedStore: AnnotationsStoreHandle = annotationsState;
let sourceRewritten: (sourceId: string, text: string) => void = () => {};

/** The frame installs the annotations store the views read (the editor area's, once it exists). */
export function configureAnnotationsStore(store: AnnotationsStoreHandle): void {
  installedStore = store;
}

/** The sources store follows marker rewrites of the selected source through this hook. */
export function onAnnotatedSourceRewritten(handler: (sourceId: string, text: string) => void): void {
  sourceRewritten = handler;
}

export const annotationActions: AnnotationActions = createAnnotationActions({
  storage: () => WorkspaceStorage,
  store: () => installedStore,
  events: defaultEvents,
  now: nowIso,
  makeId: (prefix) => defaultMakeId(prefix),
  onSourceFileRewritten: (id, text) => sourceRewritten(id, text),
  splitBlocks: sourceBlockTexts,
});
