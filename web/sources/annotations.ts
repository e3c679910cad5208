// The write half of the annotations store: comments on documents and highlights on sources are
// created, edited, resolved, re-attached and deleted here, saved whole through the storage, kept
// in step with the highlight markers of Markdown source files and announced on the event bus.
//
// Every operation runs through one serial queue and reads the store's list when its turn comes,
// so two overlapping writes can never save over each other's records. Events are emitted after
// the queued part has finished, so a subscriber that writes annotations itself cannot wait on
// the queue it was called from.
import { create, type StoreApi } from 'zustand';

import { appEvents as defaultEvents, createLogger, createSerialQueue, errorMessage, type AppEventMap, type AppEvents } from '../core';
import { reconcileMentions } from '../editor';
import { sourceBlockTexts } from './reader/blockTexts';
import {
  bodyBlockTexts,
  cleanSourceBody,
  findReattachCandidates,
  hashSourceText,
  makeId as defaultMakeId,
  nowIso,
  parseSourceFile,
  REATTACH_THRESHOLD,
  resolveTextAnchor,
  serializeSourceFile,
  sourceFormat,
  WorkspaceStorage,
  type Annotation,
  type CommentAnchor,
  type CommentAnchorRange,
  type DocumentAnnotation,
  type InquiryLink,
  type Mention,
  type SourceAnnotation,
  type TextAnchor,
  type WorkspaceStorageImpl,
} from '../workspace';

const log = createLogger('annotations');

// Thrown out of a plan that changes nothing, so the storage does not write the file.
const UNCHANGED = Symbol('unchanged');

/** Context kept on each side of a new highlight. */
export const HIGHLIGHT_CONTEXT_CHARS = 32;
export const NOT_LOADED_ERROR = 'Annotations are not loaded yet; refusing to save to avoid overwriting data on disk.';

/** Flags that ride on records in memory between operations and are never written. */
export type LiveAnnotation = Annotation & { _drifted?: boolean; _fuzzy?: boolean };

export interface AnnotationsWriteState {
  annotations: LiveAnnotation[];
  loading: boolean;
  loaded: boolean;
  error: string | null;
}

/** What the operations need of the annotations store: its state and a merging setter. */
export type AnnotationsStoreHandle = Pick<StoreApi<AnnotationsWriteState>, 'getState' | 'setState'>;

/** The annotations state this area uses until the frame installs the editor's store. */
export const annotationsState = create<AnnotationsWriteState>()(() => ({ annotations: [], loading: false, loaded: false, error: null }));

export type BlockAnchor = TextAnchor;
export interface SourceRef {
  id: string;
  path: string;
}

export type NotFoundPolicy = 'drop' | 'orphan';

export interface AnchorSourceQuoteInput {
  id: string;
  sourceId: string;
  sourceBody: string;
  sourcePath: string;
  sourceContentHash: string;
  quote: string;
  body?: string;
  kind?: SourceAnnotation['kind'];
  author: 'writer' | 'ai';
  authorProvenance?: SourceAnnotation['author_provenance'];
  lifecycle?: SourceAnnotation['lifecycle'];
  link?: InquiryLink;
  now: string;
  notFoundPolicy?: NotFoundPolicy;
}

export type AnchorSourceQuoteResult = { status: 'not_found' } | { status: 'attached' | 'orphaned'; annotation: SourceAnnotation };

const orphaned = (snapshot: string, at: string): CommentAnchor => ({ state: 'orphaned', text_snapshot: snapshot, prefix: '', suffix: '', orphaned_at: at });

// The block texts of the last body parsed: one operation asks for the same body's blocks more
// than once (the new anchor, then the markers), and a long body takes a while to parse.
let lastBlocks: { body: string; blocks: string[] } | null = null;
function blockTextsOf(body: string): string[] {
  if (lastBlocks?.body !== body) lastBlocks = { body, blocks: bodyBlockTexts(body) };
  return lastBlocks.blocks;
}

