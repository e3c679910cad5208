// The two skill run procedures: a review run on the open document and a source-analysis run on
// one source. Each prepares and checks the run's context, refuses a second run of the same skill
// on the same target, sends the one model request and applies what came back through the
// workspace's own stores: comments and proposed edits on the document's annotations, a Margin
// block in the document's Margin, source annotations anchored by fuzzy quote matching.
import { annotationActions } from '../../sources';
import { activeEditorHandle, useDocumentStore, useMarginStore } from '../../editor';
import {
  appEvents,
  confirmAction,
  createLogger,
  errorMessage,
  normalizeModel,
  notifications,
  reportError,
  type AppEventMap,
  type NotificationTone,
} from '../../core';
import {
  bodyBlockTexts,
  cleanDocumentBody,
  collapseWhitespace,
  findReattachCandidates,
  hashSourceText,
  makeId,
  nowIso,
  offsetToBlockPosition,
  sha256Hex,
  useWorkspaceStore,
  WorkspaceStorage,
  type CommentAnchor,
  type DocumentAnnotation,
  type DocumentRecord,
  type OpenedWorkspace,
  type SourceAnnotation,
  type SourceRecord,
} from '../../workspace';
import { assistantReaders } from '../hooks';
import { liveDocumentComments, projectSkillContext, skillContextInput, type SkillContextInput, type SkillSelection } from '../contextPrimitives';
import type { Skill } from './manifest';
import { runSkillSafely, type SkillOrchestratorOptions, type SkillOrchestratorResult } from './orchestrator';

const log = createLogger('skills-store');

export const SOURCE_ANALYSIS_MIN_CHARS = 200;
export const SOURCE_ANALYSIS_MAX_CHARS = 250_000;
export const QUOTE_MIN_CHARS = 6;
export const QUOTE_MIN_CONFIDENCE = 0.85;
export const ANCHOR_CONTEXT_CHARS = 32;

export type SkillRunOrigin = 'chat' | 'spotlight' | 'selection' | 'ground-claim' | 'source-panel';
export type SkillRunStatus = 'complete' | 'partial' | 'error' | 'cancelled' | 'no-op';

export interface SkillRunOptions {
  origin?: SkillRunOrigin;
  targetSourceId?: string;
  targetDocumentId?: string;
  invokingDocumentId?: string;
  invokingCommentId?: string;
}

export interface SkillRunResult {
  ok: boolean;
  status: SkillRunStatus;
  reason?: string;
  attached?: number;
  orphaned?: number;
}

/** The process-wide bookkeeping of runs: the running flag, the current run's handle, guard keys. */
export interface SkillRunHost {
  setRunning(running: boolean): void;
  current: AbortController | null;
  guards: Set<string>;
}

/** What the run procedures read and call outside themselves; tests replace any of it. */
export interface SkillRunDeps {
  workspace(): OpenedWorkspace | null;
  openDocument(): { document: DocumentRecord | null; relativePath: string | null };
  documents(): readonly { id: string; relativePath: string }[];
  sources(): readonly SourceRecord[];
  annotations(): readonly (DocumentAnnotation | SourceAnnotation)[];
  selection(): SkillSelection | null;
  confirm(message: string): boolean | Promise<boolean>;
  readSourceFile(root: string, path: string): Promise<string>;
  loadDocument(root: string, path: string): Promise<DocumentRecord>;
  /** Answers whether the comments were saved. */
  appendDocumentComments(root: string, records: readonly DocumentAnnotation[]): Promise<boolean>;
  updateAnnotation(root: string, id: string, patch: { proposed_edit: NonNullable<DocumentAnnotation['proposed_edit']> }): Promise<boolean>;
  appendSourceAnnotations(root: string, records: readonly SourceAnnotation[]): Promise<boolean>;
  appendMarginEntry(root: string, documentPath: string, entry: { markdown: string }): Promise<boolean>;
  notify(tone: NotificationTone, message: string, autoCloseMs: number): void;
  reportError(title: string, error: unknown): void;
  emit<K extends 'skillStarted' | 'skillCompleted'>(event: K, payload: AppEventMap[K]): void;
  orchestrate(options: SkillOrchestratorOptions): Promise<SkillOrchestratorResult>;
}

