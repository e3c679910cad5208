import { useEffect, useMemo, useRef } from 'react';

import { createLogger } from './logger';
import {
  clipboardReadText,
  clipboardWriteText,
  invoke,
  isShell,
  listen,
  type ShellEvent,
  type UnlistenFn,
} from './shell';

const recentWritesLog = createLogger('recent_writes');

/**
 * Calls the handler with every shell event of the given name while the component is mounted.
 * The latest handler is always used; the subscription is renewed only when the name changes.
 */
export function useShellEvent<T = unknown>(eventName: string, handler: (event: ShellEvent<T>) => void): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;

  useEffect(() => {
    if (!isShell) return;
    let unlisten: UnlistenFn | null = null;
    let unmounted = false;
    listen<T>(eventName, (event) => handlerRef.current(event)).then(
      (stop) => {
        // Unmounted before the subscription arrived: drop it at once.
        if (unmounted) stop();
        else unlisten = stop;
      },
      () => {},
    );
    return () => {
      unmounted = true;
      unlisten?.();
    };
  }, [eventName]);
}

export interface ShellClipboard {
  canReadText: boolean;
  readText(): Promise<string | null>;
  writeText(text: string): Promise<boolean>;
}

function browserClipboard(): Clipboard | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator.clipboard;
}

/** Clipboard text through the shell, or through the browser clipboard outside it. Never throws. */
export function shellClipboard(): ShellClipboard {
  if (isShell) {
    return {
      canReadText: true,
      readText: () => clipboardReadText().catch(() => null),
      writeText: (text) => clipboardWriteText(text).then(
        () => true,
        () => false,
      ),
    };
  }
  const clipboard = browserClipboard();
  return {
    canReadText: typeof clipboard?.readText === 'function',
    readText: async () => {
      try {
        const current = browserClipboard();
        if (typeof current?.readText !== 'function') return null;
        return await current.readText();
      } catch {
        return null;
      }
    },
    writeText: async (text) => {
      try {
        const current = browserClipboard();
        if (typeof current?.writeText !== 'function') return false;
        await current.writeText(text);
        return true;
      } catch {
        return false;
      }
    },
  };
}

/** One clipboard object per mounted component. */
export function useShellClipboard(): ShellClipboard {
  return useMemo(() => shellClipboard(), []);
}

/**
 * Tells the native watcher that the program itself is about to write (with the hash of the
 * bytes) or remove (without a hash) a workspace file, so its change event is not echoed back.
 * Call it before the file operation; it is not awaited.
 */
export function registerSelfWrite(relativePath: string, contentHash?: string): void {
  if (!isShell) return;
  const args: Record<string, unknown> = { relativePath };
  if (contentHash !== undefined) args.contentHash = contentHash;
  invoke('register_self_write', args).catch((error: unknown) => {
    recentWritesLog.warn('register_self_write failed', {
      error: error instanceof Error ? error.message : String(error),
      relative_path: relativePath,
    });
  });
}
