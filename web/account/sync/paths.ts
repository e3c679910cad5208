// Which workspace files sync carries, and which paths it may ever write, move or remove.
import {
  INQUIRY_LOG_FILE,
  isAgentsLikePath,
  isInquiryObjectPath,
  isMemoryFile,
  SETTINGS_FILE,
  TASKS_FILE,
  workspaceFiles,
} from '../../workspace';

export const SYNC_META_FILES: readonly string[] = [
  workspaceFiles.folders,
  SETTINGS_FILE,
  workspaceFiles.sources,
  workspaceFiles.annotations,
  workspaceFiles.projects,
];
/** The files without which a workspace folder no longer opens. */
export const WORKSPACE_IDENTITY_FILES: readonly string[] = [workspaceFiles.folders, SETTINGS_FILE];
export const SYNC_OPTIONAL_META_FILES: readonly string[] = [TASKS_FILE, INQUIRY_LOG_FILE];
export const SYNC_ROOT_DIRS: readonly string[] = ['documents', 'bits', 'sources'];

/** Workspace-relative, "/"-separated, no empty, "." or ".." segment, no backslash or NUL. */
export function isSafeRelativePath(path: string): boolean {
  if (path === '' || path.startsWith('/') || path.includes('\\') || path.includes('\0')) return false;
  return path.split('/').every((segment) => segment !== '' && segment !== '.' && segment !== '..');
}

// A conflict copy keeps its file's folder and base name and adds ".conflict-<tag>-<hash8>".
const CONFLICT_COPY = /\.conflict-[0-9A-Za-z]{1,6}-[0-9a-f]{8}\.(md|json)$/u;

/** A file of the baseline list: what this device uploads when it finds it changed. */
export function isBaselinePath(path: string): boolean {
  if (SYNC_META_FILES.includes(path) || SYNC_OPTIONAL_META_FILES.includes(path)) return true;
  if (isInquiryObjectPath(path)) return true;
  const top = path.split('/')[0];
  if (!SYNC_ROOT_DIRS.includes(top) || !path.includes('/')) return false;
  if (path.endsWith('.md')) return true;
  return top === 'sources' && (path.endsWith('.pdf') || path.endsWith('.prov.json'));
}

/**
 * Whether sync may write, move or remove this path in a workspace: a safe relative path of the
 * synced set (the baseline files and conflict copies of them), never sync's own state files,
 * never anything under `.git`.
 */
export function isSyncWritablePath(path: string): boolean {
  if (!isSafeRelativePath(path)) return false;
  if (path.split('/').includes('.git')) return false;
  if (isBaselinePath(path)) return true;
  if (!CONFLICT_COPY.test(path)) return false;
  const original = path.replace(CONFLICT_COPY, (_m, ext: string) => `.${ext}`);
  if (isBaselinePath(original)) return true;
  // A copy of a JSON file under sources keeps its folder but not its ".prov.json" ending.
  return original.startsWith('sources/') && original.endsWith('.json');
}

/** Writes that are never queued: the memory file and the agent-instruction files. */
export function isUnsyncedWrite(path: string): boolean {
  return isMemoryFile(path) || isAgentsLikePath(path);
}
