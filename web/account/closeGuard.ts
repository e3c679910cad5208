// The close guard of the main window: while writes wait in the push queue, closing the window
// first pushes them, for at most a few seconds; whatever is left stays in the queue file and
// is pushed at the next start.
import { useEffect } from 'react';

import { createLogger, DEBUG_LOGGING, errorMessage, invoke, isShell, LogLevel, nativeLog, useShellEvent } from '../core';
import { useSyncStore } from './syncStore';

export const CLOSE_FLUSH_TIMEOUT_MS = 4_000;
export const CLOSE_REQUESTED_EVENT = 'tavlin://close-requested';

const log = createLogger('sync');
const NOT_FLUSHED = 'close: push queue not fully flushed; resumes next launch';

// Writes left for the next launch are worth a line in the program's log even when the
// front-end keeps only its errors there.
function warnNotFlushed(): void {
  if (isShell && !DEBUG_LOGGING) void nativeLog({ level: LogLevel.Warn, message: NOT_FLUSHED, location: 'webview:close-guard' }).catch(() => {});
  else log.warn(NOT_FLUSHED);
}

export interface CloseGuardDeps {
  queueDepth(): number;
  flushBounded(ms: number): Promise<boolean>;
  /** Tells the shell whether a close of the main window waits for the page. */
  hold(armed: boolean): Promise<void>;
  /** Closes the main window (after the guard ran). */
  release(): Promise<void>;
}

/** The guard's state over one window life: once it ran, closes go ahead untouched. */
export function createCloseGuard(deps: CloseGuardDeps) {
  let ran = false;
  let held = false;
  return {
    /** Keeps the shell's hold in step with the queue. */
    async sync(): Promise<void> {
      const wanted = !ran && deps.queueDepth() > 0;
      if (wanted === held) return;
      held = wanted;
      await deps.hold(wanted).catch((error: unknown) => log.warn('close: guard update failed', { error: errorMessage(error) }));
    },
    async onCloseRequested(): Promise<void> {
      if (!ran && deps.queueDepth() > 0) {
        try {
          const flushed = await deps.flushBounded(CLOSE_FLUSH_TIMEOUT_MS);
          if (!flushed) warnNotFlushed();
        } catch (error) {
          log.error('close: flush threw', { error: errorMessage(error) });
        }
      }
      ran = true;
      held = false;
      await deps.release();
    },
  };
}

export function useCloseGuard(): void {
  const guard = useCloseGuardInstance();
  useShellEvent(CLOSE_REQUESTED_EVENT, () => void guard.onCloseRequested());
  useEffect(() => {
    if (!isShell) return;
    void guard.sync();
    return useSyncStore.subscribe((state, previous) => {
      if (state.queueDepth !== previous.queueDepth) void guard.sync();
    });
  }, [guard]);
}

let instance: ReturnType<typeof createCloseGuard> | null = null;
function useCloseGuardInstance() {
  instance ??= createCloseGuard({
    queueDepth: () => useSyncStore.getState().queueDepth,
    flushBounded: (ms) => useSyncStore.getState().flushBounded(ms),
    hold: async (armed) => {
      await invoke('set_close_guard', { armed });
    },
    release: async () => {
      await invoke('close_guard_release');
    },
  });
  return instance;
}
