import { describe, expect, it, vi } from 'vitest';

import { emptyThreadsFile, type DocumentRecord, type InquiryCommit, type ThreadsFile } from '../../workspace';
import { createChatStore } from '../chatStore';
import type { ChatThread } from '../threads';
import { COMMIT_OPEN_FAILED, createDialogueStore, type DialogueSessionDeps } from './sessionStore';
import { CONDITION_WAIT } from '../../core/testing/waits';

const ROOT = '/ws';
const AT = '2024-01-01T00:00:00.000Z';
const skill = { manifest: { id: 'socratic-inquiry' }, procedureBody: 'Ask.' };

const doc = (id: string, inquiry?: string): DocumentRecord =>
  ({ id, title: id, folder_id: 'f-1', created_at: AT, updated_at: AT, last_opened_at: AT, body: 'b', ...(inquiry ? { inquiry } : {}) }) as DocumentRecord;

const commit = (id: string): InquiryCommit => ({ id, document_id: 'doc-1', parent_id: null, committed_at: AT, inquiry_text: 'Q', body_hash: 'h', source_ids: [], source_snapshots: [], annotation_snapshots: [] });

function setup(options: { open?: DocumentRecord | null; threads?: ChatThread[]; openable?: string[] } = {}) {
  let file: ThreadsFile = { ...emptyThreadsFile(), threads: options.threads ?? [] };
  const chat = createChatStore({
    loadWorkspaceThreads: async () => structuredClone(file),
    saveWorkspaceThreads: async (_root, next) => {
      file = structuredClone(next);
    },
  });
  chat.setState({ threads: options.threads ?? [] });
  const docs: Record<string, DocumentRecord> = { 'doc-1': doc('doc-1', 'Current question'), 'doc-2': doc('doc-2') };
  const state = { open: options.open === undefined ? docs['doc-1']! : options.open };
  const openable = new Set(options.openable ?? ['doc-1', 'doc-2']);
  const deps: DialogueSessionDeps = {
    chat: () => chat.getState(),
    rootPath: () => ROOT,
    documents: () => [
      { id: 'doc-1', relativePath: 'documents/doc-1.md' },
      { id: 'doc-2', relativePath: 'documents/doc-2.md' },
    ],
    openDocument: () => state.open,
    documentError: () => null,
    open: vi.fn(async (_root: string, path: string) => {
      const id = path.replace('documents/', '').replace('.md', '');
      if (openable.has(id)) state.open = docs[id]!;
    }),
    findSkill: (id) => (id === skill.manifest.id ? skill : null),
    saveInquiryChange: vi.fn(async () => commit('iqc-change')),
    snapshotCurrentState: vi.fn(async () => commit('iqc-snap')),
    inquiryLogError: () => null,
  };
  const store = createDialogueStore(deps);
  return { store, chat, deps, state, openable, file: () => file };
}

const dialogueThread = (id: string, documentId: string, messages: ChatThread['messages'] = []): ChatThread => ({
  id,
  title: 'Dialogue',
  messages,
  created_at: AT,
  updated_at: AT,
  focus: { kind: 'document', id: documentId, includeBody: true },
  dialogue: { skill_id: 'socratic-inquiry', original_inquiry: '', document_id: documentId, project_id: 'f-1', status: 'paused' },
});

const proposalMessage = (inquiry: string) => [
  { kind: 'assistant' as const, id: 'm1', text: 'Is it this?', created_at: AT, dialogue_updates: [{ proposed_inquiry: inquiry, why: 'earned' }] },
];

describe('dialogue sessions', () => {
  it('starts on the open document and refuses a second session without making a thread', async () => {
    const { store, chat } = setup();
    expect(await store.getState().startDialogue(skill)).toEqual({ ok: true, status: 'complete' });
    const thread = chat.getState().threads[0]!;
    expect(thread.dialogue).toEqual({ skill_id: 'socratic-inquiry', original_inquiry: 'Current question', document_id: 'doc-1', project_id: 'f-1', status: 'active' });
    expect(store.getState()).toMatchObject({ phase: 'active', threadId: thread.id, documentId: 'doc-1', methodBody: 'Ask.' });
    expect(await store.getState().startDialogue(skill)).toEqual({ ok: false, status: 'no-op', reason: 'dialogue-active' });
    expect(chat.getState().threads).toHaveLength(1);
  });

  it('start without an open document is refused', async () => {
    const { store } = setup({ open: null });
    expect(await store.getState().startDialogue(skill)).toMatchObject({ reason: 'no-active-document' });
  });

  it('resuming a dialogue whose document was deleted is refused and leaves the current thread', async () => {
    const gone = { ...dialogueThread('th-d', 'doc-9') };
    const ordinary: ChatThread = { id: 'th-o', title: 'Chat', messages: [], created_at: AT, updated_at: AT };
    const { store, chat } = setup({ threads: [gone, ordinary] });
    chat.setState({ activeThreadId: 'th-o' });
    expect(await store.getState().resumeDialogue('th-d')).toMatchObject({ reason: 'document-removed' });
    expect(chat.getState().activeThreadId).toBe('th-o');
    expect(await store.getState().resumeDialogue('th-o')).toMatchObject({ reason: 'not-resumable' });
  });

  it('resume opens the document, switches the thread and marks the record active; pause marks it paused', async () => {
    const { store, chat, state } = setup({ open: null, threads: [dialogueThread('th-d', 'doc-2', proposalMessage('Q'))] });
    expect(await store.getState().resumeDialogue('th-d')).toEqual({ ok: true, status: 'complete' });
    expect(state.open?.id).toBe('doc-2');
    expect(chat.getState().activeThreadId).toBe('th-d');
    await vi.waitFor(() => expect(chat.getState().threads[0]!.dialogue?.status).toBe('active'), CONDITION_WAIT);
    await store.getState().pauseDialogue();
    expect(chat.getState().threads[0]!.dialogue?.status).toBe('paused');
    // No prior thread and no ordinary thread with messages: nothing stays active.
    expect(chat.getState().activeThreadId).toBeNull();
    expect(store.getState().phase).toBe('idle');
  });

  it('pausing during a reply stops it and waits for it to end before going back to the prior thread', async () => {
    const prior: ChatThread = { id: 'th-o', title: 'Chat', messages: [], created_at: AT, updated_at: AT };
    const { store, chat, deps } = setup({ threads: [dialogueThread('th-d', 'doc-1', proposalMessage('Q')), prior] });
    chat.setState({ activeThreadId: 'th-o' });
    await store.getState().resumeDialogue('th-d');
    const abort = new AbortController();
    chat.setState({ streamAbort: abort });
    deps.streamEnded = async () => {
      chat.setState({ streamAbort: null });
    };
    await store.getState().pauseDialogue();
    expect(abort.signal.aborted).toBe(true);
    expect(chat.getState().activeThreadId).toBe('th-o');
  });
});