export function defaultSkillRunDeps(): SkillRunDeps {
  return {
    workspace: () => useWorkspaceStore.getState().workspace,
    openDocument: () => {
      const { document, selectedRelativePath } = useDocumentStore.getState();
      return { document, relativePath: selectedRelativePath };
    },
    documents: () => useWorkspaceStore.getState().documents,
    sources: () => assistantReaders().sources(),
    annotations: () => assistantReaders().annotations(),
    selection: () => {
      const payload = activeEditorHandle()?.captureSelectionPayload() ?? null;
      return payload ? { text: payload.text, firstBlockIndex: payload.firstBlockIndex, lastBlockIndex: payload.lastBlockIndex } : null;
    },
    confirm: confirmAction,
    readSourceFile: (root, path) => WorkspaceStorage.readSourceFile(root, path),
    loadDocument: (root, path) => WorkspaceStorage.loadDocument(root, path),
    // The annotation writes keep a failure in the store's error; the comments are saved when the
    // store holds them afterwards.
    appendDocumentComments: async (root, records) => {
      await annotationActions.appendAIDocumentAnnotations(root, records);
      const held = new Set(assistantReaders().annotations().map((a) => a.id));
      return records.every((r) => held.has(r.id));
    },
    updateAnnotation: (root, id, patch) => annotationActions.updateAnnotation(root, id, patch),
    appendSourceAnnotations: (root, records) => annotationActions.appendAISourceAnnotations(root, records),
    appendMarginEntry: (root, path, entry) => useMarginStore.getState().appendMarginEntryToDocument(root, path, entry),
    notify: (tone, message, ms) => {
      notifications.notify(tone, message, ms);
    },
    reportError: (title, error) => void reportError(title, error),
    emit: (event, payload) => void appEvents.emit(event, payload),
    orchestrate: runSkillSafely,
  };
}

// ---- run bookkeeping ----

export function beginSkillRun(host: SkillRunHost): { runId: string; handle: AbortController } {
  const handle = new AbortController();
  host.current = handle;
  host.setRunning(true);
  return { runId: makeId('skill-run'), handle };
}

export function failSkillRun(
  host: SkillRunHost,
  deps: Pick<SkillRunDeps, 'notify'>,
  message: string,
  options: { tone?: NotificationTone; durationMs?: number; status?: SkillRunStatus } = {},
): SkillRunResult {
  const status = options.status ?? 'error';
  deps.notify(options.tone ?? 'error', message, options.durationMs ?? 4000);
  host.setRunning(false);
  host.current = null;
  return { ok: false, status, reason: message };
}

export function finishSkillRun(host: SkillRunHost, guardKey: string): void {
  host.setRunning(false);
  host.guards.delete(guardKey);
}

/** Clears the running flag and the current handle of a run that ends before its request. */
function endEarly(host: SkillRunHost): void {
  host.setRunning(false);
  host.current = null;
}

export function skillRunModel(workspace: Pick<OpenedWorkspace, 'settings'> | null | undefined): string {
  return normalizeModel(workspace?.settings.ai?.default_model);
}

const originOf = (options: SkillRunOptions): SkillRunOrigin => options.origin ?? 'chat';

// ---- review runs on the open document ----

interface EmittedComment {
  body: string;
  anchor_kind: string;
}

