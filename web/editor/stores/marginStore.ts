// The open document's Margin: the text of its ".margin.md" file, with unsaved and conflict
// marks, and edits of a Margin that is not open.
import { create } from 'zustand';

import { appEvents, createKeyedSerialQueue, createLogger, errorMessage, saveFailedMessage } from '../../core';
import { marginPathFor } from '../../workspace';
import type { FileChange } from './documentStore';
import { appendMarginText, parseMarginEntries, sameMarginEntry, serializeMarginEntries, type MarginEntry } from './marginText';

const log = createLogger('margin-store');

export interface MarginStorage {
  loadMargin(root: string, documentPath: string): Promise<string>;
  saveMargin(root: string, documentPath: string, text: string): Promise<void>;
}

export type MarginChangeOutcome =
  | { branch: 'other-margin' }
  | { branch: 'rename-current-conflict' | 'rename-current'; fromPath: string; toPath: string }
  | { branch: 'remove-current' | 'dirty-refuse' | 'clean-reload'; marginPath: string };

export interface MarginState {
  documentPath: string | null;
  body: string;
  dirty: boolean;
  conflicted: boolean;
  loading: boolean;
  error: string | null;
  /**
   * Why the held Margin file could not be read, kept until it reads again: the text shown is
   * then not the file's, and nothing may be written over it.
   */
  loadError: string | null;

  openMargin(root: string, documentPath: string): Promise<void>;
  updateMargin(body: string): void;
  saveMarginSnapshot(root: string, documentPath: string, body: string): Promise<boolean>;
  appendMarginEntry(root: string, documentPath: string, entry: { markdown: string; date?: Date }): Promise<boolean>;
  appendMarginEntryToDocument(root: string, documentPath: string, entry: { markdown: string }): Promise<boolean>;
  removeMarginEntryFromDocument(root: string, documentPath: string, entry: MarginEntry): Promise<boolean>;
  handleExternalMarginChange(root: string, change: FileChange): Promise<MarginChangeOutcome>;
  reloadCurrentMargin(root: string): Promise<boolean>;
  resolveConflictKeepMine(): void;
  closeMargin(): void;
  clearError(): void;
}

const closed = { documentPath: null, body: '', dirty: false, conflicted: false, loading: false, error: null, loadError: null };

