// The program's editor stores over the real workspace storage.
import { WorkspaceStorage } from '../../workspace';
import { createDocumentStore } from './documentStore';
import { createMarginStore } from './marginStore';
import { createTasksStore } from './tasksStore';

export const useDocumentStore = createDocumentStore({ storage: () => WorkspaceStorage });
export const useMarginStore = createMarginStore({ storage: () => WorkspaceStorage });
export const useTasksStore = createTasksStore({ storage: () => WorkspaceStorage });

export * from './documentStore';
export * from './marginStore';
export * from './marginText';
export * from './tasksStore';
