// What the workspace session holds and does, and what it is given: its state and actions, the
// hooks other stores install, and the errors its views key on.
import type { DocumentListEntry } from '../files';
import type { WorkspaceFs } from '../fs';
import type { FolderColor, ModelId } from '../schemas';
import type { OpenedWorkspace, WorkspaceStorageImpl } from '../storage';

export const LAST_WORKSPACE_KEY = 'tavlin:lastWorkspace';
export const DEFAULT_CAPTURE_SHORTCUT = 'CmdOrCtrl+Shift+Space';
export const DEFAULT_WORKSPACE_NAME = 'Morva';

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
  /**
   * The list after changes to the files at these relative paths: each is read again alone (a
   * path that is not a listed document's, or is gone, only drops its entry), with the same
   * outcome a whole listing would give them.
   */
  refreshDocumentsAt(paths: readonly string[]): Promise<void>;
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