export async function runDocumentSkill(
  skill: Skill,
  skillId: string,
  host: SkillRunHost,
  options: SkillRunOptions,
  deps: SkillRunDeps = defaultSkillRunDeps(),
): Promise<SkillRunResult> {
  const { runId, handle } = beginSkillRun(host);
  const started = Date.now();
  const { manifest } = skill;
  const name = manifest.display_name;
  const origin = originOf(options);
  const workspace = deps.workspace();
  const root = workspace?.rootPath ?? null;
  const model = skillRunModel(workspace);
  const { document, relativePath } = deps.openDocument();
  if (!document || !root) {
    deps.notify('error', 'No active document', 4000);
    endEarly(host);
    return { ok: false, status: 'no-op', reason: 'no-active-document' };
  }
  const complete = (status: string, emittedCount: number, durationMs: number): void =>
    deps.emit('skillCompleted', { workspacePath: root, documentId: document.id, skillId, origin, emittedCount, durationMs, runId, status });

  // A proposed edit is grounded in the comment that asked for it and the source it mentions.
  const proposedEdit = manifest.output_contract.produces === 'proposed_edit';
  let targetSource: SkillContextInput['targetSource'] = null;
  if (proposedEdit) {
    const refuse = (message: string) => failSkillRun(host, deps, message, { tone: 'warning', status: 'no-op', durationMs: 4500 });
    const comment = liveDocumentComments(deps.annotations(), document.id).find((c) => c.id === options.invokingCommentId);
    if (!comment) return refuse('No comment to ground');
    const sourceId = comment.mentions.find((m) => m.target_kind === 'source')?.target_source_id;
    if (!sourceId) return refuse('@mention a source in the comment first');
    const source = deps.sources().find((s) => s.id === sourceId);
    if (!source) return refuse('Mentioned source not found');
    let text: string;
    try {
      text = cleanDocumentBody(await deps.readSourceFile(root, source.path));
    } catch (error) {
      log.warn('skills-grounding-source-read-failed', { sourceId, error: errorMessage(error) });
      return refuse("Couldn't read the mentioned source");
    }
    if (text.trim() === '') return refuse('Mentioned source is empty');
    targetSource = { record: { id: source.id, title: source.title }, content: text };
  }

  const selection = deps.selection();

  if (!proposedEdit && manifest.context_contract.requires.includes('selection') && selection) {
    const blocks = bodyBlockTexts(document.body).length;
    if (blocks > 0 && selection.firstBlockIndex === 0 && selection.lastBlockIndex >= blocks - 1) {
      log.info('skills_whole_document_confirm', { skillId, documentId: document.id });
      if (!(await deps.confirm(`${name} will replace the entire document. Undo will restore it. Continue?`))) {
        endEarly(host);
        complete('cancelled', 0, 0);
        return { ok: false, status: 'cancelled', reason: 'user-cancelled' };
      }
    }
  }

  const scope = proposedEdit ? (options.invokingCommentId ?? '') : selection ? sha256Hex(selection.text).slice(0, 16) : 'no-selection';
  const guardKey = [document.id, skillId, scope].join(':');
  if (host.guards.has(guardKey)) {
    log.info('skills_concurrent_invocation_blocked', { skillId, documentId: document.id });
    deps.notify('warning', `${name} already running on this selection`, 4000);
    endEarly(host);
    return { ok: false, status: 'no-op', reason: 'concurrent-run' };
  }
  host.guards.add(guardKey);

  const projected = projectSkillContext(skill, skillContextInput(document, selection, targetSource));
  if (!projected.ok) {
    const noSelection = projected.missing.includes('selection');
    const message = noSelection ? 'Select text to deconstruct' : `Skill refused: missing ${projected.missing.join(', ')}`;
    log.info('skills_refused_missing_context', { skillId, missing: projected.missing });
    deps.notify(noSelection ? 'warning' : 'error', message, 4500);
    endEarly(host);
    host.guards.delete(guardKey);
    complete('error', 0, 0);
    return { ok: false, status: 'error', reason: message };
  }

  const comments: EmittedComment[] = [];
  let margin: { heading: string; body: string } | null = null;
  let edit: { replacement: string } | null = null;
  deps.emit('skillStarted', { workspacePath: root, skillId, origin, runId });
  const result = await deps.orchestrate({
    skill,
    projectedContext: projected.payload,
    model,
    signal: handle.signal,
    callbacks: {
      onCommentEmit: (input) => comments.push(input as EmittedComment),
      onMarginEmit: (input) => {
        margin = input as { heading: string; body: string };
      },
      onProposedEditEmit: (input) => {
        edit = input as { replacement: string };
      },
    },
  });
  if (host.current === handle) host.current = null;
  const durationMs = Date.now() - started;

  if (handle.signal.aborted) {
    finishSkillRun(host, guardKey);
    complete('cancelled', 0, durationMs);
    return { ok: false, status: 'cancelled', reason: 'stream-cancelled' };
  }
  if (deps.openDocument().document?.id !== document.id) {
    log.info('skills_doc_switch_cancelled', { skillId, documentId: document.id });
    finishSkillRun(host, guardKey);
    complete('cancelled', 0, durationMs);
    return { ok: false, status: 'cancelled', reason: 'document-changed' };
  }

  // Each output is applied on its own: one that fails to save is logged and the others still go in.
  let attempted = 0;
  let saved = 0;
  const applied = (ok: boolean): void => {
    attempted += 1;
    if (ok) saved += 1;
  };
  const foundEdit = edit as { replacement: string } | null;
  if (foundEdit && options.invokingCommentId) {
    try {
      const ok = await deps.updateAnnotation(root, options.invokingCommentId, {
        proposed_edit: { replacement: foundEdit.replacement, author: 'ai', created_at: nowIso() },
      });
      if (!ok) log.warn('skills-proposed-edit-persist-failed', { skillId, commentId: options.invokingCommentId });
      applied(ok);
    } catch (error) {
      log.warn('skills-proposed-edit-persist-failed', { skillId, error: errorMessage(error) });
      applied(false);
    }
  }
  if (comments.length > 0) {
    const now = nowIso();
    const records: DocumentAnnotation[] = comments.map((c) => ({
      id: makeId('cm'),
      target_kind: 'document',
      target: { kind: 'document', document_id: document.id },
      author: 'ai',
      links: [],
      mentions: [],
      created_at: now,
      updated_at: now,
      anchor: { state: 'doc-level', scope: c.anchor_kind === 'inquiry' ? 'inquiry' : 'document' } as CommentAnchor,
      body: c.body,
    }));
    try {
      const ok = await deps.appendDocumentComments(root, records);
      if (!ok) log.warn('skills-comment-persist-failed', { skillId, count: records.length });
      applied(ok);
    } catch (error) {
      log.warn('skills-comment-persist-failed', { skillId, error: errorMessage(error) });
      applied(false);
    }
  }
  const block = margin as { heading: string; body: string } | null;
  if (block) {
    if (relativePath) {
      try {
        const ok = await deps.appendMarginEntry(root, relativePath, { markdown: `**${block.heading.trim()}** — ${block.body.trim()}` });
        if (!ok) log.warn('skills-margin-persist-failed', { skillId, documentPath: relativePath });
        applied(ok);
      } catch (error) {
        log.warn('skills-margin-persist-failed', { skillId, error: errorMessage(error) });
        applied(false);
      }
    } else {
      log.warn('skills-margin-no-relative-path', { skillId, documentId: document.id });
      applied(false);
    }
  }

  // A run whose every output failed to save did not do its work, however the request went.
  const nothingSaved = attempted > 0 && saved === 0;
  const status = result.ok && !nothingSaved ? (result.truncated ? 'partial' : 'complete') : 'error';
  if (status === 'error') {
    const errors = nothingSaved && result.ok ? ["Couldn't save the skill's outputs"] : result.errors;
    deps.notify('error', errors[0] ?? 'Skill failed', 6000);
    deps.reportError(`Skill failed: ${name}`, new Error(errors.join('; ')));
  }
  finishSkillRun(host, guardKey);
  complete(status, result.emittedCount, durationMs);
  if (status === 'error') {
    const reason = nothingSaved && result.ok ? 'outputs-not-saved' : (result.errors[0] ?? 'skill-failed');
    return { ok: false, status: 'error', reason };
  }
  return { ok: true, status: 'complete' };
}

