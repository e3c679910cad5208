// Work that can wait for a quiet moment of the page.

/** Runs `fn` once the page is idle (where the web view can tell), at the latest after `timeout`. */
export function whenIdle(timeout: number, fn: () => void): void {
  const idle = (globalThis as { requestIdleCallback?: (cb: () => void, options?: { timeout: number }) => number }).requestIdleCallback;
  if (idle) idle(fn, { timeout });
  else setTimeout(fn, 0);
}
