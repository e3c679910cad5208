// The file-system adapter every storage operation goes through (absolute paths). Inside the
// shell it calls the shell's file-system service; under Node (tests, scripts) it uses node:fs.
import { invoke, shellBytes, type ShellBytes } from '../core';
import { TEMP_WRITE_MARK } from './atomicWrite';
import { frontMatterPart } from './frontMatter';

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  /**
   * Asked for with `stamps`: a number that changes with every change of the file (a number,
   * so that a listing keeps no string for each file), or null where there is none (not a
   * regular file, or changed too recently to tell the next change apart).
   */
  stamp?: number | null;
}

/** One file of a bulk read: its text, or the error its own readText fails with. */
export type TextRead = { text: string } | { error: string };

export interface WorkspaceFs {
  readText(path: string): Promise<string>;
  /**
   * Many files at once, in the order given, each as readText reads it or with the text of the
   * error readText fails with. With `frontMatter` each text may be cut to its front-matter part
   * (`frontMatterPart`): for callers that read nothing else. Absent: callers read the files one
   * by one.
   */
  readTexts?(paths: readonly string[], options?: { frontMatter?: boolean }): Promise<TextRead[]>;
  readBytes(path: string): Promise<Uint8Array>;
  writeText(path: string, text: string): Promise<void>;
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
  /**
   * Replaces the whole file durably: a temporary file beside it, the content, a sync, a rename
   * into place and a sync of the folder. On failure the old file stays and the temporary file
   * is removed. The folder must exist.
   */
  writeAtomic(path: string, content: string | Uint8Array): Promise<void>;
  exists(path: string): Promise<boolean>;
  mkdir(path: string): Promise<void>;
  /**
   * Creates one folder whose parent exists, only when nothing is at the path yet: true when it
   * was created here, false when something was already there.
   */
  createDirExclusive?(path: string): Promise<boolean>;
  rename(from: string, to: string): Promise<void>;
  /** The time of the last change in milliseconds since the epoch (follows links); null when missing. */
  modifiedAt(path: string): Promise<number | null>;
  /** With `stamps`, an adapter that can tell gives each entry its stamp. */
  listDir(path: string, options?: { stamps?: boolean }): Promise<DirEntry[]>;
  /** A missing file is not an error. */
  remove(path: string): Promise<void>;
  /** A missing folder is not an error. */
  removeRecursive(path: string): Promise<void>;
  /** Whether the path is a folder (follows links); false when missing. */
  isDirectory(path: string): Promise<boolean>;
  /**
   * Copies a file to a path that must not exist yet, without the bytes passing through the page,
   * and gives the size and SHA-256 of what was copied (and of its first `headBytes` bytes).
   */
  copyFile(from: string, to: string, options?: { headBytes?: number }): Promise<CopiedFile>;
  /** The size of a file in bytes. */
  fileSize(path: string): Promise<number>;
  /** The path with every link resolved; a tail that does not exist yet is kept as written. */
  realPath(path: string): Promise<string>;
}

export interface CopiedFile {
  size: number;
  sha256: string;
  headSha256?: string;
}

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

const plugin = (command: string): string => `plugin:fs|${command}`;

function alreadyExists(error: unknown): boolean {
  const text = (error instanceof Error ? error.message : String(error)).toLowerCase();
  return text.includes('file exists') || text.includes('os error 17');
}

function isMissing(error: unknown): boolean {
  const text = (error instanceof Error ? error.message : String(error)).toLowerCase();
  return text.includes('no such file') || text.includes('not found') || text.includes('os error 2');
}

