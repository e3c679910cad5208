// Which source is open beside the draft: its text, loading and error state, which pane has the
// focus, and the id remembered per workspace so the split comes back after a restart. Loads may
// overlap; a result is applied only while its source is still the one open.
import { create } from 'zustand';

import { appEvents as defaultEvents, errorMessage, type AppEvents } from '../../core';
import { WorkspaceStorage, type SourceRecord } from '../../workspace';
import { annotationActions } from '../annotations';
import { prefetchSourcePdf } from '../reader/sourceFiles';
import { useSourcesStore } from '../store';

export type SplitPane = 'editor' | 'source';

export interface SourceSplitState {
  open: boolean;
  sourceId: string | null;
  content: string;
  loading: boolean;
  error: string | null;
  focusedPane: SplitPane;
  lastSourceId: string | null;
  restoredFor: string | null;

  openSourceBeside(root: string, sourceId: string, options?: { focus?: SplitPane }): Promise<void>;
  reloadContent(root: string): Promise<void>;
  closeSplit(root?: string, options?: { rememberLast?: boolean }): void;
  setFocusedPane(pane: SplitPane): void;
  setContentIfMatches(sourceId: string, content: string): void;
  restoreForWorkspace(root: string): Promise<void>;
  reset(): void;
}

export const SPLIT_STORAGE_PREFIX = 'tavlin:splitSourceId:';
export const splitStorageKey = (root: string): string => `${SPLIT_STORAGE_PREFIX}${root}`;

export interface SourceSplitDeps {
  sources: () => readonly SourceRecord[];
  readSourceFile: (root: string, path: string) => Promise<string>;
  resolveForSource: (root: string, sourceId: string, text: string) => Promise<void>;
  storage: () => Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  events: AppEvents;
  /** Starts reading what a PDF source's reader needs while the source's text is read. */
  prefetchPdf?: (root: string, source: SourceRecord) => void;
}

const INITIAL = {
  open: false,
  sourceId: null as string | null,
  content: '',
  loading: false,
  error: null as string | null,
  focusedPane: 'editor' as SplitPane,
  lastSourceId: null as string | null,
  restoredFor: null as string | null,
};

// Browser storage may be unavailable or full; the split works the same without it.
function quietly<T>(action: () => T): T | null {
  try {
    return action();
  } catch {
    return null;
  }
}

export function createSourceSplitStore(deps: SourceSplitDeps) {
  const store = create<SourceSplitState>()((set, get) => {
    const find = (id: string | null) => (id ? (deps.sources().find((s) => s.id === id) ?? null) : null);
    const current = (id: string) => get().open && get().sourceId === id;

    async function load(root: string, source: SourceRecord): Promise<void> {
      set({ loading: true, error: null });
      try {
        const text = await deps.readSourceFile(root, source.path);
        if (!current(source.id)) return;
        set({ content: text });
        await deps.resolveForSource(root, source.id, text);
        if (current(source.id) && get().loading) set({ loading: false });
      } catch (error) {
        if (current(source.id)) set({ error: errorMessage(error), loading: false });
      }
    }

    return {
      ...INITIAL,

      async openSourceBeside(root, sourceId, options = {}) {
        const source = find(sourceId);
        if (!source) return;
        const state = get();
        const loaded = state.open && state.sourceId === sourceId && state.error === null;
        set({ open: true, sourceId, focusedPane: options.focus ?? 'source', ...(loaded ? {} : { content: '' }) });
        quietly(() => deps.storage()?.setItem(splitStorageKey(root), sourceId));
        if (loaded) return;
        deps.prefetchPdf?.(root, source);
        await load(root, source);
      },

      async reloadContent(root) {
        const { open, sourceId } = get();
        const source = open ? find(sourceId) : null;
        if (source) await load(root, source);
      },

      closeSplit(root, options = {}) {
        if (root !== undefined) quietly(() => deps.storage()?.removeItem(splitStorageKey(root)));
        const was = get().sourceId;
        set({ ...INITIAL, restoredFor: get().restoredFor, lastSourceId: options.rememberLast === false ? null : was });
      },

      setFocusedPane(pane) {
        if (get().focusedPane !== pane) set({ focusedPane: pane });
      },

      setContentIfMatches(sourceId, content) {
        if (current(sourceId)) set({ content });
      },

      async restoreForWorkspace(root) {
        if (get().restoredFor === root) return;
        set({ restoredFor: root });
        const key = splitStorageKey(root);
        const remembered = quietly(() => deps.storage()?.getItem(key) ?? null);
        if (!remembered) return;
        if (!find(remembered)) {
          quietly(() => deps.storage()?.removeItem(key));
          return;
        }
        await get().openSourceBeside(root, remembered, { focus: 'editor' });
      },

      reset() {
        set({ ...INITIAL });
      },
    };
  });

  const events = deps.events;
  events.subscribe('workspaceChanged', () => store.getState().reset());
  events.subscribe('sourceDeleted', ({ workspacePath, sourceId }) => {
    if (store.getState().open && store.getState().sourceId === sourceId) store.getState().closeSplit(workspacePath, { rememberLast: false });
  });
  events.subscribe('sourceFileRewritten', ({ sourceId, content }) => store.getState().setContentIfMatches(sourceId, content));
  events.subscribe('remoteChangesApplied', ({ workspacePath, changes }) => {
    const { open, sourceId } = store.getState();
    const source = open ? (deps.sources().find((s) => s.id === sourceId) ?? null) : null;
    if (!source) return;
    const touching = (changes as Array<{ path?: unknown; kind?: unknown }>).filter((c) => c && c.path === source.path);
    if (touching.length === 0) return;
    if (touching.some((c) => c.kind === 'delete')) store.getState().closeSplit(workspacePath, { rememberLast: false });
    else void store.getState().reloadContent(workspacePath);
  });
  return store;
}

export type SourceSplitStore = ReturnType<typeof createSourceSplitStore>;

export const useSourceSplitStore: SourceSplitStore = createSourceSplitStore({
  sources: () => useSourcesStore.getState().sources,
  readSourceFile: (root, path) => WorkspaceStorage.readSourceFile(root, path),
  resolveForSource: (root, id, text) => annotationActions.resolveForSource(root, id, text),
  storage: () => (typeof localStorage === 'undefined' ? null : localStorage),
  events: defaultEvents,
  prefetchPdf: prefetchSourcePdf,
});