// ---- source-analysis runs ----

export interface QuoteMatchContext {
  source: SourceRecord;
  text: string;
  blocks: readonly string[];
  hash: string;
  invokingDocumentId: string | null;
  attachInvokingDocMention: boolean;
}

/** The anchor of a quote found in the source's blocks, or null when it is not found closely enough. */
function quoteAnchor(quote: string, blocks: readonly string[]): Extract<CommentAnchor, { state: 'attached' }> | null {
  const joined = blocks.join('\n');
  const [candidate] = findReattachCandidates(joined, quote, { minConfidence: QUOTE_MIN_CONFIDENCE, max: 1, haystack: joined });
  if (!candidate) return null;
  const start = offsetToBlockPosition(blocks, candidate.anchor.start.offset, 'start');
  const end = offsetToBlockPosition(blocks, candidate.anchor.end.offset, 'end');
  if (!start || !end || end.blockIndex < start.blockIndex) return null;
  const startBlock = blocks[start.blockIndex]!;
  const endBlock = blocks[end.blockIndex]!;
  return {
    state: 'attached',
    text_snapshot: candidate.anchor.text_snapshot,
    prefix: startBlock.slice(Math.max(0, start.offset - ANCHOR_CONTEXT_CHARS), start.offset),
    suffix: endBlock.slice(end.offset, end.offset + ANCHOR_CONTEXT_CHARS),
  };
}

