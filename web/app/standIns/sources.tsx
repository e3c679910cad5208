// Stand-in for the source split view of the sources area (web/sources; the split store and the
// split pane are not built yet), doing the least the frame needs. The frame reaches this file
// only through ../areas.ts and ../panes.tsx.
import { create } from 'zustand';

import { EmptyNote } from '../layout';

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

export function SourceSplitPane() {
  return <EmptyNote>Source reader: not built yet.</EmptyNote>;
}
