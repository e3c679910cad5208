// Helpers shared by the observable stores: loading and error fields, serial execution, single
// flight and bus subscriptions. A store's `set` merges a partial state; `get` returns it whole.
import { errorMessage } from './errors';
import { appEvents, type AppEventMap, type AppEventName } from './events';

export type ErrorState = { error: string | null };
export type SetError = (partial: Partial<ErrorState>) => void;
export type SetLoading = (partial: { loading?: boolean; error?: string | null }) => void;

/** Runs tasks one after another; each starts once every earlier one has settled. */
export function createSerialQueue(): <T>(task: () => Promise<T> | T) => Promise<T> {
  let tail: Promise<void> = Promise.resolve();
  return <T>(task: () => Promise<T> | T) => {
    const run = tail.then(() => task());
    tail = run.then(
      () => {},
      () => {},
    );
    return run;
  };
}

/**
 * One serial queue per key: tasks of the same key run one after another in call order, tasks
 * of different keys do not wait for each other. A key's queue is dropped once it is idle.
 */
export function createKeyedSerialQueue(): <T>(key: string, task: () => Promise<T> | T) => Promise<T> {
  const queues = new Map<string, { run: ReturnType<typeof createSerialQueue>; pending: number }>();
  return <T>(key: string, task: () => Promise<T> | T) => {
    let entry = queues.get(key);
    if (!entry) {
      entry = { run: createSerialQueue(), pending: 0 };
      queues.set(key, entry);
    }
    const queue = entry;
    queue.pending += 1;
    return queue.run(task).finally(() => {
      queue.pending -= 1;
      if (queue.pending === 0 && queues.get(key) === queue) queues.delete(key);
    });
  };
}

/** While a task started through it runs, further calls share its promise. */
export function singleFlight(): <T>(task: () => Promise<T>) => Promise<T> {
  let inFlight: Promise<unknown> | null = null;
  return <T>(task: () => Promise<T>) => {
    if (inFlight) return inFlight as Promise<T>;
    const run = (async () => task())();
    const slot = run.finally(() => {
      if (inFlight === slot) inFlight = null;
    });
    inFlight = slot;
    return slot;
  };
}

/** A new set with the element present or absent, or null when the set already matches. */
export function toggleInSet<T>(set: ReadonlySet<T>, element: T, present: boolean): Set<T> | null {
  if (set.has(element) === present) return null;
  const next = new Set(set);
  if (present) next.add(element);
  else next.delete(element);
  return next;
}

/** Runs an action between loading flags; a failure becomes the store's error text. */
export async function withLoading(set: SetLoading, action: () => Promise<unknown>): Promise<void> {
  set({ loading: true, error: null });
  try {
    await action();
    set({ loading: false });
  } catch (error) {
    set({ error: errorMessage(error), loading: false });
  }
}

/** The action's result; on failure the store's error text is set and the fallback returned. */
export async function tryOrDefault<T>(
  set: SetError,
  action: () => Promise<T>,
  fallback: T,
  onError?: (error: unknown) => void,
): Promise<T> {
  try {
    return await action();
  } catch (error) {
    onError?.(error);
    set({ error: errorMessage(error) });
    return fallback;
  }
}

/** Subscribes a store to a bus event; a failing handler leaves its message in the store. */
export function subscribeStore<K extends AppEventName>(
  event: K,
  store: { setState(partial: Partial<ErrorState>): void },
  handler: (payload: AppEventMap[K]) => Promise<unknown>,
): () => void {
  return appEvents.subscribe(event, (payload) =>
    handler(payload).catch((error: unknown) => {
      store.setState({ error: errorMessage(error) });
    }),
  );
}

export function currentWorkspace<W>(get: () => { workspace?: W | null }): W | null {
  return get().workspace ?? null;
}

export const NO_WORKSPACE_ERROR = 'No workspace open';

export function setNoWorkspaceError(set: SetError): void {
  set({ error: NO_WORKSPACE_ERROR });
}

export function reportError(title: string, error: unknown): Promise<void> {
  return appEvents.emit('errorOccurred', { title, error });
}

// Document-store helpers. The shapes are the document store's own; only these fields are read.
export interface OpenDocumentState<D> {
  document: D | null;
  selectedRelativePath: string | null;
  dirty: boolean;
  saveDocumentSnapshot(rootPath: string, relativePath: string, document: D): Promise<boolean>;
}

export function currentDocumentAndPath<D>(
  get: () => Pick<OpenDocumentState<D>, 'document' | 'selectedRelativePath'>,
): { document: D; path: string } | null {
  const { document, selectedRelativePath } = get();
  return document && selectedRelativePath ? { document, path: selectedRelativePath } : null;
}

/** True when the open document is no longer the one a delayed action was started for. */
export function isStaleDocumentTarget(
  document: { id: string } | null | undefined,
  relativePath: string | null | undefined,
  guard?: { documentId: string; relativePath: string },
): boolean {
  if (!guard) return false;
  if (!document) return true;
  return document.id !== guard.documentId || relativePath !== guard.relativePath;
}

export async function saveDocumentIfDirty<D>(get: () => OpenDocumentState<D>, rootPath: string): Promise<boolean> {
  const state = get();
  if (!state.dirty || !state.document || !state.selectedRelativePath) return true;
  return state.saveDocumentSnapshot(rootPath, state.selectedRelativePath, state.document);
}

export async function updateOpenDocument<D, R>(
  set: (partial: { document: D; dirty: boolean }) => void,
  get: () => OpenDocumentState<D>,
  rootPath: string,
  mutate: (document: D) => { update: D; result?: R } | null | undefined | void,
  options?: { afterSave?: (update: D, path: string) => Promise<unknown> | unknown },
): Promise<R | null> {
  const current = currentDocumentAndPath(get);
  if (!current) return null;
  const change = mutate(current.document);
  if (!change) return null;
  set({ document: change.update, dirty: true });
  let saved = false;
  try {
    saved = await get().saveDocumentSnapshot(rootPath, current.path, change.update);
  } catch {
    saved = false;
  }
  if (!saved) return null;
  if (options?.afterSave) await options.afterSave(change.update, current.path);
  return change.result ?? null;
}
