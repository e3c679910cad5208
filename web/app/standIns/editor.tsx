// Stand-in for the parts of the editor area (web/editor) not built yet: the bits and annotations
// stores and the bits and tasks panes, doing the least the frame needs until the real modules
// land. The frame reaches this file only through ../areas.ts and ../panes.tsx.
import { create } from 'zustand';

import { createLogger, errorMessage } from '..';
import { EmptyNote } from '../layout';
import { WorkspaceStorage, type Annotation, type Bit } from '../../workspace';

const log = createLogger('editor-stand-in');

export interface BitsStoreState {
  bits: Bit[];
  error: string | null;
  refreshBits(root: string): Promise<void>;
  reset(): void;
  removeBit(root: string, id: string): Promise<boolean>;
  placeBitInActiveDraft(root: string, bit: Bit): Promise<boolean>;
  restoreBit(root: string, bit: Bit): Promise<void>;
  createBit(root: string, text: string, options: { origin?: Bit['origin'] }): Promise<Bit | null>;
  clearError(): void;
}

export const useBitsStore = create<BitsStoreState>()((set) => ({
  bits: [],
  error: null,
  async refreshBits(root) {
    try {
      set({ bits: await WorkspaceStorage.listBits(root) });
    } catch (error) {
      log.error('refreshBits failed', { error: errorMessage(error) });
    }
  },
  reset: () => set({ bits: [], error: null }),
  removeBit: async () => false,
  placeBitInActiveDraft: async () => false,
  restoreBit: async () => {},
  createBit: async () => null,
  clearError: () => set({ error: null }),
}));

export interface AnnotationsStoreState {
  annotations: Annotation[];
  pendingDismissalIds: ReadonlySet<string>;
  refreshAnnotations(root: string): Promise<void>;
  reset(): void;
}

export const useAnnotationsStore = create<AnnotationsStoreState>()((set) => ({
  annotations: [],
  pendingDismissalIds: new Set(),
  async refreshAnnotations(root) {
    try {
      set({ annotations: await WorkspaceStorage.loadAnnotations(root) });
    } catch (error) {
      log.error('refreshAnnotations failed', { error: errorMessage(error) });
    }
  },
  reset: () => set({ annotations: [], pendingDismissalIds: new Set() }),
}));

function Placeholder({ text }: { text: string }) {
  return (
    <div style={{ height: '100%', display: 'grid', placeItems: 'center' }}>
      <EmptyNote>{text}</EmptyNote>
    </div>
  );
}

export function BitsPane(_props: { leftPanelOpened: boolean; onToggleLeftPanel: () => void; onCreateBit: () => void; onPromoted: (path: string) => void }) {
  return <Placeholder text="Bits view: not built yet." />;
}

export function TasksPane(_props: { leftPanelOpened: boolean; onToggleLeftPanel: () => void }) {
  return <Placeholder text="Tasks view: not built yet." />;
}