/** A highlight for a quote given as text: exact, within one block, found once. */
export function anchorSourceQuote(input: AnchorSourceQuoteInput): AnchorSourceQuoteResult {
  const policy = input.notFoundPolicy ?? 'drop';
  let anchor: CommentAnchor | null = null;
  let status: 'attached' | 'orphaned' = 'orphaned';
  if (input.quote !== '') {
    const hits: Array<{ block: string; at: number }> = [];
    for (const block of blockTextsOf(input.sourceBody)) {
      let from = 0;
      while (hits.length < 2) {
        const at = block.indexOf(input.quote, from);
        if (at < 0) break;
        hits.push({ block, at });
        from = at + 1;
      }
      if (hits.length >= 2) break;
    }
    if (hits.length === 1) {
      const { block, at } = hits[0];
      const end = at + input.quote.length;
      anchor = {
        state: 'attached',
        text_snapshot: input.quote,
        prefix: block.slice(Math.max(0, at - HIGHLIGHT_CONTEXT_CHARS), at),
        suffix: block.slice(end, end + HIGHLIGHT_CONTEXT_CHARS),
      };
      status = 'attached';
    } else if (hits.length > 1) {
      anchor = orphaned(input.quote, input.now);
    }
  }
  if (!anchor) {
    if (policy === 'drop') return { status: 'not_found' };
    anchor = orphaned(input.quote, input.now);
  }
  const annotation: SourceAnnotation = {
    id: input.id,
    target_kind: 'source',
    target: { kind: 'source', source_id: input.sourceId, source_path: input.sourcePath, source_content_hash: input.sourceContentHash },
    anchor,
    ...(input.body !== undefined ? { body: input.body } : {}),
    ...(input.kind !== undefined ? { kind: input.kind } : {}),
    author: input.author,
    ...(input.authorProvenance !== undefined ? { author_provenance: input.authorProvenance } : {}),
    ...(input.lifecycle !== undefined ? { lifecycle: input.lifecycle } : {}),
    links: input.link ? [input.link] : [],
    mentions: [],
    created_at: input.now,
    updated_at: input.now,
  };
  return { status, annotation };
}

/** The stored anchor of a new highlight made from a block anchor in the clean text. */
export function toHighlightAnchor(anchor: BlockAnchor, cleanText: string, now: string): CommentAnchor {
  if (anchor.state !== 'attached') return orphaned(anchor.text_snapshot, now);
  const blocks = blockTextsOf(cleanText);
  const startBlock = blocks[anchor.start.block_index] ?? '';
  const endBlock = blocks[anchor.end.block_index] ?? '';
  return {
    state: 'attached',
    text_snapshot: anchor.text_snapshot,
    prefix: startBlock.slice(Math.max(0, anchor.start.offset - HIGHLIGHT_CONTEXT_CHARS), anchor.start.offset),
    suffix: endBlock.slice(anchor.end.offset, anchor.end.offset + HIGHLIGHT_CONTEXT_CHARS),
  };
}

/** The marker range of a block anchor; none for an orphaned one. */
export function markerRangeOf(commentId: string, anchor: BlockAnchor): CommentAnchorRange | null {
  if (anchor.state !== 'attached') return null;
  return {
    commentId,
    blockIndex: anchor.start.block_index,
    startInBlock: anchor.start.offset,
    ...(anchor.end.block_index !== anchor.start.block_index ? { endBlockIndex: anchor.end.block_index } : {}),
    endInBlock: anchor.end.offset,
    markedText: anchor.text_snapshot,
  };
}

const withoutFlags = (a: LiveAnnotation): Annotation => {
  const { _drifted, _fuzzy, ...rest } = a;
  void _drifted;
  void _fuzzy;
  return rest as Annotation;
};
const sameRecord = (a: LiveAnnotation, b: LiveAnnotation): boolean => JSON.stringify(withoutFlags(a)) === JSON.stringify(withoutFlags(b));

