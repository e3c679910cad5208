// The workspace itself: whether it has been set up, opening it (its folder list and settings),
// setting it up, saving its settings, and clearing what interrupted writes left behind.
import { isTempFileName } from '../atomicWrite';
import { initialWorkspaceFiles, parseFoldersFile, parseSettingsFile, serializeFoldersFile, serializeSettingsFile } from '../files';
import { makeFullId } from '../ids';
import { repeatedIds } from '../json';
import { SETTINGS_FILE, workspaceFiles } from '../paths';
import type { Folder, WorkspaceSettings } from '../schemas';
import { errorText, log, type StorageBase } from './base';

export interface OpenedWorkspace {
  rootPath: string;
  folders: Folder[];
  settings: WorkspaceSettings;
}

/** Temporary files younger than this may belong to a write still under way (another window). */
export const LEFTOVER_TEMP_MIN_AGE_MS = 60_000;
/** The folders the program writes into; the workspace root itself is looked at without descending. */
const WRITTEN_FOLDERS = ['documents', 'bits', 'sources', '.tavlin'];

export function createWorkspaceOps(base: StorageBase) {
  const { fs, abs, readOr, now, plainWrite, trackedWrite } = base;

  const workspaceMetadataExists = (root: string): Promise<boolean> => fs.exists(abs(root, workspaceFiles.folders));

  async function openWorkspace(root: string): Promise<OpenedWorkspace> {
    const folders = parseFoldersFile(await fs.readText(abs(root, workspaceFiles.folders)));
    const repeated = repeatedIds(folders);
    if (repeated.length > 0) log.error('folders.duplicate_ids', { path: workspaceFiles.folders, ids: repeated });
    const settings = parseSettingsFile(await fs.readText(abs(root, SETTINGS_FILE)));
    return { rootPath: root, folders, settings };
  }

  async function initWorkspace(root: string): Promise<OpenedWorkspace> {
    for (const folder of ['.tavlin/states', 'documents/Drafts', 'bits', 'sources']) await fs.mkdir(abs(root, folder));
    // A workspace that lost only its folders file keeps its identity: an existing settings
    // file is left as it is and its default folder (when named) is recreated.
    const settingsText = await readOr(() => fs.readText(abs(root, SETTINGS_FILE)), () => null);
    if (settingsText !== null) {
      const settings = parseSettingsFile(settingsText);
      const folderId = settings.default_folder_id || makeFullId('f');
      const { folders } = initialWorkspaceFiles({ folderId, workspaceId: settings.workspace_id, createdAt: settings.created_at });
      await plainWrite(root, workspaceFiles.folders, serializeFoldersFile(folders));
      if (!settings.default_folder_id) await plainWrite(root, SETTINGS_FILE, serializeSettingsFile({ ...settings, default_folder_id: folderId }));
      return openWorkspace(root);
    }
    const files = initialWorkspaceFiles({ folderId: makeFullId('f'), workspaceId: makeFullId('ws'), createdAt: now() });
    await plainWrite(root, workspaceFiles.folders, serializeFoldersFile(files.folders));
    await plainWrite(root, SETTINGS_FILE, serializeSettingsFile(files.settings));
    return openWorkspace(root);
  }

  const saveSettings = (root: string, settings: WorkspaceSettings): Promise<void> =>
    trackedWrite(root, SETTINGS_FILE, serializeSettingsFile(settings));

  /**
   * Removes the temporary files that writes interrupted by a crash left behind: only names of
   * the program's own form, only older than `minAgeMs`, only in the folders it writes. Links to
   * folders are not followed. Answers the relative paths removed; a file that cannot be
   * removed is logged and left.
   */
  async function removeLeftoverTempFiles(root: string, options: { minAgeMs?: number; now?: () => number } = {}): Promise<string[]> {
    const minAge = options.minAgeMs ?? LEFTOVER_TEMP_MIN_AGE_MS;
    const clock = options.now ?? Date.now;
    const removed: string[] = [];
    const visit = async (rel: string, descend: boolean): Promise<void> => {
      const entries = await readOr(() => fs.listDir(rel === '' ? root : abs(root, rel)), () => []);
      for (const entry of entries) {
        const child = rel === '' ? entry.name : `${rel}/${entry.name}`;
        if (entry.isDirectory) {
          if (descend) await visit(child, true);
          continue;
        }
        if (!isTempFileName(entry.name)) continue;
        try {
          const changed = await fs.modifiedAt(abs(root, child));
          if (changed === null || clock() - changed < minAge) continue;
          await fs.remove(abs(root, child));
          removed.push(child);
        } catch (error) {
          log.warn('workspace.temp_file_remove_failed', { path: child, error: errorText(error) });
        }
      }
    };
    await visit('', false);
    for (const folder of WRITTEN_FOLDERS) await visit(folder, true);
    if (removed.length > 0) log.info('workspace.temp_files_removed', { count: removed.length });
    return removed;
  }

  return { workspaceMetadataExists, openWorkspace, removeLeftoverTempFiles, initWorkspace, saveSettings };
}

export type WorkspaceOps = ReturnType<typeof createWorkspaceOps>;
