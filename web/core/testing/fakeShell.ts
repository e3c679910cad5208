// A stand-in for the native shell's injected IPC object, for unit tests only.
import { refreshShellPresence, type ShellIpc } from '../shell';

export type FakeCommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  readonly ipc: ShellIpc;
  /** Every invoke, in call order. */
  readonly calls: { cmd: string; args: Record<string, unknown> }[];
  /** Every emit, in call order. */
  readonly emitted: { event: string; payload: unknown; target?: string }[];
  /** Sets the answer of a command; a handler that throws makes the call reject with its text. */
  handle(cmd: string, handler: FakeCommandHandler): void;
  /** Delivers an event to the page's listeners, as the native side would. */
  deliver(event: string, payload?: unknown): void;
  /** Sends a message on a channel created by the page. */
  sendOnChannel(id: number, message: unknown): void;
  listenerCount(event: string): number;
  uninstall(): void;
}

/**
 * Installs a fake `__TAVLIN_IPC__` and updates `isShell`; unknown commands reject with
 * "Command <name> not found".
 */
export function installFakeShell(windowLabel = 'main'): FakeShell {
  const handlers = new Map<string, FakeCommandHandler>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const channels = new Map<number, (message: unknown) => void>();
  const calls: FakeShell['calls'] = [];
  const emitted: FakeShell['emitted'] = [];
  let nextChannel = 1;

  const ipc: ShellIpc = {
    windowLabel,
    invoke(cmd, args) {
      const record = { ...(args ?? {}) } as Record<string, unknown>;
      calls.push({ cmd, args: JSON.parse(JSON.stringify(record)) as Record<string, unknown> });
      const handler = handlers.get(cmd);
      if (!handler) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(handler(record));
      } catch (error) {
        return Promise.reject(error instanceof Error ? error.message : String(error));
      }
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const own = (payload: unknown) => handler(payload);
      set.add(own);
      return () => set.delete(own);
    },
    emit(event, payload, target) {
      emitted.push(target === undefined ? { event, payload } : { event, payload, target });
      return Promise.resolve();
    },
    channel(onMessage) {
      const id = nextChannel++;
      channels.set(id, onMessage);
      return { id, toJSON: () => `__CHANNEL__:${id}` };
    },
  };

  const previous = globalThis.__TAVLIN_IPC__;
  globalThis.__TAVLIN_IPC__ = ipc;
  refreshShellPresence();

  return {
    ipc,
    calls,
    emitted,
    handle: (cmd, handler) => void handlers.set(cmd, handler),
    deliver: (event, payload) => {
      for (const listener of [...(listeners.get(event) ?? [])]) listener(payload);
    },
    sendOnChannel: (id, message) => channels.get(id)?.(message),
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    uninstall: () => {
      globalThis.__TAVLIN_IPC__ = previous;
      refreshShellPresence();
    },
  };
}