describe('deciding on a proposal', () => {
  async function active(after: { open?: DocumentRecord; blockOpen?: boolean } = {}) {
    const ctx = setup({ open: null, threads: [dialogueThread('th-d', 'doc-1', proposalMessage('Sharper question'))] });
    expect(await ctx.store.getState().resumeDialogue('th-d')).toMatchObject({ ok: true });
    if (after.open) ctx.state.open = after.open;
    if (after.blockOpen) ctx.openable.delete('doc-1');
    return ctx;
  }
  const update = (chat: ReturnType<typeof setup>['chat']) => {
    const m = chat.getState().threads[0]!.messages[0]!;
    return m.kind === 'assistant' ? m.dialogue_updates![0] : undefined;
  };

  it('a new inquiry is committed as a change and the proposal stamped with the commit', async () => {
    const { store, chat, deps } = await active();
    await store.getState().confirmProposal({ messageId: 'm1', updateIndex: 0, draft: { inquiry: '  Sharper question ', why: ' earned ' } });
    expect(deps.saveInquiryChange).toHaveBeenCalledWith(ROOT, {
      documentId: 'doc-1',
      fromInquiry: 'Current question',
      toInquiry: 'Sharper question',
      why: 'earned',
      dialogueThreadId: 'th-d',
    });
    expect(update(chat)?.state).toMatchObject({ kind: 'committed', commit_id: 'iqc-change' });
    expect(chat.getState().threads[0]!.dialogue?.original_inquiry).toBe('Sharper question');
  });

  it('the same inquiry as the document makes a snapshot with the reason', async () => {
    const { store, chat, deps } = await active();
    await store.getState().confirmProposal({ messageId: 'm1', updateIndex: 0, draft: { inquiry: 'Current question', why: '' } });
    expect(deps.snapshotCurrentState).toHaveBeenCalledWith(ROOT, { dialogueThreadId: 'th-d' });
    expect(update(chat)?.state).toMatchObject({ kind: 'committed', commit_id: 'iqc-snap' });
  });

  it('opens the dialogue document first when another one is open', async () => {
    const { store, state, deps } = await active({ open: doc('doc-2') });
    expect(state.open?.id).toBe('doc-2');
    await store.getState().confirmProposal({ messageId: 'm1', updateIndex: 0, draft: { inquiry: 'Sharper question' } });
    expect(deps.open).toHaveBeenLastCalledWith(ROOT, 'documents/doc-1.md');
    expect(deps.saveInquiryChange).toHaveBeenCalledWith(ROOT, expect.objectContaining({ documentId: 'doc-1' }));
  });

  it('stops when the dialogue document cannot be opened, never committing into the open one', async () => {
    const { store, chat, deps } = await active({ open: doc('doc-2'), blockOpen: true });
    await store.getState().confirmProposal({ messageId: 'm1', updateIndex: 0, draft: { inquiry: 'Sharper question' } });
    expect(deps.saveInquiryChange).not.toHaveBeenCalled();
    expect(deps.snapshotCurrentState).not.toHaveBeenCalled();
    expect(store.getState().error).toBe(COMMIT_OPEN_FAILED);
    expect(update(chat)?.state).toBeUndefined();
  });

  it('a blank inquiry does nothing; a refused commit leaves the proposal undecided', async () => {
    const { store, chat, deps } = await active();
    await store.getState().confirmProposal({ messageId: 'm1', updateIndex: 0, draft: { inquiry: '   ' } });
    expect(deps.saveInquiryChange).not.toHaveBeenCalled();
    vi.mocked(deps.saveInquiryChange).mockResolvedValueOnce(null);
    await store.getState().confirmProposal({ messageId: 'm1', updateIndex: 0, draft: { inquiry: 'Other' } });
    expect(store.getState().error).toBe("Couldn't commit the inquiry — try again.");
    expect(update(chat)?.state).toBeUndefined();
  });

  it('reject stamps the proposal', async () => {
    const { store, chat } = await active();
    await store.getState().rejectProposal({ messageId: 'm1', updateIndex: 0 });
    expect(update(chat)?.state).toMatchObject({ kind: 'rejected' });
  });
});
