// The workspace's inbox of bits, and the ways a bit's text goes into writing: a new draft, the
// end of a draft, the cursor of the open draft, a document's Margin. A placement writes the
// destination first and takes the bit out of the inbox afterwards, so a failure never loses text.
import { create } from 'zustand';

import { appEvents as defaultEvents, createLogger, errorMessage, NO_WORKSPACE_ERROR, type AppEvents } from '../../core';
import {
  createDocumentDraft,
  firstLine,
  makeBitId,
  makeId,
  nowIso,
  UNTITLED,
  type Bit,
  type BitOrigin,
  type DocumentRecord,
  type Folder,
  type WorkspaceSettings,
} from '../../workspace';
import type { EditorHandle } from '../handle';
import type { DocumentState } from '../stores/documentStore';

const log = createLogger('bits');

export const CONSUME_FAILED_ERROR = "Placed the bit's content, but couldn't remove it from the inbox — delete it manually.";
export const NO_FOLDER_ERROR = 'No folder available for the new draft';
export const NO_DOCUMENT_ERROR = 'Open a document first to insert a bit';
export const OPEN_DOCUMENT_REFUSED_ERROR = "Couldn't insert the bit into the open document; its outside change must be resolved first";

const EMPTY_STATE = new Uint8Array(0);

export interface BitsStorage {
  listBits(root: string): Promise<Bit[]>;
  saveBit(root: string, bit: Bit): Promise<void>;
  deleteBit(root: string, id: string): Promise<void>;
  loadDocument(root: string, path: string): Promise<DocumentRecord>;
  saveDocument(root: string, path: string, document: DocumentRecord): Promise<void>;
  saveDocumentState(root: string, documentId: string, bytes: Uint8Array): Promise<void>;
}

/** What the placements need of the rest of the editor area and the workspace session. */
export interface BitsContext {
  workspace(): { rootPath: string; folders: Folder[]; settings: WorkspaceSettings } | null;
  refreshDocuments(): Promise<void>;
  openDocumentPath(): string | null;
  /** Appends to the open document through its store (unsaved edits and conflicts held there). */
  appendToOpenDocument(root: string, markdown: string): Promise<boolean>;
  editor(): EditorHandle | null;
  appendToMargin(root: string, documentPath: string, markdown: string): Promise<boolean>;
}

export interface BitsState {
  bits: Bit[];
  error: string | null;
  loadedForWorkspace: string | null;

  refreshBits(root: string): Promise<void>;
  createBit(root: string, body: string, options?: { origin?: BitOrigin }): Promise<Bit | null>;
  updateBit(root: string, id: string, body: string): Promise<boolean>;
  removeBit(root: string, id: string): Promise<boolean>;
  startNewDraftFromBit(root: string, bit: Bit): Promise<string | null>;
  insertBitIntoDraft(root: string, bit: Bit, relativePath: string): Promise<boolean>;
  placeBitInActiveDraft(root: string, bit: Bit): Promise<boolean>;
  addBitToMargin(root: string, bit: Bit, documentPath: string): Promise<boolean>;
  restoreBit(root: string, bit: Bit): Promise<void>;
  deleteConsumedBit(root: string, bit: Bit): Promise<void>;
  clearError(): void;
  reset(): void;
}

export interface BitsStoreDeps {
  storage: () => BitsStorage;
  context: () => BitsContext;
  events?: AppEvents;
  now?: () => string;
  newBitId?: () => string;
  newDocumentId?: () => string;
}

const appendedBody = (body: string, markdown: string): string => {
  const old = body.replace(/\s+$/u, '');
  return old === '' ? markdown : `${old}\n\n${markdown}`;
};

/**
 * Appends text to the open document while no editor shows it: the held record (with its unsaved
 * edits) takes it and is saved, and the editor state is dropped, since it shows the text before.
 * Refused (false) while an outside change waits for the writer's answer.
 */
export async function appendToHeldDocument(documents: DocumentState, root: string, markdown: string): Promise<boolean> {
  const held = documents.document;
  if (!held || documents.conflicted) return false;
  return documents.restoreWorkingTree(root, {
    body: appendedBody(held.body, markdown),
    inquiry: held.inquiry ?? null,
    inquiryBase: held.inquiry_base ?? null,
    commentAnchorRanges: held.commentAnchorRanges,
  });
}

