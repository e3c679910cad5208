// The in-memory search index of the open workspace: one entry per document (title and
// inquiry) and one per open comment. Consumers match their queries against the entries.
import { create } from 'zustand';

import { appEvents, createLogger, errorMessage } from '../core';
import type { DocumentListEntry, DocumentRecord } from './files';
import { firstLine, ownCopy } from './helpers';
import type { Annotation } from './schemas';

const log = createLogger('search-index');

export const INVALIDATE_DEBOUNCE_MS = 150;

export type IndexEntry =
  | { kind: 'document'; id: string; docId: string; docRelativePath: string; docTitle: string; preview: string; searchText: string }
  | {
      kind: 'comment';
      id: string;
      docId: string;
      docRelativePath: string;
      docTitle: string;
      commentId: string;
      preview: string;
      searchText: string;
    };

/** What the index reads of a document: its record, the body left out where it was not read. */
export type IndexedDocument = Pick<DocumentRecord, 'id' | 'title' | 'inquiry'>;

/** Documents loaded together while an index is built. */
export const BUILD_CHUNK_DOCUMENTS = 512;

export interface SearchIndexDeps {
  loadDocument(root: string, path: string): Promise<IndexedDocument>;
  /**
   * Many documents at once (one bulk read per batch instead of one read each), in order: each
   * what loadDocument gives, or the error it fails with. Absent: a build loads them one by one.
   */
  loadDocuments?(root: string, paths: readonly string[]): Promise<Array<IndexedDocument | Error>>;
  /** The open workspace's document list. */
  documents(): readonly DocumentListEntry[];
  /** The annotations store's records. */
  annotations(): readonly Annotation[];
  debounceMs?: number;
}

interface SearchIndexState {
  entries: IndexEntry[];
  status: 'idle' | 'building' | 'ready';
  rootPath: string | null;
  generation: number;
  buildIndex(root: string): Promise<void>;
  invalidatePath(root: string, relativePath: string): Promise<void>;
  removePath(relativePath: string): void;
  removePaths(relativePaths: Iterable<string>): void;
  renamePath(oldPath: string, newPath: string): void;
  removeCommentEntry(documentId: string, commentId: string): void;
  reset(): void;
}

const listedOr = (listed: string, text: string): string => (text === listed ? listed : ownCopy(text));