/**
 * Collects the source annotations one run emits: each quote anchored where it closely occurs in
 * the source (else kept orphaned), short quotes and second annotations at the same place dropped.
 */
export function createQuoteCollector(context: QuoteMatchContext) {
  const attached: SourceAnnotation[] = [];
  const orphaned: SourceAnnotation[] = [];
  const seen = new Set<string>();
  const emit = (input: { quote: string; body: string; inquiry_relation?: SourceAnnotation['inquiry_relation'] }): void => {
    if (collapseWhitespace(input.quote).length < QUOTE_MIN_CHARS) return;
    const anchor = quoteAnchor(input.quote, context.blocks);
    const now = nowIso();
    const record: Omit<SourceAnnotation, 'anchor'> = {
      id: makeId('an'),
      target_kind: 'source',
      target: { kind: 'source', source_id: context.source.id, source_path: context.source.path, source_content_hash: context.hash },
      body: input.body,
      author: 'ai',
      lifecycle: 'proposed',
      links: [],
      mentions:
        context.attachInvokingDocMention && context.invokingDocumentId
          ? [{ id: makeId('amn'), target_kind: 'document', target_document_id: context.invokingDocumentId }]
          : [],
      created_at: now,
      updated_at: now,
      ...(input.inquiry_relation ? { inquiry_relation: input.inquiry_relation } : {}),
    };
    if (!anchor) {
      orphaned.push({ ...record, anchor: { state: 'orphaned', text_snapshot: input.quote, prefix: '', suffix: '', orphaned_at: now } } as SourceAnnotation);
      return;
    }
    const key = `${anchor.prefix}|${anchor.text_snapshot}|${anchor.suffix}`;
    if (seen.has(key)) return;
    seen.add(key);
    attached.push({ ...record, anchor } as SourceAnnotation);
  };
  return { emit, attached, orphaned };
}

