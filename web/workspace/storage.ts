// WorkspaceStorage: the front-end's only way to workspace files. Each operation validates what
// it reads and writes, writes atomically, registers its own writes with the watcher's
// self-write table and reports every changed file to the sync client.
import { createKeyedSerialQueue, createLogger, invoke, isNotFoundError, isTrackedFileName, registerSelfWrite as shellRegisterSelfWrite } from '../core';
import { atomicWrite, isTempFileName, TEMP_WRITE_MARK, type RegisterSelfWrite } from './atomicWrite';
import {
  buildSourceFile,
  initialWorkspaceFiles,
  parseBitFile,
  parseDocumentFile,
  parseFoldersFile,
  parseSettingsFile,
  parseSourceFile,
  parseThreadsFileLenient,
  partitionThreadsFile,
  serializeBitFile,
  serializeDocumentFile,
  serializeFoldersFile,
  serializeProvSidecar,
  serializeSettingsFile,
  type DocumentListEntry,
  type DocumentRecord,
} from './files';
import { createShellFs, type TextRead, type WorkspaceFs } from './fs';
import { sha256Hex, textFingerprint } from './hash';
import { ownCopy, removeById, updateById } from './helpers';
import { BIT_ID_PATTERN, makeFullId, makeId } from './ids';
import type { z } from 'zod';
import {
  collectionParts,
  parseJsonWith,
  repeatedIds,
  serializeJsonWith,
  serializeKeeping,
  toJsonText,
  validateWith,
  type CollectionParts,
} from './json';
import { bodyExcerpt } from './markdown';
import {
  ANNOTATIONS_BACKUP_FILE,
  ANNOTATIONS_QUARANTINE_FILE,
  THREADS_QUARANTINE_FILE,
  AGENTS_FILE,
  agentsPathFor,
  baseName,
  bitPathFor,
  dirName,
  documentStatePath,
  folderDirFor,
  INQUIRY_LOG_FILE,
  inquiryObjectPath,
  marginPathFor,
  MEMORY_FILE,
  pdfSidecarPath,
  provSidecarPath,
  RESERVED_DOCUMENT_NAMES,
  SETTINGS_FILE,
  sourcePathFor,
  TASKS_FILE,
  THREADS_FILE,
  validateDocumentId,
  validateDocumentPath,
  validateFolderName,
  validateMarginPath,
  validateSourcePath,
  validateSourceSidecarPath,
  workspaceFiles,
} from './paths';
import { renderAgentsMd } from './briefs';
import { createSourceAiOps } from './sourceAi';
import {
  Annotation,
  AnnotationsFile,
  emptyInquiryLog,
  emptyTasksFile,
  emptyThreadsFile,
  ExtractPdfResult,
  InquiryLogFile,
  Memory,
  MemoryFile,
  ProjectsFile,
  InquiryCommit,
  ProjectBrief,
  ProvSidecar,
  repairParentIds,
  SourceRecord,
  SourcesFile,
  Task,
  TasksFile,
  ThreadsFile,
  sourceFormat,
  type Bit,
  type Folder,
  type SourceMetadata,
  type SourceProvenance,
  type WorkspaceSettings,
} from './schemas';

const log = createLogger('workspace-storage');

export type WriteReport =
  // `bytes` is absent for files copied natively (a PDF): read them from disk when they are needed.
  | { kind: 'upsert'; path: string; hash: string; bytes?: Uint8Array }
  | { kind: 'delete'; path: string }
  | { kind: 'rename'; from_path: string; to_path: string; hash: string };

export interface StorageOptions {
  /** The sync client's local-write recorder. */
  onWrite?: (report: WriteReport) => void;
  /** PDF text extraction of an absolute path; its answer is validated here. An extraction given an id can be cancelled under it. */
  extractPdf?: (path: string, extractionId?: string) => Promise<unknown>;
  registerSelfWrite?: RegisterSelfWrite;
  now?: () => string;
}

export interface OpenedWorkspace {
  rootPath: string;
  folders: Folder[];
  settings: WorkspaceSettings;
}

const utf8 = (content: string | Uint8Array): Uint8Array => (typeof content === 'string' ? new TextEncoder().encode(content) : content);

const instant = (text: string): number => {
  const time = Date.parse(text);
  return Number.isNaN(time) ? 0 : time;
};

/** Files of one bulk read while documents are listed or loaded together. */
export const READ_BATCH_FILES = 128;
/** Bulk reads under way at once. */
const READ_BATCHES_AHEAD = 4;
/** The shortest time between two partial lists handed out while a listing goes on. */
export const LIST_PROGRESS_INTERVAL_MS = 200;

/** Resolves in a task of its own, after what the page has waiting (input, a frame). */
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof MessageChannel === 'undefined') return void setTimeout(resolve, 0);
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** A document's front-matter fields: its record without the body. */
export type DocumentHead = Omit<DocumentRecord, 'body' | 'commentAnchorRanges'>;

export interface ListOptions {
  /**
   * Called once the files to read are known (with nothing yet) and now and then as they are
   * read, with what the listing has so far, newest first. A listing fails, if at all, before
   * its first call: after it, each file only adds its entry or is skipped.
   */
  onProgress?: (entries: DocumentListEntry[]) => void;
}

/** Newest `updated_at` first (an unreadable time counts as the epoch); equal times keep their order. */
function newestFirst(entries: readonly DocumentListEntry[]): DocumentListEntry[] {
  // Each time is read once, not in every comparison: a large list is sorted many times faster.
  return entries
    .map((entry, index) => ({ entry, at: instant(entry.updated_at), index }))
    .sort((a, b) => b.at - a.at || a.index - b.index)
    .map(({ entry }) => entry);
}

export function sortSources(records: readonly SourceRecord[]): SourceRecord[] {
  return [...records].sort((a, b) => instant(b.updated_at) - instant(a.updated_at) || a.title.localeCompare(b.title));
}

type NewSource = { title: string; body: string; provenance?: SourceProvenance; metadata?: SourceMetadata };

const SOURCE_PATH_ATTEMPTS = 5;
/** How many of a folder's files a refused deletion names. */
const FOLDER_CONTENT_NAMES_SHOWN = 5;

/** One collection file: where it is, its schemas, and the word its log lines begin with. */
interface CollectionSpec<R extends z.ZodType> {
  path: string;
  fileSchema: z.ZodType;
  key: string;
  record: R;
  scope: string;
  /** Repairs applied to the parsed file before its records are read. */
  prepare?: (value: unknown) => unknown;
  /** What identifies a record (default its `id`). */
  idOf?: (record: unknown) => unknown;
  /** The warning logged for each record that cannot be read (default "<scope>.record_unreadable"). */
  unreadableMessage?: string;
  /** Unreadable records are set aside in a quarantine file, which logs them itself. */
  quarantined?: boolean;
}