export function createSearchIndexStore(deps: SearchIndexDeps) {
  const debounceMs = deps.debounceMs ?? INVALIDATE_DEBOUNCE_MS;
  let inFlight: { root: string; done: Promise<void> } | null = null;
  // The paths to read again, gathered for one debounce and then read together, in one bulk read
  // and one update of the entries: a large pull, or another program rewriting many documents,
  // reports them one by one, and read one by one each would rebuild the whole entry list.
  let batch: { root: string; waiters: Map<string, Array<() => void>>; timer: ReturnType<typeof setTimeout> } | null = null;
  // The readings again, one after another and each after a build under way: one that read a file
  // before it changed again must not land over one that read it after.
  let reindexed: Promise<void> = Promise.resolve();

  const store = create<SearchIndexState>()((set, get) => {
    async function entriesFor(root: string, listed: DocumentListEntry): Promise<IndexEntry[] | null> {
      let document: IndexedDocument;
      try {
        document = await deps.loadDocument(root, listed.relativePath);
      } catch (error) {
        return skip(listed, error);
      }
      return entriesOf(listed, document);
    }

    /** What one document of a bulk load gives: its entries, or null (warned of) for a document that did not load. */
    function entriesOfLoaded(listed: DocumentListEntry, document: IndexedDocument | Error | undefined): IndexEntry[] | null {
      return document instanceof Error || !document ? skip(listed, document ?? 'no answer') : entriesOf(listed, document);
    }

    function skip(listed: DocumentListEntry, error: unknown): null {
      log.warn('skipping doc', { relativePath: listed.relativePath, error: errorMessage(error) });
      return null;
    }

    function entriesOf(listed: DocumentListEntry, document: IndexedDocument): IndexEntry[] {
      // The list entry's own texts where the file still says the same (a large workspace would
      // hold each twice otherwise); the others copied out of the file texts they were parsed
      // from, which the index would keep otherwise.
      const title = listedOr(listed.title, document.title || listed.title || 'Untitled document');
      const preview = ownCopy((document.inquiry ?? '').trim());
      const docId = listedOr(listed.id, document.id);
      const entries: IndexEntry[] = [
        {
          kind: 'document',
          id: `doc-${docId}`,
          docId,
          docRelativePath: listed.relativePath,
          docTitle: title,
          preview,
          searchText: preview === '' ? title : `${title} ${preview}`,
        },
      ];
      for (const a of deps.annotations()) {
        if (a.target_kind !== 'document' || a.target.document_id !== document.id || a.deleted_at || a.lifecycle === 'resolved') continue;
        const line = firstLine(a.body);
        entries.push({
          kind: 'comment',
          id: `comment-${docId}-${a.id}`,
          docId,
          docRelativePath: listed.relativePath,
          docTitle: title,
          commentId: a.id,
          preview: line === '' ? `(empty comment in ${title})` : line,
          searchText: a.body,
        });
      }
      return entries;
    }

    async function build(root: string): Promise<void> {
      const generation = get().generation;
      const documents = [...deps.documents()];
      const started = performance.now();
      log.info('build started', { rootPath: root, docCount: documents.length });
      set({ status: 'building', rootPath: root });
      try {
        const entries: IndexEntry[] = [];
        let skipped = 0;
        const add = (found: IndexEntry[] | null) => {
          if (found) entries.push(...found);
          else skipped += 1;
        };
        if (deps.loadDocuments) {
          // In chunks, each read in bulk; a reset between chunks ends the build.
          for (let start = 0; start < documents.length; start += BUILD_CHUNK_DOCUMENTS) {
            const chunk = documents.slice(start, start + BUILD_CHUNK_DOCUMENTS);
            const loaded = await deps.loadDocuments(root, chunk.map((d) => d.relativePath));
            if (get().generation !== generation) return log.debug('build aborted (generation drift)');
            chunk.forEach((listed, i) => add(entriesOfLoaded(listed, loaded[i])));
          }
        } else {
          for (const listed of documents) {
            add(await entriesFor(root, listed));
            if (get().generation !== generation) return log.debug('build aborted (generation drift)');
          }
        }
        if (get().generation !== generation) return log.debug('build aborted (generation drift)');
        set({ entries, status: 'ready' });
        log.info('build complete', { entries: entries.length, skipped, durationMs: Math.round(performance.now() - started) });
      } catch (error) {
        log.error('build failed', { error: errorMessage(error) });
        if (get().generation === generation) set({ status: 'idle' });
      }
    }

    /** The entries of listed documents read again: many in bulk, one alone. */
    async function entriesOfListed(root: string, documents: readonly DocumentListEntry[]): Promise<IndexEntry[]> {
      const found: IndexEntry[] = [];
      const loaded = deps.loadDocuments && documents.length > 1 ? await deps.loadDocuments(root, documents.map((d) => d.relativePath)).catch(() => null) : null;
      for (const [i, listed] of documents.entries()) {
        const entries = loaded ? entriesOfLoaded(listed, loaded[i]) : await entriesFor(root, listed);
        if (entries) found.push(...entries);
      }
      return found;
    }

    async function reindex(root: string, paths: readonly string[]): Promise<void> {
      const state = get();
      if (state.status === 'idle' || state.rootPath !== root) return;
      const generation = state.generation;
      const byPath = new Map(deps.documents().map((d) => [d.relativePath, d]));
      // A path the list no longer holds only loses its entries.
      const listed = paths.map((path) => byPath.get(path)).filter((d): d is DocumentListEntry => d !== undefined);
      const found = await entriesOfListed(root, listed);
      if (get().generation !== generation) return log.debug('invalidate aborted (generation drift)');
      const changed = new Set(paths);
      set({ entries: [...get().entries.filter((e) => !changed.has(e.docRelativePath)), ...found] });
      log.debug('invalidated paths', { count: paths.length });
    }

    function runBatch(): void {
      const due = batch;
      if (!due) return;
      batch = null;
      clearTimeout(due.timer);
      const done = reindexed
        .then(() => inFlight?.done)
        .then(() => reindex(due.root, [...due.waiters.keys()]))
        .catch((error: unknown) => log.error('invalidate failed', { error: errorMessage(error) }));
      reindexed = done;
      void done.finally(() => due.waiters.forEach((waiters) => waiters.forEach((w) => w())));
    }

    return {
      entries: [],
      status: 'idle',
      rootPath: null,
      generation: 0,

      buildIndex(root) {
        if (inFlight && get().rootPath === root) return inFlight.done;
        if (get().status === 'ready' && get().rootPath === root) return Promise.resolve();
        const done = build(root).finally(() => {
          if (inFlight?.done === done) inFlight = null;
        });
        inFlight = { root, done };
        return done;
      },

      invalidatePath(root, relativePath) {
        return new Promise<void>((resolve) => {
          // Another workspace's paths are not read with these.
          if (batch && batch.root !== root) runBatch();
          batch ??= { root, waiters: new Map(), timer: setTimeout(runBatch, debounceMs) };
          const waiters = batch.waiters.get(relativePath) ?? [];
          waiters.push(resolve);
          batch.waiters.set(relativePath, waiters);
        });
      },

      removePath(relativePath) {
        get().removePaths([relativePath]);
      },

      removePaths(relativePaths) {
        if (get().status === 'idle') return;
        const gone = new Set(relativePaths);
        if (gone.size === 0) return;
        set({ entries: get().entries.filter((e) => !gone.has(e.docRelativePath)) });
        log.debug('removed paths', { count: gone.size });
      },

      renamePath(oldPath, newPath) {
        if (get().status === 'idle') return;
        // A file renamed over another replaces it: the entries of the one it replaced go.
        const kept = oldPath === newPath ? get().entries : get().entries.filter((e) => e.docRelativePath !== newPath);
        set({ entries: kept.map((e) => (e.docRelativePath === oldPath ? { ...e, docRelativePath: newPath } : e)) });
        log.debug('renamed path', { oldPath, newPath });
      },

      removeCommentEntry(documentId, commentId) {
        if (get().status === 'idle') return;
        const id = `comment-${documentId}-${commentId}`;
        set({ entries: get().entries.filter((e) => e.id !== id) });
      },

      reset() {
        if (batch) {
          clearTimeout(batch.timer);
          batch.waiters.forEach((waiters) => waiters.forEach((w) => w()));
          batch = null;
        }
        inFlight = null;
        set({ entries: [], status: 'idle', rootPath: null, generation: get().generation + 1 });
      },
    };
  });
  return store;
}