/** Re-anchors one source's highlights against its current file text. */
export function reanchorSourceHighlights(highlights: readonly LiveAnnotation[], fileText: string, now: string): LiveAnnotation[] {
  // Parsing a long source into blocks takes a while: a source without highlights skips it.
  if (highlights.length === 0) return [];
  const clean = cleanSourceBody(fileText);
  const blocks = blockTextsOf(clean);
  const hash = hashSourceText(clean);
  const joined = blocks.join('\n');
  return highlights.map((original) => {
    if (original.target_kind !== 'source') return original;
    const h = { ...withoutFlags(original) } as SourceAnnotation;
    const stored = h.target.source_content_hash;
    const drifted = stored !== undefined && stored !== hash;
    const withHash = (record: SourceAnnotation): SourceAnnotation =>
      record.target.source_content_hash ? record : { ...record, target: { ...record.target, source_content_hash: hash } };
    let next: LiveAnnotation = h;
    const old = h.anchor;
    if (old.state !== 'doc-level') {
      const placed = resolveTextAnchor(blocks, old);
      if (placed.state === 'attached') {
        const wasAttached = old.state === 'attached';
        next = withHash({
          ...h,
          anchor: { state: 'attached', text_snapshot: placed.text, prefix: wasAttached ? old.prefix : '', suffix: wasAttached ? old.suffix : '' },
          updated_at: wasAttached ? h.updated_at : now,
        });
      } else if (old.state === 'orphaned') {
        const [found] = findReattachCandidates(joined, old.text_snapshot, { max: 1, minConfidence: REATTACH_THRESHOLD, haystack: joined });
        if (found)
          next = {
            ...withHash({
              ...h,
              anchor: { state: 'attached', text_snapshot: found.anchor.text_snapshot, prefix: old.prefix, suffix: old.suffix },
              updated_at: now,
            }),
            _fuzzy: true,
          };
      } else {
        next = { ...h, anchor: { state: 'orphaned', text_snapshot: old.text_snapshot, prefix: old.prefix, suffix: old.suffix, orphaned_at: now }, updated_at: now };
      }
    }
    return drifted ? { ...next, _drifted: true } : next;
  });
}

export interface AnnotationDeps {
  storage: () => Pick<WorkspaceStorageImpl, 'loadAnnotations' | 'updateAnnotations' | 'readSourceFile' | 'writeSourceFile'>;
  store: () => AnnotationsStoreHandle;
  events: AppEvents;
  now: () => string;
  makeId: (prefix: string) => string;
  /** A source file was rewritten with new markers: the selected source's text follows it. */
  onSourceFileRewritten?: (sourceId: string, text: string) => void;
  /** Splits a source's text into blocks off the page's thread (shared with its reader). */
  splitBlocks?: (sourceId: string, body: string) => Promise<readonly string[]>;
}

type Emit = { [K in keyof AppEventMap]: { event: K; payload: AppEventMap[K] } }[keyof AppEventMap];

export interface AnnotationUpdatePatch {
  body?: string;
  author?: 'writer' | 'ai';
  anchor?: CommentAnchor;
  mentions?: Mention[];
  inquiry_relation?: SourceAnnotation['inquiry_relation'];
  lifecycle?: 'proposed' | 'resolved' | null;
  resolved_at?: string | null;
  resolved_via?: 'manual' | 'task' | null;
  ai_feedback?: { rating: 'positive'; rated_at: string } | null;
  proposed_edit?: DocumentAnnotation['proposed_edit'] | null;
}

