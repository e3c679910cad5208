// Stand-in for the sources area (web/sources, owned by the sources work): the sources and split
// stores and the views, doing the least the frame needs until the real modules land. The frame
// reaches this file only through ../areas.ts and ../panes.tsx.
import { create } from 'zustand';

import { createLogger, errorMessage } from '..';
import { EmptyNote } from '../layout';
import { WorkspaceStorage, type SourceRecord } from '../../workspace';
import type { MenuEntry } from '../../ui';

const log = createLogger('sources-stand-in');

export interface SourcesStoreState {
  sources: SourceRecord[];
  selectedSourceId: string | null;
  loading: boolean;
  error: string | null;
  loadedForWorkspace: string | null;
  selectSource(root: string, id: string): Promise<void>;
  clearSelectedSource(): void;
  refreshSources(root: string): Promise<void>;
  reset(): void;
  updateSourceMetadata(root: string, id: string, patch: { title: string }): Promise<SourceRecord | null>;
  deleteSource(root: string, id: string): Promise<boolean>;
  clearError(): void;
}

export const useSourcesStore = create<SourcesStoreState>()((set) => ({
  sources: [],
  selectedSourceId: null,
  loading: false,
  error: null,
  loadedForWorkspace: null,
  selectSource: async (_root, id) => set({ selectedSourceId: id }),
  clearSelectedSource: () => set({ selectedSourceId: null }),
  async refreshSources(root) {
    set({ loading: true });
    try {
      set({ sources: await WorkspaceStorage.loadSources(root), loadedForWorkspace: root, loading: false });
    } catch (error) {
      log.error('refreshSources failed', { error: errorMessage(error) });
      set({ loading: false, loadedForWorkspace: root });
    }
  },
  reset: () => set({ sources: [], selectedSourceId: null, loadedForWorkspace: null, error: null }),
  updateSourceMetadata: async () => null,
  deleteSource: async () => false,
  clearError: () => set({ error: null }),
}));

export interface SourceSplitState {
  open: boolean;
  sourceId: string | null;
  focusedPane: 'editor' | 'source';
  content: string | null;
  lastSourceId: string | null;
  openSourceBeside(root: string, id: string): Promise<void>;
  closeSplit(root: string, options?: { rememberLast?: boolean }): void;
  restoreForWorkspace(root: string): Promise<void>;
  setFocusedPane(pane: 'editor' | 'source'): void;
}

export const useSourceSplitStore = create<SourceSplitState>()((set) => ({
  open: false,
  sourceId: null,
  focusedPane: 'editor',
  content: null,
  lastSourceId: null,
  openSourceBeside: async () => {},
  closeSplit: () => set({ open: false, sourceId: null }),
  restoreForWorkspace: async () => {},
  setFocusedPane: (focusedPane) => set({ focusedPane }),
}));

/** The Add-source menu and its dialog; nothing to import with until the sources area lands. */
export function useSourceImportPanel(_options: { workspacePath: string | null; onCreated: (source: SourceRecord) => void }): {
  menuItems: MenuEntry[];
  modal: null;
} {
  return { menuItems: [], modal: null };
}

export function SourcesTree(props: { sources: readonly SourceRecord[]; selectedSourceId: string | null; onSelect: (id: string) => void }) {
  if (props.sources.length === 0) return <EmptyNote>No sources yet.</EmptyNote>;
  return (
    <>
      {props.sources.map((source) => (
        <button
          key={source.id}
          type="button"
          data-selected={props.selectedSourceId === source.id || undefined}
          onClick={() => props.onSelect(source.id)}
          style={{ all: 'unset', cursor: 'pointer', padding: '4px 8px' }}
        >
          {source.title || 'Untitled source'}
        </button>
      ))}
    </>
  );
}

export interface SourcePaneProps {
  rightPanelOpened: boolean;
  focusTarget: { sourceId: string; annotationId: string; nonce: number } | null;
  onFocusAnnotation: (annotationId: string | null) => void;
  onOpenDocument: (path: string) => void;
}

export function SourcePane(_props: SourcePaneProps) {
  return (
    <div style={{ height: '100%', display: 'grid', placeItems: 'center' }}>
      <EmptyNote>Sources view: not built yet.</EmptyNote>
    </div>
  );
}

export function SourceSplitPane() {
  return <EmptyNote>Source reader: not built yet.</EmptyNote>;
}