const SOURCES: CollectionSpec<typeof SourceRecord> = { path: workspaceFiles.sources, fileSchema: SourcesFile, key: 'sources', record: SourceRecord, scope: 'sources' };
const ANNOTATIONS: CollectionSpec<typeof Annotation> = {
  path: workspaceFiles.annotations,
  fileSchema: AnnotationsFile,
  key: 'annotations',
  record: Annotation,
  scope: 'annotations',
  unreadableMessage: 'annotations.record_dropped',
  quarantined: true,
};
const PROJECTS: CollectionSpec<typeof ProjectBrief> = {
  path: workspaceFiles.projects,
  fileSchema: ProjectsFile,
  key: 'projects',
  record: ProjectBrief,
  scope: 'projects',
  idOf: (r) => (r as { folder_id?: unknown } | null)?.folder_id,
};
const MEMORIES: CollectionSpec<typeof Memory> = {
  path: MEMORY_FILE,
  fileSchema: MemoryFile,
  key: 'memories',
  record: Memory,
  scope: 'memory',
  unreadableMessage: 'memory.record_dropped',
};
const TASKS: CollectionSpec<typeof Task> = { path: TASKS_FILE, fileSchema: TasksFile, key: 'tasks', record: Task, scope: 'tasks' };
const INQUIRY_LOG: CollectionSpec<typeof InquiryCommit> = {
  path: INQUIRY_LOG_FILE,
  fileSchema: InquiryLogFile,
  key: 'commits',
  record: InquiryCommit,
  scope: 'inquiry_log',
  prepare: repairParentIds,
};

const idOfRecord = <R extends z.ZodType>(spec: CollectionSpec<R>, record: unknown): unknown =>
  (spec.idOf ?? ((r) => (r as { id?: unknown } | null)?.id))(typeof record === 'object' ? record : null);

/** Temporary files younger than this may belong to a write still under way (another window). */
export const LEFTOVER_TEMP_MIN_AGE_MS = 60_000;
/** The folders the program writes into; the workspace root itself is looked at without descending. */
const WRITTEN_FOLDERS = ['documents', 'bits', 'sources', '.tavlin'];

