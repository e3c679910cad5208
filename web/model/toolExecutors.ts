// The client-side tools the model calls during a chat turn: the question to the writer (which
// waits for the answer), the four read tools, the find-evidence and add-margin-note tools, and
// the activity label shown while a tool runs. Every expected failure is answered to the model
// as a tool error; only the stores' own failures, the document's task and inquiry-log reads and
// an abort fail the turn. Ids from the model are only ever looked up among the workspace's
// records, never turned into file paths.
import { abortError, createLogger, errorMessage } from '../core';
import { useSourcesStore } from '../sources';
import {
  abandonedInquiries,
  citedSourceIds,
  inquiryEvidenceSummaries,
  isUnresolvedAnnotation,
  linkedSourceIds,
  marginPathFor,
  nowIso,
  openTasksForProject,
  parseSourceFile,
  toAnnotationSummaries,
  toDocumentSummaries,
  useSearchIndexStore,
  useWorkspaceStore,
  validateDocumentPath,
  validateSourcePath,
  WorkspaceStorage,
  type Annotation,
  type DocumentRecord,
  type OpenedWorkspace,
  type SourceRecord,
} from '../workspace';
import type { ToolResultBlock, ToolUseBlock } from './streamClient';
import {
  askUserAnswerResult,
  checkToolInput,
  isEvidenceTool,
  isMarginNoteTool,
  isReadTool,
  parseAskUserQuestionInput,
  toolError,
  toolResult,
  type AskUserQuestion,
} from './toolCatalogue';
import { modelToolHooks } from './toolHooks';

const log = createLogger('chat:tools');

export const FIND_EVIDENCE_SKILL_ID = 'source-find-evidence-for-inquiry';

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** A field counts when it is a string of at least one character. */
function field(input: unknown, name: string): string | undefined {
  if (!isRecord(input)) return undefined;
  const value = input[name];
  return typeof value === 'string' && value.length > 0 ? value : undefined;
}

/** The open workspace when it is the one the turn runs in. */
function turnWorkspace(root: string): OpenedWorkspace | null {
  const workspace = useWorkspaceStore.getState().workspace;
  return workspace && workspace.rootPath === root ? workspace : null;
}

const liveSources = (): readonly SourceRecord[] => useSourcesStore.getState().sources;

// ---- the question to the writer ----

export interface PendingQuestionShown {
  toolUseId: string;
  threadId: string | null;
  questions: AskUserQuestion[];
}

export interface QuestionChatState {
  streamingTarget: { threadId: string } | null;
}

interface PendingSlot {
  toolUseId: string;
  resolve: (block: ToolResultBlock) => void;
  reject: (error: unknown) => void;
  detach: () => void;
}

let pending: PendingSlot | null = null;

