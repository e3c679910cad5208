// The workspace session: which workspace is open, its folders, settings and document list,
// and the actions the app frame's views call on them. Opening a workspace also starts the
// documents watcher, applies the capture shortcut and starts sync.
import { create } from 'zustand';

import { appEvents, createLogger, errorMessage, invoke, invokePlugin, isShell, listen } from '../core';
import type { DocumentListEntry, DocumentRecord } from './files';
import { createDocumentDraft } from './files';
import type { WorkspaceFs } from './fs';
import { makeId } from './ids';
import { documentPathFor } from './paths';
import type { Folder, FolderColor, ModelId, WorkspaceSettings } from './schemas';
import type { OpenedWorkspace, WorkspaceStorageImpl } from './storage';

const log = createLogger('workspace');
const watcherLog = createLogger('watcher');

export const LAST_WORKSPACE_KEY = 'tavlin:lastWorkspace';
export const DEFAULT_CAPTURE_SHORTCUT = 'CmdOrCtrl+Shift+Space';
export const DEFAULT_WORKSPACE_NAME = 'Morva';
const IGNORABLE_ENTRIES = ['.DS_Store', '.localized', '.Trash', '.git', '.Spotlight-V100', '.fseventsd', '.tavlin'];

export type BootstrapError =
  | { code: 'PREVIOUS_WORKSPACE_UNREACHABLE'; cachedPath: string }
  | { code: 'DEFAULT_WORKSPACE_RESOLVE_FAILED'; message: string }
  | { code: 'DEFAULT_WORKSPACE_CREATE_FAILED'; path: string; message: string }
  | { code: 'DEFAULT_WORKSPACE_PATH_IS_FILE'; path: string }
  | { code: 'DEFAULT_WORKSPACE_PATH_OCCUPIED'; path: string };

export type AdoptErrorKind = 'cancelled' | 'signed_out' | 'not_a_member' | 'target_not_empty' | 'settings_mismatch' | 'generic';

/** A failure of connecting a cloud workspace, with the kind the views key on. */
export class AdoptError extends Error {
  constructor(
    readonly kind: AdoptErrorKind,
    message: string,
  ) {
    super(message);
    this.name = 'AdoptError';
  }
}

export interface AdoptOptions {
  workspaceId: string;
  onProgress?: (progress: unknown) => void;
  signal?: AbortSignal;
}

/** The documents watcher's report that its view of the workspace is stale or gone. */
export const WATCHER_STATUS_EVENT = 'tavlin://watcher-status';
export interface WatcherStatus {
  state: 'overflow' | 'root-removed' | 'root-moved';
  root_path: string;
}

export type RestoreResult = { status: 'restored' } | { status: 'no-cached' } | { status: 'unreachable'; cachedPath: string };

export interface SessionDeps {
  storage: () => WorkspaceStorageImpl;
  fs: () => WorkspaceFs;
  isShell?: () => boolean;
  invoke?: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  /** The user's Documents folder. */
  documentsDir?: () => Promise<string>;
  /** A folder picker; null when cancelled. */
  pickFolder?: () => Promise<string | null>;
  /** Starts the sync client for the opened workspace (filled in by the sync client). */
  startSync?: (options: { rootPath: string; workspaceId: string; enabled: boolean }) => void;
  /** The open document's id and path, so its deletion can close it. */
  openDocument?: () => { id: string; relativePath: string } | null;
  closeOpenDocument?: () => void;
  /** Saves the open document when it has unsaved changes; false when that failed. */
  saveOpenDocumentIfDirty?: (root: string) => Promise<boolean>;
  now?: () => string;
  /** The signed-in account's id, or null. */
  accountId?: () => string | null;
  /** Subscribes to a native event (the shell's event service by default); answers the unsubscribe. */
  listen?: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  /** The sync client's adoption of a cloud workspace into an empty local folder. */
  adoptWorkspace?: (options: {
    rootPath: string;
    workspaceId: string;
    accountId: string;
    fs: WorkspaceFs;
    onProgress?: (progress: unknown) => void;
    signal?: AbortSignal;
  }) => Promise<unknown>;
}

export interface WorkspaceState {
  workspace: OpenedWorkspace | null;
  documents: DocumentListEntry[];
  loading: boolean;
  error: string | null;
  bootstrapError: BootstrapError | null;

