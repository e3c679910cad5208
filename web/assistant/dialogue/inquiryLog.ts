// The inquiry log of the open workspace: commits of each document's inquiry and draft, their
// content-addressed objects, inquiry changes with their before and after snapshots, and the
// retreat to an older snapshot that makes the next commit a fork.
import type { z } from 'zod';
import { create } from 'zustand';

import { appEvents, createLogger, createSerialQueue, errorMessage, subscribeStore, withLoading } from '../../core';
import {
  anchorTextSnapshot,
  citedSourceIds,
  emptyInquiryLog,
  inquiryEvidence,
  InquiryCommit,
  InquiryLogFile,
  InquirySnapshotBundle,
  linkedSourceIds,
  makeId,
  nowIso,
  resolveCommentAnchors,
  sha256Hex,
  stripTitleHeading,
  type Annotation,
  type CommentAnchorRange,
  type DocumentAnnotation,
  type DocumentRecord,
  type SourceRecord,
} from '../../workspace';

const log = createLogger('inquiry-log');

type SnapshotBundle = z.infer<typeof InquirySnapshotBundle>;

export const SAVE_BEFORE_SNAPSHOT_FAILED = "Couldn't save the document before snapshotting.";
export const ACTIVE_DOCUMENT_CHANGED = 'The active document changed while this save was pending. Reopen the overview and try again.';
export const INQUIRY_CHANGED_WHILE_PENDING = 'The inquiry changed while this save was pending. Reopen the overview and try again.';
export const INQUIRY_CHANGE_FAILED = "Couldn't save the inquiry change.";
export const RETREAT_TARGET_MISSING = "Couldn't find that snapshot to retreat to.";
export const RETREAT_BODY_MISSING = "This snapshot's draft isn't available to restore on this device, so the retreat was cancelled.";
export const RETREAT_BODY_DAMAGED = "This snapshot's draft is damaged on this device, so the retreat was cancelled.";
export const RETREAT_COMMENTS_MISSING = "This snapshot's comments aren't available on this device, so the retreat was cancelled.";
export const RETREAT_COMMENTS_DAMAGED = "This snapshot's comments are damaged on this device, so the retreat was cancelled.";
export const RETREAT_ANNOTATIONS_FAILED = "Couldn't restore the snapshot's comments, so the retreat was cancelled.";
export const RETREAT_RESTORE_FAILED = "Couldn't restore the snapshot's draft.";

export interface PendingReTriage {
  documentId: string;
  sinceCommitId: string;
  edgeAnnotationIds: string[];
}

export interface InquiryLogStorage {
  loadInquiryLog(root: string): Promise<InquiryLogFile>;
  saveInquiryLog(root: string, file: InquiryLogFile): Promise<void>;
  saveInquiryObject(root: string, hash: string, bytes: Uint8Array): Promise<void>;
  readInquiryObject(root: string, hash: string): Promise<Uint8Array | null>;
  readSourceFile(root: string, path: string): Promise<string>;
  loadDocumentState(root: string, documentId: string): Promise<Uint8Array | null>;
}

export interface DocumentTarget {
  documentId: string;
  relativePath: string;
}

/** The open document as the log needs it (the editor's document store). */
export interface InquiryDocumentAccess {
  document(): DocumentRecord | null;
  relativePath(): string | null;
  saveCurrentDocument(root: string): Promise<boolean>;
  setInquiry(root: string, text: string | null, guard: DocumentTarget): Promise<boolean>;
  setInquiryBase(root: string, base: string, guard: DocumentTarget): Promise<boolean>;
  restoreWorkingTree(
    root: string,
    tree: { body: string; inquiry: string | null; inquiryBase: string; commentAnchorRanges: CommentAnchorRange[]; documentState: Uint8Array | null },
  ): Promise<boolean>;
}

export interface InquiryLogDeps {
  storage(): InquiryLogStorage;
  documents: InquiryDocumentAccess;
  annotations(): readonly Annotation[];
  sources(): readonly SourceRecord[];
  /** The mounted editor's state for the open document, or null when no editor is mounted. */
  liveEditorState(): Uint8Array | null;
  /** Replaces the document's live comments by these; false when that could not be saved. */
  restoreDocumentAnnotations(root: string, documentId: string, annotations: readonly DocumentAnnotation[]): Promise<boolean>;
}