export async function runSourceAnalysisSkill(
  skill: Skill,
  options: SkillRunOptions,
  host: SkillRunHost,
  deps: SkillRunDeps = defaultSkillRunDeps(),
): Promise<SkillRunResult> {
  const { runId, handle } = beginSkillRun(host);
  const started = Date.now();
  const { manifest } = skill;
  const skillId = manifest.id;
  const name = manifest.display_name;
  const origin = originOf(options);
  const fail = (message: string, tone: NotificationTone = 'error') => failSkillRun(host, deps, message, { tone });

  const sourceId = options.targetSourceId;
  if (!sourceId) return fail('target source required');
  const workspace = deps.workspace();
  const root = workspace?.rootPath;
  if (!root) return fail('no workspace');
  const source = deps.sources().find((s) => s.id === sourceId);
  if (!source) return fail('source not found');

  const guardKey = `${sourceId}:${skillId}`;
  if (host.guards.has(guardKey)) return fail(`${name} already running on this source`, 'warning');
  host.guards.add(guardKey);
  const failHeld = (message: string, tone: NotificationTone = 'error') => {
    host.guards.delete(guardKey);
    return fail(message, tone);
  };

  let text: string;
  try {
    text = cleanDocumentBody(await deps.readSourceFile(root, source.path));
  } catch (error) {
    log.warn('source_analysis_skill.read_failed', { sourceId, error: errorMessage(error) });
    return failHeld("couldn't read source content");
  }
  if (text.trim().length < SOURCE_ANALYSIS_MIN_CHARS) return failHeld('source too short to analyze', 'info');
  if (text.length > SOURCE_ANALYSIS_MAX_CHARS) return failHeld(`source exceeds the ${SOURCE_ANALYSIS_MAX_CHARS / 1000}KB analysis limit`, 'warning');
  const hash = hashSourceText(text);

  let document = deps.openDocument().document;
  let invokingDocumentId = options.invokingDocumentId ?? null;
  if (options.targetDocumentId) {
    const entry = deps.documents().find((d) => d.id === options.targetDocumentId);
    if (!entry) return failHeld('target document not found');
    try {
      document = await deps.loadDocument(root, entry.relativePath);
    } catch (error) {
      log.warn('source_analysis_skill.target_doc_read_failed', { documentId: entry.id, error: errorMessage(error) });
      return failHeld("couldn't load the target document");
    }
    invokingDocumentId = document.id;
  }

  const projected = projectSkillContext(skill, skillContextInput(document, null, { record: { id: source.id, title: source.title }, content: text }));
  if (!projected.ok) return failHeld(`missing ${projected.missing.join(', ')}`);

  const collector = createQuoteCollector({
    source,
    text,
    blocks: bodyBlockTexts(text),
    hash,
    invokingDocumentId,
    attachInvokingDocMention: manifest.execution_mode === 'source_analysis' && manifest.output_contract.attach_invoking_doc_mention,
  });
  deps.emit('skillStarted', { workspacePath: root, skillId, origin, runId });
  const result = await deps.orchestrate({
    skill,
    projectedContext: projected.payload,
    model: skillRunModel(workspace),
    signal: handle.signal,
    callbacks: { onSourceAnnotationEmit: (input) => collector.emit(input as Parameters<typeof collector.emit>[0]) },
  });
  if (host.current === handle) host.current = null;

  const kept = [...collector.attached, ...collector.orphaned];
  let savedKept = true;
  if (kept.length > 0) {
    try {
      savedKept = await deps.appendSourceAnnotations(root, kept);
    } catch (error) {
      log.warn('source_analysis_skill.persist_failed', { sourceId, error: errorMessage(error) });
      savedKept = false;
    }
    if (!savedKept) log.warn('source_analysis_skill.persist_failed', { sourceId, count: kept.length });
  }
  finishSkillRun(host, guardKey);

  // Annotations that did not reach the file were not kept, whatever the request did.
  const attached = savedKept ? collector.attached.length : 0;
  const orphaned = savedKept ? collector.orphaned.length : 0;
  const anyKept = attached + orphaned > 0;
  const cancelled = handle.signal.aborted;
  const status = cancelled ? 'cancelled' : result.ok && savedKept ? 'complete' : anyKept ? 'partial' : 'error';
  deps.emit('skillCompleted', {
    workspacePath: root,
    documentId: invokingDocumentId ?? '',
    sourceId,
    skillId,
    origin,
    emittedCount: attached + orphaned,
    attached,
    orphaned,
    durationMs: Date.now() - started,
    runId,
    status,
  });
  if (cancelled) return { ok: false, status: 'cancelled', attached, orphaned };
  if (status === 'error') {
    const errors = result.ok ? ["couldn't save the source annotations"] : result.errors;
    deps.notify('error', errors[0] ?? 'Skill failed', 5000);
    return { ok: false, status: 'error', reason: errors[0] ?? 'skill-failed' };
  }
  return { ok: true, status: status as 'complete' | 'partial', attached, orphaned };
}
