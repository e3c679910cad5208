// The assistant's dialogue threads: threads.json, read leniently; a thread that fails its
// schema is kept aside in its own file, and a file that cannot be read at all is set aside.
import { parseThreadsFileLenient, partitionThreadsFile } from '../files';
import { serializeJsonWith } from '../json';
import { THREADS_FILE, THREADS_QUARANTINE_FILE } from '../paths';
import { emptyThreadsFile, ThreadsFile } from '../schemas';
import { errorText, log } from './base';
import type { StorageKit } from './collections';

export function createThreadOps(kit: StorageKit) {
  const { fs, abs, readOr, exclusive, assertInsideWorkspace, plainWriteNow, quarantine } = kit;

  const quarantineThreads = (root: string, dropped: readonly unknown[]): Promise<void> =>
    quarantine(root, THREADS_QUARANTINE_FILE, 'threads', dropped);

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

  return { loadWorkspaceThreads, saveWorkspaceThreads, updateWorkspaceThreads };
}
