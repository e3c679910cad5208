// The answering side of the agent bridge in the main window. The native bridge turns each
// accepted request into an event carrying a correlation id and the workspace it was made for;
// the handlers here answer it from the front-end's stores and the workspace storage, and every
// event gets exactly one respond command, whatever the handler does.
import { createLogger, errorMessage, invoke, isShell, listen } from '../core';
import {
  BITS_LIST_DEFAULT_LIMIT,
  BITS_LIST_MAX_LIMIT,
  clampLimit,
  findReferences,
  includesIgnoreCase,
  isBridgeEnabled,
  resolvedAnnotationsForDocument,
  TASKS_LIST_DEFAULT_LIMIT,
  TASKS_LIST_MAX_LIMIT,
  toBitSummary,
  toSourceSummary,
  toTaskSummary,
  type DocumentListEntry,
  type OpenedWorkspace,
} from '../workspace';
import type { BridgeDeps } from './deps';

export const log = createLogger('bridge');

export type Payload = Record<string, unknown>;
export type ErrorReply = { status: 'error'; code: string; message: string; retryable: boolean };
export type Reply = ErrorReply | ({ status: 'success' } & Record<string, unknown>);
export type Handler = (payload: Payload) => Promise<Reply>;

export const TEXTS = {
  workspaceChanged: 'Active workspace changed between request and dispatch; please retry.',
  noWorkspace: 'No workspace is open in Morva; open one and retry.',
  bridgeDisabled: "Bridge is disabled in this workspace's settings.",
  bothTargets:
    'Pass at most one of `document_id` and `document_path`; omit both to target the document currently open in Morva.',
  noOpenDocument:
    'No document is currently open in Morva. Open a draft or pass `document_id` / `document_path`, then retry.',
} as const;

export function noSuchDocumentText(by: 'document_id' | 'document_path', value: string): string {
  return `No document matches ${by}=${value} in this Morva workspace. Use \`list_documents\` to discover available ids and paths.`;
}

export const errorReply = (code: string, message: string, retryable: boolean): ErrorReply => ({ status: 'error', code, message, retryable });

/** An optional text argument: absent and null alike give "". */
export const textArg = (payload: Payload, key: string): string => (typeof payload[key] === 'string' ? (payload[key] as string).trim() : '');
export const limitArg = (payload: Payload): number | null =>
  typeof payload.limit === 'number' && Number.isFinite(payload.limit) ? Math.floor(payload.limit) : null;

/** The newest first by `created_at` text; equal values keep their order. */
export function newestFirst<T extends { created_at: string }>(items: readonly T[]): T[] {
  return [...items].sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0));
}

/** One document as the bridge lists it. */
export function toDocumentItem(d: DocumentListEntry) {
  return { id: d.id, path: d.relativePath, title: d.title, folder_id: d.folder_id, updated_at: d.updated_at };
}

export interface DocumentTarget {
  id: string;
  relativePath: string;
  title: string;
  body: string;
  inquiry: string | null;
  inquiry_base: string | null;
  folder_id: string;
  isActive: boolean;
}

export type Resolution =
  | { kind: 'ok'; doc: DocumentTarget }
  | { kind: 'validation_failed' | 'no_active_document' | 'unknown_document' | 'internal_error'; message: string };

