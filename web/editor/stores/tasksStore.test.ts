import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { appEvents } from '../../core';
import type { Task, TasksFile } from '../../workspace';
import { createTaskFromSuggestion, createTasksStore, EMPTY_TASK_ERROR, type TasksStorage } from './tasksStore';

const ROOT = '/ws';

function fakeStorage(initial: Task[] = []) {
  const disk = { file: { version: 2, tasks: initial } as TasksFile };
  return {
    disk,
    loadTasks: vi.fn(async () => structuredClone(disk.file)),
    saveTasks: vi.fn(async (_root: string, file: TasksFile) => void (disk.file = structuredClone(file))),
  } satisfies TasksStorage & { disk: { file: TasksFile } };
}

let counter = 0;
let storage: ReturnType<typeof fakeStorage>;
let store: ReturnType<typeof createTasksStore>;
beforeEach(async () => {
  counter = 0;
  storage = fakeStorage();
  store = createTasksStore({ storage: () => storage, uuid: () => `u${++counter}`, now: () => `2024-01-0${Math.min(9, counter + 1)}T00:00:00.000Z` });
  await store.getState().loadTasks(ROOT);
});
afterEach(() => store.dispose());

const create = (description: string, links: Task['links'] = []) => store.getState().createTask({ rootPath: ROOT, projectId: 'f1', description, links });

describe('tasks store', () => {
  it('refuses a blank description before writing anything', async () => {
    await expect(create('   ')).rejects.toThrow(EMPTY_TASK_ERROR);
    expect(storage.saveTasks).not.toHaveBeenCalled();
  });

  it('two quick edits of tasks both land on disk', async () => {
    const a = await create('first');
    const b = await create('second');
    // Slow writes: an edit that started from the file before the other's write would drop it.
    storage.saveTasks.mockImplementation(async (_root, file) => {
      await new Promise((r) => setTimeout(r, 5));
      storage.disk.file = structuredClone(file);
    });
    await Promise.all([store.getState().markDone(a.id), store.getState().editDescription(b.id, 'second, edited')]);
    const byId = new Map(storage.disk.file.tasks.map((t) => [t.id, t]));
    expect(byId.get(a.id)?.status).toBe('done');
    expect(byId.get(b.id)?.description).toBe('second, edited');
  });

  it('undoes a change whose write fails and keeps the message', async () => {
    const task = await create('draft intro');
    storage.saveTasks.mockRejectedValueOnce(new Error('disk full'));
    await expect(store.getState().editDescription(task.id, 'changed')).rejects.toThrow('disk full');
    expect(store.getState().allTasks[0].description).toBe('draft intro');
    expect(store.getState().error).toBe('disk full');
  });

  it('closing and reopening announce the linked comments and highlights', async () => {
    const events: string[] = [];
    const offs = [
      appEvents.subscribe('taskClosed', (p) => void events.push(`closed ${p.commentIds} ${p.sourceHighlightIds}`)),
      appEvents.subscribe('taskReopened', (p) => void events.push(`reopened ${p.commentIds}`)),
    ];
    const task = await create('check', [
      { type: 'comment', comment_id: 'c1' },
      { type: 'source_highlight', source_highlight_id: 'h1' },
    ]);
    await store.getState().markDone(task.id);
    expect(store.getState().allTasks[0]).toMatchObject({ status: 'done', closed_at: expect.any(String) });
    await store.getState().markDone(task.id);
    await store.getState().reopenTask(task.id);
    expect(store.getState().allTasks[0]).not.toHaveProperty('closed_at');
    expect(events).toEqual(['closed c1 h1', 'reopened c1']);
    offs.forEach((off) => off());
  });

  it('attaches a deliverable once and deletes by stamping', async () => {
    const task = await create('write');
    await store.getState().attachDeliverable(task.id, { type: 'bit', bit_id: 'b1' });
    await store.getState().attachDeliverable(task.id, { type: 'bit', bit_id: 'b1' });
    expect(store.getState().findOpenTaskForDeliverable({ type: 'bit', bit_id: 'b1' })?.deliverables).toHaveLength(1);
    await store.getState().deleteTask(task.id);
    expect(store.getState().allTasks).toEqual([]);
    expect(storage.disk.file.tasks[0].deleted_at).toBeDefined();
  });

  it('mutations without a loaded workspace are refused', async () => {
    store.getState().reset();
    await expect(store.getState().markDone('task_x')).rejects.toThrow('No workspace tasks are loaded');
  });

  it('drops links to deleted annotations and documents, writing only when something changed', async () => {
    await create('a', [
      { type: 'comment', comment_id: 'c1' },
      { type: 'document', document_id: 'd1' },
    ]);
    storage.saveTasks.mockClear();
    await appEvents.emit('annotationsDeleted', { workspacePath: ROOT, documentId: 'd1', annotationIds: ['zzz'] });
    expect(storage.saveTasks).not.toHaveBeenCalled();
    await appEvents.emit('annotationsDeleted', { workspacePath: ROOT, documentId: 'd1', annotationIds: ['c1'] });
    await appEvents.emit('documentDeleted', { workspacePath: ROOT, documentId: 'd1' });
    expect(store.getState().allTasks[0].links).toEqual([]);
    expect(storage.disk.file.tasks[0].links).toEqual([]);
  });

  it('a manual resolution of a comment closes the open tasks linking it', async () => {
    const task = await create('c', [{ type: 'comment', comment_id: 'c1' }]);
    await appEvents.emit('annotationResolved', { workspacePath: ROOT, documentId: 'd1', annotationId: 'c1', via: 'task' });
    expect(store.getState().allTasks[0].status).toBe('open');
    await appEvents.emit('annotationResolved', { workspacePath: ROOT, documentId: 'd1', annotationId: 'c1', via: 'manual' });
    expect(store.getState().allTasks.find((t) => t.id === task.id)?.status).toBe('done');
  });

  it('a suggestion already turned into a task is not created twice', async () => {
    const input = { suggestion: { description: ' Cite the survey ' }, contextDocument: { id: 'd1', folder_id: 'f1' }, rootPath: ROOT };
    const first = await createTaskFromSuggestion(store, input);
    expect(first?.createdTaskLabel).toBe('Cite the survey');
    expect(store.getState().allTasks[0].links).toEqual([{ type: 'document', document_id: 'd1' }]);
    const second = await createTaskFromSuggestion(store, input);
    expect(second).toEqual({ state: { kind: 'accepted', task_id: first?.state.kind === 'accepted' ? first.state.task_id : '', accepted_at: store.getState().allTasks[0].created_at }, createdTaskLabel: null });
    expect(store.getState().allTasks).toHaveLength(1);
    expect(await createTaskFromSuggestion(store, { ...input, contextDocument: null })).toBeNull();
  });
});