export function createWorkspaceStorage(fs: WorkspaceFs, options: StorageOptions = {}) {
  const register = options.registerSelfWrite ?? shellRegisterSelfWrite;
  const now = options.now ?? (() => new Date().toISOString());
  const report = (r: WriteReport): void => options.onWrite?.(r);
  const abs = (root: string, rel: string): string => `${root.replace(/\/+$/u, '')}/${rel}`;

  const readOr = async <T>(read: () => Promise<T>, fallback: () => T): Promise<T> => {
    try {
      return await read();
    } catch (error) {
      if (isNotFoundError(error)) return fallback();
      throw error;
    }
  };

  // Every write and removal of a file, and every read-modify-write of a collection file, runs
  // alone for that file: quick saves land in call order, a removal cannot be undone by a save
  // still in flight, and an update never works on a list another update is about to replace.
  // Inside `exclusive` for a file only the `...Now` forms of its writes may be used (the
  // queued forms would wait for the task that waits for them).
  const fileQueue = createKeyedSerialQueue();
  const exclusive = <T>(root: string, rel: string, task: () => Promise<T>): Promise<T> => fileQueue(abs(root, rel), task);

  /** Atomic write with registration; the upsert report is returned, not sent. */
  const markedWriteNow = async (root: string, rel: string, content: string | Uint8Array): Promise<WriteReport & { kind: 'upsert' }> => {
    const { hash } = await atomicWrite(fs, root, rel, content, { mark: true, registerSelfWrite: register });
    return { kind: 'upsert', path: rel, hash: hash as string, bytes: utf8(content) };
  };
  const markedWrite = (root: string, rel: string, content: string | Uint8Array): Promise<WriteReport & { kind: 'upsert' }> =>
    exclusive(root, rel, () => markedWriteNow(root, rel, content));
  const trackedWriteNow = async (root: string, rel: string, content: string | Uint8Array): Promise<void> => {
    report(await markedWriteNow(root, rel, content));
  };
  const trackedWrite = (root: string, rel: string, content: string | Uint8Array): Promise<void> =>
    exclusive(root, rel, () => trackedWriteNow(root, rel, content));
  const plainWriteNow = async (root: string, rel: string, content: string | Uint8Array): Promise<void> => {
    await atomicWrite(fs, root, rel, content, { registerSelfWrite: register });
  };
  const plainWrite = (root: string, rel: string, content: string | Uint8Array): Promise<void> =>
    exclusive(root, rel, () => plainWriteNow(root, rel, content));
  /**
   * Deletions and renames act only inside the workspace's real folder. Reading and writing go
   * through links the writer placed (a `sources` folder kept elsewhere), but an entry whose real
   * location lies outside the workspace is refused: removing it would remove the other folder's
   * file. The entry itself may be a link; removing that removes only the link.
   */
  async function assertInsideWorkspace(root: string, rel: string, action: 'delete' | 'rename'): Promise<void> {
    let realRoot: string;
    let located: string;
    try {
      realRoot = (await fs.realPath(root)).replace(/\/+$/u, '');
      const parent = dirName(rel);
      located = `${(await fs.realPath(parent === '.' ? root : abs(root, parent))).replace(/\/+$/u, '')}/${baseName(rel)}`;
    } catch (error) {
      throw new Error(`Cannot ${action} ${rel}: its real location could not be checked (${errorText(error)})`);
    }
    if (!located.startsWith(`${realRoot}/`))
      throw new Error(`Cannot ${action} ${rel}: its real location ${located} is outside the workspace folder ${realRoot}`);
  }

  /**
   * Whether a workspace file, every link followed (the file's own too), lies inside the
   * workspace's real folder: for readers acting on an outside party's choice of file.
   */
  async function isInsideWorkspace(root: string, rel: string): Promise<boolean> {
    const realRoot = (await fs.realPath(root)).replace(/\/+$/u, '');
    return (await fs.realPath(abs(root, rel))).startsWith(`${realRoot}/`);
  }

  const removeRegisteredNow = async (root: string, rel: string): Promise<void> => {
    await assertInsideWorkspace(root, rel, 'delete');
    register(rel);
    await fs.remove(abs(root, rel));
  };
  const removeRegistered = (root: string, rel: string): Promise<void> => exclusive(root, rel, () => removeRegisteredNow(root, rel));

  // ---- collection files ----
  // Every collection file is read record by record. A record this version cannot read (a hand
  // edit, a newer version's field value) is logged and left out of what the stores get, and each
  // save writes it back unchanged; a file that cannot be read at all is set aside before a save
  // replaces it. So no failed read ever turns into a save that drops records.

  const splitCollection = <R extends z.ZodType>(spec: CollectionSpec<R>, text: string, onInvalid?: (raw: unknown, error: string) => void) =>
    collectionParts((spec.prepare ?? ((v: unknown) => v))(JSON.parse(text)), spec.fileSchema, spec.key, spec.record, onInvalid);

  const readCollectionText = (root: string, spec: CollectionSpec<z.ZodType>): Promise<string | null> =>
    readOr<string | null>(() => fs.readText(abs(root, spec.path)), () => null);

  async function readCollectionFile<R extends z.ZodType>(root: string, spec: CollectionSpec<R>): Promise<CollectionParts<z.output<R>> | null> {
    const text = await readCollectionText(root, spec);
    return text === null ? null : parseCollectionText(spec, text);
  }

  function parseCollectionText<R extends z.ZodType>(spec: CollectionSpec<R>, text: string): CollectionParts<z.output<R>> {
    const parts = splitCollection(spec, text, (raw, error) =>
      log.warn(spec.unreadableMessage ?? `${spec.scope}.record_unreadable`, { id: idOfRecord(spec, raw) ?? null, error }),
    );
    // Both are written to the log (warnings alone are not): the writer's file needs a look.
    if (parts.unreadable.length > 0 && !spec.quarantined)
      log.error(`${spec.scope}.records_unreadable`, { path: spec.path, count: parts.unreadable.length, ids: parts.unreadable.map((r) => idOfRecord(spec, r) ?? null) });
    const repeated = repeatedIds(parts.records, (r) => idOfRecord(spec, r));
    if (repeated.length > 0) log.error(`${spec.scope}.duplicate_ids`, { path: spec.path, ids: repeated });
    return parts;
  }

  /** Moves an unreadable file out of the way (beside it, with a time suffix); a failure stops the save. */
  async function setAside(root: string, rel: string, error: unknown): Promise<void> {
    const aside = `${rel}.corrupted-${Date.now()}`;
    await assertInsideWorkspace(root, rel, 'rename');
    await fs.rename(abs(root, rel), abs(root, aside));
    log.warn('collection.unreadable_set_aside', { path: rel, corrupted_path: aside, error: errorText(error) });
  }

  /**
   * Tracked write of a collection file, inside the file's exclusive section. Records of the current file that this version cannot read
   * are written back after the given ones (unless `keepUnreadable` is false: the caller keeps them
   * elsewhere); they are returned.
   */
  async function writeCollectionFileNow<R extends z.ZodType>(
    root: string,
    spec: CollectionSpec<R>,
    value: Record<string, unknown>,
    options: { keepUnreadable?: boolean; current?: string | null } = {},
  ): Promise<unknown[]> {
    const current = options.current !== undefined ? options.current : await readCollectionText(root, spec);
    let unreadable: unknown[] = [];
    if (current !== null) {
      try {
        unreadable = splitCollection(spec, current).unreadable;
      } catch (error) {
        await setAside(root, spec.path, error);
      }
    }
    await trackedWriteNow(root, spec.path, serializeKeeping(spec.fileSchema, value, spec.key, options.keepUnreadable === false ? [] : unreadable));
    return unreadable;
  }

  // ---- workspace and folders ----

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

  const saveFoldersNow = (root: string, folders: readonly Folder[]): Promise<void> =>
    trackedWriteNow(root, workspaceFiles.folders, serializeFoldersFile(folders));
  const saveFolders = (root: string, folders: readonly Folder[]): Promise<void> =>
    exclusive(root, workspaceFiles.folders, () => saveFoldersNow(root, folders));
  /** Runs a change of the folder list alone against every other write of folders.json. */
  const withFolders = <T>(root: string, task: () => Promise<T>): Promise<T> => exclusive(root, workspaceFiles.folders, task);
  const saveSettings = (root: string, settings: WorkspaceSettings): Promise<void> =>
    trackedWrite(root, SETTINGS_FILE, serializeSettingsFile(settings));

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

  // ---- documents ----

  /**
   * Reads the front matter of many files in batches, one bulk read per batch with a few batches
   * under way at once (the shell reads the next while the page parses one), and hands each
   * file's text (which may end after its front matter) or read error to `each` in the order of
   * the paths; `afterBatch` runs after each batch but the last.
   */
  async function readInBatches(
    paths: readonly string[],
    each: (index: number, read: TextRead) => void,
    afterBatch?: () => void,
  ): Promise<void> {
    const readOneByOne = (batch: readonly string[]): Promise<TextRead[]> =>
      Promise.all(batch.map((path) => fs.readText(path).then((text): TextRead => ({ text }), (error: unknown): TextRead => ({ error: errorText(error) }))));
    // A bulk read that fails as a whole (not one of its files) is read again file by file, so
    // each file still meets its own outcome.
    const readBatch = (batch: readonly string[]): Promise<TextRead[]> =>
      fs.readTexts
        ? fs.readTexts(batch, { frontMatter: true }).then(
            (reads) => (reads.length === batch.length ? reads : readOneByOne(batch)),
            () => readOneByOne(batch),
          )
        : readOneByOne(batch);
    const pending: Array<{ start: number; reads: Promise<TextRead[]> }> = [];
    let next = 0;
    const launch = () => {
      if (next >= paths.length) return;
      pending.push({ start: next, reads: readBatch(paths.slice(next, next + READ_BATCH_FILES)) });
      next += READ_BATCH_FILES;
    };
    for (let i = 0; i < READ_BATCHES_AHEAD; i++) launch();
    while (pending.length > 0) {
      const { start, reads } = pending.shift()!;
      const batch = await reads;
      launch();
      // Answers that arrive together would be parsed in one go: each batch gets a task of its
      // own, so a key pressed meanwhile waits for one batch at most.
      await nextTask();
      batch.forEach((read, offset) => each(start + offset, read));
      if (pending.length > 0) afterBatch?.();
    }
  }

  // A fingerprint of each listed file's front matter at its last listing and the entry it gave:
  // a listing parses again only the files whose front matter changed (a large workspace is read
  // again on every change from outside). The texts themselves are not kept.
  let lastListed = new Map<string, { fingerprint: number; entry: DocumentListEntry }>();

  async function listDocuments(root: string, options: ListOptions = {}): Promise<DocumentListEntry[]> {
    if (!(await fs.exists(abs(root, 'documents')))) return [];
    const files: string[] = [];
    const walk = async (rel: string): Promise<void> => {
      for (const entry of await fs.listDir(abs(root, rel))) {
        const child = `${rel}/${entry.name}`;
        if (entry.isDirectory) {
          await walk(child);
          continue;
        }
        if (!entry.name.endsWith('.md') || RESERVED_DOCUMENT_NAMES.includes(entry.name) || entry.name.endsWith('.margin.md')) continue;
        files.push(child);
      }
    };
    await walk('documents');
    const entries: DocumentListEntry[] = [];
    const paths = files.map((child) => abs(root, child));
    const known = lastListed;
    const listed = new Map<string, { fingerprint: number; entry: DocumentListEntry }>();
    // Documents share their few folder ids: one string for each.
    const folderIds = new Map<string, string>();
    options.onProgress?.([]);
    let shownAt: number | null = null;
    await readInBatches(
      paths,
      (index, read) => {
        const child = files[index];
        try {
          if ('error' in read) return log.warn('document.unparseable_skipped', { path: child, error: read.error });
          // The entry follows from the text and the relative path alone, so it is kept by that.
          const before = known.get(child);
          const fingerprint = textFingerprint(read.text);
          let entry = before?.fingerprint === fingerprint ? before.entry : null;
          if (!entry) {
            const document = parseDocumentFile(read.text, { holdNew: false });
            entry = {
              id: ownCopy(document.id),
              title: ownCopy(document.title),
              folder_id: folderIds.get(document.folder_id) ?? folderIds.set(document.folder_id, ownCopy(document.folder_id)).get(document.folder_id)!,
              relativePath: child,
              updated_at: ownCopy(document.updated_at),
            };
          }
          entries.push(entry);
          listed.set(child, { fingerprint, entry });
        } catch (error) {
          log.warn('document.unparseable_skipped', { path: child, error: errorText(error) });
        }
      },
      options.onProgress &&
        (() => {
          const at = performance.now();
          if (shownAt !== null && at - shownAt < LIST_PROGRESS_INTERVAL_MS) return;
          shownAt = at;
          options.onProgress?.(newestFirst(entries));
        }),
    );
    lastListed = listed;
    return newestFirst(entries);
  }

  /**
   * The front matter of the documents at many paths, read in bulk: for each, the record
   * loadDocument gives without its body, or the error loadDocument fails with.
   */
  async function loadDocumentHeads(root: string, paths: readonly string[]): Promise<Array<DocumentHead | Error>> {
    const results: Array<DocumentHead | Error> = [];
    const valid: number[] = [];
    paths.forEach((path, index) => {
      try {
        validateDocumentPath(path);
        valid.push(index);
      } catch (error) {
        results[index] = error instanceof Error ? error : new Error(errorText(error));
      }
    });
    await readInBatches(
      valid.map((index) => abs(root, paths[index])),
      (k, read) => {
        const index = valid[k];
        try {
          if ('error' in read) results[index] = new Error(read.error);
          else {
            const { body: _body, commentAnchorRanges: _ranges, ...head } = parseDocumentFile(read.text, { holdNew: false });
            results[index] = head;
          }
        } catch (error) {
          results[index] = error instanceof Error ? error : new Error(errorText(error));
        }
      },
    );
    return results;
  }

  async function loadDocument(root: string, path: string): Promise<DocumentRecord> {
    validateDocumentPath(path);
    return parseDocumentFile(await fs.readText(abs(root, path)));
  }

  async function writeDocumentNow(root: string, path: string, document: DocumentRecord) {
    validateDocumentPath(path);
    const text = serializeDocumentFile({ ...document, updated_at: now() });
    return markedWriteNow(root, path, text);
  }
  const writeDocument = (root: string, path: string, document: DocumentRecord) =>
    exclusive(root, path, () => writeDocumentNow(root, path, document));

  async function saveDocument(root: string, path: string, document: DocumentRecord): Promise<void> {
    report(await writeDocument(root, path, document));
  }

  async function relocateDocument(
    root: string,
    from: string,
    to: string,
    change: (document: DocumentRecord) => DocumentRecord,
    messages: { file: string; margin: string },
  ): Promise<void> {
    // The old document and its Margin stay put while they are copied: a save of either still
    // in flight lands first and is carried along.
    await exclusive(root, from, () => exclusive(root, marginPathFor(from), () => relocateDocumentNow(root, from, to, change, messages)));
  }

  async function relocateDocumentNow(
    root: string,
    from: string,
    to: string,
    change: (document: DocumentRecord) => DocumentRecord,
    messages: { file: string; margin: string },
  ): Promise<void> {
    if (from !== to && (await fs.exists(abs(root, to)))) throw new Error(`${messages.file}${to}`);
    const oldMargin = marginPathFor(from);
    const newMargin = marginPathFor(to);
    const marginExists = await fs.exists(abs(root, oldMargin));
    // The old files are removed at the end: refuse before anything is written.
    if (from !== to) {
      await assertInsideWorkspace(root, from, 'rename');
      if (marginExists) await assertInsideWorkspace(root, oldMargin, 'rename');
    }
    if (marginExists && oldMargin !== newMargin && (await fs.exists(abs(root, newMargin)))) throw new Error(`${messages.margin}${newMargin}`);
    const marginText = marginExists ? await fs.readText(abs(root, oldMargin)) : null;
    const oldText = await fs.readText(abs(root, from));
    const renameHash = sha256Hex(oldText);
    const written = await writeDocumentNow(root, to, change(parseDocumentFile(oldText)));
    let marginWrite: { hash: string } | null = null;
    if (marginText !== null && oldMargin !== newMargin) marginWrite = await markedWriteNow(root, newMargin, marginText);
    if (from !== to) {
      await removeRegisteredNow(root, from);
      if (marginWrite) {
        try {
          await removeRegisteredNow(root, oldMargin);
        } catch (error) {
          log.warn('margin.remove_old_failed', { path: oldMargin, error: errorText(error) });
        }
      }
      report({ kind: 'rename', from_path: from, to_path: to, hash: renameHash });
    }
    report(written);
    if (marginWrite) report({ kind: 'rename', from_path: oldMargin, to_path: newMargin, hash: marginWrite.hash });
  }

  async function renameDocument(root: string, from: string, to: string, title: string): Promise<DocumentRecord> {
    validateDocumentPath(from);
    validateDocumentPath(to);
    const trimmed = title.trim();
    if (trimmed === '') throw new Error('Document title is required');
    await relocateDocument(root, from, to, (d) => ({ ...d, title: trimmed }), {
      file: 'Cannot rename: a file already exists at ',
      margin: 'Cannot rename: a margin file already exists at ',
    });
    return loadDocument(root, to);
  }

  async function moveDocument(root: string, from: string, to: string, folderId: string): Promise<void> {
    validateDocumentPath(from);
    validateDocumentPath(to);
    if (from === to) return;
    await relocateDocument(root, from, to, (d) => ({ ...d, folder_id: folderId }), {
      file: 'Cannot move: a file already exists at ',
      margin: 'Cannot move: a margin file already exists at ',
    });
  }

  async function deleteDocument(root: string, path: string): Promise<void> {
    await exclusive(root, path, async () => {
      const document = await loadDocument(root, path);
      validateDocumentId(document.id);
      await removeRegisteredNow(root, path);
      report({ kind: 'delete', path });
    });
    const margin = marginPathFor(path);
    try {
      if (await fs.exists(abs(root, margin))) {
        await removeRegistered(root, margin);
        report({ kind: 'delete', path: margin });
      }
    } catch (error) {
      log.warn('margin.delete_failed', { path: margin, error: errorText(error) });
    }
  }

  const loadMargin = async (root: string, documentPath: string): Promise<string> =>
    readOr(() => fs.readText(abs(root, marginPathFor(documentPath))), () => '');

  async function saveMargin(root: string, documentPath: string, text: string): Promise<void> {
    const margin = marginPathFor(documentPath);
    validateMarginPath(margin);
    await trackedWrite(root, margin, text);
  }

  const loadDocumentState = async (root: string, documentId: string): Promise<Uint8Array | null> =>
    readOr(() => fs.readBytes(abs(root, documentStatePath(documentId))), () => null);
  const saveDocumentState = async (root: string, documentId: string, bytes: Uint8Array): Promise<void> =>
    plainWrite(root, documentStatePath(documentId), bytes);
  const deleteDocumentState = async (root: string, documentId: string): Promise<void> => {
    const path = documentStatePath(documentId);
    await exclusive(root, path, async () => {
      await assertInsideWorkspace(root, path, 'delete');
      await fs.remove(abs(root, path));
    });
  };

  // ---- bits ----

  async function listBits(root: string): Promise<Bit[]> {
    const entries = await readOr(() => fs.listDir(abs(root, 'bits')), () => []);
    const bits: Bit[] = [];
    for (const entry of entries) {
      if (entry.isDirectory || !entry.name.endsWith('.md')) continue;
      const path = `bits/${entry.name}`;
      try {
        bits.push(parseBitFile(await fs.readText(abs(root, path))));
      } catch (error) {
        log.warn('bit.unparseable_skipped', { path, error: errorText(error) });
      }
    }
    return bits.sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0));
  }

  const loadBit = async (root: string, bitId: string): Promise<Bit> => parseBitFile(await fs.readText(abs(root, bitPathFor(bitId))));
  const saveBit = async (root: string, bit: Bit): Promise<void> => trackedWrite(root, bitPathFor(bit.id), serializeBitFile(bit));

  /** The id a bit file's front matter gives, or null when it cannot be read. */
  const bitIdIn = async (root: string, path: string): Promise<string | null> => {
    try {
      return parseBitFile(await fs.readText(abs(root, path))).id;
    } catch {
      return null;
    }
  };

  /**
   * The file of the bit with this id. A bit copied or renamed by hand may carry an id that is not
   * its file name: the file whose front matter names the id is the bit, the one named after it
   * only when no file names it.
   */
  async function bitFileFor(root: string, bitId: string): Promise<string> {
    const named = BIT_ID_PATTERN.test(bitId) ? bitPathFor(bitId) : null;
    if (named && (await bitIdIn(root, named)) === bitId) return named;
    const entries = await readOr(() => fs.listDir(abs(root, 'bits')), () => []);
    for (const entry of entries) {
      if (entry.isDirectory || !entry.name.endsWith('.md')) continue;
      const path = `bits/${entry.name}`;
      if (path !== named && (await bitIdIn(root, path)) === bitId) return path;
    }
    return named ?? bitPathFor(bitId);
  }

  async function deleteBit(root: string, bitId: string): Promise<void> {
    const path = await bitFileFor(root, bitId);
    await exclusive(root, path, async () => {
      await assertInsideWorkspace(root, path, 'delete');
      await fs.remove(abs(root, path));
    });
    report({ kind: 'delete', path });
  }

  // ---- sources ----

  async function rebuildSources(root: string): Promise<SourceRecord[]> {
    const entries = await readOr(() => fs.listDir(abs(root, 'sources')), () => []);
    const records: SourceRecord[] = [];
    for (const entry of entries) {
      if (entry.isDirectory || !entry.name.endsWith('.md')) continue;
      const path = `sources/${entry.name}`;
      try {
        const parsed = parseSourceFile(await fs.readText(abs(root, path)));
        if (parsed.isLegacy) continue;
        const { body, commentAnchorRanges, content_hash, isLegacy, _frontmatterDrifted, ...front } = parsed;
        void commentAnchorRanges;
        void content_hash;
        void isLegacy;
        void _frontmatterDrifted;
        const excerpt = bodyExcerpt(body, { title: front.title });
        records.push(validateWith(SourceRecord, { ...front, path, ...(excerpt ? { body_excerpt: excerpt } : {}) }));
      } catch (error) {
        log.warn('sources.frontmatter_scan_skip', { path, error: errorText(error) });
      }
    }
    return sortSources(records);
  }

  async function loadSources(root: string): Promise<SourceRecord[]> {
    const parts = await readCollectionFile(root, SOURCES);
    if (parts === null) return rebuildSources(root);
    return sortSources(parts.records);
  }

  const saveSourcesNow = async (root: string, records: readonly SourceRecord[]): Promise<void> => {
    await writeCollectionFileNow(root, SOURCES, { sources: sortSources(records) });
  };
  const saveSources = (root: string, records: readonly SourceRecord[]): Promise<void> =>
    exclusive(root, workspaceFiles.sources, () => saveSourcesNow(root, records));

  // New records join the list as read at save time; a list rebuilt from the source files
  // (sources.json missing) already holds the new files' records, which these replace.
  const withAdded = (current: readonly SourceRecord[], added: readonly SourceRecord[]): SourceRecord[] => {
    const ids = new Set(added.map((r) => r.id));
    return [...current.filter((r) => !ids.has(r.id)), ...added];
  };

  /** Reads sources.json, applies the change and saves its list, alone for that file; answers the change's result. */
  const changeSources = <R>(root: string, change: (records: SourceRecord[]) => { records: SourceRecord[]; result: R }): Promise<R> =>
    exclusive(root, workspaceFiles.sources, async () => {
      const { records, result } = change(await loadSources(root));
      await saveSourcesNow(root, records);
      return result;
    });
  const updateSources = (root: string, change: (records: SourceRecord[]) => SourceRecord[]): Promise<SourceRecord[]> =>
    changeSources(root, (current) => {
      const records = sortSources(change(current));
      return { records, result: records };
    });

  async function readSourceFile(root: string, path: string): Promise<string> {
    validateSourcePath(path);
    return fs.readText(abs(root, path));
  }

  async function writeSourceFile(root: string, path: string, text: string): Promise<void> {
    validateSourcePath(path);
    await trackedWrite(root, path, text);
  }

  async function readSourcePdfBytes(root: string, sourcePath: string): Promise<Uint8Array> {
    const path = pdfSidecarPath(sourcePath);
    validateSourceSidecarPath(path);
    return fs.readBytes(abs(root, path));
  }

  async function readSourceProv(root: string, sourcePath: string) {
    const path = provSidecarPath(sourcePath);
    validateSourceSidecarPath(path);
    return parseJsonWith(await fs.readText(abs(root, path)), ProvSidecar);
  }

  async function reserveSource(
    root: string,
    input: { title: string; provenance?: SourceProvenance; metadata?: SourceMetadata },
    at: string,
  ): Promise<SourceRecord> {
    for (let attempt = 0; attempt < SOURCE_PATH_ATTEMPTS; attempt++) {
      const id = makeId('src');
      const path = sourcePathFor(id, input.title);
      validateSourcePath(path);
      if (await fs.exists(abs(root, path))) continue;
      return {
        id,
        title: input.title,
        path,
        created_at: at,
        updated_at: at,
        ...(input.provenance ? { provenance: input.provenance } : {}),
        ...(input.metadata ? { metadata: input.metadata } : {}),
      };
    }
    throw new Error('Could not generate a unique source path');
  }

  function withExcerpt(record: SourceRecord, body: string): SourceRecord {
    const { body_excerpt, ...rest } = record;
    void body_excerpt;
    const excerpt = bodyExcerpt(body, { title: record.title });
    return excerpt ? { ...rest, body_excerpt: excerpt } : rest;
  }

  async function prepareTextSource(root: string, item: NewSource, defaultProvenance: SourceProvenance): Promise<{ record: SourceRecord; body: string }> {
    const title = item.title.trim();
    if (title === '') throw new Error('Source title is required');
    if (item.body.trim() === '') throw new Error('Source body is required');
    const record = await reserveSource(root, { title, provenance: item.provenance ?? defaultProvenance, metadata: item.metadata }, now());
    const complete = withExcerpt(validateWith(SourceRecord, record), item.body);
    await writeSourceFile(root, complete.path, buildSourceFile(complete, item.body));
    return { record: complete, body: item.body };
  }

  async function createPastedSource(root: string, item: NewSource): Promise<SourceRecord> {
    await loadSources(root); // an unreadable list fails the creation before any file is written
    const { record } = await prepareTextSource(root, item, { kind: 'paste', imported_at: now() });
    await updateSources(root, (current) => withAdded(current, [record]));
    return record;
  }

  async function createPastedSources(root: string, items: readonly NewSource[]): Promise<SourceRecord[]> {
    if (items.length === 0) return [];
    await loadSources(root);
    const created: SourceRecord[] = [];
    for (const item of items) created.push((await prepareTextSource(root, item, { kind: 'paste', imported_at: now() })).record);
    await updateSources(root, (current) => withAdded(current, created));
    return created;
  }

  async function importMarkdownSource(
    root: string,
    input: { sourceFilePath: string; title?: string; metadata?: SourceMetadata },
  ): Promise<SourceRecord> {
    const body = await fs.readText(input.sourceFilePath);
    if (body.trim() === '') throw new Error('Imported Markdown cannot be empty');
    const title = input.title?.trim() || baseName(input.sourceFilePath).replace(/\.md$/u, '').trim();
    if (!title) throw new Error('Source title is required');
    await loadSources(root);
    const { record } = await prepareTextSource(
      root,
      { title, body, metadata: input.metadata },
      { kind: 'markdown-import', original_path: input.sourceFilePath, imported_at: now() },
    );
    await updateSources(root, (current) => withAdded(current, [record]));
    return record;
  }

  async function extract(path: string, extractionId?: string) {
    if (!options.extractPdf) return null;
    return validateWith(ExtractPdfResult, await (extractionId === undefined ? options.extractPdf(path) : options.extractPdf(path, extractionId)));
  }

  // A PDF whose page tree holds no page has nothing to read or cite.
  function requirePages(result: ExtractPdfResult): ExtractPdfResult {
    if (result.page_count < 1) throw new Error('This PDF has no pages, so there is nothing to import.');
    return result;
  }

  async function writePdfSourceFiles(root: string, record: SourceRecord, result: ExtractPdfResult, pdf: { copiedFrom: string; hash: string } | null) {
    await writeSourceFile(root, record.path, buildSourceFile(record, result.markdown));
    const pdfPath = pdfSidecarPath(record.path);
    validateSourceSidecarPath(pdfPath);
    if (pdf) {
      // The PDF was copied natively beside its final place; it is moved in like any atomic write.
      register(pdfPath, pdf.hash);
      await fs.rename(pdf.copiedFrom, abs(root, pdfPath));
      report({ kind: 'upsert', path: pdfPath, hash: pdf.hash });
    }
    const provPath = provSidecarPath(record.path);
    validateSourceSidecarPath(provPath);
    const prov = validateWith(ProvSidecar, {
      extractor: result.extractor,
      extractor_version: result.extractor_version,
      page_count: result.page_count,
      blocks: result.blocks,
    });
    await trackedWrite(root, provPath, serializeProvSidecar(prov));
  }

  /**
   * Imports a PDF: the file is copied natively into the sources folder (its bytes never pass
   * through the page), named by its hash, extracted, and only then given its source file,
   * sidecars and row. A failure at any step leaves no part of the new source behind.
   */
  async function importPdfSource(
    root: string,
    input: { pdfFilePath: string; title?: string; metadata?: SourceMetadata; provenance?: SourceProvenance; extractionId?: string },
  ): Promise<SourceRecord> {
    if (!options.extractPdf) throw new Error('PDF extraction is unavailable in this environment');
    await fs.mkdir(abs(root, 'sources'));
    // Named as every write's temporary file, so one a crash leaves behind is cleaned on open.
    const staged = abs(root, `sources/import-${makeId()}.pdf${TEMP_WRITE_MARK}${globalThis.crypto.randomUUID()}`);
    const written: string[] = [];
    try {
      const copied = await fs.copyFile(input.pdfFilePath, staged, { headBytes: 1024 });
      if (copied.size === 0) throw new Error('PDF file is empty');
      const pdfHash = copied.sha256;
      const current = await loadSources(root);
      const existing = current.find((s) => !s.deleted_at && s.pdf?.pdf_hash === pdfHash);
      if (existing) return existing;
      const result = requirePages((await extract(input.pdfFilePath, input.extractionId)) as ExtractPdfResult);
      const fileName = baseName(input.pdfFilePath);
      const title = input.title?.trim() || fileName.replace(/\.pdf$/iu, '').trim() || 'Untitled PDF';
      const provenance = input.provenance ?? { kind: 'pdf-import' as const, original_path: input.pdfFilePath, imported_at: now() };
      const reserved = await reserveSource(root, { title, provenance, metadata: input.metadata }, now());
      const record = validateWith(SourceRecord, {
        ...withExcerpt(reserved, result.markdown),
        format: 'pdf',
        pdf: {
          original_filename: fileName,
          page_count: result.page_count,
          fingerprint: copied.headSha256 ?? pdfHash,
          pdf_hash: pdfHash,
          extractor: result.extractor,
          extractor_version: result.extractor_version,
          extraction_status: result.status,
        },
      });
      written.push(record.path, pdfSidecarPath(record.path), provSidecarPath(record.path));
      await writePdfSourceFiles(root, record, result, { copiedFrom: staged, hash: pdfHash });
      await updateSources(root, (latest) => withAdded(latest, [record]));
      written.length = 0;
      return record;
    } catch (error) {
      for (const rel of written) await removeRegistered(root, rel).catch(() => {});
      throw error;
    } finally {
      await fs.remove(staged).catch(() => {});
    }
  }

  async function reextractSource(root: string, sourceId: string): Promise<{ ok: true; source: SourceRecord } | { ok: false; reason: string }> {
    if (!options.extractPdf) return { ok: false, reason: 'PDF extraction is unavailable in this environment' };
    const current = await loadSources(root);
    const record = current.find((s) => s.id === sourceId);
    if (!record) throw new Error(`Source "${sourceId}" not found`);
    if (sourceFormat(record) !== 'pdf' || !record.pdf) return { ok: false, reason: 'Only PDF sources can be re-extracted' };
    const pdfPath = pdfSidecarPath(record.path);
    validateSourceSidecarPath(pdfPath);
    let size: number;
    try {
      size = await fs.fileSize(abs(root, pdfPath));
    } catch {
      return { ok: false, reason: "The PDF isn't on this device yet" };
    }
    if (size === 0) return { ok: false, reason: 'The stored PDF is empty' };
    const result = (await extract(abs(root, pdfPath))) as ExtractPdfResult;
    if (result.page_count < 1) return { ok: false, reason: 'This PDF has no pages' };
    if (result.markdown.trim() === '' || (result.status === 'needs_enhanced' && record.pdf.extraction_status === 'ok'))
      return { ok: false, reason: 'Re-extraction produced worse text; keeping the current version' };
    const updated = validateWith(SourceRecord, {
      ...withExcerpt(record, result.markdown),
      updated_at: now(),
      pdf: {
        ...record.pdf,
        page_count: result.page_count,
        extractor: result.extractor,
        extractor_version: result.extractor_version,
        extraction_status: result.status,
      },
    });
    await writePdfSourceFiles(root, updated, result, null);
    await updateSources(root, (latest) => updateById(latest, sourceId, updated));
    return { ok: true, source: updated };
  }

  async function updateSourceRecord(root: string, sourceId: string, change: { title?: string; metadata?: SourceMetadata }): Promise<SourceRecord> {
    return changeSources(root, (current) => {
      const record = current.find((s) => s.id === sourceId);
      if (!record) throw new Error(`Source "${sourceId}" not found`);
      if (change.title !== undefined && change.title.trim() === '') throw new Error('Source title is required');
      const updated = validateWith(SourceRecord, {
        ...record,
        ...(change.title !== undefined ? { title: change.title.trim() } : {}),
        ...(change.metadata !== undefined ? { metadata: { ...(record.metadata ?? {}), ...change.metadata } } : {}),
        updated_at: now(),
      });
      return { records: updateById(current, sourceId, updated), result: updated };
    });
  }

  /** Marks a source deleted (its row stays) and removes its files. */
  async function deleteSource(root: string, sourceId: string): Promise<void> {
    // A source whose files lie outside the workspace is refused before its row is marked.
    const listed = (await loadSources(root)).find((s) => s.id === sourceId);
    if (listed) {
      validateSourcePath(listed.path);
      for (const path of [listed.path, pdfSidecarPath(listed.path), provSidecarPath(listed.path)])
        if (await fs.exists(abs(root, path))) await assertInsideWorkspace(root, path, 'delete');
    }
    const { record, shared } = await changeSources(root, (current) => {
      const found = current.find((s) => s.id === sourceId);
      if (!found) throw new Error(`Source "${sourceId}" not found`);
      validateSourcePath(found.path);
      const at = now();
      // Another live row naming the same file (a repeated record) still needs it.
      const shared = current.some((s) => s !== found && !s.deleted_at && s.path === found.path);
      return { records: updateById(current, sourceId, (s) => ({ ...s, deleted_at: at, updated_at: at })), result: { record: found, shared } };
    });
    if (shared) {
      log.warn('sources.files_kept_for_repeated_row', { id: sourceId, path: record.path });
      return;
    }
    for (const path of [record.path, pdfSidecarPath(record.path), provSidecarPath(record.path)]) {
      if (path !== record.path) validateSourceSidecarPath(path);
      if (!(await fs.exists(abs(root, path)))) continue;
      await removeRegistered(root, path);
      report({ kind: 'delete', path });
    }
  }

  // ---- annotations ----

  async function loadAnnotations(root: string): Promise<Annotation[]> {
    const parts = await readCollectionFile(root, ANNOTATIONS);
    if (parts === null) return [];
    await quarantineAnnotations(root, parts.unreadable);
    return parts.records;
  }

  async function quarantineAnnotations(root: string, dropped: readonly unknown[]): Promise<void> {
    if (dropped.length > 0) {
      log.error('annotations.records_quarantined', { count: dropped.length });
      try {
        await exclusive(root, ANNOTATIONS_QUARANTINE_FILE, () => quarantineNow(root, dropped));
      } catch (error) {
        log.warn('annotations.quarantine_write_failed', { error: errorText(error) });
      }
    }
  }

  async function quarantineNow(root: string, dropped: readonly unknown[], file: string = ANNOTATIONS_QUARANTINE_FILE): Promise<void> {
    // Records set aside by earlier loads are kept: each load adds the ones it dropped.
    const earlier = await readOr<unknown[]>(
      async () => {
        const previous = JSON.parse(await fs.readText(abs(root, file))) as { dropped?: unknown };
        return Array.isArray(previous.dropped) ? previous.dropped : [];
      },
      () => [],
    ).catch(() => [] as unknown[]);
    const seen = new Set(earlier.map((r) => JSON.stringify(r)));
    const merged = [...earlier, ...dropped.filter((r) => !seen.has(JSON.stringify(r)))];
    await plainWriteNow(root, file, toJsonText({ quarantined_at: now(), dropped: merged }));
  }

  async function saveAnnotationsNow(root: string, annotations: readonly Annotation[]): Promise<void> {
    let previous: string | null = null;
    try {
      previous = await fs.readText(abs(root, workspaceFiles.annotations));
      await plainWrite(root, ANNOTATIONS_BACKUP_FILE, previous);
    } catch (error) {
      if (!isNotFoundError(error)) log.warn('annotations.backup_write_failed', { error: errorText(error) });
    }
    // Records of the file that cannot be read go to the quarantine, as on load: a save never
    // drops them, even when they arrived after the last load.
    const dropped = await writeCollectionFileNow(root, ANNOTATIONS, { annotations }, { keepUnreadable: false, ...(previous !== null ? { current: previous } : {}) });
    await quarantineAnnotations(root, dropped);
  }
  const saveAnnotations = (root: string, annotations: readonly Annotation[]): Promise<void> =>
    exclusive(root, workspaceFiles.annotations, () => saveAnnotationsNow(root, annotations));
  /** Reads the annotations, applies the change and saves the result, alone for that file. */
  const updateAnnotations = (root: string, change: (annotations: Annotation[]) => Annotation[]): Promise<Annotation[]> =>
    exclusive(root, workspaceFiles.annotations, async () => {
      const next = change(await loadAnnotations(root));
      await saveAnnotationsNow(root, next);
      return next;
    });

  // ---- tasks, inquiry log, memory, briefs, threads ----

  const loadTasks = async (root: string): Promise<TasksFile> => {
    const parts = await readCollectionFile(root, TASKS);
    return parts === null ? emptyTasksFile() : ({ ...parts.file, tasks: parts.records } as TasksFile);
  };
  const saveTasks = async (root: string, file: TasksFile): Promise<void> => {
    await exclusive(root, TASKS_FILE, () => writeCollectionFileNow(root, TASKS, file));
  };
  const updateTasks = (root: string, change: (file: TasksFile) => TasksFile): Promise<TasksFile> =>
    exclusive(root, TASKS_FILE, async () => {
      const next = change(await loadTasks(root));
      await writeCollectionFileNow(root, TASKS, next);
      return next;
    });

  const loadInquiryLog = async (root: string): Promise<InquiryLogFile> => {
    const parts = await readCollectionFile(root, INQUIRY_LOG);
    return parts === null ? emptyInquiryLog() : ({ ...parts.file, commits: parts.records } as InquiryLogFile);
  };
  const saveInquiryLog = async (root: string, file: InquiryLogFile): Promise<void> => {
    await exclusive(root, INQUIRY_LOG_FILE, () => writeCollectionFileNow(root, INQUIRY_LOG, file));
  };
  const updateInquiryLog = (root: string, change: (file: InquiryLogFile) => InquiryLogFile): Promise<InquiryLogFile> =>
    exclusive(root, INQUIRY_LOG_FILE, async () => {
      const next = change(await loadInquiryLog(root));
      await writeCollectionFileNow(root, INQUIRY_LOG, next);
      return next;
    });

  async function saveInquiryObject(root: string, hash: string, bytes: Uint8Array): Promise<void> {
    const path = inquiryObjectPath(hash);
    await exclusive(root, path, async () => {
      if (await fs.exists(abs(root, path))) return;
      await trackedWriteNow(root, path, bytes);
    });
  }

  const readInquiryObject = async (root: string, hash: string): Promise<Uint8Array | null> =>
    readOr(() => fs.readBytes(abs(root, inquiryObjectPath(hash))), () => null);

  const loadMemory = async (root: string): Promise<Memory[]> => (await readCollectionFile(root, MEMORIES))?.records ?? [];
  const saveMemory = async (root: string, memories: readonly Memory[]): Promise<void> => {
    await exclusive(root, MEMORY_FILE, () => writeCollectionFileNow(root, MEMORIES, { memories }));
  };
  const updateMemory = (root: string, change: (memories: Memory[]) => Memory[]): Promise<Memory[]> =>
    exclusive(root, MEMORY_FILE, async () => {
      const next = change(await loadMemory(root));
      await writeCollectionFileNow(root, MEMORIES, { memories: next });
      return next;
    });

  async function loadProjects(root: string): Promise<{ projects: ProjectBrief[] } | null> {
    const text = await readCollectionText(root, PROJECTS);
    if (text === null) return null;
    try {
      return { projects: parseCollectionText(PROJECTS, text).records };
    } catch (error) {
      log.warn('loadProjects.parse_failed', { error: errorText(error) });
      return null;
    }
  }
  const saveProjects = async (root: string, file: { projects: readonly ProjectBrief[] }): Promise<void> => {
    await exclusive(root, PROJECTS.path, () => writeCollectionFileNow(root, PROJECTS, { projects: file.projects }));
  };

  async function readAgentsMd(root: string, folderName: string): Promise<{ body: string; sha: string } | null> {
    const body = await readOr<string | null>(() => fs.readText(abs(root, agentsPathFor(folderName))), () => null);
    return body === null ? null : { body, sha: sha256Hex(body) };
  }

  async function writeAgentsMdForBrief(root: string, folderName: string, brief: ProjectBrief): Promise<string | null> {
    const path = agentsPathFor(folderName);
    const text = renderAgentsMd(brief, folderName);
    return exclusive(root, path, async () => {
      if (text === '') {
        await assertInsideWorkspace(root, path, 'delete')
          .then(() => fs.remove(abs(root, path)))
          .catch(() => {});
        return null;
      }
      const { hash } = await atomicWrite(fs, root, path, text, { mark: true, registerSelfWrite: register });
      return hash;
    });
  }

  /** Thread records that fail their schema are kept aside in their own file, never dropped. */
  async function quarantineThreads(root: string, dropped: readonly unknown[]): Promise<void> {
    if (dropped.length === 0) return;
    log.error('threads.records_quarantined', { count: dropped.length });
    try {
      await exclusive(root, THREADS_QUARANTINE_FILE, () => quarantineNow(root, dropped, THREADS_QUARANTINE_FILE));
    } catch (error) {
      log.warn('threads.quarantine_write_failed', { error: errorText(error) });
    }
  }

  async function loadWorkspaceThreads(root: string): Promise<ThreadsFile> {
    const text = await readOr<string | null>(() => fs.readText(abs(root, THREADS_FILE)), () => null);
    if (text === null) return emptyThreadsFile();
    let parts: { file: ThreadsFile; unreadable: unknown[] };
    try {
      parts = parseThreadsFileLenient(text);
    } catch (error) {
      const corrupted = `${THREADS_FILE}.corrupted-${Date.now()}`;
      await assertInsideWorkspace(root, THREADS_FILE, 'rename')
        .then(() => fs.rename(abs(root, THREADS_FILE), abs(root, corrupted)))
        .catch(() => {});
      log.warn('threads.corrupted_rotated', { corrupted_path: corrupted, error: errorText(error) });
      return emptyThreadsFile();
    }
    await quarantineThreads(root, parts.unreadable);
    return parts.file;
  }
  async function saveThreadsNow(root: string, file: ThreadsFile): Promise<void> {
    // A copy: the caller's records are left as they are. A thread that fails its schema is kept
    // aside and the others are written, so one bad record cannot block every later save.
    const parts = partitionThreadsFile(JSON.parse(JSON.stringify(file)));
    await plainWriteNow(root, THREADS_FILE, serializeJsonWith(ThreadsFile, parts.file));
    await quarantineThreads(root, parts.unreadable);
  }
  const saveWorkspaceThreads = (root: string, file: ThreadsFile): Promise<void> =>
    exclusive(root, THREADS_FILE, () => saveThreadsNow(root, file));
  const updateWorkspaceThreads = (root: string, change: (file: ThreadsFile) => ThreadsFile): Promise<ThreadsFile> =>
    exclusive(root, THREADS_FILE, async () => {
      const next = change(await loadWorkspaceThreads(root));
      await saveThreadsNow(root, next);
      return next;
    });

  const sourceAi = createSourceAiOps(fs, register, exclusive);

  return {
    ...sourceAi,
    workspaceMetadataExists,
    openWorkspace,
    removeLeftoverTempFiles,
    initWorkspace,
    saveFolders,
    saveSettings,
    createFolder,
    renameFolder,
    deleteFolder,
    listDocuments,
    loadDocumentHeads,
    loadDocument,
    saveDocument,
    renameDocument,
    moveDocument,
    deleteDocument,
    loadMargin,
    saveMargin,
    loadDocumentState,
    saveDocumentState,
    deleteDocumentState,
    listBits,
    loadBit,
    saveBit,
    deleteBit,
    isInsideWorkspace,
    loadSources,
    saveSources,
    updateSources,
    readSourceFile,
    writeSourceFile,
    readSourcePdfBytes,
    readSourceProv,
    createPastedSource,
    createPastedSources,
    importMarkdownSource,
    importPdfSource,
    reextractSource,
    updateSourceRecord,
    deleteSource,
    loadAnnotations,
    saveAnnotations,
    updateAnnotations,
    loadTasks,
    saveTasks,
    updateTasks,
    loadInquiryLog,
    saveInquiryLog,
    updateInquiryLog,
    saveInquiryObject,
    readInquiryObject,
    loadMemory,
    saveMemory,
    updateMemory,
    loadProjects,
    saveProjects,
    readAgentsMd,
    writeAgentsMdForBrief,
    loadWorkspaceThreads,
    saveWorkspaceThreads,
    updateWorkspaceThreads,
  };
}

