// The workspace's live sources, the selected source and its text, and the source operations the
// views call. Actions never throw to views: a failure is kept in `error` and the action answers
// null or false.
// Overlapping imports cannot drop each other's rows: the storage runs every change of
// sources.json alone for that file.
import { create } from 'zustand';

import { appEvents as defaultEvents, createLogger, errorMessage, notifications, type AppEvents } from '../core';
import {
  nowIso,
  updateById,
  WorkspaceStorage,
  type SourceMetadata,
  type SourceProvenance,
  type SourceRecord,
  type WorkspaceStorageImpl,
} from '../workspace';
import { annotationActions, onAnnotatedSourceRewritten, type AnnotationActions } from './annotations';
import { prefetchSourcePdf } from './reader/sourceFiles';

const log = createLogger('sources');

export const REEXTRACT_WARNING_MS = 4500;
export const REEXTRACT_INFO_MS = 3500;

export interface SourcesState {
  sources: SourceRecord[];
  selectedSourceId: string | null;
  selectedSourceContent: string;
  loading: boolean;
  error: string | null;
  loadedForWorkspace: string | null;

  refreshSources(root: string): Promise<void>;
  selectSource(root: string, id: string): Promise<void>;
  createPastedSource(
    root: string,
    input: { title: string; body: string; provenance?: SourceProvenance; metadata?: SourceMetadata },
  ): Promise<SourceRecord | null>;
  importMarkdownSource(root: string, filePath: string, metadata?: SourceMetadata): Promise<SourceRecord | null>;
  importPdfSource(
    root: string,
    filePath: string,
    metadata?: SourceMetadata,
    provenance?: SourceProvenance,
    title?: string,
    extractionId?: string,
  ): Promise<SourceRecord | null>;
  reextractSource(root: string, id: string): Promise<SourceRecord | null>;
  updateSourceMetadata(root: string, id: string, change: { title?: string; metadata?: SourceMetadata }): Promise<SourceRecord | null>;
  deleteSource(root: string, id: string): Promise<boolean>;
  clearSelectedSource(): void;
  setSelectedSourceContentIfMatches(id: string, text: string): void;
  clearError(): void;
  reset(): void;
}

type SourceStorage = Pick<
  WorkspaceStorageImpl,
  | 'loadSources'
  | 'updateSources'
  | 'readSourceFile'
  | 'createPastedSource'
  | 'importMarkdownSource'
  | 'importPdfSource'
  | 'reextractSource'
  | 'updateSourceRecord'
>;

export interface SourcesStoreDeps {
  storage: () => SourceStorage;
  annotations: () => Pick<AnnotationActions, 'resolveForSource' | 'removeAnnotationsForSource'>;
  events: AppEvents;
  notify: (tone: 'info' | 'warning', message: string, autoClose: number) => void;
  now: () => string;
  /** Starts reading what a PDF source's reader needs while the source's text is read. */
  prefetchPdf?: (root: string, source: SourceRecord) => void;
}

const EMPTY = {
  sources: [] as SourceRecord[],
  selectedSourceId: null as string | null,
  selectedSourceContent: '',
  loading: false,
  error: null as string | null,
  loadedForWorkspace: null as string | null,
};