export function createAnnotationActions(deps: AnnotationDeps) {
  const queue = createSerialQueue();
  const state = () => deps.store().getState();
  const set = (patch: Partial<AnnotationsWriteState>) => deps.store().setState(patch);

  /** Runs a write in turn; its events go out once it is done. Failures land in `error`. */
  async function write<T>(method: string, failure: T, task: (emit: (e: Emit) => void) => Promise<T>): Promise<T> {
    const events: Emit[] = [];
    const result = await queue(async () => {
      if (!state().loaded) {
        log.warn('annotation_write_blocked_not_loaded', { method });
        set({ error: NOT_LOADED_ERROR });
        return failure;
      }
      try {
        return await task((e) => events.push(e));
      } catch (error) {
        log.error(`${method} failed`, error);
        set({ error: errorMessage(error) });
        events.length = 0;
        return failure;
      }
    });
    for (const e of events) await deps.events.emit(e.event, e.payload as never);
    return result;
  }

  /**
   * Reads annotations.json, lets the plan change the list and saves it, alone for that file (the
   * storage's own serialisation of the file), then puts the saved list in the store. The plan sees
   * the records on disk with the in-memory flags the store holds for them; null leaves the file
   * as it is. Answers the saved list, or null when nothing was saved.
   */
  async function commit(root: string, plan: (list: LiveAnnotation[]) => LiveAnnotation[] | null): Promise<LiveAnnotation[] | null> {
    const flags = new Map(state().annotations.filter((a) => a._drifted || a._fuzzy).map((a) => [a.id, a]));
    let planned: LiveAnnotation[] | null = null;
    try {
      await deps.storage().updateAnnotations(root, (disk) => {
        const withFlags = disk.map((a) => {
          const live = flags.get(a.id);
          return live ? { ...a, ...(live._drifted ? { _drifted: true } : {}), ...(live._fuzzy ? { _fuzzy: true } : {}) } : a;
        });
        planned = plan(withFlags);
        if (planned === null) throw UNCHANGED;
        return planned.map(withoutFlags);
      });
    } catch (error) {
      if (error === UNCHANGED) return null;
      throw error;
    }
    const saved = planned as LiveAnnotation[] | null;
    if (saved) set({ annotations: saved, error: null });
    return saved;
  }

  async function syncSourceMarkers(
    root: string,
    source: SourceRef,
    highlights: readonly LiveAnnotation[],
    extraRanges: readonly CommentAnchorRange[] = [],
    emit?: (e: Emit) => void,
  ): Promise<void> {
    try {
      let text: string;
      text = await deps.storage().readSourceFile(root, source.path);
      const parsed = parseSourceFile(text);
      if (parsed.isLegacy) {
        log.warn('source.legacy_skip_marker_sync', { source_id: source.id });
        return;
      }
      if (sourceFormat(parsed) === 'pdf') return;
      const extraIds = new Set(extraRanges.map((r) => r.commentId));
      const blocks = blockTextsOf(parsed.body);
      const ranges: CommentAnchorRange[] = [];
      for (const h of highlights) {
        if (h.deleted_at || h.anchor.state !== 'attached' || extraIds.has(h.id)) continue;
        const placed = resolveTextAnchor(blocks, h.anchor);
        if (placed.state !== 'attached') continue;
        ranges.push({
          commentId: h.id,
          blockIndex: placed.start.blockIndex,
          startInBlock: placed.start.offset,
          ...(placed.end.blockIndex !== placed.start.blockIndex ? { endBlockIndex: placed.end.blockIndex } : {}),
          endInBlock: placed.end.offset,
          markedText: placed.text,
        });
      }
      ranges.push(...extraRanges);
      if (ranges.length === 0) return;
      const present = parsed.commentAnchorRanges ?? [];
      const ids = new Set(ranges.map((r) => r.commentId));
      const next = [...present.filter((r) => !ids.has(r.commentId)), ...ranges];
      const same =
        next.length === present.length &&
        next.every((r, i) => {
          const p = present[i];
          return p.commentId === r.commentId && (p.endBlockIndex ?? p.blockIndex) === (r.endBlockIndex ?? r.blockIndex) && p.startInBlock === r.startInBlock && p.endInBlock === r.endInBlock;
        });
      if (same) return;
      const rewritten = serializeSourceFile(parsed, { commentRanges: next });
      try {
        await deps.storage().writeSourceFile(root, source.path, rewritten);
      } catch (error) {
        log.warn('source.marker_sync_write_failed', { source_id: source.id, source_path: source.path, error: errorMessage(error) });
        return;
      }
      deps.onSourceFileRewritten?.(source.id, rewritten);
      const event: Emit = { event: 'sourceFileRewritten', payload: { workspacePath: root, sourceId: source.id, content: rewritten } };
      if (emit) emit(event);
      else await deps.events.emit(event.event, event.payload);
    } catch (error) {
      log.warn('source.marker_sync_failed', { source_id: source.id, error: errorMessage(error) });
    }
  }

  /** Syncs the markers of every source the records touch, one source at a time. */
  async function syncGroups(root: string, list: readonly LiveAnnotation[], touched: readonly LiveAnnotation[], emit: (e: Emit) => void) {
    const groups = new Map<string, SourceRef>();
    for (const a of touched)
      if (a.target_kind === 'source') groups.set(`${a.target.source_id}\u0000${a.target.source_path}`, { id: a.target.source_id, path: a.target.source_path });
    for (const source of groups.values()) {
      const live = list.filter((a) => a.target_kind === 'source' && !a.deleted_at && a.anchor.state === 'attached' && a.target.source_id === source.id && a.target.source_path === source.path);
      await syncSourceMarkers(root, source, live, [], emit);
    }
  }

  async function stripMarker(root: string, record: SourceAnnotation, emit: (e: Emit) => void): Promise<void> {
    let text: string;
    try {
      text = await deps.storage().readSourceFile(root, record.target.source_path);
    } catch (error) {
      log.warn('source.marker_strip_read_failed', { annotation_id: record.id, source_path: record.target.source_path, error: errorMessage(error) });
      return;
    }
    try {
      const parsed = parseSourceFile(text);
      if (parsed.isLegacy || !parsed.commentAnchorRanges?.some((r) => r.commentId === record.id)) return;
      const rewritten = serializeSourceFile(parsed, { commentRanges: parsed.commentAnchorRanges.filter((r) => r.commentId !== record.id) });
      await deps.storage().writeSourceFile(root, record.target.source_path, rewritten);
      deps.onSourceFileRewritten?.(record.target.source_id, rewritten);
      emit({ event: 'sourceFileRewritten', payload: { workspacePath: root, sourceId: record.target.source_id, content: rewritten } });
    } catch (error) {
      log.warn('source.marker_sync_failed', { source_id: record.target.source_id, error: errorMessage(error) });
    }
  }

  const targetOf = (a: Annotation): { documentId: string } | { sourceId: string } =>
    a.target_kind === 'document' ? { documentId: a.target.document_id } : { sourceId: a.target.source_id };

  const actions = {
    async refreshAnnotations(root: string): Promise<void> {
      await queue(async () => {
        set({ loading: true });
        try {
          const annotations = await deps.storage().loadAnnotations(root);
          set({ annotations, loaded: true, error: null, loading: false });
        } catch (error) {
          log.error('refreshAnnotations failed', error);
          set({ error: errorMessage(error), loading: false });
        }
      });
    },

    async resolveForSource(root: string, sourceId: string, fileText: string): Promise<void> {
      const events: Emit[] = [];
      // A source opened with highlights is split into blocks in a worker, the one split its
      // reader waits for too, instead of holding up the page while its first page is drawn.
      if (deps.splitBlocks && state().annotations.some((a) => a.target_kind === 'source' && a.target.source_id === sourceId && !a.deleted_at)) {
        const clean = cleanSourceBody(fileText);
        if (lastBlocks?.body !== clean) {
          const blocks = await deps.splitBlocks(sourceId, clean).catch(() => null);
          if (blocks) lastBlocks = { body: clean, blocks: [...blocks] };
        }
      }
      await queue(async () => {
        set({ loading: true });
        try {
          let reanchored: LiveAnnotation[] = [];
          let current: LiveAnnotation[] = [];
          const saved = await commit(root, (loaded) => {
            const mine = loaded.filter((a) => a.target_kind === 'source' && a.target.source_id === sourceId && !a.deleted_at);
            reanchored = reanchorSourceHighlights(mine, fileText, deps.now());
            const byId = new Map(reanchored.map((a) => [a.id, a]));
            current = loaded.map((a) => byId.get(a.id) ?? a);
            return current.some((a, i) => !sameRecord(a, loaded[i])) ? current : null;
          });
          const list = saved ?? current;
          const first = reanchored.find((a): a is LiveAnnotation & SourceAnnotation => a.target_kind === 'source');
          if (first) {
            const live = reanchored.filter((a) => a.anchor.state === 'attached');
            await syncSourceMarkers(root, { id: sourceId, path: first.target.source_path }, live, [], (e) => events.push(e));
          }
          set({ annotations: list, loaded: true, error: null, loading: false });
        } catch (error) {
          log.error('resolveForSource failed', error);
          set({ error: errorMessage(error), loading: false });
        }
      });
      for (const e of events) await deps.events.emit(e.event, e.payload as never);
    },

    addAnnotation(
      root: string,
      source: SourceRef,
      fileText: string,
      input: { anchor: BlockAnchor; body?: string; author?: 'writer' | 'ai'; lifecycle?: 'proposed' | 'resolved'; link?: InquiryLink; mentions?: Mention[] },
    ): Promise<string | null> {
      return write('addAnnotation', null as string | null, async (emit) => {
        const body = input.body?.trim() || undefined;
        const clean = cleanSourceBody(fileText);
        const now = deps.now();
        const record: SourceAnnotation = {
          id: deps.makeId('an'),
          target_kind: 'source',
          target: { kind: 'source', source_id: source.id, source_path: source.path, source_content_hash: hashSourceText(clean) },
          anchor: toHighlightAnchor(input.anchor, clean, now),
          ...(body !== undefined ? { body } : {}),
          author: input.author ?? 'writer',
          ...(input.lifecycle !== undefined ? { lifecycle: input.lifecycle } : {}),
          links: input.link ? [input.link] : [],
          mentions: reconcileMentions(body, input.mentions),
          created_at: now,
          updated_at: now,
        };
        const list = (await commit(root, (current) => [...current, record])) as LiveAnnotation[];
        const range = markerRangeOf(record.id, input.anchor);
        const live = list.filter((a) => a.target_kind === 'source' && a.target.source_id === source.id && !a.deleted_at);
        await syncSourceMarkers(root, source, live, range ? [range] : [], emit);
        return record.id;
      });
    },

    addDocumentAnnotation(
      root: string,
      documentId: string,
      anchor: CommentAnchor,
      body: string,
      options: { mentions?: Mention[]; author?: 'writer' | 'ai'; lifecycle?: 'proposed' | 'resolved' } = {},
    ): Promise<string | null> {
      const trimmed = body.trim();
      if (trimmed === '') return Promise.resolve(null);
      return write('addDocumentAnnotation', null as string | null, async (emit) => {
        const now = deps.now();
        const record: DocumentAnnotation = {
          id: deps.makeId('cm'),
          target_kind: 'document',
          target: { kind: 'document', document_id: documentId },
          anchor,
          body: trimmed,
          author: options.author ?? 'writer',
          ...(options.lifecycle !== undefined ? { lifecycle: options.lifecycle } : {}),
          links: [],
          mentions: reconcileMentions(trimmed, options.mentions),
          created_at: now,
          updated_at: now,
        };
        await commit(root, (current) => [...current, record]);
        emit({ event: 'annotationUpserted', payload: { workspacePath: root, documentId, annotationId: record.id } });
        return record.id;
      });
    },

    appendAIDocumentAnnotations(root: string, records: readonly DocumentAnnotation[]): Promise<void> {
      return write('appendAIDocumentAnnotations', undefined, async (emit) => {
        let fresh: DocumentAnnotation[] = [];
        await commit(root, (current) => {
          fresh = dropDuplicateIds(current, records);
          return fresh.length === 0 ? null : [...current, ...fresh];
        });
        for (const r of fresh) emit({ event: 'annotationUpserted', payload: { workspacePath: root, documentId: r.target.document_id, annotationId: r.id } });
      });
    },

    appendAISourceAnnotations(root: string, records: readonly SourceAnnotation[]): Promise<boolean> {
      return write('appendAISourceAnnotations', false, async (emit) => {
        let fresh: SourceAnnotation[] = [];
        const list = await commit(root, (current) => {
          fresh = dropDuplicateIds(current, records);
          return fresh.length === 0 ? null : [...current, ...fresh];
        });
        if (list) await syncGroups(root, list, fresh, emit);
        return true;
      });
    },

    updateAnnotation(root: string, id: string, patch: AnnotationUpdatePatch): Promise<boolean> {
      return write('updateAnnotation', false, async (emit) => {
        let current: LiveAnnotation | undefined;
        let next: (Record<string, unknown> & Annotation) | undefined;
        let refused = false;
        await commit(root, (list) => {
          current = list.find((a) => a.id === id);
          if (!current) return null;
          if (current.target_kind === 'document' && patch.body !== undefined && patch.body.trim() === '') {
            refused = true;
            return null;
          }
          next = patched(current, patch, deps.now());
          return list.map((a) => (a.id === id ? (next as Annotation) : a));
        });
        if (refused) log.warn('annotation_update_rejected_empty_body', { annotation_id: id });
        const before = current as LiveAnnotation | undefined;
        const after = next as (Record<string, unknown> & Annotation) | undefined;
        if (!before || !after) return false;
        if (before.lifecycle !== after.lifecycle)
          log.info('annotation_lifecycle', {
            annotation_id: id,
            from: before.lifecycle ?? null,
            to: after.lifecycle ?? null,
            resolved_via: after.resolved_via ?? null,
            author_before: before.author,
            author_after: after.author,
          });
        if (after.target_kind === 'document') emit({ event: 'annotationUpserted', payload: { workspacePath: root, documentId: after.target.document_id, annotationId: id } });
        if (before.lifecycle !== 'resolved' && after.lifecycle === 'resolved')
          emit({ event: 'annotationResolved', payload: { workspacePath: root, ...targetOf(after), annotationId: id, via: after.resolved_via ?? 'manual' } });
        return true;
      });
    },

    resolveAnnotation(root: string, id: string, via: 'manual' | 'task'): Promise<boolean> {
      return actions.updateAnnotation(root, id, { lifecycle: 'resolved', resolved_at: deps.now(), resolved_via: via });
    },

    reopenAnnotation(root: string, id: string): Promise<boolean> {
      return actions.updateAnnotation(root, id, { lifecycle: null, resolved_at: null, resolved_via: null });
    },

    toggleAnnotationUseful(root: string, id: string): Promise<boolean> {
      const current = state().annotations.find((a) => a.id === id);
      if (!current || current.author !== 'ai') return Promise.resolve(false);
      if (current.ai_feedback?.rating === 'positive') return actions.updateAnnotation(root, id, { ai_feedback: null });
      return actions.updateAnnotation(root, id, {
        ai_feedback: { rating: 'positive', rated_at: deps.now() },
        ...(current.lifecycle === 'proposed' ? { lifecycle: null } : {}),
      });
    },

    deleteAnnotation(root: string, id: string): Promise<void> {
      return write('deleteAnnotation', undefined, async (emit) => {
        let deleted: LiveAnnotation | undefined;
        await commit(root, (list) => {
          const current = list.find((a) => a.id === id);
          if (!current) return null;
          const now = deps.now();
          const marked = { ...current, deleted_at: now, updated_at: now } as LiveAnnotation;
          deleted = marked;
          return list.map((a) => (a.id === id ? marked : a));
        });
        if (!deleted) return;
        if (deleted.target_kind === 'source') await stripMarker(root, deleted, emit);
        emit({ event: 'annotationsDeleted', payload: { workspacePath: root, ...targetOf(deleted), annotationIds: [id] } });
      });
    },

    reattachAnnotation(root: string, id: string, anchor: BlockAnchor, fileText: string): Promise<boolean> {
      return write('reattachAnnotation', false, async (emit) => {
        const clean = cleanSourceBody(fileText);
        let next: SourceAnnotation | undefined;
        const list = await commit(root, (current) => {
          const record = current.find((a) => a.id === id);
          if (!record || record.target_kind !== 'source') return null;
          const now = deps.now();
          const rebuilt: SourceAnnotation = {
            ...(withoutFlags(record) as SourceAnnotation),
            anchor: toHighlightAnchor(anchor, clean, now),
            updated_at: now,
            target: { ...record.target, source_content_hash: hashSourceText(clean) },
          };
          next = rebuilt;
          return current.map((a) => (a.id === id ? rebuilt : a));
        });
        if (!list || !next) return false;
        const range = markerRangeOf(id, anchor);
        const source = { id: next.target.source_id, path: next.target.source_path };
        const live = list.filter((a) => a.target_kind === 'source' && a.target.source_id === source.id && !a.deleted_at);
        await syncSourceMarkers(root, source, live, range ? [range] : [], emit);
        return true;
      });
    },

    /** Makes these the document's comments, every other one deleted; false when that could not be saved. */
    restoreDocumentAnnotations(root: string, documentId: string, annotations: readonly DocumentAnnotation[], options: { reason?: string } = {}): Promise<boolean> {
      return write('restoreDocumentAnnotations', false, async (emit) => {
        const given = new Set(annotations.map((a) => a.id));
        const now = deps.now();
        const ofDocument = (a: LiveAnnotation) => a.target_kind === 'document' && a.target.document_id === documentId;
        let dropped: string[] = [];
        await commit(root, (current) => {
          const newlyDeleted = current.filter((a) => ofDocument(a) && !given.has(a.id) && !a.deleted_at).map((a) => ({ ...a, deleted_at: now, updated_at: now }) as LiveAnnotation);
          const deletedIds = new Set(newlyDeleted.map((a) => a.id));
          const others = current.filter((a) => !given.has(a.id) && !deletedIds.has(a.id));
          dropped = current.filter((a) => ofDocument(a) && !given.has(a.id)).map((a) => a.id);
          return [...others, ...annotations, ...newlyDeleted];
        });
        if (dropped.length > 0)
          emit({ event: 'annotationsDeleted', payload: { workspacePath: root, documentId, annotationIds: dropped, reason: options.reason ?? 'delete' } });
        for (const a of annotations) emit({ event: 'annotationUpserted', payload: { workspacePath: root, documentId, annotationId: a.id } });
        return true;
      });
    },

    removeAnnotationsForSource(root: string, sourceId: string): Promise<string[]> {
      return write('removeAnnotationsForSource', [] as string[], async () => {
        let ids: string[] = [];
        await commit(root, (current) => {
          ids = current.filter((a) => a.target_kind === 'source' && a.target.source_id === sourceId).map((a) => a.id);
          if (ids.length === 0) return null;
          const now = deps.now();
          const marked = new Set(ids);
          return current.map((a) => (marked.has(a.id) ? ({ ...a, deleted_at: now, updated_at: now } as LiveAnnotation) : a));
        });
        return ids;
      });
    },

    syncSourceMarkers: (root: string, source: SourceRef, highlights: readonly LiveAnnotation[], extraRanges: readonly CommentAnchorRange[] = []) =>
      syncSourceMarkers(root, source, highlights, extraRanges),
  };
  return actions;
}