  openWorkspaceDialog(): Promise<void>;
  openWorkspaceAt(path: string): Promise<void>;
  reloadWorkspaceMeta(): Promise<void>;
  restoreLastWorkspace(): Promise<RestoreResult>;
  bootstrapDefaultWorkspace(): Promise<void>;
  restoreOrBootstrap(): Promise<void>;
  forgetCachedAndBootstrap(): Promise<void>;
  refreshDocuments(): Promise<void>;
  /** A document this program just wrote: its list entry takes the new title and time. */
  noteDocumentSaved(path: string, title: string): void;
  createDocument(input: { title: string; folderId?: string; inquiry?: string | null }): Promise<string | null>;
  deleteDocument(path: string): Promise<boolean>;
  renameDocument(path: string, title: string): Promise<boolean>;
  moveDocument(path: string, folderId: string): Promise<boolean>;
  createFolder(name: string, color: FolderColor): Promise<string | null>;
  renameFolder(id: string, name: string): Promise<boolean>;
  deleteFolder(id: string): Promise<boolean>;
  setDefaultModel(model: ModelId): Promise<boolean>;
  setBodyFont(font: 'sans' | 'serif'): Promise<boolean>;
  togglePin(ref: { kind: 'folder' | 'document'; id: string }): Promise<boolean>;
  setCaptureHotkey(accelerator: string | null): Promise<boolean>;
  adoptCloudWorkspace(options: AdoptOptions): Promise<unknown>;
  /** Acts on the documents watcher's status: a rescan after lost events, or the unreachable state. */
  handleWatcherStatus(status: WatcherStatus): Promise<void>;
  clearError(): void;
  clearBootstrapError(): void;
}

function sameList(a: readonly DocumentListEntry[], b: readonly DocumentListEntry[]): boolean {
  return (
    a.length === b.length &&
    a.every((x, i) => {
      const y = b[i];
      return x.id === y.id && x.title === y.title && x.folder_id === y.folder_id && x.relativePath === y.relativePath && x.updated_at === y.updated_at;
    })
  );
}

/** Creates the folder unless something is at the path already; true when it was created. */
async function createFreshDir(fs: WorkspaceFs, path: string): Promise<boolean> {
  if (fs.createDirExclusive) return fs.createDirExclusive(path);
  if (await fs.exists(path)) return false;
  await fs.mkdir(path);
  return true;
}

function readLastWorkspace(): string | null {
  try {
    const value = globalThis.localStorage?.getItem(LAST_WORKSPACE_KEY);
    return value ? value : null;
  } catch {
    return null;
  }
}

function writeLastWorkspace(path: string | null): void {
  try {
    if (path === null) globalThis.localStorage?.removeItem(LAST_WORKSPACE_KEY);
    else globalThis.localStorage?.setItem(LAST_WORKSPACE_KEY, path);
  } catch {
    // Browser storage refused: the workspace simply is not remembered.
  }
}

const report = (title: string, error: unknown): void => {
  void appEvents.emit('errorOccurred', { title, error });
};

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

