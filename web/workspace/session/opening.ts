// Opening a workspace: from the folder chooser or a path, reading its folders and settings
// again, and connecting a cloud workspace into a new local folder.
import { appEvents, errorMessage, invokePlugin } from '../../core';
import type { DocumentListEntry } from '../files';
import type { WorkspaceFs } from '../fs';
import { log, watcherLog, type SessionContext } from './context';
import { AdoptError, DEFAULT_CAPTURE_SHORTCUT, DEFAULT_WORKSPACE_NAME, type WorkspaceState } from './state';
import { writeLastWorkspace } from './startup';
import { noticeUnlistedDocuments } from './unlisted';

/** Creates the folder unless something is at the path already; true when it was created. */
async function createFreshDir(fs: WorkspaceFs, path: string): Promise<boolean> {
  if (fs.createDirExclusive) return fs.createDirExclusive(path);
  if (await fs.exists(path)) return false;
  await fs.mkdir(path);
  return true;
}

// End-to-end runs cannot drive the system folder chooser: under WebDriver they hand the next
// choice over in `window.__morvaNextFolder` (a path, or null for a cancelled chooser).
function folderHandedByTest(): string | null | undefined {
  if (typeof navigator === 'undefined' || !navigator.webdriver || typeof window === 'undefined') return undefined;
  const target = window as unknown as { __morvaNextFolder?: string | null };
  if (!('__morvaNextFolder' in target)) return undefined;
  const handed = target.__morvaNextFolder;
  delete target.__morvaNextFolder;
  return typeof handed === 'string' ? handed : null;
}

export function createOpeningActions(context: SessionContext): Pick<WorkspaceState, 'openWorkspaceDialog' | 'openWorkspaceAt' | 'reloadWorkspaceMeta' | 'adoptCloudWorkspace'> {
  const { deps, set, get, inShell, call, refreshDocuments } = context;
  const pickFolder =
    deps.pickFolder ??
    (async () => {
      const handed = folderHandedByTest();
      if (handed !== undefined) return handed;
      const picked = await invokePlugin<string | null>('dialog', 'open', { options: { directory: true, multiple: false } });
      return typeof picked === 'string' ? picked : null;
    });

  return {
    async openWorkspaceDialog() {
      const picked = await pickFolder().catch(() => null);
      if (picked) await get().openWorkspaceAt(picked);
    },

    async openWorkspaceAt(path) {
      log.debug('openWorkspaceAt: start');
      set({ bootstrapError: null, loading: true, error: null });
      const previous = get().workspace;
      const previousRootPath = previous?.rootPath ?? null;
      const previousHadShortcut = Boolean(previous?.settings.capture?.global_hotkey);
      try {
        const storage = deps.storage();
        const opened = (await storage.workspaceMetadataExists(path)) ? await storage.openWorkspace(path) : await storage.initWorkspace(path);
        await storage.removeLeftoverTempFiles(path).catch((error: unknown) => log.warn('leftover temporary files not removed', { error: errorMessage(error) }));
        // The tree shows once the listing knows its files and fills in, newest first, as it
        // reads them; the stores learn of the new workspace when it first shows.
        let shown = false;
        const show = (documents: DocumentListEntry[]): void => {
          set({ workspace: opened, documents });
          if (shown) return;
          shown = true;
          void appEvents.emit('workspaceChanged', { workspacePath: path, previousRootPath });
        };
        const documents = await storage.listDocuments(path, { onProgress: show });
        show(documents);
        noticeUnlistedDocuments(storage.unlistedDocuments?.());
        writeLastWorkspace(path);

        if (inShell()) {
          if (opened.settings.fileWatcher?.enabled !== false) {
            await call('stop_workspace_watcher').catch(() => watcherLog.debug('stop before start failed (likely no prior watcher)'));
            const watching = await call('start_workspace_watcher', { rootPath: path }).then(
              () => (watcherLog.debug('started'), true),
              (error: unknown) => (watcherLog.error('start failed', { error: errorMessage(error) }), false),
            );
            // A file made between the first listing and the watcher's start is reported by
            // neither: list once more now that changes are seen.
            if (watching && get().workspace?.rootPath === path) {
              await refreshDocuments();
              // Files read before the start (the folders' agent notes) are read once more too.
              void appEvents.emit('workspaceWatching', { workspacePath: path });
            }
          } else {
            await call('stop_workspace_watcher').catch(() => {});
          }
          const shortcut = opened.settings.capture?.global_hotkey ?? (previousHadShortcut ? DEFAULT_CAPTURE_SHORTCUT : null);
          if (shortcut)
            await call('register_capture_shortcut', { accelerator: shortcut }).then(
              () => log.debug('capture-shortcut: applied workspace setting'),
              (error: unknown) => log.error('capture-shortcut: failed to apply', { error: errorMessage(error) }),
            );
        }
        deps.startSync?.({ rootPath: path, workspaceId: opened.settings.workspace_id, enabled: opened.settings.sync?.enabled !== false });
        log.debug('openWorkspaceAt: done', { rootPath: path, folderCount: opened.folders.length, documentCount: documents.length });
        set({ loading: false });
      } catch (error) {
        log.error('openWorkspaceAt: failed', { error: errorMessage(error) });
        if (inShell()) await call('stop_workspace_watcher').catch(() => log.debug('stop after failed open failed'));
        set({ loading: false, error: errorMessage(error) });
      }
    },

    async reloadWorkspaceMeta() {
      const ws = get().workspace;
      if (!ws) return;
      try {
        const opened = await deps.storage().openWorkspace(ws.rootPath);
        if (get().workspace?.rootPath === ws.rootPath) set({ workspace: opened });
      } catch (error) {
        log.error('reloadWorkspaceMeta: failed', { error: errorMessage(error) });
      }
    },

    async adoptCloudWorkspace({ workspaceId, onProgress, signal }) {
      if (!inShell()) throw new AdoptError('generic', 'Connecting a cloud workspace requires the desktop app.');
      const accountId = deps.accountId?.() ?? null;
      if (!accountId) throw new AdoptError('signed_out', 'Sign in to connect a workspace.');
      const open = get().workspace;
      if (open?.settings.workspace_id === workspaceId) throw new AdoptError('generic', 'This workspace is already open on this computer.');
      const chosen = await pickFolder();
      if (!chosen) return null;
      const parent = chosen.replace(/\/+$/u, '');
      if (open && (parent === open.rootPath || parent.startsWith(`${open.rootPath.replace(/\/+$/u, '')}/`)))
        throw new AdoptError('generic', 'Choose a folder outside the currently open workspace.');
      if (!deps.adoptWorkspace) throw new AdoptError('generic', 'Connecting a cloud workspace is unavailable.');
      const fs = deps.fs();
      const name = `${DEFAULT_WORKSPACE_NAME} (${workspaceId.slice(3, 11)})`;
      // The target is created here and only here, so a failure removes nothing that was
      // there before (a folder of the same name made meanwhile gets the next number).
      let target = `${parent}/${name}`;
      for (let n = 2; !(await createFreshDir(fs, target)); n++) target = `${parent}/${name}-${n}`;
      let result: unknown;
      try {
        result = await deps.adoptWorkspace({ rootPath: target, workspaceId, accountId, fs, onProgress, signal });
      } catch (error) {
        log.warn('adopt: bootstrap failed; removing target', { target, error: errorMessage(error) });
        await fs.removeRecursive(target).catch((cleanupError: unknown) =>
          log.error('adopt: target cleanup failed', { target, error: errorMessage(cleanupError) }),
        );
        throw error;
      }
      await get().openWorkspaceAt(target);
      return result;
    },
  };
}
