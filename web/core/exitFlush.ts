// Work that must finish before the program ends: stores with pending saves (the open
// document, the Margin) register a flush here. When the writer quits, the native shell asks
// the main page to run every registered handler and waits a few seconds for them to settle
// before the process ends; the page never sees the quit otherwise.
import { createLogger } from './logger';

export type ExitFlushHandler = () => Promise<void>;

const log = createLogger('exitFlush');
const handlers = new Set<ExitFlushHandler>();

/** Registers a handler to run before the program exits; returns the function that removes it. */
export function onExitFlush(handler: ExitFlushHandler): () => void {
  handlers.add(handler);
  return () => {
    handlers.delete(handler);
  };
}

/**
 * Runs every registered handler at once and waits until all have settled. A handler that
 * fails (or throws) is logged and does not stop the others. Resolves with the number of
 * handlers that failed.
 */
export async function runExitFlush(): Promise<number> {
  const running = [...handlers].map(async (handler) => handler());
  const results = await Promise.allSettled(running);
  let failed = 0;
  for (const result of results) {
    if (result.status === 'rejected') {
      failed += 1;
      log.error('exit_flush.failed', { error: String(result.reason) });
    }
  }
  return failed;
}

/** What the native shell calls at exit, on the page's global object. */
export interface ExitFlushGlobal {
  run: () => Promise<number>;
  /** The same as `onExitFlush`, for scripts that cannot import modules (tests driving the page). */
  register: (handler: ExitFlushHandler) => () => void;
}

declare global {
  var __TAVLIN_EXIT_FLUSH__: ExitFlushGlobal | undefined;
}

/** Makes the handlers reachable for the native shell's exit. Called once by the page's entry. */
export function installExitFlush(): void {
  globalThis.__TAVLIN_EXIT_FLUSH__ = { run: runExitFlush, register: onExitFlush };
}
