// The one dialogue session that may run at a time: which dialogue skill, on which document, in
// which thread, and the thread to go back to. It starts, resumes and pauses the session and
// carries out the writer's decision on a proposed inquiry.
import { create } from 'zustand';

import { createLogger, errorMessage } from '../../core';
import { nowIso, type ChatThread, type DocumentListEntry, type DocumentRecord, type InquiryCommit } from '../../workspace';
import type { ChatStoreState } from '../chatStore';
import type { ThreadDialogue } from '../threads';

const log = createLogger('dialogue');

export const COMMIT_OPEN_FAILED = "Couldn't open the dialogue's document — try again.";
export const RESUME_OPEN_FAILED = "Couldn't open the dialogue's document.";
export const COMMIT_REFUSED = "Couldn't commit the inquiry — try again.";

export type DialogueResult = { ok: true; status: 'complete' } | { ok: false; status: 'no-op'; reason: string };

const complete: DialogueResult = { ok: true, status: 'complete' };
const noOp = (reason: string): DialogueResult => ({ ok: false, status: 'no-op', reason });

export interface DialogueSkill {
  manifest: { id: string };
  procedureBody: string;
}

export interface DialogueSessionFields {
  phase: 'idle' | 'active';
  skillId: string | null;
  documentId: string | null;
  projectId: string | null;
  threadId: string | null;
  priorThreadId: string | null;
  methodBody: string | null;
  error: string | null;
}

export interface DialogueSessionState extends DialogueSessionFields {
  startDialogue(skill: DialogueSkill, options?: unknown): Promise<DialogueResult>;
  resumeDialogue(threadId: string): Promise<DialogueResult>;
  confirmProposal(input: { messageId: string; updateIndex: number; draft: { inquiry: string; why?: string } }): Promise<void>;
  rejectProposal(input: { messageId: string; updateIndex: number }): Promise<void>;
  pauseDialogue(): Promise<void>;
}

type ChatOps = Pick<
  ChatStoreState,
  'threads' | 'activeThreadId' | 'streamAbort' | 'newThread' | 'switchThread' | 'setThreadDialogue' | 'setDialogueUpdateState' | 'clearActiveThread' | 'abortStream'
>;

export interface DialogueSessionDeps {
  chat(): ChatOps;
  rootPath(): string | null;
  documents(): readonly Pick<DocumentListEntry, 'id' | 'relativePath'>[];
  openDocument(): DocumentRecord | null;
  documentError(): string | null;
  open(root: string, relativePath: string): Promise<void>;
  /** A dialogue skill by id: the built-in ones first, then the installed ones. */
  findSkill(id: string): DialogueSkill | null;
  saveInquiryChange(
    root: string,
    change: { documentId: string; fromInquiry: string | null; toInquiry: string; why?: string; dialogueThreadId: string },
  ): Promise<InquiryCommit | null>;
  snapshotCurrentState(root: string, options: { why?: string; dialogueThreadId: string }): Promise<InquiryCommit | null>;
  inquiryLogError(): string | null;
  /** Resolves once no reply streams any more (bounded), so the thread can be switched after a stop. */
  streamEnded?(): Promise<void>;
}

export const idleSession: DialogueSessionFields = {
  phase: 'idle',
  skillId: null,
  documentId: null,
  projectId: null,
  threadId: null,
  priorThreadId: null,
  methodBody: null,
  error: null,
};

const isDialogueThread = (t: ChatThread): boolean => t.dialogue !== undefined && t.dialogue !== null;