export function createSourcesStore(deps: SourcesStoreDeps) {
  return create<SourcesState>()((set, get) => {
    const fail = <T>(failure: T) => (error: unknown): T => {
      set({ error: errorMessage(error), loading: false });
      return failure;
    };
    const selectNew = (record: SourceRecord, text: string) =>
      set((s) => ({
        sources: [record, ...s.sources.filter((x) => x.id !== record.id)],
        selectedSourceId: record.id,
        selectedSourceContent: text,
        error: null,
        loading: false,
      }));
    const replace = (record: SourceRecord) => set((s) => ({ sources: s.sources.map((x) => (x.id === record.id ? record : x)) }));

    return {
      ...EMPTY,

      async refreshSources(root) {
        set({ loading: true });
        try {
          const records = await deps.storage().loadSources(root);
          set({ sources: records.filter((r) => !r.deleted_at), loadedForWorkspace: root, loading: false, error: null });
        } catch (error) {
          fail(undefined)(error);
        }
      },

      async selectSource(root, id) {
        if (!get().sources.some((s) => s.id === id)) return;
        const record = get().sources.find((s) => s.id === id) as SourceRecord;
        set({ loading: true });
        if (get().selectedSourceId !== id) deps.prefetchPdf?.(root, record);
        try {
          const text = await deps.storage().readSourceFile(root, record.path);
          set({ selectedSourceId: id, selectedSourceContent: text, loading: false });
          await deps.annotations().resolveForSource(root, id, text);
        } catch (error) {
          fail(undefined)(error);
        }
      },

      createPastedSource(root, input) {
        return (async () => {
            const record = await deps.storage().createPastedSource(root, input);
            selectNew(record, await deps.storage().readSourceFile(root, record.path));
            return record as SourceRecord | null;
          })().catch(fail(null));
      },

      importMarkdownSource(root, filePath, metadata) {
        return (async () => {
            const record = await deps.storage().importMarkdownSource(root, { sourceFilePath: filePath, ...(metadata ? { metadata } : {}) });
            selectNew(record, await deps.storage().readSourceFile(root, record.path));
            return record as SourceRecord | null;
          })().catch(fail(null));
      },

      importPdfSource(root, filePath, metadata, provenance, title, extractionId) {
        return (async () => {
            const record = await deps.storage().importPdfSource(root, {
              pdfFilePath: filePath,
              ...(title !== undefined ? { title } : {}),
              ...(extractionId !== undefined ? { extractionId } : {}),
              ...(metadata ? { metadata } : {}),
              ...(provenance ? { provenance } : {}),
            });
            selectNew(record, await deps.storage().readSourceFile(root, record.path));
            return record as SourceRecord | null;
          })().catch(fail(null));
      },

      async reextractSource(root, id) {
        try {
          const outcome = await deps.storage().reextractSource(root, id);
          if (!outcome.ok) {
            deps.notify('warning', outcome.reason, REEXTRACT_WARNING_MS);
            return null;
          }
          const record = outcome.source;
          const text = await deps.storage().readSourceFile(root, record.path);
          replace(record);
          if (get().selectedSourceId === id) set({ selectedSourceContent: text });
          await deps.annotations().resolveForSource(root, id, text);
          deps.notify('info', 'Re-extracted source text.', REEXTRACT_INFO_MS);
          return record;
        } catch (error) {
          return fail(null)(error);
        }
      },

      updateSourceMetadata(root, id, change) {
        return (async () => {
            const record = await deps.storage().updateSourceRecord(root, id, change);
            replace(record);
            return record as SourceRecord | null;
          })().catch(fail(null));
      },

      async deleteSource(root, id) {
        try {
          const removed = await deps.annotations().removeAnnotationsForSource(root, id);
          // A soft delete: the row is marked and the source's files stay on disk.
          await deps.storage().updateSources(root, (current) => {
            if (!current.some((s) => s.id === id)) throw new Error(`Source "${id}" not found`);
            const at = deps.now();
            return updateById(current, id, (s) => ({ ...s, deleted_at: at, updated_at: at }));
          });
          set((s) => ({
            sources: s.sources.filter((x) => x.id !== id),
            ...(s.selectedSourceId === id ? { selectedSourceId: null, selectedSourceContent: '' } : {}),
          }));
          if (removed.length > 0) await deps.events.emit('annotationsDeleted', { workspacePath: root, sourceId: id, annotationIds: removed });
          await deps.events.emit('sourceDeleted', { workspacePath: root, sourceId: id });
          return true;
        } catch (error) {
          log.error('deleteSource failed', error);
          return fail(false)(error);
        }
      },

      clearSelectedSource: () => set({ selectedSourceId: null, selectedSourceContent: '' }),
      setSelectedSourceContentIfMatches: (id, text) => {
        if (get().selectedSourceId === id) set({ selectedSourceContent: text });
      },
      clearError: () => set({ error: null }),
      reset: () => set({ ...EMPTY }),
    };
  });
}

export type SourcesStore = ReturnType<typeof createSourcesStore>;

export const useSourcesStore: SourcesStore = createSourcesStore({
  storage: () => WorkspaceStorage,
  annotations: () => annotationActions,
  events: defaultEvents,
  notify: (tone, message, autoClose) => notifications.notify(tone, message, autoClose),
  now: nowIso,
  prefetchPdf: prefetchSourcePdf,
});

onAnnotatedSourceRewritten((id, text) => useSourcesStore.getState().setSelectedSourceContentIfMatches(id, text));

/** The record of a source of the open workspace, or null. */
export function useSource(id: string | null | undefined): SourceRecord | null {
  return useSourcesStore((s) => (id ? (s.sources.find((x) => x.id === id) ?? null) : null));
}
