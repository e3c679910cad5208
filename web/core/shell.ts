// The page's only door to the native shell. The shell injects `__TAVLIN_IPC__` into every page
// of the app's own origin before any script runs; in a plain browser or under Vitest it is
// missing, `isShell` is false and every native call either falls back or is skipped by its
// caller.

/** Handle of a native channel as the shell creates it; serialises to "__CHANNEL__:<id>". */
export interface ShellChannelHandle {
  id: number;
  toJSON(): string;
}

/** The object the native shell injects at document start. */
export interface ShellIpc {
  windowLabel: string;
  /** Resolves with the command's JSON value or rejects with its error text. */
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  emit(event: string, payload?: unknown, target?: string): Promise<void>;
  channel(onMessage: (message: unknown) => void): ShellChannelHandle;
  /**
   * A whole file's bytes, carried raw rather than as JSON; checked and failing exactly as
   * "plugin:fs|read_file" (rejects with its error text).
   */
  readFile?(path: string): Promise<Uint8Array>;
  /** Replaces a whole file with raw bytes, as "plugin:fs|write_file" or, atomic, "plugin:fs|write_atomic". */
  writeFile?(path: string, data: Uint8Array, options?: { atomic?: boolean }): Promise<void>;
  /**
   * Replaces a whole file, atomically, with a body the hosted sync service holds, downloaded by
   * the shell (checked as "plugin:fs|write_atomic" of the path; the body is refused unless it
   * hashes to `bodyHash`). Resolves with the number of bytes written.
   */
  pullSyncBody?(path: string, workspaceId: string, bodyHash: string, relativePath?: string, bodySize?: number): Promise<number>;
}

/** The shell's raw-bytes file transfer. */
export interface ShellBytes {
  readFile(path: string): Promise<Uint8Array>;
  writeFile(path: string, data: Uint8Array, options?: { atomic?: boolean }): Promise<void>;
}

declare global {
  // Set by the native shell on the page's global object; absent outside it.
  var __TAVLIN_IPC__: ShellIpc | undefined;
}

function shellIpc(): ShellIpc | undefined {
  const ipc = globalThis.__TAVLIN_IPC__;
  return ipc && typeof ipc.invoke === 'function' ? ipc : undefined;
}

/**
 * True when the page runs inside the native window shell. The shell injects its object before
 * any script runs, so the value read at load is final in the app; tests that install or remove
 * a fake shell call `refreshShellPresence`.
 */
export let isShell: boolean = shellIpc() !== undefined;

/** Re-reads whether the shell's object is present and updates `isShell`. */
export function refreshShellPresence(): boolean {
  isShell = shellIpc() !== undefined;
  return isShell;
}

/** Label of the window this page lives in ("main" or "capture"), or null outside the shell. */
export function currentWindowLabel(): string | null {
  return shellIpc()?.windowLabel ?? null;
}

/** Text used as the rejection of a native call made outside the shell. */
export function notInShellError(cmd: string): string {
  return `${cmd}: not available outside the app window`;
}

/**
 * Calls a native command with an argument record of camelCase keys. Resolves with the
 * command's JSON value; rejects with the command's error text (a plain string).
 */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const ipc = shellIpc();
  if (!ipc) return Promise.reject(notInShellError(cmd));
  try {
    return ipc.invoke(cmd, args ?? {}) as Promise<T>;
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error));
  }
}

/** The shell's raw-bytes file transfer, or null outside the shell (or where it has none). */
export function shellBytes(): ShellBytes | null {
  const ipc = shellIpc();
  if (!ipc || typeof ipc.readFile !== 'function' || typeof ipc.writeFile !== 'function') return null;
  const { readFile, writeFile } = ipc;
  return {
    readFile: (path) => readFile.call(ipc, path),
    writeFile: (path, data, options) => writeFile.call(ipc, path, data, options),
  };
}

export type SyncBodyPull = (path: string, workspaceId: string, bodyHash: string, relativePath?: string, bodySize?: number) => Promise<number>;

/**
 * The shell's download of sync bodies straight into files (`relativePath`, the file's path in
 * its workspace, is registered with the self-write table as the body lands; `bodySize`, the size
 * the change declared, bounds the download), or null where it has none.
 */
