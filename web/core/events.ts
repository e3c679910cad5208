// The in-process event bus on which the stores announce changes to each other.
import { createLogger } from './logger';

const log = createLogger('events');

export interface AppEventMap {
  workspaceChanged: { workspacePath: string | null; previousRootPath: string | null };
  /** The documents watcher of the open workspace started: outside changes are reported from now on. */
  workspaceWatching: { workspacePath: string };
  documentDeleted: { workspacePath: string; documentId: string };
  documentPathRewritten: { oldPath: string; newPath: string; document?: unknown };
  sourceDeleted: { workspacePath: string; sourceId: string };
  sourceFileRewritten: { workspacePath: string; sourceId: string; content: string };
  bitDeleted: { workspacePath: string; bitId: string };
  annotationUpserted: { workspacePath: string; documentId: string; annotationId: string };
  annotationsDeleted: { workspacePath: string; documentId?: string; sourceId?: string; annotationIds: string[]; reason?: string };
  annotationResolved: {
    workspacePath: string;
    documentId?: string;
    sourceId?: string;
    annotationId: string;
    via: string;
  };
  taskClosed: {
    workspacePath: string;
    taskId: string;
    status: string;
    commentIds: string[];
    sourceHighlightIds: string[];
  };
  taskReopened: { workspacePath: string; taskId: string; commentIds: string[]; sourceHighlightIds: string[] };
  inquiryChanged: { workspacePath: string; documentId: string; inquiry: string | null | undefined };
  inquiryCommitted: {
    workspacePath: string;
    documentId: string;
    commitId: string;
    inquiryText: string;
    sourceIds: string[];
  };
  inquiryRetreated: {
    workspacePath: string;
    documentId: string;
    fromTipId: string;
    toCommitId: string;
    driftedSourceIds?: string[];
  };
  skillStarted: { workspacePath: string; skillId: string; origin: string; runId: string };
  skillCompleted: {
    workspacePath: string;
    documentId?: string;
    sourceId?: string;
    skillId: string;
    origin: string;
    emittedCount: number;
    attached?: number;
    orphaned?: number;
    durationMs: number;
    runId: string;
    status: string;
  };
  remoteChangesApplied: { workspacePath: string; changes: unknown[] };
  cloudConflict: {
    workspacePath: string;
    path: string;
    conflict_copy_path: string;
    source: string;
    winning_hash: string;
    losing_hash: string;
    /** The copy holds another device's version, which lost to this one's on the service. */
    other_device?: boolean;
  };
  authSessionEnded: Record<string, never>;
  errorOccurred: { title: string; error: unknown };
}

export type AppEventName = keyof AppEventMap;
export type AppEventHandler<K extends AppEventName> = (payload: AppEventMap[K]) => unknown;

type AnyHandler = (payload: never) => unknown;

export interface AppEvents {
  /** Calls every handler of the event; resolves when all have settled and never rejects. */
  emit<K extends AppEventName>(event: K, payload: AppEventMap[K]): Promise<void>;
  /** Adds a handler (once per function) and returns the function that removes it. */
  subscribe<K extends AppEventName>(event: K, handler: AppEventHandler<K>): () => void;
}

function hasCatch(value: unknown): value is PromiseLike<unknown> & { catch: unknown } {
  return (
    (typeof value === 'object' || typeof value === 'function') &&
    value !== null &&
    typeof (value as { catch?: unknown }).catch === 'function' &&
    typeof (value as { then?: unknown }).then === 'function'
  );
}

export function createAppEvents(): AppEvents {
  const handlers = new Map<AppEventName, Set<AnyHandler>>();

  return {
    emit(event, payload) {
      const set = handlers.get(event);
      if (!set || set.size === 0) return Promise.resolve();
      // Handlers added or removed while this emit runs do not change it.
      const current = [...set] as AppEventHandler<typeof event>[];
      const pending: Promise<void>[] = [];
      const report = (error: unknown) => log.warn('subscriber.threw', { event, error });
      for (const handler of current) {
        try {
          const result = handler(payload);
          if (hasCatch(result)) pending.push(Promise.resolve(result).then(() => {}, report));
        } catch (error) {
          report(error);
        }
      }
      return Promise.all(pending).then(() => {});
    },
    subscribe(event, handler) {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler as AnyHandler);
      return () => {
        handlers.get(event)?.delete(handler as AnyHandler);
      };
    },
  };
}

/** The process-wide bus. */
export const appEvents: AppEvents = createAppEvents();
