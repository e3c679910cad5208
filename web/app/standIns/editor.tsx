// Stand-in for the editor area (web/editor, owned by the editor work): the document, bits,
// Margin, tasks and annotations stores and the panes, doing the least the frame needs until
// the real modules land. The frame reaches this file only through ../areas.ts and ../panes.tsx.
import { create } from 'zustand';

import { appEvents, createLogger, errorMessage } from '..';
import { EmptyNote } from '../layout';
import { WorkspaceStorage, type Annotation, type Bit, type DocumentRecord } from '../../workspace';

const log = createLogger('editor-stand-in');

export interface DocumentStoreState {
  document: DocumentRecord | null;
  selectedRelativePath: string | null;
  dirty: boolean;
  error: string | null;
  openDocument(root: string, path: string): Promise<void>;
  closeDocument(): void;
  saveCurrentDocument(root: string): Promise<boolean>;
  saveDocumentSnapshot(root: string, path: string, document: DocumentRecord): Promise<boolean>;
  clearError(): void;
}

/** Holds the open document (its record and path) so the frame can select and save it. */
export const useDocumentStore = create<DocumentStoreState>()((set, get) => ({
  document: null,
  selectedRelativePath: null,
  dirty: false,
  error: null,
  async openDocument(root, path) {
    const document = await WorkspaceStorage.loadDocument(root, path);
    set({ document, selectedRelativePath: path, dirty: false });
  },
  closeDocument: () => set({ document: null, selectedRelativePath: null, dirty: false }),
  async saveCurrentDocument(root) {
    const { document, selectedRelativePath, dirty } = get();
    if (!document || !selectedRelativePath || !dirty) return true;
    return get().saveDocumentSnapshot(root, selectedRelativePath, document);
  },
  async saveDocumentSnapshot(root, path, document) {
    try {
      await WorkspaceStorage.saveDocument(root, path, document);
      if (get().selectedRelativePath === path) set({ dirty: false });
      return true;
    } catch (error) {
      set({ error: errorMessage(error) });
      return false;
    }
  },
  clearError: () => set({ error: null }),
}));

// A renamed or moved open document stays open under its new path.
appEvents.subscribe('documentPathRewritten', ({ oldPath, newPath, document }) => {
  const state = useDocumentStore.getState();
  if (state.selectedRelativePath !== oldPath) return;
  useDocumentStore.setState({ selectedRelativePath: newPath, ...(document ? { document: document as DocumentRecord } : {}) });
});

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

export const useMarginStore = create<{
  body: string;
  error: string | null;
  appendMarginEntry: (root: string, documentPath: string, entry: { markdown: string }) => Promise<boolean>;
  clearError(): void;
}>()(
  (set) => ({ body: '', error: null, appendMarginEntry: async () => false, clearError: () => set({ error: null }) }),
);

export const useTasksStore = create<{ error: string | null; loadTasks(root: string): Promise<void>; clearTasks(): void; clearError(): void }>()(
  (set) => ({ error: null, loadTasks: async () => {}, clearTasks: () => {}, clearError: () => set({ error: null }) }),
);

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

/** An editor range as the selection commands hand it around. */
export interface EditorRange {
  text_snapshot: string;
  [anchorData: string]: unknown;
}

/** The open editor; none until the editor exists. */
export interface EditorHandle {
  captureRange(): EditorRange | null;
  revealCommentRange(commentId: string): void;
  prepareMarginMove(): { ok: true; source: EditorRange; markdown: string } | { ok: false; reason: string };
  deleteRange(range: EditorRange): { ok: boolean; reason?: string };
  restoreDeletedRange(range: EditorRange): { ok: boolean; reason?: string };
  prepareBitPlacement(): boolean;
}
export const activeEditorHandle = (): EditorHandle | null => null;

export function clearParsedBodies(): void {}
export function forgetParsedBody(_id: string): void {}

export function formatDate(value: string, _purpose: 'display' = 'display'): string {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

function Placeholder({ text }: { text: string }) {
  return (
    <div style={{ height: '100%', display: 'grid', placeItems: 'center' }}>
      <EmptyNote>{text}</EmptyNote>
    </div>
  );
}

export interface EditorPaneProps {
  leftPanelOpened: boolean;
  rightPanelOpened: boolean;
  findOpen: boolean;
  onFindOpen: () => void;
  onFindClose: () => void;
}

export function EditorPane(_props: EditorPaneProps) {
  const document = useDocumentStore((s) => s.document);
  return (
    <div data-testid="editor-pane" style={{ height: '100%', display: 'grid', placeItems: 'center' }}>
      <EmptyNote>{document ? `${document.title}: no editor yet.` : 'No document open.'}</EmptyNote>
    </div>
  );
}

export function BitsPane(_props: { leftPanelOpened: boolean; onToggleLeftPanel: () => void; onCreateBit: () => void; onPromoted: (path: string) => void }) {
  return <Placeholder text="Bits view: not built yet." />;
}

export function TasksPane(_props: { leftPanelOpened: boolean; onToggleLeftPanel: () => void }) {
  return <Placeholder text="Tasks view: not built yet." />;
}
