// The tasks pane: the workspace's agenda of non-prose work, filtered by status, with adding,
// editing, closing, reopening and deleting tasks.
import { Group, Text } from '@mantine/core';
import { useEffect, useMemo, useState } from 'react';

import { errorMessage, notifications } from '../../core';
import { ActionIcon, EmptyNote, HeaderActionIcon, ListFilter, type ListFilterOption } from '../../ui';
import { useWorkspaceStore, type Folder, type Task } from '../../workspace';
import classes from '../bits/bits.module.css';
import { ConfirmModal } from '../bits/dialogs';
import { useTasksStore } from '../stores';
import { TaskDialog } from './TaskDialog';

export interface TasksPaneProps {
  leftPanelOpened: boolean;
  onToggleLeftPanel: () => void;
}

export const UNKNOWN_PROJECT = 'Unknown project';

const newestFirst = (a: Task, b: Task) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : a.id.localeCompare(b.id));

export const TASK_FILTERS: ListFilterOption<Task>[] = [
  { value: 'open', label: 'Open', apply: (items) => items.filter((t) => t.status === 'open').sort(newestFirst) },
  { value: 'done', label: 'Done', apply: (items) => items.filter((t) => t.status === 'done').sort(newestFirst) },
  { value: 'all', label: 'All', apply: (items) => [...items].sort(newestFirst) },
];

/** The status line of a task card: the status, and the deliverables when it has any. */
export function taskStatusLine(task: Pick<Task, 'status' | 'deliverables'>): string {
  const count = task.deliverables.length;
  return count === 0 ? task.status : `${task.status} · ${count} deliverable${count === 1 ? '' : 's'}`;
}

export function projectName(folders: readonly Pick<Folder, 'id' | 'name'>[], projectId: string): string {
  return folders.find((f) => f.id === projectId)?.name ?? UNKNOWN_PROJECT;
}

const report = (title: string) => (error: unknown) => notifications.notifyError(title, errorMessage(error));

function TaskCard({ task, folders, onEdit, onDelete }: { task: Task; folders: readonly Folder[]; onEdit: () => void; onDelete: () => void }) {
  const open = task.status === 'open';
  return (
    <article className={classes.card} data-task-id={task.id} data-status={task.status} aria-label={task.description}>
      <Group justify="space-between" wrap="nowrap" gap={4}>
        <div className={classes.taskMeta}>
          <Text size="xs" fw={600}>
            {projectName(folders, task.project_id)}
          </Text>
          <Text size="xs" c="dimmed">
            {taskStatusLine(task)}
          </Text>
        </div>
        <Group gap={2} wrap="nowrap">
          {open ? (
            <ActionIcon
              icon="check"
              label="Mark done"
              variant="transparent"
              size={24}
              onClick={() => void useTasksStore.getState().markDone(task.id).catch(report("Couldn't update task"))}
            />
          ) : (
            <ActionIcon
              icon="undo"
              label="Reopen"
              variant="transparent"
              size={24}
              onClick={() => void useTasksStore.getState().reopenTask(task.id).catch(report("Couldn't update task"))}
            />
          )}
          <ActionIcon icon="pencil" label="Edit" variant="transparent" size={24} onClick={onEdit} />
          <ActionIcon icon="trash" label="Delete" variant="transparent" size={24} onClick={onDelete} />
        </Group>
      </Group>
      <Text className={classes.body} lineClamp={3}>
        {task.description}
      </Text>
    </article>
  );
}

export function TasksPane({ leftPanelOpened, onToggleLeftPanel }: TasksPaneProps) {
  const workspace = useWorkspaceStore((s) => s.workspace);
  const tasks = useTasksStore((s) => s.allTasks);
  const loading = useTasksStore((s) => s.loading);
  const [dialog, setDialog] = useState<{ mode: 'add' } | { mode: 'edit'; task: Task } | null>(null);
  const [deleting, setDeleting] = useState<Task | null>(null);
  const root = workspace?.rootPath ?? null;
  const folders = useMemo(() => workspace?.folders ?? [], [workspace]);

  useEffect(() => {
    if (root) void useTasksStore.getState().loadTasks(root);
  }, [root]);

  return (
    <>
      <ListFilter
        title="Tasks"
        leftPanelOpened={leftPanelOpened}
        onToggleLeftPanel={onToggleLeftPanel}
        leading={<HeaderActionIcon icon="plus" label="Add task" onClick={() => setDialog({ mode: 'add' })} />}
        filterOptions={TASK_FILTERS}
        initialFilter="open"
        items={tasks}
        keyOf={(task) => task.id}
        rowGap={8}
        loading={loading}
        emptyState={<EmptyNote>No tasks yet — your agenda of the non-prose work a project needs.</EmptyNote>}
        renderRow={(task) => <TaskCard task={task} folders={folders} onEdit={() => setDialog({ mode: 'edit', task })} onDelete={() => setDeleting(task)} />}
      />
      <TaskDialog
        opened={dialog !== null}
        title={dialog?.mode === 'edit' ? 'Edit task' : 'Add task'}
        primaryLabel={dialog?.mode === 'edit' ? 'Save' : 'Add'}
        initialDescription={dialog?.mode === 'edit' ? dialog.task.description : ''}
        initialProjectId={dialog?.mode === 'edit' ? dialog.task.project_id : null}
        folders={folders}
        lockProject={dialog?.mode === 'edit'}
        onClose={() => setDialog(null)}
        onSubmit={async ({ description, projectId }) => {
          if (!root || !dialog) return;
          if (dialog.mode === 'edit') await useTasksStore.getState().editDescription(dialog.task.id, description);
          else await useTasksStore.getState().createTask({ rootPath: root, projectId, description, createdBy: 'user' });
        }}
      />
      <ConfirmModal
        opened={deleting !== null}
        title="Delete task"
        message="Delete this task? This cannot be undone."
        confirmLabel="Delete"
        onClose={() => setDeleting(null)}
        onConfirm={() => {
          if (deleting) void useTasksStore.getState().deleteTask(deleting.id).catch(report("Couldn't delete task"));
        }}
      />
    </>
  );
}
