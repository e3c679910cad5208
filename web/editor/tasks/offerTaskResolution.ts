// The offer to close a task once one of its deliverables exists.
import { showActionNotification } from '../../core';
import type { Task } from '../../workspace';
import { useTasksStore } from '../stores';

export const TASK_RESOLUTION_MS = 8_000;

/** When an open task carries this deliverable, offers to mark it done. */
export function offerTaskResolution(deliverable: Task['deliverables'][number]): void {
  const task = useTasksStore.getState().findOpenTaskForDeliverable(deliverable);
  if (!task) return;
  const id = `task-resolution-${task.id}`;
  showActionNotification({
    notificationId: id,
    title: 'Mark task done?',
    message: task.description,
    tone: 'info',
    autoClose: TASK_RESOLUTION_MS,
    action: { label: 'Mark done', onClick: () => void useTasksStore.getState().markDone(task.id) },
  });
}