/** The app-wide subscriptions that keep an index current. Made once at start. */
export function subscribeSearchIndex(
  store: ReturnType<typeof createSearchIndexStore>,
  documents: () => readonly DocumentListEntry[],
): () => void {
  const offs = [
    appEvents.subscribe('workspaceChanged', () => store.getState().reset()),
    appEvents.subscribe('documentPathRewritten', ({ oldPath, newPath }) => {
      const state = store.getState();
      state.renamePath(oldPath, newPath);
      // A rename changes the title the entries were built with: read the document again.
      if (state.status !== 'idle' && state.rootPath) void state.invalidatePath(state.rootPath, newPath);
    }),
    appEvents.subscribe('annotationsDeleted', ({ documentId, annotationIds }) => {
      if (documentId) for (const id of annotationIds) store.getState().removeCommentEntry(documentId, id);
    }),
    appEvents.subscribe('annotationUpserted', ({ workspacePath, documentId }) => {
      const state = store.getState();
      if (state.status === 'idle' || state.rootPath !== workspacePath) return;
      const listed = documents().find((d) => d.id === documentId);
      if (listed) void state.invalidatePath(workspacePath, listed.relativePath);
    }),
  ];
  return () => offs.forEach((off) => off());
}

/**
 * Keeps a ready index in step with the workspace's document list: a document listed with no
 * entry (made in the program) or under another title than its entry (retitled, or saved with a
 * new title) is read again; an entry whose document left the list goes.
 */
export function followDocumentList(store: ReturnType<typeof createSearchIndexStore>, listed: readonly DocumentListEntry[]): void {
  const state = store.getState();
  if (state.status !== 'ready' || !state.rootPath) return;
  const indexed = new Map<string, string>();
  for (const entry of state.entries) if (entry.kind === 'document') indexed.set(entry.docRelativePath, entry.docTitle);
  const paths = new Set<string>();
  for (const document of listed) {
    paths.add(document.relativePath);
    const title = indexed.get(document.relativePath);
    if (title === undefined || (document.title !== '' && title !== document.title)) void state.invalidatePath(state.rootPath, document.relativePath);
  }
  state.removePaths([...indexed.keys()].filter((path) => !paths.has(path)));
}