export function createResponders(deps: BridgeDeps) {
  const workspace = (): OpenedWorkspace | null => deps.workspace.getState().workspace;

  function checkBridgeWorkspace(payload: Payload): { ok: true; workspace: OpenedWorkspace } | { ok: false; error: ErrorReply } {
    const open = workspace();
    if (!open) return { ok: false, error: errorReply('no_workspace_open', TEXTS.noWorkspace, true) };
    if (open.rootPath !== payload.workspace_snapshot) return { ok: false, error: errorReply('no_workspace_open', TEXTS.workspaceChanged, true) };
    if (!isBridgeEnabled(open.settings)) return { ok: false, error: errorReply('bridge_disabled', TEXTS.bridgeDisabled, false) };
    return { ok: true, workspace: open };
  }

  function recheckBridgeWorkspace(rootPath: string): ErrorReply | undefined {
    const open = workspace();
    return open && open.rootPath === rootPath ? undefined : errorReply('no_workspace_open', TEXTS.workspaceChanged, true);
  }

  async function resolveBridgeDocument(
    open: OpenedWorkspace,
    target: { document_id?: unknown; document_path?: unknown },
    bothTargetsText: string = TEXTS.bothTargets,
  ): Promise<Resolution> {
    const id = typeof target.document_id === 'string' ? target.document_id.trim() : '';
    const path = typeof target.document_path === 'string' ? target.document_path.trim() : '';
    if (id && path) return { kind: 'validation_failed', message: bothTargetsText };
    if (!id && !path) {
      const { document, selectedRelativePath } = deps.documents.getState();
      if (!document || !selectedRelativePath) return { kind: 'no_active_document', message: TEXTS.noOpenDocument };
      return {
        kind: 'ok',
        doc: {
          id: document.id,
          relativePath: selectedRelativePath,
          title: document.title,
          body: document.body,
          inquiry: document.inquiry ?? null,
          inquiry_base: document.inquiry_base ?? null,
          folder_id: document.folder_id,
          isActive: true,
        },
      };
    }
    const entry = deps.workspace.getState().documents.find((d) => (id ? d.id === id : d.relativePath === path));
    if (!entry) return { kind: 'unknown_document', message: id ? noSuchDocumentText('document_id', id) : noSuchDocumentText('document_path', path) };
    try {
      const loaded = await deps.storage().loadDocument(open.rootPath, entry.relativePath);
      return {
        kind: 'ok',
        doc: {
          id: loaded.id,
          relativePath: entry.relativePath,
          title: loaded.title,
          body: loaded.body,
          inquiry: loaded.inquiry ?? null,
          inquiry_base: loaded.inquiry_base ?? null,
          folder_id: loaded.folder_id,
          isActive: false,
        },
      };
    } catch (error) {
      return { kind: 'internal_error', message: errorMessage(error) };
    }
  }

  function bridgeDocumentOrError(resolution: Resolution): { ok: true; doc: DocumentTarget } | { ok: false; error: ErrorReply } {
    if (resolution.kind === 'ok') return { ok: true, doc: resolution.doc };
    return { ok: false, error: errorReply(resolution.kind, resolution.message, resolution.kind === 'internal_error') };
  }

  const workspaceId = (open: OpenedWorkspace): string => open.settings.workspace_id;

  // The last list answered and its reply. The workspace store replaces its list whenever a
  // document is added, removed or any of its entries changes, and keeps the same list otherwise,
  // so an agent polling a large workspace is answered without walking the list again.
  let listed: { from: readonly DocumentListEntry[]; reply: Reply } | null = null;

  const listDocuments: Handler = async (payload) => {
    const guard = checkBridgeWorkspace(payload);
    if (!guard.ok) return guard.error;
    const documents = deps.workspace.getState().documents;
    if (listed?.from !== documents) listed = { from: documents, reply: { status: 'success', documents: documents.map(toDocumentItem) } };
    return listed.reply;
  };

  const listBits: Handler = async (payload) => {
    const guard = checkBridgeWorkspace(payload);
    if (!guard.ok) return guard.error;
    const root = guard.workspace.rootPath;
    const bits = deps.bits();
    if (bits.getState().loadedForWorkspace !== root) await bits.getState().refreshBits(root);
    const state = bits.getState();
    if (state.error && state.bits.length === 0) return errorReply('internal_error', state.error, true);
    const changed = recheckBridgeWorkspace(root);
    if (changed) return changed;
    const query = textArg(payload, 'query');
    const matching = newestFirst(state.bits).filter((b) => query === '' || includesIgnoreCase(b.body, query));
    const n = clampLimit(limitArg(payload), { defaultLimit: BITS_LIST_DEFAULT_LIMIT, max: BITS_LIST_MAX_LIMIT });
    return { status: 'success', workspace_id: workspaceId(guard.workspace), bits: matching.slice(0, n).map(toBitSummary) };
  };

  const listSources: Handler = async (payload) => {
    const guard = checkBridgeWorkspace(payload);
    if (!guard.ok) return guard.error;
    const root = guard.workspace.rootPath;
    if (deps.sources.getState().loadedForWorkspace !== root) await deps.sources.getState().refreshSources(root);
    const state = deps.sources.getState();
    if (state.error && state.sources.length === 0) return errorReply('internal_error', state.error, true);
    const changed = recheckBridgeWorkspace(root);
    if (changed) return changed;
    return { status: 'success', workspace_id: workspaceId(guard.workspace), sources: newestFirst(state.sources).map(toSourceSummary) };
  };

  const listTasks: Handler = async (payload) => {
    const guard = checkBridgeWorkspace(payload);
    if (!guard.ok) return guard.error;
    const root = guard.workspace.rootPath;
    if (deps.tasks.getState().rootPath !== root) await deps.tasks.getState().loadTasks(root);
    const state = deps.tasks.getState();
    if (state.error && state.allTasks.length === 0) return errorReply('internal_error', state.error, true);
    const changed = recheckBridgeWorkspace(root);
    if (changed) return changed;
    const n = clampLimit(limitArg(payload), { defaultLimit: TASKS_LIST_DEFAULT_LIMIT, max: TASKS_LIST_MAX_LIMIT });
    return { status: 'success', workspace_id: workspaceId(guard.workspace), tasks: newestFirst(state.allTasks).slice(0, n).map(toTaskSummary) };
  };

  const documentsById = () =>
    new Map(deps.workspace.getState().documents.map((d) => [d.id, { title: d.title, path: d.relativePath }] as const));

  const findReferencesHandler: Handler = async (payload) => {
    const guard = checkBridgeWorkspace(payload);
    if (!guard.ok) return guard.error;
    const sourceId = typeof payload.source_id === 'string' ? payload.source_id : '';
    const found = findReferences(deps.annotations().getState().annotations, sourceId, documentsById(), { limit: limitArg(payload) });
    return { status: 'success', workspace_id: workspaceId(guard.workspace), source_id: sourceId, ...found };
  };

  const listResolvedAnnotations: Handler = async (payload) => {
    const guard = checkBridgeWorkspace(payload);
    if (!guard.ok) return guard.error;
    const target = bridgeDocumentOrError(await resolveBridgeDocument(guard.workspace, payload));
    if (!target.ok) return target.error;
    const found = resolvedAnnotationsForDocument(deps.annotations().getState().annotations, target.doc.id, { limit: limitArg(payload) });
    return {
      status: 'success',
      workspace_id: workspaceId(guard.workspace),
      document_id: target.doc.id,
      document_path: target.doc.relativePath,
      document_title: target.doc.title,
      ...found,
    };
  };

  return {
    checkBridgeWorkspace,
    recheckBridgeWorkspace,
    resolveBridgeDocument,
    bridgeDocumentOrError,
    workspaceId,
    handlers: {
      listDocuments,
      listBits,
      listSources,
      listTasks,
      findReferences: findReferencesHandler,
      listResolvedAnnotations,
    },
  };
}

