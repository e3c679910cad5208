// The open workspace's document list: listing again (one listing at a time), the entries of a
// few changed files read again alone, an entry updated after this program's own save, and what
// the documents watcher reports about the folder.
import { appEvents, errorMessage } from '../../core';
import type { DocumentListEntry } from '../files';
import { withEntriesAt } from '../storage/documentList';
import { watcherLog, type SessionContext } from './context';
import type { WorkspaceState } from './state';
import { noticeUnlistedDocuments } from './unlisted';

function sameList(a: readonly DocumentListEntry[], b: readonly DocumentListEntry[]): boolean {
  return (
    a.length === b.length &&
    a.every((x, i) => {
      const y = b[i];
      return x.id === y.id && x.title === y.title && x.folder_id === y.folder_id && x.relativePath === y.relativePath && x.updated_at === y.updated_at;
    })
  );
}

/** Past this many changed paths at once, listing the whole folder again is the cheaper way. */
const PATH_UPDATE_LIMIT = 512;

export function createListingActions(
  context: Omit<SessionContext, 'refreshDocuments'>,
): Pick<WorkspaceState, 'refreshDocuments' | 'refreshDocumentsAt' | 'noteDocumentSaved' | 'handleWatcherStatus'> {
  const { deps, set, get, inShell, call, now } = context;
  async function listAgain(): Promise<void> {
    const ws = get().workspace;
    if (!ws) return;
    const storage = deps.storage();
    const documents = await storage.listDocuments(ws.rootPath);
    // A list read while another workspace opened belongs to the one before; one that found
    // nothing changed leaves the views alone.
    if (get().workspace?.rootPath !== ws.rootPath) return;
    if (!sameList(get().documents, documents)) set({ documents });
    noticeUnlistedDocuments(storage.unlistedDocuments?.());
  }

  async function updateAt(paths: readonly string[]): Promise<void> {
    const ws = get().workspace;
    if (!ws) return;
    const storage = deps.storage();
    const changed = await storage.listDocumentsAt(ws.rootPath, paths);
    if (get().workspace?.rootPath !== ws.rootPath) return;
    noticeUnlistedDocuments(storage.unlistedDocuments?.());
    const documents = withEntriesAt(get().documents, changed);
    if (!sameList(get().documents, documents)) set({ documents });
  }

  // One listing or update at a time, in the order asked: what is asked for while one runs waits
  // for it and then runs once for every caller that asked meanwhile (a whole listing when any of
  // them wanted one, else one update of all their paths), so a burst of changes from outside
  // costs two reads, not one each, and an update never lands over a newer listing.
  interface Job {
    whole: boolean;
    paths: Set<string>;
  }
  let running: Promise<void> | null = null;
  let waiting: { job: Job; done: Promise<void> } | null = null;
  function run(job: Job): Promise<void> {
    const whole = job.whole || job.paths.size > PATH_UPDATE_LIMIT;
    const current: Promise<void> = (whole ? listAgain() : updateAt([...job.paths])).finally(() => {
      if (running === current) running = null;
    });
    running = current;
    return current;
  }
  function schedule(whole: boolean, paths: readonly string[]): Promise<void> {
    if (waiting) {
      waiting.job.whole ||= whole;
      for (const path of paths) waiting.job.paths.add(path);
      return waiting.done;
    }
    const job: Job = { whole, paths: new Set(paths) };
    if (!running) return run(job);
    const done = running
      .catch(() => {})
      .then(() => {
        waiting = null;
        return run(job);
      });
    waiting = { job, done };
    return done;
  }
  const refreshDocuments = (): Promise<void> => schedule(true, []);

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

  return {
    refreshDocuments,
    refreshDocumentsAt: (paths) => schedule(false, paths),

    noteDocumentSaved(path, title) {
      const documents = get().documents;
      if (!documents.some((d) => d.relativePath === path)) return;
      const at = now();
      set({ documents: documents.map((d) => (d.relativePath === path ? { ...d, title, updated_at: at } : d)) });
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
  };
}
