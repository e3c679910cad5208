// Every workspace file is written whole: to a temporary file beside it, then renamed into place,
// so a reader (or a crash) only ever sees the old or the new content.
import { registerSelfWrite as shellRegisterSelfWrite } from '../app';
import type { WorkspaceFs } from './fs';
import { sha256Hex } from './hash';
import { baseName, dirName } from './paths';

/** What the temporary file of a write carries in its name, after the destination's name. */
export const TEMP_WRITE_MARK = '.tavlin-tmp-';

export type RegisterSelfWrite = (relativePath: string, contentHash?: string) => void;

export interface AtomicWriteOptions {
  /** Register the write (with its hash) with the watcher's self-write table. */
  mark?: boolean;
  registerSelfWrite?: RegisterSelfWrite;
  randomId?: () => string;
}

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
  const id = (options.randomId ?? (() => globalThis.crypto.randomUUID()))();
  const tempPath = folder === '.' ? `${base}/${baseName(relativePath)}${TEMP_WRITE_MARK}${id}` : `${base}/${folder}/${baseName(relativePath)}${TEMP_WRITE_MARK}${id}`;
  let hash: string | null = null;
  try {
    if (typeof content === 'string') await fs.writeText(tempPath, content);
    else await fs.writeBytes(tempPath, content);
    if (options.mark) {
      hash = sha256Hex(content);
      register(relativePath, hash);
    }
    await fs.rename(tempPath, `${base}/${relativePath}`);
  } catch (error) {
    await fs.remove(tempPath).catch(() => {});
    throw error;
  }
  return { hash };
}