export async function runAskUserQuestion(
  getChat: () => QuestionChatState,
  setChat: (change: { pendingQuestion: PendingQuestionShown | null }) => void,
  toolUse: ToolUseBlock,
  signal?: AbortSignal,
): Promise<ToolResultBlock> {
  const bad = checkToolInput(toolUse);
  if (bad) return bad;
  const parsed = parseAskUserQuestionInput(toolUse.input);
  if (!parsed.ok) return toolError(toolUse, { error: parsed.error });
  if (pending) return toolError(toolUse, { error: "A question is already awaiting the writer's answer." });
  if (signal?.aborted) throw abortError('Stream aborted before question shown');
  return new Promise<ToolResultBlock>((resolve, reject) => {
    const onAbort = (): void => {
      if (pending?.toolUseId !== toolUse.id) return;
      pending = null;
      setChat({ pendingQuestion: null });
      reject(abortError('Question abandoned'));
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    pending = { toolUseId: toolUse.id, resolve, reject, detach: () => signal?.removeEventListener('abort', onAbort) };
    setChat({
      pendingQuestion: { toolUseId: toolUse.id, threadId: getChat().streamingTarget?.threadId ?? null, questions: parsed.value.questions },
    });
  });
}

/** The writer answered: the waiting question resolves with the answers. */
export function answerPendingQuestion(answers: Record<string, string>): void {
  const slot = pending;
  if (!slot) return;
  pending = null;
  slot.detach();
  slot.resolve(askUserAnswerResult(slot.toolUseId, answers));
}

/** The waiting question fails with the error (the writer stopped the stream). */
export function rejectPendingQuestion(error: unknown): void {
  const slot = pending;
  if (!slot) return;
  pending = null;
  slot.detach();
  slot.reject(error);
}

// ---- read tools ----

export async function runReadTool(toolUse: ToolUseBlock, root: string): Promise<ToolResultBlock | undefined> {
  if (!isReadTool(toolUse.name)) return undefined;
  const bad = checkToolInput(toolUse);
  if (bad) return bad;
  switch (toolUse.name) {
    case 'tavlin_read_document':
      return readDocument(toolUse, root);
    case 'tavlin_read_source':
      return readSource(toolUse, root);
    case 'tavlin_read_bit':
      return readBit(toolUse, root);
    default:
      return projectContext(toolUse, root);
  }
}

/**
 * Reads a workspace file the model picked, refusing one whose real location (links followed)
 * is outside the workspace folder.
 */
async function readInside<T>(root: string, rel: string, read: () => Promise<T>): Promise<T> {
  if (!(await WorkspaceStorage.isInsideWorkspace(root, rel))) throw new Error(`${rel} is outside the workspace folder`);
  return read();
}

async function sourceBody(root: string, source: { path: string }): Promise<string> {
  validateSourcePath(source.path);
  return parseSourceFile(await readInside(root, source.path, () => WorkspaceStorage.readSourceFile(root, source.path))).body;
}

async function readDocument(toolUse: ToolUseBlock, root: string): Promise<ToolResultBlock> {
  const documentId = field(toolUse.input, 'document_id');
  if (!documentId) return toolError(toolUse, { error: 'document_id is required' });
  const workspace = turnWorkspace(root);
  if (!workspace) return toolError(toolUse, { error: 'no workspace open' });
  const hooks = modelToolHooks();

  const open = hooks.openDocument();
  const isOpen = open !== null && open.id === documentId && open.path !== null;
  let document: DocumentRecord;
  let path: string;
  if (isOpen) {
    document = open.document;
    path = open.path as string;
  } else {
    const listed = useWorkspaceStore.getState().documents.find((d) => d.id === documentId);
    if (!listed) return toolError(toolUse, { error: `document not found: ${documentId}`, document_id: documentId });
    path = listed.relativePath;
    try {
      validateDocumentPath(path);
      document = await readInside(root, path, () => WorkspaceStorage.loadDocument(root, path));
    } catch (error) {
      return toolError(toolUse, { error: `failed to read document: ${errorMessage(error)}`, document_id: documentId });
    }
  }

  const everyAnnotation = hooks.annotations();
  const annotations = everyAnnotation.filter(
    (a): a is Annotation => a.target_kind === 'document' && a.target.document_id === documentId && !a.deleted_at && isUnresolvedAnnotation(a),
  );
  const sourcesById = new Map(liveSources().map((s) => [s.id, s]));
  const linked = linkedSourceIds(annotations, sourcesById, citedSourceIds(document.body));
  for (const id of linked.missingIds) log.warn('read_document_source_missing', { source_id: id });
  const bodies = await Promise.all(
    linked.targets.map((target) =>
      sourceBody(root, target).catch((error: unknown) => {
        log.warn('read_document_source_body_failed', { source_id: target.id, error: errorMessage(error) });
        return '';
      }),
    ),
  );

  let margin = '';
  if (isOpen) {
    const openMargin = hooks.openMargin();
    margin = openMargin.documentPath === path ? openMargin.body : '';
  } else {
    try {
      margin = await readInside(root, marginPathFor(path), () => WorkspaceStorage.loadMargin(root, path));
    } catch (error) {
      log.warn('read_document_margin_failed', { document_id: documentId, error: errorMessage(error) });
    }
  }

  // These two reads fail the turn: without them the brief would silently lie.
  const tasks = await WorkspaceStorage.loadTasks(root);
  const inquiryLog = await WorkspaceStorage.loadInquiryLog(root);

  const folderId = document.folder_id;
  const briefText = hooks.folderBriefText(workspace, folderId);
  return toolResult(toolUse, {
    document_id: documentId,
    document_path: path,
    document_title: document.title,
    body: document.body,
    inquiry: abandonedInquiries(
      inquiryLog.commits.filter((c) => c.document_id === documentId),
      document.inquiry ?? null,
      document.inquiry_base ?? null,
    ),
    project_brief: briefText === '' ? null : briefText,
    research_conventions: hooks.researchConventions(hooks.folderBrief(workspace, folderId)),
    annotations: toAnnotationSummaries(annotations),
    linked_sources: toDocumentSummaries(linked.targets, bodies),
    inquiry_support: inquiryEvidenceSummaries(everyAnnotation, documentId, sourcesById),
    open_tasks: openTasksForProject(tasks.tasks, folderId),
    margin,
    generated_at: nowIso(),
  });
}

async function readSource(toolUse: ToolUseBlock, root: string): Promise<ToolResultBlock> {
  const sourceId = field(toolUse.input, 'source_id');
  if (!sourceId) return toolError(toolUse, { error: 'source_id is required' });
  const source = liveSources().find((s) => s.id === sourceId);
  if (!source) return toolError(toolUse, { error: `source not found: ${sourceId}`, source_id: sourceId });
  try {
    const body = await sourceBody(root, source);
    return toolResult(toolUse, {
      id: source.id,
      title: source.title,
      ...(typeof source.metadata?.url === 'string' ? { url: source.metadata.url } : {}),
      body,
    });
  } catch (error) {
    return toolError(toolUse, { error: `failed to read source: ${errorMessage(error)}`, source_id: sourceId });
  }
}

async function readBit(toolUse: ToolUseBlock, root: string): Promise<ToolResultBlock> {
  const bitId = field(toolUse.input, 'bit_id');
  if (!bitId) return toolError(toolUse, { error: 'bit_id is required' });
  const hooks = modelToolHooks();
  let bit = hooks.bits().find((b) => b.id === bitId);
  if (!bit) {
    // A bit captured in the other window since the last refresh is on disk only.
    await hooks.refreshBits(root);
    bit = hooks.bits().find((b) => b.id === bitId);
  }
  if (!bit) return toolError(toolUse, { error: `bit not found: ${bitId}`, bit_id: bitId });
  return toolResult(toolUse, { id: bit.id, body: bit.body, created_at: bit.created_at });
}

function projectContext(toolUse: ToolUseBlock, root: string): ToolResultBlock {
  const folderId = field(toolUse.input, 'folder_id');
  if (!folderId) return toolError(toolUse, { error: 'folder_id is required' });
  const workspace = turnWorkspace(root);
  if (!workspace) return toolError(toolUse, { error: 'no workspace open' });
  const folder = workspace.folders.find((f) => f.id === folderId);
  if (!folder) return toolError(toolUse, { error: `folder not found: ${folderId}`, folder_id: folderId });
  const hooks = modelToolHooks();
  const briefText = hooks.folderBriefText(workspace, folderId);
  return toolResult(toolUse, {
    folder_id: folderId,
    folder_name: folder.name,
    project_brief: briefText === '' ? null : briefText,
    research_conventions: hooks.researchConventions(hooks.folderBrief(workspace, folderId)),
  });
}

// ---- find evidence ----

export async function runFindEvidenceTool(toolUse: ToolUseBlock, invokingDocumentId: string, root: string): Promise<ToolResultBlock | undefined> {
  if (!isEvidenceTool(toolUse.name)) return undefined;
  const bad = checkToolInput(toolUse);
  if (bad) return bad;
  const sourceId = field(toolUse.input, 'source_id');
  if (!sourceId) return toolError(toolUse, { error: 'source_id is required' });
  const source = liveSources().find((s) => s.id === sourceId);
  if (!source) return toolError(toolUse, { error: `source not found: ${sourceId}`, source_id: sourceId });
  const hooks = modelToolHooks();
  const inquiry = hooks.openDocument()?.document.inquiry;
  if (typeof inquiry !== 'string' || inquiry.trim() === '') return toolError(toolUse, { error: 'active document has no inquiry', source_id: sourceId });

  const run = await hooks.runSkill(FIND_EVIDENCE_SKILL_ID, { targetSourceId: sourceId, invokingDocumentId, origin: 'chat' });
  if (!run.ok) return toolError(toolUse, { error: run.reason ?? 'skill failed', status: run.status, source_id: sourceId });
  const status = run.status === 'partial' ? 'partial' : 'complete';
  await hooks.recordSkillActivity(root, {
    skillId: FIND_EVIDENCE_SKILL_ID,
    status,
    origin: 'chat',
    attached: run.attached,
    orphaned: run.orphaned,
    target: { kind: 'source', source_id: sourceId },
  });
  return toolResult(toolUse, {
    ok: true,
    status: run.status,
    source_id: sourceId,
    source_title: source.title,
    attached: run.attached ?? 0,
    orphaned: run.orphaned ?? 0,
  });
}

// ---- add a margin note ----

export async function runAddMarginNoteTool(toolUse: ToolUseBlock, documentId: string, root: string): Promise<ToolResultBlock | undefined> {
  if (!isMarginNoteTool(toolUse.name)) return undefined;
  // Models often name the note `body`: it is taken as the note itself.
  const input = isRecord(toolUse.input) && toolUse.input.markdown === undefined && 'body' in toolUse.input
    ? (({ body, ...rest }) => ({ ...rest, markdown: body }))(toolUse.input)
    : toolUse.input;
  const bad = checkToolInput({ ...toolUse, input });
  if (bad) return bad;
  const markdown = field(input, 'markdown');
  if (!markdown || markdown.trim() === '') return toolError(toolUse, { error: 'markdown is required' });
  const hooks = modelToolHooks();
  const open = hooks.openDocument();
  if (!open || open.id !== documentId || !open.path)
    return toolError(toolUse, { error: 'the active document is not available; ask the writer which document to use' });
  let saved = false;
  try {
    saved = await hooks.appendMarginEntryToDocument(root, open.path, { markdown });
  } catch {
    saved = false;
  }
  if (!saved) {
    log.warn('margin_note_tool_save_failed', { document_id: documentId });
    return toolError(toolUse, { error: 'failed to save margin note' });
  }
  return toolResult(toolUse, { saved: true });
}

// ---- activity labels ----

export function toolActivityLabel(toolUse: Pick<ToolUseBlock, 'name' | 'input'>): string | null {
  switch (toolUse.name) {
    case 'tavlin_read_document': {
      const id = field(toolUse.input, 'document_id');
      const entry = id ? useSearchIndexStore.getState().entries.find((e) => e.kind === 'document' && e.docId === id) : undefined;
      return entry ? `Reading ${entry.docTitle}` : 'Reading a document';
    }
    case 'tavlin_read_source': {
      const title = sourceTitle(toolUse.input);
      return title ? `Reading ${title}` : 'Reading a source';
    }
    case 'tavlin_read_bit':
      return 'Reading a bit';
    case 'tavlin_get_project_context':
      return 'Reading project context';
    case 'tavlin_find_evidence_for_inquiry': {
      const title = sourceTitle(toolUse.input);
      return title ? `Finding evidence in ${title}` : 'Finding evidence in a source';
    }
    case 'tavlin_search_arxiv':
      return 'Searching arXiv';
    case 'tavlin_search_openalex':
      return 'Searching OpenAlex';
    case 'tavlin_import_source':
      return 'Importing source';
    case 'tavlin_add_margin_note':
      return 'Adding a margin note';
    default:
      return null;
  }
}

function sourceTitle(input: unknown): string | undefined {
  const id = field(input, 'source_id');
  return id ? liveSources().find((s) => s.id === id)?.title : undefined;
}

