// The annotations the views read: every record of the workspace's annotations file, the one
// being edited, the ones hidden while an undo notice is open, and the reactions that keep links
// and mentions in step when annotations, documents, sources or bits go away and when tasks close.
//
// The write operations (load, create, update, resolve, reopen, delete) belong to the sources
// area; the frame installs them with `configureAnnotationOperations` and they write into this
// store. Until then they answer as a failed write would.
import { create } from 'zustand';

import { appEvents as defaultEvents, createLogger, errorMessage, toggleInSet, type AppEvents } from '../../core';
import { nowIso, WorkspaceStorage, type Annotation, type CommentAnchor, type DocumentAnnotation, type Mention, type SourceAnnotation } from '../../workspace';
import { mentionNamesTarget, removeMentionTokens, type MentionTarget } from './mentions';

const log = createLogger('annotations-store');

// Thrown out of a change that touches nothing, so the storage does not write the file.
const UNCHANGED = Symbol('unchanged');

export interface AnnotationPatch {
  body?: string;
  anchor?: CommentAnchor;
  mentions?: Mention[];
  lifecycle?: 'proposed' | 'resolved' | null;
  resolved_at?: string | null;
  resolved_via?: 'manual' | 'task' | null;
  proposed_edit?: DocumentAnnotation['proposed_edit'] | null;
}

/** The write operations over the annotations file, owned by the sources area. */
export interface AnnotationOperations {
  refreshAnnotations(root: string): Promise<void>;
  addDocumentAnnotation(
    root: string,
    documentId: string,
    anchor: CommentAnchor,
    body: string,
    options?: { mentions?: Mention[]; author?: 'writer' | 'ai' },
  ): Promise<string | null>;
  updateAnnotation(root: string, id: string, patch: AnnotationPatch): Promise<boolean>;
  resolveAnnotation(root: string, id: string, via: 'manual' | 'task'): Promise<boolean>;
  reopenAnnotation(root: string, id: string): Promise<boolean>;
  toggleAnnotationUseful(root: string, id: string): Promise<boolean>;
  deleteAnnotation(root: string, id: string): Promise<void>;
}

const refused: AnnotationOperations = {
  refreshAnnotations: async () => {},
  addDocumentAnnotation: async () => null,
  updateAnnotation: async () => false,
  resolveAnnotation: async () => false,
  reopenAnnotation: async () => false,
  toggleAnnotationUseful: async () => false,
  deleteAnnotation: async () => {},
};

export interface AnnotationsState extends AnnotationOperations {
  annotations: Annotation[];
  editingAnnotationId: string | null;
  pendingDismissalIds: ReadonlySet<string>;
  loading: boolean;
  loaded: boolean;
  error: string | null;

  beginEditAnnotation(id: string): void;
  cancelEditAnnotation(): void;
  setPendingDismissal(id: string, pending: boolean): void;
  clearError(): void;
  reset(): void;
}

export interface AnnotationsStorage {
  updateAnnotations(root: string, change: (annotations: Annotation[]) => Annotation[]): Promise<Annotation[]>;
}

/** What the reactions ask of the tasks: the open tasks linking an annotation. */
export type OpenTaskLookup = (annotationId: string, kind: 'comment' | 'source_highlight') => ReadonlyArray<{ id: string }>;

export interface AnnotationsStoreDeps {
  storage: () => AnnotationsStorage;
  events?: AppEvents;
  now?: () => string;
  openTasksLinking?: OpenTaskLookup;
}

const empty = { annotations: [] as Annotation[], editingAnnotationId: null, pendingDismissalIds: new Set<string>() as ReadonlySet<string>, loading: false, loaded: false, error: null };

export function annotationsForDocument(list: readonly Annotation[], documentId: string, excluded?: ReadonlySet<string>): DocumentAnnotation[] {
  return list.filter(
    (a): a is DocumentAnnotation => a.target_kind === 'document' && a.target.document_id === documentId && !a.deleted_at && !excluded?.has(a.id),
  );
}

export function annotationsForSource(list: readonly Annotation[], sourceId: string, excluded?: ReadonlySet<string>): SourceAnnotation[] {
  return list.filter(
    (a): a is SourceAnnotation => a.target_kind === 'source' && a.target.source_id === sourceId && !a.deleted_at && !excluded?.has(a.id),
  );
}

