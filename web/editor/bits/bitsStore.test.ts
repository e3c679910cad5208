import { beforeEach, describe, expect, it, vi } from 'vitest';

import { createAppEvents } from '../../core';
import type { Bit, DocumentRecord } from '../../workspace';
import type { EditorHandle } from '../handle';
import { createDocumentStore } from '../stores/documentStore';
import {
  appendToHeldDocument,
  CONSUME_FAILED_ERROR,
  createBitsStore,
  NO_DOCUMENT_ERROR,
  NO_FOLDER_ERROR,
  OPEN_DOCUMENT_REFUSED_ERROR,
  type BitsContext,
  type BitsStorage,
} from './bitsStore';

const ROOT = '/ws';
const NOW = '2024-06-01T12:00:00.000Z';
const bit: Bit = { id: '2024-06-01-1200-abc123', body: 'Idea one\nmore', created_at: NOW };
const doc = (body: string): DocumentRecord => ({ id: 'doc-1', title: 'One', folder_id: 'f1', created_at: NOW, updated_at: NOW, last_opened_at: NOW, body });

function setup(options: { openPath?: string | null; editor?: Partial<EditorHandle> | null; folders?: boolean } = {}) {
  const bits = new Map<string, Bit>([[bit.id, bit]]);
  const documents = new Map<string, DocumentRecord>([['documents/Drafts/one.md', doc('')]]);
  const states: Array<[string, number]> = [];
  const storage = {
    listBits: vi.fn(async () => [...bits.values()]),
    saveBit: vi.fn(async (_r: string, b: Bit) => void bits.set(b.id, b)),
    deleteBit: vi.fn(async (_r: string, id: string) => void bits.delete(id)),
    loadDocument: vi.fn(async (_r: string, path: string) => documents.get(path) as DocumentRecord),
    saveDocument: vi.fn(async (_r: string, path: string, d: DocumentRecord) => void documents.set(path, d)),
    saveDocumentState: vi.fn(async (_r: string, id: string, bytes: Uint8Array) => void states.push([id, bytes.length])),
  } satisfies BitsStorage;
  const context: BitsContext = {
    workspace: () => ({
      rootPath: ROOT,
      folders: options.folders === false ? [] : [{ id: 'f1', name: 'Drafts', color: 'blue', sort_order: 0 }],
      settings: { default_folder_id: 'f1' } as never,
    }),
    refreshDocuments: vi.fn(async () => {}),
    openDocumentPath: () => options.openPath ?? null,
    appendToOpenDocument: vi.fn(async () => true),
    editor: () => (options.editor ? (options.editor as EditorHandle) : null),
    appendToMargin: vi.fn(async () => true),
  };
  const events = createAppEvents();
  const deleted: string[] = [];
  events.subscribe('bitDeleted', ({ bitId }) => void deleted.push(bitId));
  const store = createBitsStore({ storage: () => storage, context: () => context, events, now: () => NOW, newBitId: () => 'new-bit', newDocumentId: () => 'doc-abcd1234' });
  return { store, storage, context, bits, documents, states, deleted };
}

