// The workspace's tasks. Every read-modify-write of tasks.json runs through one serial queue;
// a change is shown at once and undone when its write fails.
import { create } from 'zustand';

import { appEvents, createSerialQueue, errorMessage } from '../../core';
import { compareByCreatedAt, Task, TasksFile, validateWith, type TaskLink } from '../../workspace';

type Deliverable = Task['deliverables'][number];
type TaskStatus = Task['status'];

export interface TasksStorage {
  loadTasks(root: string): Promise<TasksFile>;
  saveTasks(root: string, file: TasksFile): Promise<void>;
}

export interface TasksState {
  rootPath: string | null;
  allTasks: Task[];
  loading: boolean;
  error: string | null;

  loadTasks(root: string): Promise<void>;
  clearTasks(): void;
  clearError(): void;
  createTask(input: { rootPath: string; projectId: string; description: string; createdBy?: 'user' | 'claude'; links?: TaskLink[] }): Promise<Task>;
  setStatus(id: string, status: TaskStatus): Promise<void>;
  markDone(id: string): Promise<void>;
  reopenTask(id: string): Promise<void>;
  editDescription(id: string, text: string): Promise<void>;
  deleteTask(id: string): Promise<void>;
  attachDeliverable(id: string, deliverable: Deliverable): Promise<void>;
  findOpenTaskForDeliverable(deliverable: Deliverable): Task | null;
  findOpenTasksLinkingAnnotation(annotationId: string, kind: 'comment' | 'source_highlight'): Task[];
  reset(): void;
}

export const NO_TASKS_ERROR = 'No workspace tasks are loaded';
export const EMPTY_TASK_ERROR = 'Task description cannot be empty';

const visible = (file: TasksFile): Task[] => file.tasks.filter((t) => !t.deleted_at).sort(compareByCreatedAt);

const deliverableId = (d: Deliverable): string =>
  d.type === 'source' ? d.source_id : d.type === 'annotation' ? d.annotation_id : d.type === 'bit' ? d.bit_id : d.document_id;
const sameDeliverable = (a: Deliverable, b: Deliverable): boolean => a.type === b.type && deliverableId(a) === deliverableId(b);

const linkedIds = (task: Task, type: 'comment' | 'source_highlight'): string[] =>
  task.links.flatMap((l) => (l.type === 'comment' && type === 'comment' ? [l.comment_id] : l.type === 'source_highlight' && type === 'source_highlight' ? [l.source_highlight_id] : []));

export function documentTaskLink(documentId: string): TaskLink {
  return { type: 'document', document_id: documentId };
}

