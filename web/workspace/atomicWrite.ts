// Every workspace file is written whole through one call of the file-system adapter: a
// temporary file beside it, the whole content, a sync to the disk, a rename into place and a
// sync of the folder. A reader, a crash or a power cut only ever sees the old or the new
// content, and a failure leaves the old file and no temporary file behind.
import { registerSelfWrite as shellRegisterSelfWrite } from '../core';
import type { WorkspaceFs } from './fs';
import { sha256Hex, sha256HexAsync } from './hash';
import { dirName } from './paths';

/** What the temporary file of a write carries in its name, after the destination's name and before a random UUID. */
export const TEMP_WRITE_MARK = '.tavlin-tmp-';

export type RegisterSelfWrite = (relativePath: string, contentHash?: string) => void;

const TEMP_NAME = /^.+\.tavlin-tmp-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/u;

/** Whether a file name is the temporary file of a write (ours only: the marker and a UUID). */
export const isTempFileName = (name: string): boolean => TEMP_NAME.test(name);

export interface AtomicWriteOptions {
  /** Register the write (with its hash) with the watcher's self-write table. */
  mark?: boolean;
  registerSelfWrite?: RegisterSelfWrite;
}

/** Longer contents are hashed off the page's thread, so a large file does not hold the page. */
const OFF_THREAD_HASH_LENGTH = 1 << 16;

export async function atomicWrite(
  fs: WorkspaceFs,
  root: string,
  relativePath: string,
  content: string | Uint8Array,
  options: AtomicWriteOptions = {},
): Promise<{ hash: string | null }> {
  const register = options.registerSelfWrite ?? shellRegisterSelfWrite;
  const folder = dirName(relativePath);
  const base = root.replace(/\/+$/u, '');
  if (folder !== '.') await fs.mkdir(`${base}/${folder}`);
  let hash: string | null = null;
  // The registration is sent before the write, so the table holds the hash before the
  // renamed file can be seen by the watcher.
  if (options.mark) {
    hash = content.length > OFF_THREAD_HASH_LENGTH ? await sha256HexAsync(content) : sha256Hex(content);
    register(relativePath, hash);
  }
  await fs.writeAtomic(`${base}/${relativePath}`, content);
  return { hash };
}
