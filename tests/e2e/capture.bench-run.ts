import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { openCaptureSession } from './captureSession';
import { type Session, waitFor, waitForReady } from './harness';

// Capture benchmark (not a test): the time from the system-wide shortcut's key press to the
// capture window shown with its editor focused, over BENCH_PRESSES presses, beside the target.
const PRESSES = Number(process.env.BENCH_PRESSES ?? 10);
const TARGET_MS = 150;

let session: Session;
let captureHandle = '';

beforeAll(async () => {
  ({ session, captureHandle } = await openCaptureSession());
});
afterAll(async () => {
  await session?.end();
});

it('shows the capture window with a focused editor on the shortcut', async () => {
  const { browser } = session;
  expect(captureHandle).not.toBe('');
  const visible = () => browser.execute(() => (window as any).__TAVLIN_IPC__.invoke('plugin:window|is_visible', { label: 'capture' }));
  // The window's page is loaded when it is first shown; the presses below time the window at rest.
  execFileSync('xdotool', ['key', 'ctrl+shift+space']);
  await waitFor('the capture window to show', async () => (await visible()) === true, 5_000);
  await browser.switchToWindow(captureHandle);
  await waitForReady(browser);
  // The page notes the first moment its window has focus with the caret in the editor.
  await browser.execute(() => {
    const w = window as unknown as { __focusedAt?: number };
    const check = () => {
      if (w.__focusedAt === undefined && document.hasFocus() && document.activeElement?.closest('.bn-editor')) w.__focusedAt = Date.now();
    };
    window.addEventListener('focus', () => setTimeout(check, 0));
    document.addEventListener('focusin', () => setTimeout(check, 0), true);
  });
  const times: number[] = [];
  for (let i = 0; i < PRESSES; i++) {
    await browser.execute(() => (window as any).__TAVLIN_IPC__.invoke('plugin:window|hide', {}));
    await waitFor('the capture window to hide', async () => (await visible()) === false, 5_000);
    await new Promise((resolve) => setTimeout(resolve, 300));
    await browser.execute(() => delete (window as unknown as { __focusedAt?: number }).__focusedAt);
    const pressedAt = Date.now();
    execFileSync('xdotool', ['key', 'ctrl+shift+space']);
    const focusedAt = await waitFor('the focused editor', () => browser.execute(() => (window as unknown as { __focusedAt?: number }).__focusedAt), 5_000);
    times.push(focusedAt - pressedAt);
  }
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(`capture: key press to focused editor over ${PRESSES} presses: p50 ${at(0.5)} ms, max ${sorted[sorted.length - 1]} ms (target under ${TARGET_MS} ms)`);
  console.log(`capture: each press (ms): ${times.join(' ')}`);
});