export function createTasksStore(deps: { storage: () => TasksStorage; now?: () => string; uuid?: () => string }) {
  const now = deps.now ?? (() => new Date().toISOString());
  const uuid = deps.uuid ?? (() => globalThis.crypto.randomUUID());
  const queue = createSerialQueue();
  let file: TasksFile = { version: 2, tasks: [] };

  const store = create<TasksState>()((set, get) => {
    const take = (root: string, next: TasksFile) => {
      file = next;
      set({ rootPath: root, allTasks: visible(next) });
    };

    /** Validates, shows at once, writes; a failed write puts the previous file back. */
    async function commit(root: string, next: TasksFile): Promise<void> {
      const valid = validateWith(TasksFile, next);
      const previous = file;
      const previousRoot = get().rootPath;
      take(root, valid);
      try {
        await deps.storage().saveTasks(root, valid);
      } catch (error) {
        file = previous;
        set({ rootPath: previousRoot, allTasks: visible(previous), error: errorMessage(error) });
        throw error;
      }
    }

    function mutate(id: string, change: (task: Task, at: string) => Task): Promise<{ before: Task; after: Task } | null> {
      return queue(async () => {
        const root = get().rootPath;
        if (!root) throw new Error(NO_TASKS_ERROR);
        const before = file.tasks.find((t) => t.id === id);
        if (!before) return null;
        const after = change(before, now());
        await commit(root, { ...file, tasks: file.tasks.map((t) => (t.id === id ? after : t)) });
        return { before, after };
      });
    }

    return {
      rootPath: null,
      allTasks: [],
      loading: false,
      error: null,

      async loadTasks(root) {
        set({ loading: true, error: null });
        try {
          await queue(async () => take(root, await deps.storage().loadTasks(root)));
          set({ loading: false });
        } catch (error) {
          set({ loading: false, error: errorMessage(error) });
        }
      },

      clearTasks() {
        file = { version: 2, tasks: [] };
        set({ rootPath: null, allTasks: [] });
      },
      clearError() {
        set({ error: null });
      },

      async createTask({ rootPath, projectId, description, createdBy = 'user', links = [] }) {
        const text = description.trim();
        if (text === '') throw new Error(EMPTY_TASK_ERROR);
        return queue(async () => {
          if (get().rootPath !== rootPath) take(rootPath, await deps.storage().loadTasks(rootPath));
          const at = now();
          const task = validateWith(Task, {
            id: `task_${uuid()}`,
            project_id: projectId,
            description: text,
            status: 'open',
            links,
            deliverables: [],
            created_by: createdBy,
            created_at: at,
            updated_at: at,
          });
          await commit(rootPath, { ...file, tasks: [...file.tasks, task] });
          return task;
        });
      },

      async setStatus(id, status) {
        const result = await mutate(id, (task, at) => {
          const { closed_at: _c, ...rest } = task;
          return status === 'done' ? { ...rest, status, updated_at: at, closed_at: at } : { ...rest, status, updated_at: at };
        });
        const root = get().rootPath;
        if (!result || !root) return;
        const commentIds = linkedIds(result.after, 'comment');
        const sourceHighlightIds = linkedIds(result.after, 'source_highlight');
        if (result.before.status === 'open' && status === 'done')
          void appEvents.emit('taskClosed', { workspacePath: root, taskId: id, status, commentIds, sourceHighlightIds });
        else if (result.before.status === 'done' && status === 'open')
          void appEvents.emit('taskReopened', { workspacePath: root, taskId: id, commentIds, sourceHighlightIds });
      },
      markDone(id) {
        return get().setStatus(id, 'done');
      },
      reopenTask(id) {
        return get().setStatus(id, 'open');
      },

      async editDescription(id, text) {
        const description = text.trim();
        if (description === '') throw new Error(EMPTY_TASK_ERROR);
        await mutate(id, (task, at) => ({ ...task, description, updated_at: at }));
      },

      async deleteTask(id) {
        await mutate(id, (task, at) => ({ ...task, updated_at: at, deleted_at: at }));
      },

      async attachDeliverable(id, deliverable) {
        await mutate(id, (task, at) =>
          task.deliverables.some((d) => sameDeliverable(d, deliverable)) ? task : { ...task, deliverables: [...task.deliverables, deliverable], updated_at: at },
        );
      },

      findOpenTaskForDeliverable(deliverable) {
        return file.tasks.find((t) => t.status === 'open' && !t.deleted_at && t.deliverables.some((d) => sameDeliverable(d, deliverable))) ?? null;
      },

      findOpenTasksLinkingAnnotation(annotationId, kind) {
        return get().allTasks.filter((t) => t.status === 'open' && linkedIds(t, kind).includes(annotationId));
      },

      reset() {
        get().clearTasks();
        set({ loading: false, error: null });
      },
    };
  });

  /** Drops links and deliverables from every task of a workspace; writes only when something changed. */
  function cleanLinks(root: string, dropLink: (l: TaskLink) => boolean, dropDeliverable: (d: Deliverable) => boolean): Promise<void> {
    return queue(async () => {
      const held = store.getState().rootPath === root;
      const source = held ? file : await deps.storage().loadTasks(root);
      const at = now();
      let changed = false;
      const tasks = source.tasks.map((task) => {
        const links = task.links.filter((l) => !dropLink(l));
        const deliverables = task.deliverables.filter((d) => !dropDeliverable(d));
        if (links.length === task.links.length && deliverables.length === task.deliverables.length) return task;
        changed = true;
        return { ...task, links, deliverables, updated_at: at };
      });
      if (!changed) return;
      const next = validateWith(TasksFile, { ...source, tasks });
      await deps.storage().saveTasks(root, next);
      if (store.getState().rootPath === root) {
        file = next;
        store.setState({ allTasks: visible(next) });
      }
    });
  }

  const guarded = (run: () => Promise<void>): Promise<void> => run().catch((error: unknown) => store.setState({ error: errorMessage(error) }));
  const none = () => false;
  const subscriptions = [
    appEvents.subscribe('workspaceChanged', () => store.getState().reset()),
    appEvents.subscribe('annotationResolved', ({ workspacePath, documentId, annotationId, via }) =>
      guarded(async () => {
        if (via !== 'manual' || store.getState().rootPath !== workspacePath) return;
        const kind = documentId ? 'comment' : 'source_highlight';
        for (const task of store.getState().findOpenTasksLinkingAnnotation(annotationId, kind)) await store.getState().markDone(task.id);
      }),
    ),
    appEvents.subscribe('annotationsDeleted', (payload) =>
      guarded(async () => {
        if ((payload as { reason?: string }).reason === 'revert' || payload.annotationIds.length === 0) return;
        const ids = new Set(payload.annotationIds);
        const kind = payload.documentId ? 'comment' : 'source_highlight';
        await cleanLinks(
          payload.workspacePath,
          (l) => (kind === 'comment' ? l.type === 'comment' && ids.has(l.comment_id) : l.type === 'source_highlight' && ids.has(l.source_highlight_id)),
          (d) => d.type === 'annotation' && ids.has(d.annotation_id),
        );
      }),
    ),
    appEvents.subscribe('documentDeleted', ({ workspacePath, documentId }) =>
      guarded(() =>
        cleanLinks(
          workspacePath,
          (l) => l.type === 'document' && l.document_id === documentId,
          (d) => d.type === 'document' && d.document_id === documentId,
        ),
      ),
    ),
    appEvents.subscribe('sourceDeleted', ({ workspacePath, sourceId }) =>
      guarded(() => cleanLinks(workspacePath, none, (d) => d.type === 'source' && d.source_id === sourceId)),
    ),
    appEvents.subscribe('bitDeleted', ({ workspacePath, bitId }) => guarded(() => cleanLinks(workspacePath, none, (d) => d.type === 'bit' && d.bit_id === bitId))),
  ];
  return Object.assign(store, { dispose: () => subscriptions.forEach((off) => off()) });
}