export function shellSyncBodyPull(): SyncBodyPull | null {
  const ipc = shellIpc();
  if (!ipc || typeof ipc.pullSyncBody !== 'function') return null;
  const { pullSyncBody } = ipc;
  return (path, workspaceId, bodyHash, relativePath, bodySize) => pullSyncBody.call(ipc, path, workspaceId, bodyHash, relativePath, bodySize);
}

/** A native event as handed to listeners. */
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

/**
 * Listens to a native or cross-window event. Resolves with the function that stops listening.
 * Outside the shell the handler is never called.
 */
export function listen<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
): Promise<UnlistenFn> {
  const ipc = shellIpc();
  if (!ipc) return Promise.resolve(() => {});
  try {
    const stop = ipc.listen(event, (payload) => handler({ event, payload: payload as T }));
    let stopped = false;
    return Promise.resolve(() => {
      if (stopped) return;
      stopped = true;
      stop();
    });
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error));
  }
}

/** Emits an event to every window's page. Does nothing outside the shell. */
export function emit(event: string, payload?: unknown): Promise<void> {
  const ipc = shellIpc();
  if (!ipc) return Promise.resolve();
  return ipc.emit(event, payload);
}

/** Emits an event to the page of one window, named by its label. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  const ipc = shellIpc();
  if (!ipc) return Promise.resolve();
  return ipc.emit(event, payload, target);
}

/**
 * A stream of messages from one native command call. Pass it inside the argument record;
 * it travels as the text "__CHANNEL__:<id>". Messages arrive in send order, and all messages
 * sent before the command answers arrive before its promise settles. Outside the shell the
 * channel is inert (id -1) and never receives anything.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  readonly #handle: ShellChannelHandle | null;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    const ipc = shellIpc();
    this.#handle = ipc ? ipc.channel((message) => this.onmessage(message as T)) : null;
    this.id = this.#handle ? this.#handle.id : -1;
  }

  toJSON(): string {
    return this.#handle ? this.#handle.toJSON() : `__CHANNEL__:${this.id}`;
  }
}

// ---------------------------------------------------------------------------------------------
// Shell services ("plugin:<service>|<command>"), checked natively against the calling
// window's permission set.

export function pluginCommand(service: string, command: string): string {
  return `plugin:${service}|${command}`;
}

export function invokePlugin<T = unknown>(
  service: string,
  command: string,
  args?: Record<string, unknown>,
): Promise<T> {
  return invoke<T>(pluginCommand(service, command), args);
}

/** Numeric levels of the native log service. */
export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;
export type LogLevelNumber = (typeof LogLevel)[keyof typeof LogLevel];

export interface NativeLogRecord {
  level: LogLevelNumber;
  message: string;
  location?: string;
  file?: string;
  line?: number;
  keyValues?: Record<string, string | undefined>;
}

/** Writes one record into the native log ("plugin:log|log"). */
export function nativeLog(record: NativeLogRecord): Promise<void> {
  return invokePlugin<void>('log', 'log', { ...record });
}

/** Clipboard text ("plugin:clipboard-manager|read_text"); null when it holds no text. */
export async function clipboardReadText(): Promise<string | null> {
  const text = await invokePlugin<unknown>('clipboard-manager', 'read_text');
  return typeof text === 'string' ? text : null;
}

/** Puts text on the clipboard ("plugin:clipboard-manager|write_text"). */
export function clipboardWriteText(text: string, label?: string): Promise<void> {
  return invokePlugin<void>('clipboard-manager', 'write_text', label === undefined ? { text } : { label, text });
}

/** Shows files in the desktop's file manager ("plugin:opener|reveal_item_in_dir"). */
export function revealItemInDir(paths: string | readonly string[]): Promise<void> {
  return invokePlugin<void>('opener', 'reveal_item_in_dir', {
    paths: typeof paths === 'string' ? [paths] : [...paths],
  });
}

/** Joins path segments with the platform's rules ("plugin:path|join"). */
export async function pathJoin(...paths: string[]): Promise<string> {
  const joined = await invokePlugin<unknown>('path', 'join', { paths });
  if (typeof joined !== 'string') throw new Error('path join answered a non-text value');
  return joined;
}