export function createWorkspaceStore(deps: SessionDeps) {
  const inShell: () => boolean = deps.isShell ?? (() => isShell);
  const call = deps.invoke ?? ((cmd: string, args?: Record<string, unknown>) => invoke(cmd, args));
  const now = deps.now ?? (() => new Date().toISOString());
  const documentsDir =
    deps.documentsDir ?? (async () => (await invokePlugin<string>('path', 'resolve_directory', { directory: 'document' })) as string);
  const pickFolder =
    deps.pickFolder ??
    (async () => {
      const handed = folderHandedByTest();
      if (handed !== undefined) return handed;
      const picked = await invokePlugin<string | null>('dialog', 'open', { options: { directory: true, multiple: false } });
      return typeof picked === 'string' ? picked : null;
    });
  // Hooks of other stores (document store, sync client) are read when used, so they can be
  // installed after the store is made.
  const saveIfDirty = (root: string): Promise<boolean> => (deps.saveOpenDocumentIfDirty ?? (async () => true))(root);

  const store = create<WorkspaceState>()((set, get) => {
    async function saveSettingsWith(change: (s: WorkspaceSettings) => WorkspaceSettings, title: string): Promise<boolean> {
      const ws = get().workspace;
      if (!ws) return false;
      const settings = change(ws.settings);
      try {
        await deps.storage().saveSettings(ws.rootPath, settings);
        set({ workspace: { ...ws, settings } });
        return true;
      } catch (error) {
        log.error('settings save failed', { error: errorMessage(error) });
        report(title, error);
        return false;
      }
    }

    async function listAgain(): Promise<void> {
      const ws = get().workspace;
      if (!ws) return;
      const documents = await deps.storage().listDocuments(ws.rootPath);
      // A list read while another workspace opened belongs to the one before; one that found
      // nothing changed leaves the views alone.
      if (get().workspace?.rootPath === ws.rootPath && !sameList(get().documents, documents)) set({ documents });
    }

    // One listing at a time: a refresh asked for while one runs waits for it and then lists
    // once more for every caller that asked meanwhile, so a burst of changes from outside
    // costs two listings, not one each.
    let refreshing: Promise<void> | null = null;
    let queued: Promise<void> | null = null;
    function refreshDocuments(): Promise<void> {
      if (!refreshing) {
        const run: Promise<void> = listAgain().finally(() => {
          if (refreshing === run) refreshing = null;
        });
        refreshing = run;
        return run;
      }
      if (!queued) {
        const current = refreshing;
        queued = current
          .catch(() => {})
          .then(() => {
            queued = null;
            return refreshDocuments();
          });
      }
      return queued;
    }

    return {
      workspace: null,
      documents: [],
      loading: false,
      error: null,
      bootstrapError: null,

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
              if (watching && get().workspace?.rootPath === path) await refreshDocuments();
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

      refreshDocuments,

      noteDocumentSaved(path, title) {
        const documents = get().documents;
        if (!documents.some((d) => d.relativePath === path)) return;
        const at = now();
        set({ documents: documents.map((d) => (d.relativePath === path ? { ...d, title, updated_at: at } : d)) });
      },

      async createDocument({ title, folderId, inquiry }) {
        const ws = get().workspace;
        if (!ws) return null;
        const trimmed = title.trim();
        if (trimmed === '') {
          set({ error: 'Document title cannot be empty' });
          return null;
        }
        const folder =
          ws.folders.find((f) => f.id === folderId) ?? ws.folders.find((f) => f.id === ws.settings.default_folder_id) ?? ws.folders[0];
        if (!folder) return null;
        try {
          const draft = createDocumentDraft({ folder, id: makeId('doc'), inquiry: inquiry ?? null, now: now(), title: trimmed });
          await deps.storage().saveDocument(ws.rootPath, draft.relativePath, draft.document);
          await refreshDocuments();
          return draft.relativePath;
        } catch (error) {
          log.error('createDocument: failed', { error: errorMessage(error) });
          set({ error: errorMessage(error) });
          return null;
        }
      },

      async deleteDocument(path) {
        const ws = get().workspace;
        if (!ws) return false;
        try {
          const open = deps.openDocument?.();
          let documentId: string | undefined;
          if (open && open.relativePath === path) {
            documentId = open.id;
            deps.closeOpenDocument?.();
          } else {
            documentId = get().documents.find((d) => d.relativePath === path)?.id;
          }
          await deps.storage().deleteDocument(ws.rootPath, path);
          if (documentId) await deps.storage().deleteDocumentState(ws.rootPath, documentId);
          await refreshDocuments();
          if (documentId) void appEvents.emit('documentDeleted', { workspacePath: ws.rootPath, documentId });
          return true;
        } catch (error) {
          report("Couldn't delete document", error);
          return false;
        }
      },

      async renameDocument(path, title) {
        const ws = get().workspace;
        if (!ws) return false;
        const trimmed = title.trim();
        if (trimmed === '') {
          report("Couldn't rename document", new Error('Document title cannot be empty'));
          return false;
        }
        const entry = get().documents.find((d) => d.relativePath === path);
        if (!entry) return false;
        const folder = ws.folders.find((f) => f.id === entry.folder_id);
        if (!folder) {
          report("Couldn't rename document", new Error(`Folder "${entry.folder_id}" not found`));
          return false;
        }
        const newPath = documentPathFor(folder.name, trimmed, entry.id);
        if (trimmed === entry.title && newPath === path) return true;
        try {
          if (!(await saveIfDirty(ws.rootPath))) return false;
          const document: DocumentRecord = await deps.storage().renameDocument(ws.rootPath, path, newPath, trimmed);
          await refreshDocuments();
          await appEvents.emit('documentPathRewritten', { oldPath: path, newPath, document });
          return true;
        } catch (error) {
          report("Couldn't rename document", error);
          return false;
        }
      },

      async moveDocument(path, folderId) {
        const ws = get().workspace;
        if (!ws) return false;
        const folder = ws.folders.find((f) => f.id === folderId);
        const entry = get().documents.find((d) => d.relativePath === path);
        if (!folder || !entry) return false;
        if (entry.folder_id === folderId) return true;
        const newPath = `documents/${folder.name}/${path.split('/').pop()}`;
        try {
          if (!(await saveIfDirty(ws.rootPath))) return false;
          await deps.storage().moveDocument(ws.rootPath, path, newPath, folderId);
          await refreshDocuments();
          await appEvents.emit('documentPathRewritten', { oldPath: path, newPath });
          return true;
        } catch (error) {
          report("Couldn't move document", error);
          return false;
        }
      },

      async createFolder(name, color) {
        const ws = get().workspace;
        if (!ws) return null;
        const trimmed = name.trim();
        if (trimmed === '') {
          report("Couldn't create project", new Error('Project name cannot be empty'));
          return null;
        }
        const folder: Folder = {
          id: makeId('f'),
          name: trimmed,
          color,
          sort_order: ws.folders.length === 0 ? 0 : 1 + Math.max(...ws.folders.map((f) => f.sort_order)),
        };
        try {
          await deps.storage().createFolder(ws.rootPath, folder);
          const current = get().workspace;
          if (current) set({ workspace: { ...current, folders: [...current.folders, folder].sort((a, b) => a.sort_order - b.sort_order) } });
          return folder.id;
        } catch (error) {
          report("Couldn't create folder", error);
          return null;
        }
      },

      async renameFolder(id, name) {
        const ws = get().workspace;
        if (!ws) return false;
        const trimmed = name.trim();
        if (trimmed === '') {
          report("Couldn't rename folder", new Error('Folder name cannot be empty'));
          return false;
        }
        const folder = ws.folders.find((f) => f.id === id);
        if (!folder) return false;
        if (folder.name === trimmed) return true;
        const before = new Map(get().documents.filter((d) => d.folder_id === id).map((d) => [d.id, d.relativePath]));
        try {
          if (!(await saveIfDirty(ws.rootPath))) return false;
          await deps.storage().renameFolder(ws.rootPath, id, trimmed);
          const current = get().workspace;
          if (current) set({ workspace: { ...current, folders: current.folders.map((f) => (f.id === id ? { ...f, name: trimmed } : f)) } });
          await refreshDocuments();
          for (const d of get().documents) {
            const oldPath = before.get(d.id);
            if (oldPath && oldPath !== d.relativePath) await appEvents.emit('documentPathRewritten', { oldPath, newPath: d.relativePath });
          }
          return true;
        } catch (error) {
          report("Couldn't rename folder", error);
          return false;
        }
      },

      async deleteFolder(id) {
        const ws = get().workspace;
        if (!ws) return false;
        try {
          await deps.storage().deleteFolder(ws.rootPath, id);
          const current = get().workspace;
          if (current) set({ workspace: { ...current, folders: current.folders.filter((f) => f.id !== id) } });
          await refreshDocuments();
          return true;
        } catch (error) {
          report("Couldn't delete folder", error);
          return false;
        }
      },

      setDefaultModel: (model) => saveSettingsWith((s) => ({ ...s, ai: { ...s.ai, default_model: model } }), "Couldn't save model preference"),
      setBodyFont: (font) => saveSettingsWith((s) => ({ ...s, bodyFont: font }), "Couldn't save body font preference"),

      togglePin(ref) {
        return saveSettingsWith((s) => {
          const pins = s.pinned_refs ?? [];
          const pinned = pins.some((p) => p.kind === ref.kind && p.id === ref.id);
          const next = pinned ? pins.filter((p) => !(p.kind === ref.kind && p.id === ref.id)) : [...pins, ref];
          const ws = get().workspace;
          const live = next.filter((p) =>
            p.kind === 'folder' ? ws?.folders.some((f) => f.id === p.id) : get().documents.some((d) => d.id === p.id),
          );
          return { ...s, pinned_refs: live };
        }, "Couldn't update pinned items");
      },

      async setCaptureHotkey(accelerator) {
        const ws = get().workspace;
        if (!ws) return false;
        const previous = ws.settings.capture?.global_hotkey ?? null;
        const apply = (value: string | null) =>
          value === null ? call('unregister_capture_shortcut') : call('register_capture_shortcut', { accelerator: value });
        if (inShell()) {
          try {
            await apply(accelerator);
          } catch (error) {
            report("Couldn't register hotkey", error);
            return false;
          }
        }
        const settings: WorkspaceSettings = { ...ws.settings };
        const capture = { ...(settings.capture ?? {}) };
        if (accelerator === null) delete capture.global_hotkey;
        else capture.global_hotkey = accelerator;
        settings.capture = capture;
        try {
          await deps.storage().saveSettings(ws.rootPath, settings);
          set({ workspace: { ...ws, settings } });
          return true;
        } catch (error) {
          log.error('setCaptureHotkey: persist failed; rolling back OS registration', { error: errorMessage(error) });
          if (inShell() && accelerator !== previous) {
            try {
              await apply(previous);
            } catch {
              report('Hotkey state inconsistent — restart the app to recover', error);
            }
          }
          report("Couldn't save hotkey", error);
          return false;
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

      async handleWatcherStatus(status) {
        const ws = get().workspace;
        if (!ws || !(await isOpenRoot(ws.rootPath, status.root_path))) return;
        if (status.state === 'overflow') {
          // Events were lost: rescan the documents and tell the stores what differs, as a batch
          // of changes from elsewhere.
          const before = new Map(get().documents.map((d) => [d.relativePath, d]));
          try {
            await refreshDocuments();
          } catch (error) {
            watcherLog.error('rescan after lost events failed', { error: errorMessage(error) });
            return;
          }
          const after = get().documents;
          const changed = after.filter((d) => {
            const b = before.get(d.relativePath);
            return !b || b.id !== d.id || b.title !== d.title || b.folder_id !== d.folder_id || b.updated_at !== d.updated_at;
          });
          const present = new Set(after.map((d) => d.relativePath));
          const changes = [
            ...changed.map((d) => ({ kind: 'upsert', path: d.relativePath })),
            ...[...before.keys()].filter((path) => !present.has(path)).map((path) => ({ kind: 'delete', path })),
          ];
          watcherLog.error('events lost; workspace rescanned', { rootPath: ws.rootPath, documentCount: after.length, changed: changes.length });
          if (changes.length > 0) await appEvents.emit('remoteChangesApplied', { workspacePath: ws.rootPath, changes });
          return;
        }
        if (status.state !== 'root-removed' && status.state !== 'root-moved') return;
        // The folder was deleted or moved away: the workspace is unreachable until it is back
        // (reopen) or another one is chosen. It stays remembered for the reopen.
        watcherLog.error('workspace folder unreachable', { state: status.state, rootPath: ws.rootPath });
        if (inShell()) await call('stop_workspace_watcher').catch(() => {});
        set({ workspace: null, documents: [], loading: false, bootstrapError: { code: 'PREVIOUS_WORKSPACE_UNREACHABLE', cachedPath: ws.rootPath } });
        void appEvents.emit('workspaceChanged', { workspacePath: null, previousRootPath: ws.rootPath });
      },

      clearError: () => set({ error: null }),
      clearBootstrapError: () => set({ bootstrapError: null }),
    };
  });

  /** Whether the watcher's root is the open one (the watcher names it with its links resolved). */
  async function isOpenRoot(rootPath: string, reported: string): Promise<boolean> {
    const trim = (p: string): string => p.replace(/\/+$/u, '');
    if (trim(rootPath) === trim(reported)) return true;
    try {
      return trim(await deps.fs().realPath(rootPath)) === trim(reported);
    } catch {
      return false;
    }
  }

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