export type TasksStore = ReturnType<typeof createTasksStore>;

// ---- tasks from the assistant's suggestions ----

export interface TaskSuggestion {
  description: string;
  links?: TaskLink[];
  origin?: { document_id: string; project_id: string };
}

export type SuggestionState = { kind: 'accepted'; task_id: string; accepted_at: string } | { kind: 'dismissed'; dismissed_at: string };

export function taskOrigin(
  suggestion: TaskSuggestion,
  contextDocument: { id: string; folder_id: string } | null | undefined,
  fallbackOrigin?: { document_id: string; project_id: string } | null,
): { document_id: string; project_id: string } | null {
  if (suggestion.origin) return suggestion.origin;
  // A suggestion linking the context document and one that does not both land on it.
  if (contextDocument) return { document_id: contextDocument.id, project_id: contextDocument.folder_id };
  return fallbackOrigin ?? null;
}

export async function createTaskFromSuggestion(
  store: TasksStore,
  {
    suggestion,
    contextDocument,
    fallbackOrigin,
    rootPath,
  }: {
    suggestion: TaskSuggestion;
    contextDocument?: { id: string; folder_id: string } | null;
    fallbackOrigin?: { document_id: string; project_id: string } | null;
    rootPath: string;
  },
): Promise<{ state: SuggestionState; createdTaskLabel: string | null } | null> {
  const description = suggestion.description.trim();
  if (description === '') return null;
  const origin = taskOrigin(suggestion, contextDocument, fallbackOrigin);
  if (!origin) return null;
  const existing = store
    .getState()
    .allTasks.find(
      (t) =>
        !t.deleted_at &&
        t.created_by === 'claude' &&
        t.project_id === origin.project_id &&
        t.description.trim() === description &&
        t.links.some((l) => l.type === 'document' && l.document_id === origin.document_id),
    );
  if (existing) return { state: { kind: 'accepted', task_id: existing.id, accepted_at: existing.created_at }, createdTaskLabel: null };
  const links = [...(suggestion.links ?? [])];
  if (!links.some((l) => l.type === 'document' && l.document_id === origin.document_id)) links.push(documentTaskLink(origin.document_id));
  const task = await store.getState().createTask({ rootPath, projectId: origin.project_id, description, createdBy: 'claude', links });
  return { state: { kind: 'accepted', task_id: task.id, accepted_at: new Date().toISOString() }, createdTaskLabel: description };
}

export function dismissedState(): SuggestionState {
  return { kind: 'dismissed', dismissed_at: new Date().toISOString() };
}
