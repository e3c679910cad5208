// The assistant's records: tasks, the inquiry log and the objects its commits name, and memories.
import { INQUIRY_LOG_FILE, inquiryObjectPath, MEMORY_FILE, TASKS_FILE } from '../paths';
import {
  emptyInquiryLog,
  emptyTasksFile,
  InquiryCommit,
  InquiryLogFile,
  Memory,
  MemoryFile,
  repairParentIds,
  Task,
  TasksFile,
} from '../schemas';
import type { CollectionSpec, StorageKit } from './collections';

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

export function createRecordOps(kit: StorageKit) {
  const { fs, abs, readOr, exclusive, trackedWriteNow, readCollectionFile, writeCollectionFileNow, wholeFileOps } = kit;

  const tasks = wholeFileOps<TasksFile>(TASKS, emptyTasksFile);
  const inquiryLog = wholeFileOps<InquiryLogFile>(INQUIRY_LOG, emptyInquiryLog);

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

  return {
    loadTasks: tasks.load,
    saveTasks: tasks.save,
    updateTasks: tasks.update,
    loadInquiryLog: inquiryLog.load,
    saveInquiryLog: inquiryLog.save,
    updateInquiryLog: inquiryLog.update,
    saveInquiryObject,
    readInquiryObject,
    loadMemory,
    saveMemory,
    updateMemory,
  };
}