export type Responders = ReturnType<typeof createResponders>;

/** The listener body of one operation: runs the handler and sends exactly one respond command. */
export function makeBridgeResponder(command: string, failureEvent: string, handler: Handler): (payload: Payload) => Promise<void> {
  return async (payload) => {
    let reply: Reply;
    try {
      reply = await handler(payload);
    } catch (error) {
      reply = errorReply('internal_error', errorMessage(error), false);
    }
    try {
      await invoke(command, { correlationId: payload.correlation_id, response: reply });
    } catch (error) {
      log.warn(failureEvent, { error: errorMessage(error) });
    }
  };
}

/** The served path: the open workspace's root, or null when none is open or its bridge is off. */
export function effectiveBridgePath(open: OpenedWorkspace | null): string | null {
  return open && isBridgeEnabled(open.settings) ? open.rootPath : null;
}

export async function publishBridgeReadiness(path: string | null): Promise<void> {
  try {
    await invoke('bridge_set_ready', { workspacePath: path });
  } catch (error) {
    log.warn('set_ready_failed', { error: errorMessage(error) });
  }
}

/** Tells the bridge that the workspace's documents list changed, so it drops the listing it kept. */
export async function reportBridgeDocumentsChanged(): Promise<void> {
  try {
    await invoke('bridge_documents_changed');
  } catch (error) {
    log.warn('documents_changed_failed', { error: errorMessage(error) });
  }
}

export { isShell, listen };