export function bytesFromBase64(text: string): Uint8Array {
  const native = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;
  if (native) return native(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * The adapter over the shell's file-system service. Bytes go through the shell's raw-bytes
 * transfer where there is one (the same commands, checks and errors, without JSON); text stays
 * on the JSON calls, which carry it as one string.
 */
export function createShellFs(call: Invoke = invoke, bytes: ShellBytes | null = shellBytes()): WorkspaceFs {
  return {
    readText: (path) => call<string>(plugin('read_text_file'), { path }),
    // One round trip for the whole batch; the shell reads the files on parallel threads.
    readTexts: (paths, options) => call<TextRead[]>(plugin('read_text_files'), { paths, ...(options?.frontMatter ? { frontMatter: true } : {}) }),
    async readBytes(path) {
      if (bytes) return bytes.readFile(path);
      // Asked for as base64: a long array of numbers is slow to carry and to turn into bytes.
      const data = await call<string | number[] | Uint8Array>(plugin('read_file'), { path, encoding: 'base64' });
      if (typeof data === 'string') return bytesFromBase64(data);
      return data instanceof Uint8Array ? data : Uint8Array.from(data);
    },
    writeText: async (path, text) => {
      await call(plugin('write_text_file'), { path, contents: text });
    },
    writeBytes: async (path, data) => {
      if (bytes) return bytes.writeFile(path, data);
      await call(plugin('write_file'), { path, contents: Array.from(data) });
    },
    writeAtomic: async (path, content) => {
      if (typeof content !== 'string' && bytes) return bytes.writeFile(path, content, { atomic: true });
      await call(plugin('write_atomic'), { path, contents: typeof content === 'string' ? content : Array.from(content) });
    },
    exists: (path) => call<boolean>(plugin('exists'), { path }),
    mkdir: async (path) => {
      await call(plugin('mkdir'), { path, options: { recursive: true } });
    },
    async createDirExclusive(path) {
      try {
        await call(plugin('mkdir'), { path, options: { recursive: false } });
        return true;
      } catch (error) {
        if (alreadyExists(error)) return false;
        throw error;
      }
    },
    rename: async (from, to) => {
      await call(plugin('rename'), { oldPath: from, newPath: to });
    },
    async modifiedAt(path) {
      try {
        return (await call<{ mtime: number }>(plugin('stat'), { path })).mtime;
      } catch (error) {
        if (isMissing(error)) return null;
        throw error;
      }
    },
    async listDir(path, options) {
      const stamps = options?.stamps === true;
      const entries = await call<Array<{ name: string; isDirectory: boolean; stamp?: number | null }>>(plugin('read_dir'), stamps ? { path, options: { stamps } } : { path });
      return entries.map((e) => ({ name: e.name, isDirectory: e.isDirectory, isFile: !e.isDirectory, ...(stamps ? { stamp: e.stamp ?? null } : {}) }));
    },
    async remove(path) {
      try {
        await call(plugin('remove'), { path });
      } catch (error) {
        if (!isMissing(error)) throw error;
      }
    },
    async removeRecursive(path) {
      try {
        await call(plugin('remove'), { path, options: { recursive: true } });
      } catch (error) {
        if (isMissing(error)) return;
        try {
          await call(plugin('remove'), { path });
        } catch (plainError) {
          if (!isMissing(plainError)) throw plainError;
        }
      }
    },
    realPath: (path) => call<string>(plugin('real_path'), { path }),
    async isDirectory(path) {
      try {
        const info = await call<{ isDirectory: boolean }>(plugin('stat'), { path });
        return info.isDirectory;
      } catch (error) {
        if (isMissing(error)) return false;
        throw error;
      }
    },
    copyFile: (from, to, options) =>
      call<CopiedFile>(plugin('copy_file'), { fromPath: from, toPath: to, ...(options?.headBytes ? { headBytes: options.headBytes } : {}) }),
    fileSize: async (path) => (await call<{ size: number }>(plugin('stat'), { path })).size,
  };
}

/** The adapter over node:fs, for tests and scripts on real folders. */
export async function createNodeFs(): Promise<WorkspaceFs> {
  const fsp = await import('node:fs/promises');
  const { createHash, randomUUID } = await import('node:crypto');
  const { dirname } = await import('node:path');
  const digest = (bytes: Uint8Array): string => createHash('sha256').update(bytes).digest('hex');
  const missing = (error: unknown): boolean => (error as { code?: string }).code === 'ENOENT';
  return {
    readText: (path) => fsp.readFile(path, 'utf8'),
    readTexts: (paths, options) =>
      Promise.all(
        paths.map((path) =>
          fsp.readFile(path, 'utf8').then(
            (text): TextRead => ({ text: options?.frontMatter ? frontMatterPart(text) : text }),
            (error: unknown): TextRead => ({ error: error instanceof Error ? error.message : String(error) }),
          ),
        ),
      ),
    readBytes: async (path) => new Uint8Array(await fsp.readFile(path)),
    writeText: (path, text) => fsp.writeFile(path, text, 'utf8'),
    writeBytes: (path, bytes) => fsp.writeFile(path, bytes),
    // The same steps as the shell's atomic write.
    async writeAtomic(path, content) {
      const temp = `${path}${TEMP_WRITE_MARK}${randomUUID()}`;
      let file: Awaited<ReturnType<typeof fsp.open>> | null = null;
      try {
        file = await fsp.open(temp, 'wx', 0o644);
        await file.writeFile(content);
        await file.sync();
        const closing = file;
        file = null;
        await closing.close();
        await fsp.rename(temp, path);
      } catch (error) {
        await file?.close().catch(() => {});
        await fsp.rm(temp, { force: true }).catch(() => {});
        throw error;
      }
      const folder = await fsp.open(dirname(path), 'r');
      try {
        await folder.sync();
      } catch (error) {
        if ((error as { code?: string }).code !== 'EINVAL') throw error;
      } finally {
        await folder.close();
      }
    },
    exists: async (path) => {
      try {
        await fsp.stat(path);
        return true;
      } catch (error) {
        if (missing(error)) return false;
        throw error;
      }
    },
    mkdir: async (path) => {
      await fsp.mkdir(path, { recursive: true });
    },
    async createDirExclusive(path) {
      try {
        await fsp.mkdir(path);
        return true;
      } catch (error) {
        if ((error as { code?: string }).code === 'EEXIST') return false;
        throw error;
      }
    },
    rename: (from, to) => fsp.rename(from, to),
    modifiedAt: async (path) => {
      try {
        return (await fsp.stat(path)).mtimeMs;
      } catch (error) {
        if (missing(error)) return null;
        throw error;
      }
    },
    listDir: async (path) =>
      (await fsp.readdir(path, { withFileTypes: true })).map((e) => ({ name: e.name, isDirectory: e.isDirectory(), isFile: !e.isDirectory() })),
    remove: async (path) => {
      await fsp.rm(path, { force: true });
    },
    removeRecursive: async (path) => {
      try {
        await fsp.rm(path, { recursive: true, force: true });
      } catch {
        await fsp.rm(path, { force: true });
      }
    },
    isDirectory: async (path) => {
      try {
        return (await fsp.stat(path)).isDirectory();
      } catch (error) {
        if (missing(error)) return false;
        throw error;
      }
    },
    copyFile: async (from, to, options) => {
      const bytes = await fsp.readFile(from);
      await fsp.writeFile(to, bytes, { flag: 'wx' });
      return { size: bytes.length, sha256: digest(bytes), ...(options?.headBytes ? { headSha256: digest(bytes.subarray(0, options.headBytes)) } : {}) };
    },
    fileSize: async (path) => (await fsp.stat(path)).size,
    realPath: async (path) => {
      const { basename, dirname, join } = await import('node:path');
      const tail: string[] = [];
      for (let head = path; ; ) {
        try {
          return join(await fsp.realpath(head), ...tail);
        } catch (error) {
          const parent = dirname(head);
          if (!missing(error) || parent === head) throw error;
          tail.unshift(basename(head));
          head = parent;
        }
      }
    },
  };
}
