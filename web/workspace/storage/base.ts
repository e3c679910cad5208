// The pieces every part of the workspace storage shares: the per-file write queue, the atomic
// writes (reported to the sync client or not), and the checks that keep deletions and renames
// inside the workspace's real folder. Each collection's operations are built on one set of them.
import { createKeyedSerialQueue, createLogger, readOrDefault, registerSelfWrite as shellRegisterSelfWrite } from '../../core';
import { atomicWrite, type RegisterSelfWrite } from '../atomicWrite';
import type { WorkspaceFs } from '../fs';
import { baseName, dirName } from '../paths';

export const log = createLogger('workspace-storage');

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

const utf8 = (content: string | Uint8Array): Uint8Array => (typeof content === 'string' ? new TextEncoder().encode(content) : content);

/** A stored time in milliseconds; an unreadable time counts as the epoch. */
export const instant = (text: string): number => {
  const time = Date.parse(text);
  return Number.isNaN(time) ? 0 : time;
};

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Resolves in a task of its own, after what the page has waiting (input, a frame). */
export function nextTask(): Promise<void> {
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

/** The absolute path of a workspace-relative one. */
export const abs = (root: string, rel: string): string => `${root.replace(/\/+$/u, '')}/${rel}`;

export function createStorageBase(fs: WorkspaceFs, options: StorageOptions) {
  const register = options.registerSelfWrite ?? shellRegisterSelfWrite;
  const now = options.now ?? (() => new Date().toISOString());
  const report = (r: WriteReport): void => options.onWrite?.(r);

  const readOr = readOrDefault;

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

  return {
    fs,
    options,
    register,
    now,
    report,
    abs,
    readOr,
    exclusive,
    markedWriteNow,
    trackedWriteNow,
    trackedWrite,
    plainWriteNow,
    plainWrite,
    assertInsideWorkspace,
    isInsideWorkspace,
    removeRegisteredNow,
    removeRegistered,
  };
}

export type StorageBase = ReturnType<typeof createStorageBase>;