export function createDialogueStore(deps: DialogueSessionDeps) {
  return create<DialogueSessionState>()((set, get) => {
    /** Opens the session's document unless it is already open; true when it is open afterwards. */
    const ensureOpen = async (root: string, documentId: string): Promise<boolean> => {
      if (deps.openDocument()?.id === documentId) return true;
      const entry = deps.documents().find((d) => d.id === documentId);
      if (!entry) return false;
      await deps.open(root, entry.relativePath);
      return deps.openDocument()?.id === documentId;
    };

    const stamp = async (messageId: string, updateIndex: number, decision: Parameters<ChatOps['setDialogueUpdateState']>[3]): Promise<boolean> => {
      const root = deps.rootPath();
      if (!root) return false;
      return deps.chat().setDialogueUpdateState(root, messageId, updateIndex, decision);
    };

    return {
      ...idleSession,

      async startDialogue(skill) {
        const root = deps.rootPath();
        if (!root) return noOp('no-workspace');
        const document = deps.openDocument();
        if (!document) return noOp('no-active-document');
        if (get().phase !== 'idle') return noOp('dialogue-active');
        const chat = deps.chat();
        const prior = chat.activeThreadId ?? null;
        const dialogue: ThreadDialogue = {
          skill_id: skill.manifest.id,
          original_inquiry: (document.inquiry ?? '').trim(),
          document_id: document.id,
          project_id: document.folder_id,
          status: 'active',
        };
        const thread = chat.newThread(root, { kind: 'document', id: document.id, includeBody: true }, dialogue);
        set({
          phase: 'active',
          skillId: skill.manifest.id,
          documentId: document.id,
          projectId: document.folder_id,
          threadId: thread.id,
          priorThreadId: prior,
          methodBody: skill.procedureBody,
          error: null,
        });
        return complete;
      },

      async resumeDialogue(threadId) {
        if (get().phase !== 'idle') return noOp('dialogue-active');
        const root = deps.rootPath();
        if (!root) return noOp('no-workspace');
        const chat = deps.chat();
        const record = chat.threads.find((t) => t.id === threadId)?.dialogue;
        if (!record) return noOp('not-resumable');
        const bail = (reason: string): DialogueResult => {
          log.warn('dialogue.resume_bail', { reason, threadId });
          return noOp(reason);
        };
        const skill = deps.findSkill(record.skill_id);
        if (!skill) return bail('missing-skill');
        const entry = deps.documents().find((d) => d.id === record.document_id);
        if (!entry) return bail('document-removed');
        await deps.open(root, entry.relativePath);
        if (deps.openDocument()?.id !== record.document_id) {
          set({ error: deps.documentError() ?? RESUME_OPEN_FAILED });
          return bail('document-open-failed');
        }
        const prior = deps.chat().activeThreadId ?? null;
        const switched = await deps.chat().switchThread(root, threadId);
        if (!switched) return bail('switch-failed');
        set({
          phase: 'active',
          skillId: record.skill_id,
          documentId: record.document_id,
          projectId: record.project_id,
          threadId,
          priorThreadId: prior === threadId ? null : prior,
          methodBody: skill.procedureBody,
          error: null,
        });
        deps
          .chat()
          .setThreadDialogue(root, threadId, (current) => (current ? { ...current, status: 'active' } : null))
          .catch((error: unknown) => log.warn('dialogue.resume_restamp_failed', { threadId, error: errorMessage(error) }));
        return complete;
      },

      async confirmProposal({ messageId, updateIndex, draft }) {
        const root = deps.rootPath();
        const { threadId, documentId } = get();
        if (!root || !threadId || !documentId) return;
        const inquiry = draft.inquiry.trim();
        if (inquiry === '') return;
        const why = draft.why?.trim() || undefined;
        try {
          if (deps.openDocument()?.id !== documentId) {
            if (!deps.documents().some((d) => d.id === documentId)) {
              set({ error: COMMIT_OPEN_FAILED });
              return;
            }
            if (!(await ensureOpen(root, documentId))) {
              // Never commit into whichever document happens to be open instead.
              log.warn('dialogue.commit_open_failed', { documentId });
              set({ error: deps.documentError() ?? COMMIT_OPEN_FAILED });
              return;
            }
          }
          const current = (deps.openDocument()?.inquiry ?? '').trim();
          const reason = why ? { why } : {};
          const commit =
            inquiry !== current
              ? await deps.saveInquiryChange(root, { documentId, fromInquiry: current, toInquiry: inquiry, ...reason, dialogueThreadId: threadId })
              : await deps.snapshotCurrentState(root, { ...reason, dialogueThreadId: threadId });
          if (!commit) {
            log.warn('dialogue.commit_refused', { documentId });
            set({ error: deps.inquiryLogError() ?? COMMIT_REFUSED });
            return;
          }
          await deps
            .chat()
            .setThreadDialogue(root, threadId, (record) => (record ? { ...record, original_inquiry: inquiry } : null))
            .catch(() => undefined);
          await stamp(messageId, updateIndex, { kind: 'committed', commit_id: commit.id, committed_at: nowIso() });
          set({ error: null });
        } catch (error) {
          log.warn('dialogue.commit_failed', { error: errorMessage(error) });
          set({ error: errorMessage(error) });
        }
      },

      async rejectProposal({ messageId, updateIndex }) {
        if (!deps.rootPath() || !get().threadId) return;
        try {
          await stamp(messageId, updateIndex, { kind: 'rejected', rejected_at: nowIso() });
          set({ error: null });
        } catch (error) {
          log.warn('dialogue.reject_failed', { error: errorMessage(error) });
          set({ error: errorMessage(error) });
        }
      },

      async pauseDialogue() {
        const chat = deps.chat();
        if (chat.streamAbort) {
          chat.abortStream();
          await deps.streamEnded?.();
        }
        const root = deps.rootPath();
        const { threadId, priorThreadId } = get();
        if (root && threadId) {
          await chat
            .setThreadDialogue(root, threadId, (record) => (record && record.status === 'active' ? { ...record, status: 'paused' } : (record ?? null)))
            .catch(() => undefined);
        }
        if (root) {
          const threads = deps.chat().threads;
          const fallback = [...threads]
            .filter((t) => !isDialogueThread(t) && t.messages.length > 0)
            .sort((a, b) => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : 0))[0];
          const back = (priorThreadId && threads.some((t) => t.id === priorThreadId) ? priorThreadId : null) ?? fallback?.id ?? null;
          let switched = false;
          if (back) switched = Boolean(await deps.chat().switchThread(root, back).catch(() => null));
          if (!switched) await deps.chat().clearActiveThread(root).catch(() => undefined);
        }
        set({ ...idleSession });
      },
    };
  });
}

export type DialogueStore = ReturnType<typeof createDialogueStore>;
