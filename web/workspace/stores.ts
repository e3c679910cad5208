// The program's workspace stores, wired to the real storage and shell.
import { createProjectBriefStore } from './briefs';
import { createWorkspaceStore } from './session';
import { WorkspaceStorage, workspaceFs } from './storage';

export const useWorkspaceStore = createWorkspaceStore({ storage: () => WorkspaceStorage, fs: () => workspaceFs });
export const useProjectBriefStore = createProjectBriefStore(() => WorkspaceStorage);