export function createBitsStore(deps: BitsStoreDeps) {
  const events = deps.events ?? defaultEvents;
  const now = deps.now ?? nowIso;
  const newBitId = deps.newBitId ?? (() => makeBitId());
  const newDocumentId = deps.newDocumentId ?? (() => makeId('doc'));

  return create<BitsState>()((set, get) => {
    /** Takes a placed bit out of the inbox; a failure leaves it listed and says so. */
    async function consume(root: string, bit: Bit): Promise<void> {
      if (!get().bits.some((b) => b.id === bit.id)) return;
      try {
        await deps.storage().deleteBit(root, bit.id);
      } catch (error) {
        log.error('consumeBit: delete after destination write failed', { bitId: bit.id, error: errorMessage(error) });
        set({ error: CONSUME_FAILED_ERROR });
        return;
      }
      set({ bits: get().bits.filter((b) => b.id !== bit.id), error: null });
      await events.emit('bitDeleted', { workspacePath: root, bitId: bit.id });
    }

    return {
      bits: [],
      error: null,
      loadedForWorkspace: null,

      async refreshBits(root) {
        try {
          const bits = await deps.storage().listBits(root);
          log.debug('refreshBits: loaded', { count: bits.length });
          set({ bits, error: null, loadedForWorkspace: root });
        } catch (error) {
          log.error('refreshBits: failed', { error: errorMessage(error) });
          set({ error: errorMessage(error) });
        }
      },

      async createBit(root, body, options = {}) {
        const text = body.trim();
        if (text === '') return null;
        const bit: Bit = { id: newBitId(), body: text, created_at: now(), ...(options.origin ? { origin: options.origin } : {}) };
        try {
          await deps.storage().saveBit(root, bit);
        } catch (error) {
          log.error('createBit: failed', { error: errorMessage(error) });
          set({ error: errorMessage(error) });
          throw error;
        }
        set({ bits: [bit, ...get().bits.filter((b) => b.id !== bit.id)] });
        return bit;
      },

      async updateBit(root, id, body) {
        const text = body.trim();
        const current = get().bits.find((b) => b.id === id);
        if (text === '' || !current) return false;
        if (current.body === text) return true;
        const next = { ...current, body: text };
        try {
          await deps.storage().saveBit(root, next);
        } catch (error) {
          log.error('updateBit: failed', { bitId: id, error: errorMessage(error) });
          set({ error: errorMessage(error) });
          return false;
        }
        set({ bits: get().bits.map((b) => (b.id === id ? next : b)) });
        return true;
      },

      async removeBit(root, id) {
        try {
          await deps.storage().deleteBit(root, id);
        } catch (error) {
          log.error('removeBit: failed', { bitId: id, error: errorMessage(error) });
          set({ error: errorMessage(error) });
          return false;
        }
        set({ bits: get().bits.filter((b) => b.id !== id) });
        await events.emit('bitDeleted', { workspacePath: root, bitId: id });
        return true;
      },

      async startNewDraftFromBit(root, bit) {
        const ctx = deps.context();
        const ws = ctx.workspace();
        if (!ws || ws.rootPath !== root) {
          set({ error: NO_WORKSPACE_ERROR });
          return null;
        }
        const folder = ws.folders.find((f) => f.id === ws.settings.default_folder_id) ?? ws.folders[0];
        if (!folder) {
          set({ error: NO_FOLDER_ERROR });
          return null;
        }
        try {
          const title = firstLine(bit.body) || UNTITLED;
          const draft = createDocumentDraft({ folder, id: newDocumentId(), now: now(), title });
          await deps.storage().saveDocument(root, draft.relativePath, { ...draft.document, body: bit.body });
          await ctx.refreshDocuments();
          await consume(root, bit);
          return draft.relativePath;
        } catch (error) {
          log.error('startNewDraftFromBit: failed', { bitId: bit.id, error: errorMessage(error) });
          set({ error: errorMessage(error) });
          return null;
        }
      },

      async insertBitIntoDraft(root, bit, relativePath) {
        const ctx = deps.context();
        try {
          const editor = ctx.editor();
          if (ctx.openDocumentPath() === relativePath && editor) {
            if (editor.appendBitBlocks(bit.body).length === 0) return false;
          } else if (ctx.openDocumentPath() === relativePath) {
            // The open document's record may hold edits not yet written, or meet an outside change
            // the writer has not answered: the store writes it, or refuses.
            if (!(await ctx.appendToOpenDocument(root, bit.body))) {
              set({ error: OPEN_DOCUMENT_REFUSED_ERROR });
              return false;
            }
          } else {
            const document = await deps.storage().loadDocument(root, relativePath);
            await deps.storage().saveDocument(root, relativePath, { ...document, body: appendedBody(document.body, bit.body) });
            // The stored editor state still shows the old body: the document starts from the file next time.
            await deps.storage().saveDocumentState(root, document.id, EMPTY_STATE);
          }
        } catch (error) {
          log.error('insertBitIntoDraft: write failed', { bitId: bit.id, relativePath, error: errorMessage(error) });
          set({ error: errorMessage(error) });
          return false;
        }
        await consume(root, bit);
        return true;
      },

      async placeBitInActiveDraft(root, bit) {
        const ctx = deps.context();
        const editor = ctx.editor();
        if (!editor || !ctx.openDocumentPath()) {
          set({ error: NO_DOCUMENT_ERROR });
          return false;
        }
        if (editor.placeBitBlocks(bit.body).length === 0) return false;
        await consume(root, bit);
        return true;
      },

      async addBitToMargin(root, bit, documentPath) {
        let ok = false;
        try {
          ok = await deps.context().appendToMargin(root, documentPath, bit.body);
        } catch (error) {
          log.error('addBitToMargin: write failed', { bitId: bit.id, documentPath, error: errorMessage(error) });
          return false;
        }
        if (!ok) {
          log.error('addBitToMargin: write failed', { bitId: bit.id, documentPath });
          return false;
        }
        await consume(root, bit);
        return true;
      },

      async restoreBit(root, bit) {
        try {
          await deps.storage().saveBit(root, bit);
        } catch (error) {
          log.error('restoreBit: failed', { bitId: bit.id, error: errorMessage(error) });
          set({ error: errorMessage(error) });
          return;
        }
        if (!get().bits.some((b) => b.id === bit.id)) set({ bits: [bit, ...get().bits] });
      },

      deleteConsumedBit: (root, bit) => consume(root, bit),

      clearError() {
        set({ error: null });
      },
      reset() {
        set({ bits: [], error: null, loadedForWorkspace: null });
      },
    };
  });
}

export type BitsStore = ReturnType<typeof createBitsStore>;
