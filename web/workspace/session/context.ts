// What every part of the workspace store shares: its deps with their defaults filled in, the
// store's own get and set, and the one listing of documents the others ask for.
import type { StoreApi } from 'zustand';

import { appEvents, createLogger } from '../../core';
import type { SessionDeps, WorkspaceState } from './state';

export const log = createLogger('workspace');
export const watcherLog = createLogger('watcher');

export const report = (title: string, error: unknown): void => {
  void appEvents.emit('errorOccurred', { title, error });
};

export interface SessionContext {
  deps: SessionDeps;
  set: StoreApi<WorkspaceState>['setState'];
  get: StoreApi<WorkspaceState>['getState'];
  inShell: () => boolean;
  call: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  now: () => string;
  /** Lists the open workspace's documents again; one listing runs at a time. */
  refreshDocuments: () => Promise<void>;
}
