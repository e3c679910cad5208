// The workspace a start opens: the one last open (remembered in browser storage), else the
// default workspace in the user's Documents folder, made when it is missing.
import { errorMessage, invokePlugin } from '../../core';
import { log, type SessionContext } from './context';
import { DEFAULT_WORKSPACE_NAME, LAST_WORKSPACE_KEY, type BootstrapError, type WorkspaceState } from './state';

const IGNORABLE_ENTRIES = ['.DS_Store', '.localized', '.Trash', '.git', '.Spotlight-V100', '.fseventsd', '.tavlin'];

function readLastWorkspace(): string | null {
  try {
    const value = globalThis.localStorage?.getItem(LAST_WORKSPACE_KEY);
    return value ? value : null;
  } catch {
    return null;
  }
}

export function writeLastWorkspace(path: string | null): void {
  try {
    if (path === null) globalThis.localStorage?.removeItem(LAST_WORKSPACE_KEY);
    else globalThis.localStorage?.setItem(LAST_WORKSPACE_KEY, path);
  } catch {
    // Browser storage refused: the workspace simply is not remembered.
  }
}

export function createStartupActions(context: SessionContext): Pick<WorkspaceState, 'restoreLastWorkspace' | 'bootstrapDefaultWorkspace' | 'restoreOrBootstrap' | 'forgetCachedAndBootstrap'> {
  const { deps, set, get, inShell } = context;
  const documentsDir =
    deps.documentsDir ?? (async () => (await invokePlugin<string>('path', 'resolve_directory', { directory: 'document' })) as string);

  return {
    async restoreLastWorkspace() {
      if (get().workspace) return { status: 'restored' };
      const cachedPath = readLastWorkspace();
      if (!cachedPath) {
        log.debug('restoreLastWorkspace: no-cached');
        return { status: 'no-cached' };
      }
      set({ loading: true });
      let exists: boolean;
      try {
        exists = await deps.fs().exists(cachedPath);
      } catch (error) {
        if (inShell()) {
          log.error('restoreLastWorkspace: check failed', { cachedPath, error: errorMessage(error) });
          set({ bootstrapError: { code: 'PREVIOUS_WORKSPACE_UNREACHABLE', cachedPath }, loading: false });
          return { status: 'unreachable', cachedPath };
        }
        log.debug('restoreLastWorkspace: check failed outside the shell');
        set({ loading: false });
        return { status: 'no-cached' };
      }
      if (exists) {
        await get().openWorkspaceAt(cachedPath);
        return { status: 'restored' };
      }
      log.debug('restoreLastWorkspace: unreachable');
      set({ bootstrapError: { code: 'PREVIOUS_WORKSPACE_UNREACHABLE', cachedPath }, loading: false });
      return { status: 'unreachable', cachedPath };
    },

    async bootstrapDefaultWorkspace() {
      if (get().workspace || !inShell()) return;
      set({ loading: true, bootstrapError: null });
      const fail = (message: string, error: BootstrapError, cause?: unknown): void => {
        log.error(message, cause === undefined ? {} : { error: errorMessage(cause) });
        set({ loading: false, bootstrapError: error });
      };
      let path: string;
      try {
        path = `${(await documentsDir()).replace(/\/+$/u, '')}/${DEFAULT_WORKSPACE_NAME}`;
      } catch (error) {
        return fail('bootstrap: resolve failed', { code: 'DEFAULT_WORKSPACE_RESOLVE_FAILED', message: errorMessage(error) }, error);
      }
      const fs = deps.fs();
      let exists: boolean;
      try {
        exists = await fs.exists(path);
      } catch (error) {
        return fail('bootstrap: exists check failed', { code: 'DEFAULT_WORKSPACE_CREATE_FAILED', path, message: errorMessage(error) }, error);
      }
      if (!exists) {
        try {
          await fs.mkdir(path);
        } catch (error) {
          return fail('bootstrap: mkdir failed', { code: 'DEFAULT_WORKSPACE_CREATE_FAILED', path, message: errorMessage(error) }, error);
        }
        log.debug('bootstrap: branch=create');
        return get().openWorkspaceAt(path);
      }
      let isDirectory: boolean;
      try {
        isDirectory = await fs.isDirectory(path);
      } catch (error) {
        return fail('bootstrap: stat failed', { code: 'DEFAULT_WORKSPACE_CREATE_FAILED', path, message: errorMessage(error) }, error);
      }
      if (!isDirectory) {
        log.debug('bootstrap: branch=path-is-file');
        set({ loading: false, bootstrapError: { code: 'DEFAULT_WORKSPACE_PATH_IS_FILE', path } });
        return;
      }
      if (await deps.storage().workspaceMetadataExists(path)) {
        log.debug('bootstrap: branch=open-existing');
        return get().openWorkspaceAt(path);
      }
      let remaining: string[];
      try {
        remaining = (await fs.listDir(path))
          .map((e) => e.name)
          .filter((name) => name !== '' && !IGNORABLE_ENTRIES.includes(name) && !name.startsWith('._'));
      } catch (error) {
        return fail('bootstrap: readDir failed', { code: 'DEFAULT_WORKSPACE_CREATE_FAILED', path, message: errorMessage(error) }, error);
      }
      if (remaining.length > 0) {
        log.debug('bootstrap: branch=path-occupied', { entries: remaining });
        set({ loading: false, bootstrapError: { code: 'DEFAULT_WORKSPACE_PATH_OCCUPIED', path } });
        return;
      }
      log.debug('bootstrap: branch=init-effectively-empty');
      return get().openWorkspaceAt(path);
    },

    async restoreOrBootstrap() {
      const result = await get().restoreLastWorkspace();
      if (result.status === 'no-cached') await get().bootstrapDefaultWorkspace();
    },

    async forgetCachedAndBootstrap() {
      writeLastWorkspace(null);
      await get().bootstrapDefaultWorkspace();
    },
  };
}
