// The workspace's folders: folders.json and the documents/<name> folder of each. A rename
// moves the folder and reports its files as moved; a deletion is refused while it holds
// anything of the writer's.
import { isTrackedFileName } from '../../core';
import { TEMP_WRITE_MARK } from '../atomicWrite';
import { serializeFoldersFile } from '../files';
import { sha256Hex } from '../hash';
import { removeById, updateById } from '../helpers';
import { AGENTS_FILE, folderDirFor, validateFolderName, workspaceFiles } from '../paths';
import type { Folder } from '../schemas';
import { errorText, log, type StorageBase } from './base';
import type { ProjectBriefOps } from './projectBriefs';
import type { WorkspaceOps } from './workspace';

/** How many of a folder's files a refused deletion names. */
const FOLDER_CONTENT_NAMES_SHOWN = 5;

export function createFolderOps(
  base: StorageBase,
  { openWorkspace }: Pick<WorkspaceOps, 'openWorkspace'>,
  { readAgentsMd, loadProjects }: Pick<ProjectBriefOps, 'readAgentsMd' | 'loadProjects'>,
) {
  const { fs, abs, report, exclusive, trackedWriteNow, assertInsideWorkspace } = base;

  const saveFoldersNow = (root: string, folders: readonly Folder[]): Promise<void> =>
    trackedWriteNow(root, workspaceFiles.folders, serializeFoldersFile(folders));
  const saveFolders = (root: string, folders: readonly Folder[]): Promise<void> =>
    exclusive(root, workspaceFiles.folders, () => saveFoldersNow(root, folders));
  /** Runs a change of the folder list alone against every other write of folders.json. */
  const withFolders = <T>(root: string, task: () => Promise<T>): Promise<T> => exclusive(root, workspaceFiles.folders, task);

  async function createFolder(root: string, folder: Folder): Promise<void> {
    validateFolderName(folder.name);
    await withFolders(root, () => createFolderNow(root, folder));
  }

  async function createFolderNow(root: string, folder: Folder): Promise<void> {
    const { folders } = await openWorkspace(root);
    if (folders.some((f) => f.name === folder.name)) throw new Error(`Folder "${folder.name}" already exists`);
    if (folders.some((f) => f.id === folder.id)) throw new Error(`Folder id "${folder.id}" already exists`);
    await saveFoldersNow(root, [...folders, folder].sort((a, b) => a.sort_order - b.sort_order));
    await fs.mkdir(abs(root, folderDirFor(folder.name)));
  }

  async function renameFolder(root: string, folderId: string, newName: string): Promise<void> {
    validateFolderName(newName);
    await withFolders(root, () => renameFolderNow(root, folderId, newName));
  }

  async function renameFolderNow(root: string, folderId: string, newName: string): Promise<void> {
    const { folders } = await openWorkspace(root);
    const folder = folders.find((f) => f.id === folderId);
    if (!folder) throw new Error(`Folder "${folderId}" not found`);
    if (folder.name === newName) return;
    if (folders.some((f) => f.name === newName)) throw new Error(`Folder "${newName}" already exists`);
    const oldDir = abs(root, folderDirFor(folder.name));
    const newDir = abs(root, folderDirFor(newName));
    await assertInsideWorkspace(root, folderDirFor(folder.name), 'rename');
    await assertInsideWorkspace(root, folderDirFor(newName), 'rename');
    const moved = await fs.exists(oldDir);
    if (moved) await fs.rename(oldDir, newDir);
    else await fs.mkdir(newDir);
    try {
      await saveFoldersNow(root, updateById(folders, folderId, (f) => ({ ...f, name: newName })));
    } catch (saveError) {
      if (!moved) throw saveError;
      try {
        await fs.rename(newDir, oldDir);
      } catch (renameError) {
        throw new Error(
          `Failed to save folders.json after renaming "${folder.name}" → "${newName}", and rollback also failed. Manual repair: rename "${newDir}" back to "${oldDir}". Original: ${errorText(saveError)}; rollback: ${errorText(renameError)}`,
        );
      }
      throw saveError;
    }
    if (!moved) return;
    // Each file the folder carried is reported as moved, as moving one document is, so other
    // devices move their copies instead of keeping the old ones beside the new.
    const oldRel = folderDirFor(folder.name);
    const newRel = folderDirFor(newName);
    for (const rel of await writerFilesUnder(root, newRel)) {
      try {
        const bytes = await fs.readBytes(abs(root, `${newRel}/${rel}`));
        report({ kind: 'rename', from_path: `${oldRel}/${rel}`, to_path: `${newRel}/${rel}`, hash: sha256Hex(bytes) });
      } catch (error) {
        log.warn('folder.rename_report_failed', { path: `${newRel}/${rel}`, error: errorText(error) });
      }
    }
  }

  /**
   * The writer's files anywhere under a folder, relative to it: everything but what the program
   * keeps there itself (the folder's AGENTS.md, unfinished temporary writes) and system clutter.
   */
  async function writerFilesUnder(root: string, relDir: string): Promise<string[]> {
    const found: string[] = [];
    const walk = async (rel: string, inside: string): Promise<void> => {
      for (const entry of await fs.listDir(abs(root, rel))) {
        const child = inside === '' ? entry.name : `${inside}/${entry.name}`;
        if (entry.isDirectory) await walk(`${rel}/${entry.name}`, child);
        else if (!(inside === '' && entry.name === AGENTS_FILE) && !entry.name.includes(TEMP_WRITE_MARK) && isTrackedFileName(entry.name))
          found.push(child);
      }
    };
    if (await fs.exists(abs(root, relDir))) await walk(relDir, '');
    return found.sort();
  }

  const deleteFolder = (root: string, folderId: string): Promise<void> => withFolders(root, () => deleteFolderNow(root, folderId));

  async function deleteFolderNow(root: string, folderId: string): Promise<void> {
    const { folders, settings } = await openWorkspace(root);
    const folder = folders.find((f) => f.id === folderId);
    if (!folder) throw new Error(`Folder "${folderId}" not found`);
    if (folders.length === 1) throw new Error('Cannot delete the last folder — every workspace must have at least one folder');
    if (settings.default_folder_id === folderId)
      throw new Error(`Cannot delete the default folder "${folder.name}" — change the default folder first`);
    const dir = folderDirFor(folder.name);
    // Files in sub-folders count too: removing the folder must never take the writer's files unseen.
    const held = await writerFilesUnder(root, dir);
    // The folder's AGENTS.md is the program's own only while it is the text last generated from
    // the brief: one holding notes an agent added and the brief has not taken in is the writer's.
    const agents = await readAgentsMd(root, folder.name);
    if (agents) {
      const brief = (await loadProjects(root))?.projects.find((p) => p.folder_id === folderId);
      if (agents.sha !== brief?.last_generated_sha256) held.unshift(AGENTS_FILE);
    }
    if (held.length > 0) {
      const shown = held.length > FOLDER_CONTENT_NAMES_SHOWN ? `${held.slice(0, FOLDER_CONTENT_NAMES_SHOWN).join(', ')} and ${held.length - FOLDER_CONTENT_NAMES_SHOWN} more` : held.join(', ');
      throw new Error(`Folder "${folder.name}" is not empty — move or delete what it holds first: ${shown}`);
    }
    await assertInsideWorkspace(root, dir, 'delete');
    await fs.removeRecursive(abs(root, dir));
    await saveFoldersNow(root, removeById(folders, folderId));
  }

  return { saveFolders, createFolder, renameFolder, deleteFolder };
}