export type WorkspaceStorageImpl = ReturnType<typeof createWorkspaceStorage>;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// ---- the program's storage ----

let localWriteRecorder: (report: WriteReport) => void = () => {};

/** The sync client installs its local-write recorder here when it starts. */
export function setLocalWriteRecorder(recorder: ((report: WriteReport) => void) | null): void {
  localWriteRecorder = recorder ?? (() => {});
}

let impl: WorkspaceStorageImpl | null = null;

/** The file-system adapter over the shell's file-system service. */
export const workspaceFs: WorkspaceFs = createShellFs();

declare global {
  interface Window {
    __morvaWorkspaceFs?: WorkspaceFs;
  }
}

// Benchmarks under WebDriver time file transfers through this same adapter.
if (typeof navigator !== 'undefined' && navigator.webdriver && typeof window !== 'undefined') window.__morvaWorkspaceFs = workspaceFs;

/** Replaces the implementation (tests and scripts); null rebuilds the default one. */
export function setWorkspaceStorageImpl(next: WorkspaceStorageImpl | null): void {
  impl = next;
}

function workspaceStorageImpl(): WorkspaceStorageImpl {
  impl ??= createWorkspaceStorage(workspaceFs, {
    onWrite: (report) => localWriteRecorder(report),
    extractPdf: (filePath, extractionId) => invoke('extract_pdf', extractionId === undefined ? { filePath } : { filePath, extractionId }),
  });
  return impl;
}

/** The storage every store uses: members are read from the implementation at call time. */
export const WorkspaceStorage = new Proxy({} as WorkspaceStorageImpl, {
  get(_target, key: keyof WorkspaceStorageImpl) {
    const target = workspaceStorageImpl();
    const value = target[key];
    return typeof value === 'function' ? (value as (...a: unknown[]) => unknown).bind(target) : value;
  },
});
