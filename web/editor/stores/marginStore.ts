// The open document's Margin: the text of its ".margin.md" file, with unsaved and conflict
// marks, and edits of a Margin that is not open.
import { create } from 'zustand';

import { appEvents, createKeyedSerialQueue, createLogger, errorMessage, saveFailedMessage } from '../../app';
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

const closed = { documentPath: null, body: '', dirty: false, conflicted: false, loading: false, error: null };

export function createMarginStore(deps: { storage: () => MarginStorage }) {
  // Read-modify-writes of one Margin file run one at a time: two quick edits both land.
  const editQueue = createKeyedSerialQueue();

  const store = create<MarginState>()((set, get) => {
    /** Edits a Margin whether or not it is the open one; a transform giving null writes nothing. */
    function editMargin(root: string, documentPath: string, transform: (text: string) => string | null): Promise<boolean> {
      return editQueue(`${root}\u0000${documentPath}`, () => editMarginNow(root, documentPath, transform));
    }

    async function editMarginNow(root: string, documentPath: string, transform: (text: string) => string | null): Promise<boolean> {
      try {
        if (get().documentPath === documentPath) {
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
        set({ documentPath, loading: true, error: null });
        try {
          const body = await deps.storage().loadMargin(root, documentPath);
          if (get().documentPath !== documentPath) return;
          set({ body, dirty: false, conflicted: false, loading: false, error: null });
        } catch (error) {
          log.error('openMargin failed', { error: errorMessage(error) });
          if (get().documentPath === documentPath) set({ error: errorMessage(error), loading: false });
        }
      },

      updateMargin(body) {
        if (!get().documentPath) return;
        set({ body, dirty: true });
      },

      async saveMarginSnapshot(root, documentPath, body) {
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
          set({ body: '', dirty: false, conflicted: false });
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
          set({ body, dirty: false, conflicted: false, error: null });
          return true;
        } catch (error) {
          log.error('reloadCurrentMargin failed', { error: errorMessage(error) });
          set({ error: errorMessage(error) });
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