/** A record with an update applied: trimmed body, nullable keys removed by null, mentions kept in step. */
function patched(current: LiveAnnotation, patch: AnnotationUpdatePatch, now: string): Record<string, unknown> & Annotation {
  const next = { ...withoutFlags(current) } as Record<string, unknown> & Annotation;
  if (patch.body !== undefined) {
    const body = patch.body.trim();
    if (body === '') delete next.body;
    else next.body = body;
  }
  if (patch.author !== undefined) next.author = patch.author;
  if (patch.anchor !== undefined && current.target_kind === 'document') next.anchor = patch.anchor;
  if (patch.mentions !== undefined) next.mentions = patch.mentions;
  if (patch.inquiry_relation !== undefined && current.target_kind === 'source') next.inquiry_relation = patch.inquiry_relation;
  const nullable = ['lifecycle', 'resolved_at', 'resolved_via', 'ai_feedback', ...(current.target_kind === 'document' ? ['proposed_edit'] : [])] as const;
  for (const key of nullable) {
    if (!(key in patch)) continue;
    const value = (patch as Record<string, unknown>)[key];
    if (value === null) delete next[key];
    else if (value !== undefined) next[key] = value;
  }
  next.mentions = reconcileMentions(next.body, next.mentions);
  next.updated_at = now;
  return next;
}