export function createAnnotationsStore(deps: AnnotationsStoreDeps) {
  const events = deps.events ?? defaultEvents;
  const now = deps.now ?? nowIso;
  let operations: AnnotationOperations = refused;

  const store = create<AnnotationsState>()((set, get) => ({
    ...empty,
    refreshAnnotations: (root) => operations.refreshAnnotations(root),
    addDocumentAnnotation: (root, documentId, anchor, body, options) => operations.addDocumentAnnotation(root, documentId, anchor, body, options),
    updateAnnotation: (root, id, patch) => operations.updateAnnotation(root, id, patch),
    resolveAnnotation: (root, id, via) => operations.resolveAnnotation(root, id, via),
    reopenAnnotation: (root, id) => operations.reopenAnnotation(root, id),
    toggleAnnotationUseful: (root, id) => operations.toggleAnnotationUseful(root, id),
    deleteAnnotation: (root, id) => operations.deleteAnnotation(root, id),

    beginEditAnnotation(id) {
      set({ editingAnnotationId: id });
    },
    cancelEditAnnotation() {
      set({ editingAnnotationId: null });
    },
    setPendingDismissal(id, pending) {
      const next = toggleInSet(get().pendingDismissalIds, id, pending);
      if (next) set({ pendingDismissalIds: next });
    },
    clearError() {
      set({ error: null });
    },
    reset() {
      set({ ...empty, pendingDismissalIds: new Set() });
    },
  }));

  /** Writes the changed records through the storage and takes the saved list; no change, no write. */
  async function rewrite(root: string, change: (list: Annotation[]) => { list: Annotation[]; changed: Annotation[] }): Promise<Annotation[]> {
    let changed: Annotation[] = [];
    let saved: Annotation[];
    try {
      saved = await deps.storage().updateAnnotations(root, (list) => {
        const result = change(list);
        changed = result.changed;
        if (changed.length === 0) throw UNCHANGED;
        return result.list;
      });
    } catch (error) {
      if (error === UNCHANGED) return [];
      throw error;
    }
    store.setState({ annotations: saved });
    return changed;
  }

  async function removeMentionsOfTargets(root: string, targets: readonly MentionTarget[]): Promise<void> {
    if (targets.length === 0) return;
    try {
      const changed = await rewrite(root, (list) => {
        const at = now();
        const touched: Annotation[] = [];
        const next = list.map((a) => {
          if (!(a.mentions ?? []).some((m) => mentionNamesTarget(m, targets))) return a;
          const body = a.body === undefined ? undefined : removeMentionTokens(a.body, targets);
          const updated = {
            ...a,
            mentions: a.mentions.filter((m) => !mentionNamesTarget(m, targets)),
            ...(body !== undefined ? { body } : {}),
            updated_at: at,
          } as Annotation;
          touched.push(updated);
          return updated;
        });
        return { list: next, changed: touched };
      });
      log.debug('removeAnnotationMentionsForTargets', { targets, changed: changed.length });
      for (const a of changed)
        if (a.target_kind === 'document')
          await events.emit('annotationUpserted', { workspacePath: root, documentId: a.target.document_id, annotationId: a.id });
    } catch (error) {
      log.error('removeAnnotationMentionsForTargets: save failed', { error: errorMessage(error) });
    }
  }

  async function removeLinksTo(root: string, deleted: ReadonlySet<string>, owner: { documentId?: string; sourceId?: string }): Promise<void> {
    await rewrite(root, (list) => {
      const at = now();
      const touched: Annotation[] = [];
      const pointsAtOwner = (l: Annotation['links'][number]) =>
        deleted.has(l.target_annotation_id) &&
        (owner.documentId !== undefined
          ? l.target_kind === 'document' && l.target_document_id === owner.documentId
          : l.target_kind === 'source' && l.target_source_id === owner.sourceId);
      const next = list.map((a) => {
        if (!a.links.some(pointsAtOwner)) return a;
        const updated = { ...a, links: a.links.filter((l) => !pointsAtOwner(l)), updated_at: at } as Annotation;
        touched.push(updated);
        return updated;
      });
      return { list: next, changed: touched };
    });
  }

  const guarded = (what: string, run: () => Promise<void>) =>
    run().catch((error: unknown) => {
      log.error(`${what} failed`, { error: errorMessage(error) });
      store.setState({ error: errorMessage(error) });
    });

  const subscriptions = [
    events.subscribe('annotationsDeleted', (payload) =>
      guarded('annotationsDeleted', async () => {
        if (payload.reason === 'revert' || payload.annotationIds.length === 0) return;
        await removeLinksTo(payload.workspacePath, new Set(payload.annotationIds), payload);
        await removeMentionsOfTargets(
          payload.workspacePath,
          payload.annotationIds.map((id) => ({ kind: 'annotation' as const, id })),
        );
      }),
    ),
    events.subscribe('documentDeleted', ({ workspacePath, documentId }) =>
      guarded('documentDeleted', () => removeMentionsOfTargets(workspacePath, [{ kind: 'document', id: documentId }])),
    ),
    events.subscribe('sourceDeleted', ({ workspacePath, sourceId }) =>
      guarded('sourceDeleted', () => removeMentionsOfTargets(workspacePath, [{ kind: 'source', id: sourceId }])),
    ),
    events.subscribe('bitDeleted', ({ workspacePath, bitId }) =>
      guarded('bitDeleted', () => removeMentionsOfTargets(workspacePath, [{ kind: 'bit', id: bitId }])),
    ),
    events.subscribe('taskClosed', ({ workspacePath, commentIds, sourceHighlightIds }) =>
      guarded('taskClosed', async () => {
        const lookup = deps.openTasksLinking ?? (() => []);
        const targets = [
          ...commentIds.map((id) => ({ id, kind: 'comment' as const })),
          ...sourceHighlightIds.map((id) => ({ id, kind: 'source_highlight' as const })),
        ];
        for (const { id, kind } of targets) {
          const record = store.getState().annotations.find((a) => a.id === id && !a.deleted_at);
          if (!record || record.lifecycle === 'resolved') continue;
          // The closed task is done by now: any open task still linking the annotation keeps it open.
          if (lookup(id, kind).length > 0) continue;
          await store.getState().resolveAnnotation(workspacePath, id, 'task');
        }
      }),
    ),
    events.subscribe('taskReopened', ({ workspacePath, commentIds, sourceHighlightIds }) =>
      guarded('taskReopened', async () => {
        for (const id of [...commentIds, ...sourceHighlightIds]) {
          const record = store.getState().annotations.find((a) => a.id === id);
          if (record?.lifecycle === 'resolved' && record.resolved_via === 'task') await store.getState().reopenAnnotation(workspacePath, id);
        }
      }),
    ),
  ];

  return Object.assign(store, {
    /** The frame installs the sources area's operations, which write into this store. */
    configureOperations(installed: AnnotationOperations) {
      operations = installed;
    },
    dispose: () => subscriptions.forEach((off) => off()),
  });
}

export type AnnotationsStore = ReturnType<typeof createAnnotationsStore>;

export const defaultAnnotationsStorage = (): AnnotationsStorage => WorkspaceStorage;