export interface InquiryLogState {
  rootPath: string | null;
  commits: InquiryCommit[];
  loading: boolean;
  error: string | null;
  pendingReTriage: PendingReTriage | null;
  loadForWorkspace(root: string): Promise<void>;
  snapshotCurrentState(root: string, options?: { why?: string; dialogueThreadId?: string }): Promise<InquiryCommit | null>;
  saveInquiryChange(
    root: string,
    change: { fromInquiry: string | null | undefined; toInquiry: string | null | undefined; why?: string; dialogueThreadId?: string; documentId?: string },
  ): Promise<InquiryCommit | null>;
  retreatAndFork(root: string, commitId: string, options: { why?: string }): Promise<InquiryCommit | null>;
  clearError(): void;
  dismissPendingReTriage(): void;
  resolvePendingReTriageEdge(annotationId: string): void;
  reset(): void;
}

const compareDesc = (a: string, b: string): number => (a < b ? 1 : a > b ? -1 : 0);

/** A document's commits, newest first (time, then id); the first is its tip. */
export function commitsForDocument(commits: readonly InquiryCommit[], documentId: string): InquiryCommit[] {
  return commits
    .filter((c) => c.document_id === documentId)
    .sort((a, b) => compareDesc(a.committed_at, b.committed_at) || compareDesc(a.id, b.id));
}

const trimmedOrNull = (text: string | null | undefined): string | null => {
  const t = (text ?? '').trim();
  return t === '' ? null : t;
};

const encode = (text: string): Uint8Array => new TextEncoder().encode(text);

/** The document's comments that are not deleted. */
export function liveDocumentAnnotations(annotations: readonly Annotation[], documentId: string): DocumentAnnotation[] {
  return annotations.filter((a): a is DocumentAnnotation => a.target_kind === 'document' && a.target.document_id === documentId && !a.deleted_at);
}

/** Sources a snapshot of the document keeps: linked or mentioned by comments, cited by the body, then evidence. */
export function snapshotSourceIds(
  document: Pick<DocumentRecord, 'id' | 'body'>,
  annotations: readonly Annotation[],
  sources: readonly SourceRecord[],
  options: { bodyIsOpen: boolean },
): string[] {
  const byId = new Map(sources.map((s) => [s.id, s]));
  const live = liveDocumentAnnotations(annotations, document.id);
  const { targets } = linkedSourceIds(live, byId, options.bodyIsOpen ? citedSourceIds(document.body) : []);
  const ids = targets.map((t) => t.id);
  for (const e of inquiryEvidence(annotations, document.id)) if (byId.has(e.sourceId) && !ids.includes(e.sourceId)) ids.push(e.sourceId);
  return ids;
}

function flatCopy(a: Annotation): Record<string, unknown> {
  const common = {
    id: a.id,
    ...(a.body !== undefined ? { body: a.body } : {}),
    text_snapshot: anchorTextSnapshot(a.anchor),
    links: a.links,
    mentions: a.mentions,
    created_at: a.created_at,
    updated_at: a.updated_at,
  };
  if (a.target_kind === 'document') return { ...common, target_kind: 'document', document_id: a.target.document_id };
  return {
    ...common,
    target_kind: 'source',
    source_id: a.target.source_id,
    source_path: a.target.source_path,
    ...(a.kind ? { kind: a.kind } : {}),
    ...(a.inquiry_relation ? { inquiry_relation: a.inquiry_relation } : {}),
  };
}

type FlatCopy = InquiryCommit['annotation_snapshots'][number];

