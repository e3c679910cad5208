// The open document: its record, its stored editor state, unsaved and conflict marks, and how
// outside changes to its file are met.
import { create } from 'zustand';

import { appEvents, createLogger, errorMessage, saveFailedMessage } from '../../core';
import { baseName, isDocumentPath, isTempFileName, type CommentAnchorRange, type DocumentRecord } from '../../workspace';
import { markOpen, startOpenTiming } from '../openTiming';

const log = createLogger('document-store');

export const REMOTE_PULL_BOUND_MS = 1500;
/**
 * How long a removed open document is looked for again at its path before it counts as gone:
 * an editor that saves by renaming the file to a backup and writing a new one leaves the path
 * empty for a moment, and the watcher reports the two steps apart.
 */
export const REPLACED_FILE_WINDOW_MS = 600;
const REPLACED_FILE_POLL_MS = 50;

export interface DocumentStorage {
  loadDocument(root: string, path: string): Promise<DocumentRecord>;
  loadDocumentState(root: string, documentId: string): Promise<Uint8Array | null>;
  saveDocument(root: string, path: string, document: DocumentRecord): Promise<void>;
  saveDocumentState(root: string, documentId: string, bytes: Uint8Array): Promise<void>;
}

export interface DocumentStoreDeps {
  storage: () => DocumentStorage;
  /**
   * Pulls remote changes, waiting at most the given time (the sync client installs it); null when
   * there is nothing to pull, and the file is then read at once.
   */
  pullBounded?: (ms: number) => Promise<unknown> | null;
  /**
   * The id the workspace's document list gives the document at a path, if any: its stored editor
   * state is then asked for beside the file (and used when the file names the same id).
   */
  documentIdAt?: (root: string, path: string) => string | null;
  /**
   * Whether a stored editor state still shows the body read from the file. A body edited while
   * the program was closed (or the watcher was off) leaves a stale state that must not win.
   */
  stateMatchesBody?: (state: Uint8Array, document: DocumentRecord) => boolean | Promise<boolean>;
  /** Told after each write of a document (the workspace's list keeps its time and title). */
  onSaved?: (path: string, document: DocumentRecord) => void;
}

export interface FileChange {
  kind: 'modify' | 'create' | 'remove' | 'rename';
  relative_path?: string;
  from_path?: string;
  to_path?: string;
}

export type DocumentChangeOutcome =
  | { branch: 'rename-current-conflict' | 'rename-current'; fromPath: string; toPath: string }
  | { branch: 'remove-current' | 'remove-current-conflict' | 'dirty-refuse' | 'clean-reload'; relativePath: string }
  | { branch: 'other-doc' };

export interface DocumentGuard {
  documentId: string;
  relativePath: string;
}

export interface WorkingTree {
  body: string;
  inquiry?: string | null;
  inquiryBase: string | null | undefined;
  commentAnchorRanges?: CommentAnchorRange[];
  documentState?: Uint8Array | null;
}

export interface DocumentState {
  selectedRelativePath: string | null;
  pendingRelativePath: string | null;
  document: DocumentRecord | null;
  documentState: Uint8Array | null;
  dirty: boolean;
  conflicted: boolean;
  loading: boolean;
  error: string | null;
  documentRevision: number;
  history: string[];
  historyIndex: number;

  openDocument(root: string, path: string): Promise<void>;
  updateDocument(patch: Partial<DocumentRecord>): void;
  saveCurrentDocument(root: string): Promise<boolean>;
  saveDocumentSnapshot(root: string, path: string, document: DocumentRecord): Promise<boolean>;
  saveDocumentStateSnapshot(root: string, documentId: string, bytes: Uint8Array): Promise<boolean>;
  closeDocument(): void;
  handleExternalFileChange(root: string, change: FileChange): Promise<DocumentChangeOutcome>;
  reloadCurrentDocument(root: string): Promise<boolean>;
  resolveConflictKeepMine(): void;
  setInquiry(root: string, text: string | null | undefined, guard?: DocumentGuard): Promise<boolean>;
  setInquiryBase(root: string, base: string | null | undefined, guard?: DocumentGuard): Promise<boolean>;
  restoreWorkingTree(root: string, tree: WorkingTree): Promise<boolean>;
  clearError(): void;
  /**
   * The open editor hands its not yet exported edits over through this (it exports them once
   * typing pauses); the store takes them in before it saves, switches or meets an outside
   * change. The returned function removes it (if still current).
   */
  registerPendingEdits(takeIn: () => void): () => void;
}

const EMPTY_STATE = new Uint8Array(0);