describe('bits store', () => {
  let t: ReturnType<typeof setup>;
  beforeEach(async () => {
    t = setup();
    await t.store.getState().refreshBits(ROOT);
  });

  it('creates a trimmed bit first in the list; a blank one is nothing', async () => {
    expect(await t.store.getState().createBit(ROOT, '   ')).toBeNull();
    expect(t.storage.saveBit).not.toHaveBeenCalled();
    const made = await t.store.getState().createBit(ROOT, '  New note \n');
    expect(made).toEqual({ id: 'new-bit', body: 'New note', created_at: NOW });
    expect(t.store.getState().bits.map((b) => b.id)).toEqual(['new-bit', bit.id]);
  });

  it('an edit writes only a changed, non-blank body', async () => {
    const { updateBit } = t.store.getState();
    expect(await updateBit(ROOT, bit.id, '  ')).toBe(false);
    expect(await updateBit(ROOT, 'unknown', 'x')).toBe(false);
    expect(await updateBit(ROOT, bit.id, `${bit.body}  `)).toBe(true);
    expect(t.storage.saveBit).not.toHaveBeenCalled();
    expect(await updateBit(ROOT, bit.id, 'Changed')).toBe(true);
    expect(t.bits.get(bit.id)?.body).toBe('Changed');
  });

  it('inserting into a closed empty draft makes the bit its body and empties its editor state', async () => {
    expect(await t.store.getState().insertBitIntoDraft(ROOT, bit, 'documents/Drafts/one.md')).toBe(true);
    expect(t.documents.get('documents/Drafts/one.md')?.body).toBe(bit.body);
    expect(t.states).toEqual([['doc-1', 0]]);
    expect(t.store.getState().bits).toEqual([]);
    expect(t.deleted).toEqual([bit.id]);
    // Into a draft that has text: a blank line between.
    await t.store.getState().insertBitIntoDraft(ROOT, { ...bit, body: 'Second' }, 'documents/Drafts/one.md');
    expect(t.documents.get('documents/Drafts/one.md')?.body).toBe(`${bit.body}\n\nSecond`);
  });

  it('inserting into the open draft appends through the editor, else through the document store', async () => {
    const appendBitBlocks = vi.fn(() => ['b1']);
    t = setup({ openPath: 'documents/Drafts/one.md', editor: { appendBitBlocks } });
    await t.store.getState().refreshBits(ROOT);
    expect(await t.store.getState().insertBitIntoDraft(ROOT, bit, 'documents/Drafts/one.md')).toBe(true);
    expect(appendBitBlocks).toHaveBeenCalledWith(bit.body);
    expect(t.storage.saveDocument).not.toHaveBeenCalled();

    t = setup({ openPath: 'documents/Drafts/one.md', editor: null });
    await t.store.getState().refreshBits(ROOT);
    expect(await t.store.getState().insertBitIntoDraft(ROOT, bit, 'documents/Drafts/one.md')).toBe(true);
    expect(t.context.appendToOpenDocument).toHaveBeenCalledWith(ROOT, bit.body);
    expect(t.storage.saveDocument).not.toHaveBeenCalled();
    expect(t.states).toEqual([]);
    // Refused there: the bit stays in the inbox and the writer is told.
    vi.mocked(t.context.appendToOpenDocument).mockResolvedValueOnce(false);
    expect(await t.store.getState().insertBitIntoDraft(ROOT, bit, 'documents/Drafts/one.md')).toBe(false);
    expect(t.store.getState().error).toBe(OPEN_DOCUMENT_REFUSED_ERROR);
  });

  it('the open document without an editor keeps its unsaved edits and any outside change it waits on', async () => {
    const files = new Map<string, DocumentRecord>([['documents/Drafts/one.md', doc('On disk.')]]);
    const states: Array<[string, number]> = [];
    const documents = createDocumentStore({
      storage: () => ({
        loadDocument: async (_r, path) => files.get(path) as DocumentRecord,
        loadDocumentState: async () => null,
        saveDocument: async (_r, path, d) => void files.set(path, d),
        saveDocumentState: async (_r, id, bytes) => void states.push([id, bytes.length]),
      }),
    });
    await documents.getState().openDocument(ROOT, 'documents/Drafts/one.md');
    documents.getState().updateDocument({ body: 'Typed, not yet saved.' });
    expect(await appendToHeldDocument(documents.getState(), ROOT, 'From a bit')).toBe(true);
    expect(files.get('documents/Drafts/one.md')?.body).toBe('Typed, not yet saved.\n\nFrom a bit');
    expect(states).toEqual([['doc-1', 0]]);
    expect(documents.getState()).toMatchObject({ dirty: false, documentState: null });

    files.set('documents/Drafts/one.md', doc('Changed by another program.'));
    documents.getState().updateDocument({ body: 'More typing.' });
    await documents.getState().handleExternalFileChange(ROOT, { kind: 'modify', relative_path: 'documents/Drafts/one.md' });
    expect(await appendToHeldDocument(documents.getState(), ROOT, 'Another bit')).toBe(false);
    expect(files.get('documents/Drafts/one.md')?.body).toBe('Changed by another program.');
    expect(documents.getState().document?.body).toBe('More typing.');
    documents.dispose();
  });

  it('a placement whose inbox removal fails keeps the bit and asks for a manual delete', async () => {
    t.storage.deleteBit.mockRejectedValueOnce(new Error('busy'));
    expect(await t.store.getState().insertBitIntoDraft(ROOT, bit, 'documents/Drafts/one.md')).toBe(true);
    expect(t.documents.get('documents/Drafts/one.md')?.body).toBe(bit.body);
    expect(t.store.getState()).toMatchObject({ bits: [bit], error: CONSUME_FAILED_ERROR });
    expect(t.deleted).toEqual([]);
  });

  it('a failed destination write keeps the bit in the inbox', async () => {
    (t.context.appendToMargin as ReturnType<typeof vi.fn>).mockResolvedValueOnce(false);
    expect(await t.store.getState().addBitToMargin(ROOT, bit, 'documents/Drafts/one.md')).toBe(false);
    t.storage.saveDocument.mockRejectedValueOnce(new Error('disk full'));
    expect(await t.store.getState().insertBitIntoDraft(ROOT, bit, 'documents/Drafts/one.md')).toBe(false);
    expect(t.storage.deleteBit).not.toHaveBeenCalled();
    expect(t.store.getState().bits).toEqual([bit]);
  });

  it('a new draft takes the first line as title and the bit as body', async () => {
    const path = await t.store.getState().startNewDraftFromBit(ROOT, bit);
    expect(path).toBe('documents/Drafts/idea-one-abcd1234.md');
    expect(t.documents.get(path as string)).toMatchObject({ id: 'doc-abcd1234', title: 'Idea one', folder_id: 'f1', body: bit.body });
    expect(t.context.refreshDocuments).toHaveBeenCalled();
    expect(t.store.getState().bits).toEqual([]);

    t = setup({ folders: false });
    expect(await t.store.getState().startNewDraftFromBit(ROOT, bit)).toBeNull();
    expect(t.store.getState().error).toBe(NO_FOLDER_ERROR);
    expect(await t.store.getState().startNewDraftFromBit('/other', bit)).toBeNull();
    expect(t.store.getState().error).toBe('No workspace open');
  });

  it('placing at the cursor needs an open draft; undo writes the bit back first in the list', async () => {
    expect(await t.store.getState().placeBitInActiveDraft(ROOT, bit)).toBe(false);
    expect(t.store.getState().error).toBe(NO_DOCUMENT_ERROR);
    t = setup({ openPath: 'documents/Drafts/one.md', editor: { placeBitBlocks: () => ['b1'] } });
    await t.store.getState().refreshBits(ROOT);
    expect(await t.store.getState().placeBitInActiveDraft(ROOT, bit)).toBe(true);
    expect(t.store.getState().bits).toEqual([]);
    await t.store.getState().restoreBit(ROOT, bit);
    expect(t.store.getState().bits).toEqual([bit]);
    expect(t.bits.get(bit.id)).toEqual(bit);
  });
});