function dropDuplicateIds<T extends { id: string }>(existing: readonly { id: string }[], records: readonly T[]): T[] {
  const seen = new Set(existing.map((a) => a.id));
  const out: T[] = [];
  for (const r of records) {
    if (seen.has(r.id)) {
      log.warn('annotation_append_dropped_duplicate_id', { annotation_id: r.id });
      continue;
    }
    seen.add(r.id);
    out.push(r);
  }
  return out;
}

export type AnnotationActions = ReturnType<typeof createAnnotationActions>;

let installedStore: AnnotationsStoreHandle = annotationsState;
let sourceRewritten: (sourceId: string, text: string) => void = () => {};

/** The frame installs the annotations store the views read (the editor area's, once it exists). */
export function configureAnnotationsStore(store: AnnotationsStoreHandle): void {
  installedStore = store;
}

/** The sources store follows marker rewrites of the selected source through this hook. */
export function onAnnotatedSourceRewritten(handler: (sourceId: string, text: string) => void): void {
  sourceRewritten = handler;
}

export const annotationActions: AnnotationActions = createAnnotationActions({
  storage: () => WorkspaceStorage,
  store: () => installedStore,
  events: defaultEvents,
  now: nowIso,
  makeId: (prefix) => defaultMakeId(prefix),
  onSourceFileRewritten: (id, text) => sourceRewritten(id, text),
  splitBlocks: sourceBlockTexts,
});