export function createMarginStore(deps: { storage: () => MarginStorage }) {
  // Read-modify-writes of one Margin file run one at a time: two quick edits both land.
  const editQueue = createKeyedSerialQueue();
  // The read of the Margin being opened, so that an edit of it waits for its text.
  let opening: { documentPath: string; done: Promise<void> } | null = null;

  const store = create<MarginState>()((set, get) => {
    /**
     * Whether the held Margin of this document has its file's text, waiting for a read under
     * way first; false (with the reason logged) when the file could not be read.
     */
    async function heldTextReady(root: string, documentPath: string): Promise<boolean> {
      if (opening?.documentPath === documentPath) await opening.done;
      const s = get();
      if (s.documentPath !== documentPath || s.loading) return false;
      // The file may read again (it was put right, or removed): then its text is taken first.
      if (s.loadError !== null && !(await get().reloadCurrentMargin(root))) {
        log.warn('Margin not written: its file could not be read', { documentPath, error: get().loadError });
        return false;
      }
      return get().documentPath === documentPath;
    }

    /** Whether the held Margin's file may be written: never while it cannot be read. */
    async function writable(root: string, documentPath: string): Promise<boolean> {
      if (get().loading) return false;
      if (get().loadError === null) return true;
      try {
        await deps.storage().loadMargin(root, documentPath);
      } catch (error) {
        log.warn('Margin not written: its file could not be read', { documentPath, error: errorMessage(error) });
        return false;
      }
      if (get().documentPath === documentPath) set({ loadError: null });
      return true;
    }

    /** Edits a Margin whether or not it is the open one; a transform giving null writes nothing. */
    function editMargin(root: string, documentPath: string, transform: (text: string) => string | null): Promise<boolean> {
      return editQueue(`${root}\u0000${documentPath}`, () => editMarginNow(root, documentPath, transform));
    }

    async function editMarginNow(root: string, documentPath: string, transform: (text: string) => string | null): Promise<boolean> {
      try {
        if (get().documentPath === documentPath) {
          if (!(await heldTextReady(root, documentPath))) return false;
          const next = transform(get().body);
          if (next === null) return false;
          set({ body: next, dirty: true });
          return await get().saveMarginSnapshot(root, documentPath, next);
        }
        const next = transform(await deps.storage().loadMargin(root, documentPath));
        if (next === null) return false;
        await deps.storage().saveMargin(root, documentPath, next);
        return true;
      } catch (error) {
        log.error('margin document write failed', { error: errorMessage(error) });
        return false;
      }
    }

    return {
      ...closed,

      async openMargin(root, documentPath) {
        if (get().documentPath === documentPath) return;
        // The text held so far belongs to the Margin left: it goes at once, never shown or
        // saved under the new document.
        set({ documentPath, body: '', dirty: false, conflicted: false, loading: true, error: null, loadError: null });
        const done = (async () => {
          try {
            const body = await deps.storage().loadMargin(root, documentPath);
            if (get().documentPath !== documentPath) return;
            set({ body, dirty: false, conflicted: false, loading: false, error: null, loadError: null });
          } catch (error) {
            log.error('openMargin failed', { error: errorMessage(error) });
            if (get().documentPath === documentPath) set({ error: errorMessage(error), loadError: errorMessage(error), loading: false });
          }
        })();
        const entry = { documentPath, done };
        opening = entry;
        await done;
        if (opening === entry) opening = null;
      },

      updateMargin(body) {
        if (!get().documentPath) return;
        set({ body, dirty: true });
      },

      async saveMarginSnapshot(root, documentPath, body) {
        if (get().conflicted || get().documentPath !== documentPath) return false;
        if (!(await writable(root, documentPath))) return false;
        if (get().conflicted || get().documentPath !== documentPath) return false;
        try {
          await deps.storage().saveMargin(root, documentPath, body);
        } catch (error) {
          log.error('saveMarginSnapshot failed', { error: errorMessage(error) });
          set({ error: saveFailedMessage(marginPathFor(documentPath), error) });
          return false;
        }
        if (get().documentPath === documentPath && get().body === body) set({ dirty: false });
        return true;
      },

      async appendMarginEntry(root, documentPath, { markdown, date }) {
        if (markdown.trim() === '') return false;
        const held = get().documentPath;
        if (held && held !== documentPath) {
          log.error(`appendMarginEntry refused: store is on ${held} but caller passed ${documentPath}`);
          return false;
        }
        if (held === documentPath && !(await heldTextReady(root, documentPath))) {
          set({ error: get().loadError ?? 'Margin notes are still loading' });
          return false;
        }
        let base: string;
        try {
          base = held === documentPath ? get().body : await deps.storage().loadMargin(root, documentPath);
        } catch (error) {
          set({ error: errorMessage(error) });
          return false;
        }
        const body = appendMarginText(base, { markdown, date });
        set({ documentPath, body, dirty: true });
        return get().saveMarginSnapshot(root, documentPath, body);
      },

      appendMarginEntryToDocument(root, documentPath, { markdown }) {
        if (markdown.trim() === '') return Promise.resolve(false);
        return editMargin(root, documentPath, (text) => appendMarginText(text, { markdown }));
      },

      removeMarginEntryFromDocument(root, documentPath, entry) {
        return editMargin(root, documentPath, (text) => {
          const entries = parseMarginEntries(text);
          const index = entries.findIndex((e) => sameMarginEntry(e, entry));
          if (index < 0) return null;
          return serializeMarginEntries(entries.filter((_, i) => i !== index));
        });
      },

      async handleExternalMarginChange(root, change) {
        const { documentPath, dirty } = get();
        if (!documentPath) return { branch: 'other-margin' };
        const marginPath = marginPathFor(documentPath);
        if (change.kind === 'rename' && change.from_path === marginPath) {
          const toPath = change.to_path ?? '';
          if (dirty) {
            set({ conflicted: true });
            return { branch: 'rename-current-conflict', fromPath: marginPath, toPath };
          }
          set({ ...closed });
          return { branch: 'rename-current', fromPath: marginPath, toPath };
        }
        const changed = change.kind === 'rename' ? change.to_path : change.relative_path;
        if (changed !== marginPath) return { branch: 'other-margin' };
        if (change.kind === 'remove') {
          set({ body: '', dirty: false, conflicted: false, loadError: null });
          return { branch: 'remove-current', marginPath };
        }
        if (dirty) {
          set({ conflicted: true });
          return { branch: 'dirty-refuse', marginPath };
        }
        await get().reloadCurrentMargin(root);
        return { branch: 'clean-reload', marginPath };
      },

      async reloadCurrentMargin(root) {
        const documentPath = get().documentPath;
        if (!documentPath) return false;
        try {
          const body = await deps.storage().loadMargin(root, documentPath);
          if (get().documentPath !== documentPath) return false;
          set({ body, dirty: false, conflicted: false, error: null, loadError: null });
          return true;
        } catch (error) {
          log.error('reloadCurrentMargin failed', { error: errorMessage(error) });
          if (get().documentPath === documentPath) set({ error: errorMessage(error), loadError: errorMessage(error) });
          return false;
        }
      },

      resolveConflictKeepMine() {
        set({ conflicted: false });
      },
      closeMargin() {
        set({ ...closed });
      },
      clearError() {
        set({ error: null });
      },
    };
  });

  const subscriptions = [
    appEvents.subscribe('workspaceChanged', () => store.getState().closeMargin()),
    appEvents.subscribe('documentPathRewritten', ({ oldPath, newPath }) => {
      if (store.getState().documentPath === oldPath) store.setState({ documentPath: newPath });
    }),
  ];
  return Object.assign(store, { dispose: () => subscriptions.forEach((off) => off()) });
}

export type MarginStore = ReturnType<typeof createMarginStore>;