const closedFields = {
  selectedRelativePath: null,
  pendingRelativePath: null,
  document: null,
  documentState: null,
  dirty: false,
  conflicted: false,
  loading: false,
  error: null,
  history: [] as string[],
  historyIndex: -1,
};

export function createDocumentStore(deps: DocumentStoreDeps) {
  // The latest open request wins; an earlier one quits silently when it sees a newer number.
  let latestRequest = 0;
  let pendingOpen: { path: string; promise: Promise<void> } | null = null;
  let pendingEdits: (() => void) | null = null;
  const takeInPendingEdits = () => {
    try {
      pendingEdits?.();
    } catch (error) {
      log.warn('taking in the editor\'s pending edits failed', { error: errorMessage(error) });
    }
  };

  /** Whether a document file is (again) at the path, looked for during the replacement window. */
  const fileBackAt = async (root: string, path: string): Promise<boolean> => {
    const deadline = Date.now() + REPLACED_FILE_WINDOW_MS;
    for (;;) {
      try {
        await deps.storage().loadDocument(root, path);
        return true;
      } catch {
        if (Date.now() >= deadline) return false;
        await new Promise((resolve) => setTimeout(resolve, REPLACED_FILE_POLL_MS));
      }
    }
  };

  const store = create<DocumentState>()((set, get) => {
    const guardFails = (guard?: DocumentGuard): boolean => {
      if (!guard) return false;
      const { document, selectedRelativePath } = get();
      return !document || document.id !== guard.documentId || selectedRelativePath !== guard.relativePath;
    };

    /** Stores the changed record as unsaved and saves it at once. */
    async function saveChanged(root: string, change: (d: DocumentRecord) => DocumentRecord): Promise<{ ok: boolean; document: DocumentRecord } | null> {
      takeInPendingEdits();
      const { document, selectedRelativePath } = get();
      if (!document || !selectedRelativePath) return null;
      const next = change(document);
      set({ document: next, dirty: true });
      return { ok: await get().saveDocumentSnapshot(root, selectedRelativePath, next), document: next };
    }

    async function loadFresh(root: string, path: string): Promise<{ document: DocumentRecord; documentState: Uint8Array | null }> {
      const storage = deps.storage();
      const listedId = deps.documentIdAt?.(root, path) ?? null;
      const early = listedId ? storage.loadDocumentState(root, listedId) : null;
      // A failure counts only when the state read is the one used (it is then met below).
      early?.catch(() => {});
      const document = await storage.loadDocument(root, path);
      markOpen('document-read');
      let documentState = await (early && listedId === document.id ? early : storage.loadDocumentState(root, document.id));
      markOpen('state-read');
      if (documentState && documentState.byteLength === 0) documentState = null;
      if (documentState && deps.stateMatchesBody && !(await safeMatch(documentState, document))) {
        log.info('stored editor state is older than the file; using the file', { path });
        documentState = null;
      }
      markOpen('state-checked');
      return { document, documentState };
    }

    const safeMatch = async (state: Uint8Array, document: DocumentRecord): Promise<boolean> => {
      try {
        return await (deps.stateMatchesBody as NonNullable<DocumentStoreDeps['stateMatchesBody']>)(state, document);
      } catch (error) {
        log.warn('stored editor state unreadable; using the file', { error: errorMessage(error) });
        return false;
      }
    };

    async function runOpen(root: string, path: string, request: number): Promise<void> {
      const isLatest = () => request === latestRequest;
      startOpenTiming();
      set({ loading: true, error: null, pendingRelativePath: path });
      const stop = () => {
        if (isLatest()) set({ loading: false, pendingRelativePath: null });
      };

      takeInPendingEdits();
      const { document: held, dirty, selectedRelativePath: heldPath } = get();
      if (dirty && held && heldPath) {
        try {
          await deps.storage().saveDocument(root, heldPath, held);
        } catch (error) {
          if (isLatest()) set({ error: saveFailedMessage(heldPath, error) });
          stop();
          return;
        }
        deps.onSaved?.(heldPath, held);
        if (get().selectedRelativePath !== heldPath) return stop();
        if (isLatest() && get().document === held) set({ dirty: false });
      }
      if (!isLatest()) return;

      try {
        // With nothing to pull, the file is asked for before anything waits: the page draws the
        // opening (the editor set aside, the loader) while the file is read, not before.
        const pulling = deps.pullBounded?.(REMOTE_PULL_BOUND_MS);
        if (pulling) {
          await pulling.catch((error: unknown) => log.warn('remote pull before open failed', { error: errorMessage(error) }));
          if (!isLatest()) return;
        }
        const { document, documentState } = await loadFresh(root, path);
        if (!isLatest()) return;
        const { history, historyIndex } = get();
        const kept = history.slice(0, historyIndex + 1);
        if (kept[kept.length - 1] !== path) kept.push(path);
        set({
          document,
          documentState,
          dirty: false,
          conflicted: false,
          loading: false,
          pendingRelativePath: null,
          selectedRelativePath: path,
          history: kept,
          historyIndex: kept.length - 1,
        });
      } catch (error) {
        if (!isLatest()) return;
        set({ error: errorMessage(error), loading: false, pendingRelativePath: null });
        throw error;
      }
    }

    return {
      ...closedFields,
      documentRevision: 0,

      openDocument(root, path) {
        const state = get();
        if (state.conflicted || state.selectedRelativePath === path) return Promise.resolve();
        if (pendingOpen && pendingOpen.path === path) return pendingOpen.promise;
        const request = ++latestRequest;
        const promise = runOpen(root, path, request);
        const entry = { path, promise };
        pendingOpen = entry;
        const forget = () => {
          if (pendingOpen === entry) pendingOpen = null;
        };
        promise.then(forget, forget);
        return promise;
      },

      updateDocument(patch) {
        const { document } = get();
        if (!document) return;
        set({ document: { ...document, ...patch }, dirty: true });
      },

      async saveCurrentDocument(root) {
        takeInPendingEdits();
        const { conflicted, document, selectedRelativePath } = get();
        if (conflicted) return false;
        if (!document || !selectedRelativePath) return true;
        return get().saveDocumentSnapshot(root, selectedRelativePath, document);
      },

      async saveDocumentSnapshot(root, path, document) {
        if (get().conflicted || get().selectedRelativePath !== path) return false;
        try {
          await deps.storage().saveDocument(root, path, document);
        } catch (error) {
          // The record stays as it is and stays unsaved, so nothing typed is lost and the next
          // save writes it again.
          set({ error: saveFailedMessage(path, error) });
          return false;
        }
        deps.onSaved?.(path, document);
        if (get().selectedRelativePath === path && get().document === document) set({ dirty: false, error: null });
        return true;
      },

      async saveDocumentStateSnapshot(root, documentId, bytes) {
        if (get().conflicted) return false;
        try {
          await deps.storage().saveDocumentState(root, documentId, bytes);
          return true;
        } catch (error) {
          set({ error: saveFailedMessage(`${documentId}.yjs`, error) });
          return false;
        }
      },

      closeDocument() {
        latestRequest += 1;
        pendingOpen = null;
        set({ ...closedFields });
      },

      async handleExternalFileChange(root, change) {
        // A change of another file leaves the open document alone: its editor keeps the edits it
        // has not handed over yet (taking them in converts the whole document, a cost every
        // keystroke near it would pay while other programs write into the folder).
        const opened = get().selectedRelativePath;
        if (!opened || ![change.relative_path, change.from_path, change.to_path].includes(opened)) return { branch: 'other-doc' };
        takeInPendingEdits();
        const { selectedRelativePath: open, dirty } = get();
        // The file went away (or became something that is no longer a document): unsaved edits
        // stay open, refused for saving until the writer chooses, since the file may come back
        // (a checkout or a sync tool deletes and writes again) or be written anew from them.
        const removed = async (): Promise<DocumentChangeOutcome> => {
          const relativePath = open as string;
          // Another editor's save may take the file away for a moment (renamed to a backup, a
          // new file written at the path, the backup deleted): a file back at the path within
          // the watcher's window is a change of the document, not its end.
          if (await fileBackAt(root, relativePath)) return changedInPlace();
          if (dirty) {
            set({ conflicted: true });
            return { branch: 'remove-current-conflict', relativePath };
          }
          get().closeDocument();
          return { branch: 'remove-current', relativePath };
        };
        // New content at the open path, whether written in place or renamed over it.
        const changedInPlace = async (): Promise<DocumentChangeOutcome> => {
          const relativePath = open as string;
          if (dirty) {
            set({ conflicted: true });
            return { branch: 'dirty-refuse', relativePath };
          }
          await get().reloadCurrentDocument(root);
          return { branch: 'clean-reload', relativePath };
        };
        if (change.kind === 'rename') {
          if (!open) return { branch: 'other-doc' };
          // This program's own saves land by a rename from their temporary file too: one whose
          // echo reaches here late is no outside change.
          if (change.to_path === open && change.from_path !== open) {
            if (change.from_path && isTempFileName(baseName(change.from_path))) return { branch: 'other-doc' };
            return changedInPlace();
          }
          if (change.from_path !== open || !change.to_path) return { branch: 'other-doc' };
          if (!isDocumentPath(change.to_path)) return removed();
          const fromPath = open;
          const toPath = change.to_path;
          set((s) => ({
            history: s.history.map((p) => (p === fromPath ? toPath : p)),
            selectedRelativePath: toPath,
          }));
          if (dirty) {
            set({ conflicted: true });
            return { branch: 'rename-current-conflict', fromPath, toPath };
          }
          await get().reloadCurrentDocument(root);
          return { branch: 'rename-current', fromPath, toPath };
        }
        if (!open || change.relative_path !== open) return { branch: 'other-doc' };
        if (change.kind === 'remove') return removed();
        return changedInPlace();
      },

      async reloadCurrentDocument(root) {
        const path = get().selectedRelativePath;
        if (!path) return false;
        const previousId = get().document?.id;
        let document: DocumentRecord;
        try {
          document = await deps.storage().loadDocument(root, path);
        } catch (error) {
          set({ error: errorMessage(error) });
          return false;
        }
        if (get().selectedRelativePath !== path) return false;
        if (previousId) {
          try {
            await deps.storage().saveDocumentState(root, previousId, EMPTY_STATE);
          } catch (error) {
            log.warn('reloadCurrentDocument: Yjs cache wipe failed (continuing)', { error: errorMessage(error) });
          }
        }
        set((s) => ({ document, documentState: null, dirty: false, conflicted: false, error: null, documentRevision: s.documentRevision + 1 }));
        return true;
      },

      resolveConflictKeepMine() {
        set({ conflicted: false });
      },

      async setInquiry(root, text, guard) {
        if (guardFails(guard)) return false;
        const document = get().document;
        if (!document) return false;
        const inquiry = text?.trim() || undefined;
        if ((document.inquiry ?? undefined) === inquiry) return true;
        const saved = await saveChanged(root, (d) => {
          const { inquiry: _drop, ...rest } = d;
          return inquiry ? { ...rest, inquiry } : rest;
        });
        if (!saved?.ok) return false;
        void appEvents.emit('inquiryChanged', { workspacePath: root, documentId: saved.document.id, inquiry: inquiry ?? null });
        return true;
      },

      async setInquiryBase(root, base, guard) {
        if (guardFails(guard)) return false;
        const saved = await saveChanged(root, (d) => {
          const { inquiry_base: _drop, ...rest } = d;
          return base ? { ...rest, inquiry_base: base } : rest;
        });
        return saved?.ok ?? false;
      },

      async restoreWorkingTree(root, tree) {
        const saved = await saveChanged(root, (d) => {
          const { inquiry: _i, inquiry_base: _b, ...rest } = d;
          return {
            ...rest,
            body: tree.body,
            ...(tree.inquiry ? { inquiry: tree.inquiry } : {}),
            ...(tree.inquiryBase ? { inquiry_base: tree.inquiryBase } : {}),
            commentAnchorRanges: tree.commentAnchorRanges ?? [],
          };
        });
        if (!saved?.ok) return false;
        const state = tree.documentState ?? EMPTY_STATE;
        try {
          await deps.storage().saveDocumentState(root, saved.document.id, state);
        } catch (error) {
          log.warn('restoreWorkingTree: Yjs state write failed (continuing)', { error: errorMessage(error) });
        }
        set((s) => ({ documentState: state.byteLength > 0 ? state : null, dirty: false, documentRevision: s.documentRevision + 1 }));
        return true;
      },

      registerPendingEdits(takeIn) {
        pendingEdits = takeIn;
        return () => {
          if (pendingEdits === takeIn) pendingEdits = null;
        };
      },

      clearError() {
        set({ error: null });
      },
    };
  });

  const subscriptions = [
    appEvents.subscribe('workspaceChanged', ({ workspacePath, previousRootPath }) => {
      if (workspacePath !== previousRootPath) store.getState().closeDocument();
    }),
    appEvents.subscribe('documentPathRewritten', ({ oldPath, newPath, document }) => {
      const s = store.getState();
      const rename = (p: string | null) => (p === oldPath ? newPath : p);
      const wasOpen = s.selectedRelativePath === oldPath || s.selectedRelativePath === newPath;
      store.setState({
        selectedRelativePath: rename(s.selectedRelativePath),
        pendingRelativePath: rename(s.pendingRelativePath),
        history: s.history.map((p) => (p === oldPath ? newPath : p)),
        ...(document && wasOpen ? { document: document as DocumentRecord, dirty: false } : {}),
      });
    }),
  ];

  const configure = (hooks: Partial<Omit<DocumentStoreDeps, 'storage'>>): void => void Object.assign(deps, hooks);
  const dispose = (): void => subscriptions.forEach((off) => off());
  return Object.assign(store, { configure, dispose });
}

export type DocumentStore = ReturnType<typeof createDocumentStore>;
