// The workspace session: which workspace is open, its folders, settings and document list,
// and the actions the app frame's views call on them. Opening a workspace also starts the
// documents watcher, applies the capture shortcut and starts sync. The actions live in
// session/, one file a concern (opening, start-up, the listing, the tree, settings).
import { create } from 'zustand';

import { errorMessage, invoke, isShell, listen } from '../core';
import { watcherLog } from './session/context';
import { createListingActions } from './session/listing';
import { createOpeningActions } from './session/opening';
import { createSettingsActions } from './session/settings';
import { createStartupActions } from './session/startup';
import type { SessionDeps, WatcherStatus, WorkspaceState } from './session/state';
import { WATCHER_STATUS_EVENT } from './session/state';
import { createTreeActions } from './session/tree';

export {
  AdoptError,
  DEFAULT_CAPTURE_SHORTCUT,
  DEFAULT_WORKSPACE_NAME,
  LAST_WORKSPACE_KEY,
  WATCHER_STATUS_EVENT,
  type AdoptErrorKind,
  type AdoptOptions,
  type BootstrapError,
  type RestoreResult,
  type SessionDeps,
  type WatcherStatus,
  type WorkspaceState,
} from './session/state';

export function createWorkspaceStore(deps: SessionDeps) {
  const inShell: () => boolean = deps.isShell ?? (() => isShell);
  const call = deps.invoke ?? ((cmd: string, args?: Record<string, unknown>) => invoke(cmd, args));
  const now = deps.now ?? (() => new Date().toISOString());

  const store = create<WorkspaceState>()((set, get) => {
    const shared = { deps, set, get, inShell, call, now };
    const listing = createListingActions(shared);
    const context = { ...shared, refreshDocuments: listing.refreshDocuments };
    return {
      workspace: null,
      documents: [],
      loading: false,
      error: null,
      bootstrapError: null,

      ...createOpeningActions(context),
      ...createStartupActions(context),
      ...listing,
      ...createTreeActions(context),
      ...createSettingsActions(context),

      clearError: () => set({ error: null }),
      clearBootstrapError: () => set({ bootstrapError: null }),
    };
  });

  if (inShell()) {
    const subscribe = deps.listen ?? ((event: string, handler: (payload: unknown) => void) => listen(event, (e) => handler(e.payload)));
    subscribe(WATCHER_STATUS_EVENT, (payload) => void store.getState().handleWatcherStatus(payload as WatcherStatus)).catch((error: unknown) =>
      watcherLog.error('status subscription failed', { error: errorMessage(error) }),
    );
  }
  /** Installs the hooks other stores provide once they exist. */
  const configure = (hooks: Partial<Omit<SessionDeps, 'storage' | 'fs'>>): void => void Object.assign(deps, hooks);
  return Object.assign(store, { configure });
}