/** A flat copy brought back as a writer's comment on the document. */
function rebuildComment(copy: FlatCopy, documentId: string, now: string): DocumentAnnotation {
  const anchor: DocumentAnnotation['anchor'] =
    copy.text_snapshot !== '' ? { state: 'attached', text_snapshot: copy.text_snapshot, prefix: '', suffix: '' } : { state: 'doc-level', scope: 'document' };
  return {
    id: copy.id,
    anchor,
    author: 'writer',
    links: copy.links,
    mentions: copy.mentions,
    created_at: copy.created_at || now,
    updated_at: copy.updated_at || now,
    target_kind: 'document',
    target: { kind: 'document', document_id: documentId },
    body: copy.body ?? '',
  };
}

export function createInquiryLogStore(deps: InquiryLogDeps) {
  const queue = createSerialQueue();
  let cache: InquiryLogFile = emptyInquiryLog();

  const store = create<InquiryLogState>()((set, get) => {
    const fail = (message: string): null => {
      set({ error: message });
      return null;
    };

    const storeObject = async (root: string, bytes: Uint8Array): Promise<string> => {
      const hash = sha256Hex(bytes);
      await deps.storage().saveInquiryObject(root, hash, bytes);
      return hash;
    };

    /**
     * An object's bytes, or null when it is absent. Bytes that do not hash to the object's name
     * are refused (a damaged or altered file must never be restored): `damaged` is set then.
     */
    const readObject = async (root: string, hash: string): Promise<{ bytes: Uint8Array | null; damaged: boolean }> => {
      const bytes = await deps.storage().readInquiryObject(root, hash);
      if (bytes === null) return { bytes: null, damaged: false };
      if (sha256Hex(bytes) !== hash) {
        log.warn('inquiry_object_hash_mismatch', { hash });
        return { bytes: null, damaged: true };
      }
      return { bytes, damaged: false };
    };

    const targetMoved = (target: DocumentTarget): boolean => {
      const doc = deps.documents.document();
      return !doc || doc.id !== target.documentId || deps.documents.relativePath() !== target.relativePath;
    };

    const hasContent = (doc: DocumentRecord, sourceIds: readonly string[]): boolean =>
      doc.body.trim() !== '' || sourceIds.length > 0 || liveDocumentAnnotations(deps.annotations(), doc.id).length > 0;

    async function commitInquirySnapshot(root: string, options: { why?: string; dialogueThreadId?: string }): Promise<InquiryCommit | null> {
      const document = deps.documents.document();
      const relativePath = deps.documents.relativePath();
      if (!document || !relativePath) return null;
      const target: DocumentTarget = { documentId: document.id, relativePath };
      const storeTip = commitsForDocument(get().commits, document.id)[0]?.id ?? null;
      const base = document.inquiry_base ?? storeTip;
      const atTip = base === storeTip;

      if (!(await deps.documents.saveCurrentDocument(root))) return fail(SAVE_BEFORE_SNAPSHOT_FAILED);
      if (targetMoved(target)) return fail(ACTIVE_DOCUMENT_CHANGED);

      const body = document.body;
      const bodyHash = sha256Hex(body);
      const annotations = deps.annotations();
      const sources = deps.sources();
      const sourcesById = new Map(sources.map((s) => [s.id, s]));
      const sourceIds = snapshotSourceIds(document, annotations, sources, { bodyIsOpen: true });
      const sourceSnapshots = sourceIds.flatMap((id) => {
        const s = sourcesById.get(id);
        return s && s.title.trim() !== '' && s.path.trim() !== '' ? [{ id, title: s.title, path: s.path }] : [];
      });
      const why = options.why?.trim() || undefined;

      try {
        await storeObject(root, encode(body));
      } catch (error) {
        log.warn('inquiry_object_capture_failed', { bodyHash, error: errorMessage(error) });
      }

      let yjsHash: string | undefined;
      try {
        const state = deps.liveEditorState() ?? (await deps.storage().loadDocumentState(root, document.id));
        if (state && state.byteLength > 0) yjsHash = await storeObject(root, state);
      } catch (error) {
        log.warn('inquiry_yjs_capture_failed', { documentId: document.id, error: errorMessage(error) });
      }
      const bundleSources: SnapshotBundle['sources'] = [];
      for (const id of sourceIds) {
        const source = sourcesById.get(id);
        if (!source) continue;
        try {
          const text = await deps.storage().readSourceFile(root, source.path);
          const contentHash = await storeObject(root, encode(text));
          bundleSources.push({ id, title: source.title, path: source.path, content_hash: contentHash });
        } catch (error) {
          log.warn('inquiry_source_capture_failed', { sourceId: id, error: errorMessage(error) });
        }
      }
      const live = liveDocumentAnnotations(annotations, document.id);
      const seen = new Set(live.map((a) => a.id));
      const bundleAnnotations: Annotation[] = [...live];
      for (const a of annotations)
        if (a.target_kind === 'source' && sourceIds.includes(a.target.source_id) && !seen.has(a.id)) {
          seen.add(a.id);
          bundleAnnotations.push(a);
        }
      let snapshotHash: string | undefined;
      try {
        const bundle = InquirySnapshotBundle.parse({ annotations: bundleAnnotations, sources: bundleSources });
        snapshotHash = await storeObject(root, encode(JSON.stringify(bundle)));
      } catch (error) {
        log.warn('inquiry_bundle_capture_failed', { documentId: document.id, error: errorMessage(error) });
      }
      if (targetMoved(target)) return fail(ACTIVE_DOCUMENT_CHANGED);

      const draft = {
        id: makeId('iqc'),
        document_id: document.id,
        committed_at: nowIso(),
        inquiry_text: trimmedOrNull(document.inquiry),
        ...(why ? { why } : {}),
        ...(options.dialogueThreadId ? { dialogue_thread_id: options.dialogueThreadId } : {}),
        body_hash: bodyHash,
        ...(yjsHash ? { yjs_hash: yjsHash } : {}),
        ...(snapshotHash ? { snapshot_hash: snapshotHash } : { annotation_snapshots: bundleAnnotations.map(flatCopy) }),
        source_ids: sourceIds,
        source_snapshots: sourceSnapshots,
      };

      const committed = await queue(async (): Promise<InquiryCommit | null> => {
        if (targetMoved(target)) return fail(ACTIVE_DOCUMENT_CHANGED);
        if (get().rootPath !== root) cache = await deps.storage().loadInquiryLog(root);
        const cacheTip = commitsForDocument(cache.commits, document.id)[0] ?? null;
        const parent = atTip ? (cacheTip?.id ?? null) : base;
        try {
          const commit = InquiryCommit.parse({ ...draft, parent_id: parent });
          const next = InquiryLogFile.parse({ version: 1, commits: [...cache.commits, commit] }) as InquiryLogFile;
          await deps.storage().saveInquiryLog(root, next);
          const kind = (cacheTip?.inquiry_text ?? null) === commit.inquiry_text ? 'same-inquiry' : 'milestone';
          cache = next;
          set({ rootPath: root, commits: next.commits, error: null });
          log.info('inquiry_snapshot_committed', { documentId: commit.document_id, commitId: commit.id, hasWhy: Boolean(commit.why), kind });
          return commit;
        } catch (error) {
          return fail(errorMessage(error));
        }
      });
      if (!committed) return null;

      if (!(await deps.documents.setInquiryBase(root, committed.id, target))) return fail(ACTIVE_DOCUMENT_CHANGED);

      const parentCommit = committed.parent_id ? get().commits.find((c) => c.id === committed.parent_id) : undefined;
      const parentInquiry = trimmedOrNull(parentCommit?.inquiry_text);
      if (parentInquiry !== trimmedOrNull(committed.inquiry_text)) {
        const evidence = inquiryEvidence(deps.annotations(), document.id);
        if (evidence.length > 0) {
          set({ pendingReTriage: { documentId: document.id, sinceCommitId: committed.id, edgeAnnotationIds: evidence.map((e) => e.annotationId) } });
          log.info('inquiry_retriage_surfaced', { documentId: document.id, commitId: committed.id, edges: evidence.length });
        }
      }
      return committed;
    }

    const passOn = (options?: { why?: string; dialogueThreadId?: string }) => ({
      ...(options?.why !== undefined ? { why: options.why } : {}),
      ...(options?.dialogueThreadId !== undefined ? { dialogueThreadId: options.dialogueThreadId } : {}),
    });

    return {
      rootPath: null,
      commits: [],
      loading: false,
      error: null,
      pendingReTriage: null,

      async loadForWorkspace(root) {
        await withLoading(set, () =>
          queue(async () => {
            const file = await deps.storage().loadInquiryLog(root);
            cache = file;
            set({ rootPath: root, commits: file.commits });
          }),
        );
      },

      snapshotCurrentState(root, options) {
        return commitInquirySnapshot(root, passOn(options));
      },

      async saveInquiryChange(root, change) {
        const from = trimmedOrNull(change.fromInquiry);
        const to = trimmedOrNull(change.toInquiry);
        if (from === to) return null;
        const document = deps.documents.document();
        const relativePath = deps.documents.relativePath();
        if (!document || !relativePath) return null;
        if (change.documentId !== undefined && change.documentId !== document.id) return fail(ACTIVE_DOCUMENT_CHANGED);
        const target: DocumentTarget = { documentId: document.id, relativePath };
        const current = trimmedOrNull(document.inquiry);
        if (current !== from && current !== to) return fail(INQUIRY_CHANGED_WHILE_PENDING);

        if (current === from) {
          const sourceIds = snapshotSourceIds(document, deps.annotations(), deps.sources(), { bodyIsOpen: true });
          const needed = from !== null || hasContent(document, sourceIds);
          const tip = commitsForDocument(get().commits, document.id)[0];
          const recorded = Boolean(tip) && trimmedOrNull(tip!.inquiry_text) === from && document.inquiry_base === tip!.id;
          if (needed && !recorded && !(await commitInquirySnapshot(root, {}))) return null;
          if (targetMoved(target)) return fail(ACTIVE_DOCUMENT_CHANGED);
          if (!(await deps.documents.setInquiry(root, to, target))) return fail(INQUIRY_CHANGE_FAILED);
        }

        const after = deps.documents.document();
        if (!after || after.id !== target.documentId || deps.documents.relativePath() !== target.relativePath) return fail(ACTIVE_DOCUMENT_CHANGED);
        if (trimmedOrNull(after.inquiry) !== to) return fail(INQUIRY_CHANGED_WHILE_PENDING);
        const tip = commitsForDocument(get().commits, after.id)[0];
        if (tip && after.inquiry_base === tip.id && trimmedOrNull(tip.inquiry_text) === to) return tip;
        return commitInquirySnapshot(root, passOn(change));
      },

      async retreatAndFork(root, commitId, options) {
        const document = deps.documents.document();
        if (!document) return null;
        const own = commitsForDocument(get().commits, document.id);
        const commit = own.find((c) => c.id === commitId);
        if (!commit) return fail(RETREAT_TARGET_MISSING);
        const fromTipId = document.inquiry_base ?? own[0]?.id ?? null;
        if (commit.id === fromTipId) return null;

        const bodyObject = await readObject(root, commit.body_hash);
        if (bodyObject.damaged) return fail(RETREAT_BODY_DAMAGED);
        if (!bodyObject.bytes) return fail(RETREAT_BODY_MISSING);
        const body = stripTitleHeading(new TextDecoder().decode(bodyObject.bytes), document.title);

        // A commit with a bundle keeps its comments only there: without it, restoring would mark
        // every live comment of the document deleted, so the retreat stops before anything changes.
        let bundle: SnapshotBundle | null = null;
        if (commit.snapshot_hash) {
          const read = await readObject(root, commit.snapshot_hash);
          if (read.damaged) return fail(RETREAT_COMMENTS_DAMAGED);
          if (!read.bytes) return fail(RETREAT_COMMENTS_MISSING);
          try {
            bundle = InquirySnapshotBundle.parse(JSON.parse(new TextDecoder().decode(read.bytes)));
          } catch (error) {
            log.warn('inquiry_bundle_parse_failed', { commitId: commit.id, error: errorMessage(error) });
            return fail(RETREAT_COMMENTS_DAMAGED);
          }
        }

        const left = await commitInquirySnapshot(root, passOn(options));
        if (!left) return null;
        let documentState: Uint8Array | null = null;
        if (commit.yjs_hash) {
          const read = await readObject(root, commit.yjs_hash);
          if (read.bytes && read.bytes.byteLength > 0) documentState = read.bytes;
        }

        const now = nowIso();
        const ofDocument = (a: Annotation): a is DocumentAnnotation => a.target_kind === 'document' && a.target.document_id === document.id;
        let restored: DocumentAnnotation[];
        if (bundle) restored = bundle.annotations.filter(ofDocument);
        else {
          const liveById = new Map(deps.annotations().map((a) => [a.id, a]));
          restored = commit.annotation_snapshots
            .filter((c) => c.target_kind === 'document' && c.document_id === document.id)
            .map((c) => {
              const liveOne = liveById.get(c.id);
              return liveOne && ofDocument(liveOne) ? liveOne : rebuildComment(c, document.id, now);
            });
        }
        if (!(await deps.restoreDocumentAnnotations(root, document.id, restored))) return fail(RETREAT_ANNOTATIONS_FAILED);

        const ranges = resolveCommentAnchors(document.id, body, restored);
        const drifted: string[] = [];
        if (bundle) {
          for (const s of bundle.sources) {
            try {
              const text = await deps.storage().readSourceFile(root, s.path);
              if (sha256Hex(text) !== s.content_hash) drifted.push(s.id);
            } catch {
              drifted.push(s.id);
            }
          }
        }
        log.info('inquiry_reanchored', {
          documentId: document.id,
          restored: restored.length,
          attached: ranges.length,
          exact: documentState !== null,
          driftedSources: drifted.length,
        });

        const ok = await deps.documents.restoreWorkingTree(root, {
          body,
          inquiry: commit.inquiry_text,
          inquiryBase: commit.id,
          commentAnchorRanges: ranges,
          documentState,
        });
        if (!ok) return fail(RETREAT_RESTORE_FAILED);
        await appEvents.emit('inquiryRetreated', {
          workspacePath: root,
          documentId: document.id,
          fromTipId: fromTipId ?? left.id,
          toCommitId: commit.id,
          ...(drifted.length > 0 ? { driftedSourceIds: drifted } : {}),
        });
        log.info('inquiry_retreated', { documentId: document.id, fromTipId, toCommitId: commit.id, hasWhy: Boolean(options.why?.trim()) });
        return left;
      },

      clearError: () => set({ error: null }),
      dismissPendingReTriage: () => set({ pendingReTriage: null }),
      resolvePendingReTriageEdge(annotationId) {
        const pending = get().pendingReTriage;
        if (!pending) return;
        const rest = pending.edgeAnnotationIds.filter((id) => id !== annotationId);
        set({ pendingReTriage: rest.length > 0 ? { ...pending, edgeAnnotationIds: rest } : null });
      },
      reset() {
        cache = emptyInquiryLog();
        set({ rootPath: null, commits: [], loading: false, error: null, pendingReTriage: null });
      },
    };
  });

  /** Drops a deleted document's commits from the log (its objects stay). */
  const dropDocument = (root: string, documentId: string): Promise<void> =>
    queue(async () => {
      const held = store.getState().rootPath === root;
      const file = held ? cache : await deps.storage().loadInquiryLog(root);
      const kept = file.commits.filter((c) => c.document_id !== documentId);
      if (kept.length === file.commits.length) return;
      const next: InquiryLogFile = { version: 1, commits: kept };
      await deps.storage().saveInquiryLog(root, next);
      if (held) {
        cache = next;
        store.setState({ commits: kept });
      }
    });

  return Object.assign(store, { dropDocument });
}

export type InquiryLogStore = ReturnType<typeof createInquiryLogStore>;

export function subscribeInquiryLogStore(store: InquiryLogStore): () => void {
  const offs = [
    appEvents.subscribe('workspaceChanged', () => store.getState().reset()),
    subscribeStore('documentDeleted', store, ({ workspacePath, documentId }) => store.dropDocument(workspacePath, documentId)),
  ];
  return () => offs.forEach((off) => off());
}
