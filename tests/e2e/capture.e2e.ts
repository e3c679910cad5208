import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openCaptureSession } from './captureSession';
import { CAPTURE_PAGE_URL, type Session, closeWindowTool, pageText, savePaintedScreenshot as saveScreenshot, waitFor, waitForReady } from './harness';

const bitFiles = (workspace: string): string[] => {
  const dir = join(workspace, 'bits');
  return existsSync(dir) ? readdirSync(dir).filter((n) => n.endsWith('.md')) : [];
};

// A bit jotted in the capture window, brought up by the system-wide shortcut, lands in the
// workspace and in the main window's bits list.
describe('the capture window', () => {
  let session: Session;
  let workspace: string;
  let mainHandle = '';
  let captureHandle = '';

  beforeAll(async () => {
    ({ session, workspace, mainHandle, captureHandle } = await openCaptureSession());
  });
  afterAll(async () => {
    await session?.end();
  });

  const captureVisible = () =>
    session.browser.execute(() => (window as any).__TAVLIN_IPC__.invoke('plugin:window|is_visible', { label: 'capture' }));

  it('shows on the shortcut and saves typed text as one bit that main lists first', async () => {
    const { browser } = session;
    expect(captureHandle).not.toBe('');
    expect(await captureVisible()).toBe(false);
    // Until the writer first calls the window up, its page is not loaded at all.
    await browser.switchToWindow(captureHandle);
    expect(await browser.getUrl()).not.toBe(CAPTURE_PAGE_URL);
    await browser.switchToWindow(mainHandle);
    execFileSync('xdotool', ['key', 'ctrl+shift+space']);
    await waitFor('the capture window to show', async () => (await captureVisible()) === true, 5_000);

    await browser.switchToWindow(captureHandle);
    await waitForReady(browser);
    await waitFor('the focused editor', () =>
      browser.execute(() => document.activeElement?.closest('.bn-editor') !== null),
    );
    await browser.keys('A harbour note');
    await saveScreenshot(browser, 'capture-typed');
    await browser.keys(['Control', 'Enter']);
    await browser.switchToWindow(mainHandle);
    const files = await waitFor('one bit file', () => (bitFiles(workspace).length === 1 ? bitFiles(workspace) : undefined));
    expect(readFileSync(join(workspace, 'bits', files[0]), 'utf8')).toContain('A harbour note');
    await waitFor('the capture window to hide', async () => (await captureVisible()) === false, 5_000);
    // The bits list's count in the sidebar: the list has the new bit without a refresh.
    const bitsCount = () =>
      browser.execute(() =>
        [...document.querySelectorAll('button')].find((b) => b.textContent?.startsWith('Bits'))?.textContent?.replace('Bits', '').trim(),
      );
    await waitFor('the bit in main', async () => ((await bitsCount()) === '1' ? true : undefined));
    await saveScreenshot(browser, 'capture-bit-in-main');
  });

  it('says so when the remembered workspace is gone, and writes nothing', async () => {
    const { browser } = session;
    execFileSync('xdotool', ['key', 'ctrl+shift+space']);
    await waitFor('the capture window to show', async () => (await captureVisible()) === true, 5_000);
    await browser.switchToWindow(captureHandle);
    await browser.execute((path: string) => localStorage.setItem('tavlin:lastWorkspace', path), join(workspace, '..', 'Moved'));
    await browser.execute(() => (document.querySelector('.bn-editor') as HTMLElement | null)?.focus());
    await browser.keys('Lost note');
    await browser.keys(['Control', 'Enter']);
    const text = await waitFor('the error line', async () => {
      const t = await pageText(browser, '[role="alert"]');
      return t ? t : undefined;
    });
    expect(text).toContain('no longer there');
    expect(existsSync(join(workspace, '..', 'Moved'))).toBe(false);
    await saveScreenshot(browser, 'capture-workspace-gone');
    await browser.keys('Escape');
    await browser.execute((path: string) => localStorage.setItem('tavlin:lastWorkspace', path), workspace);
  });

  const register = (accelerator: string) =>
    session.browser.executeAsync((value: string, done: (error: string | null) => void) => {
      (window as any).__TAVLIN_IPC__.invoke('register_capture_shortcut', { accelerator: value }).then(
        () => done(null),
        (error: unknown) => done(String(error)),
      );
    }, accelerator);
  const hideCapture = async () => {
    const { browser } = session;
    await browser.switchToWindow(captureHandle);
    await browser.execute(() => (window as any).__TAVLIN_IPC__.invoke('plugin:window|hide', { label: 'capture' }));
    await browser.switchToWindow(mainHandle);
    await waitFor('the capture window to hide', async () => (await captureVisible()) === false, 5_000);
  };
  const showsOn = async (keys: string, withinMs = 5_000) => {
    execFileSync('xdotool', ['key', keys]);
    return waitFor(`the capture window to show on ${keys}`, async () => (await captureVisible()) === true, withinMs).then(
      () => true,
      () => false,
    );
  };

  let previousKeys = 'ctrl+shift+space';
  it.each([
    ['CmdOrCtrl+Shift+K', 'ctrl+shift+k'],
    ['CmdOrCtrl+Shift+J', 'ctrl+shift+j'],
    ['Alt+Shift+B', 'alt+shift+b'],
    ['CmdOrCtrl+Shift+1', 'ctrl+shift+1'],
    ['CmdOrCtrl+Alt+J', 'ctrl+alt+j'],
    ['CmdOrCtrl+Shift+F5', 'ctrl+shift+F5'],
  ])('shows on the chosen shortcut %s, and no longer on the one before', async (accelerator, keys) => {
    expect(await register(accelerator)).toBeNull();
    expect(await showsOn(keys)).toBe(true);
    await hideCapture();
    expect(await showsOn(previousKeys, 1_500)).toBe(false);
    previousKeys = keys;
  });

  it('keeps the shortcut in use when the new one is taken by another program', async () => {
    expect(await register('CmdOrCtrl+Shift+K')).toBeNull();
    const holder = spawn(closeWindowTool, ['grab', 'ctrl+alt+g'], { stdio: ['pipe', 'pipe', 'inherit'] });
    try {
      await new Promise<void>((resolve, reject) => {
        holder.stdout.on('data', (chunk: Buffer) => chunk.toString().includes('grabbed') && resolve());
        holder.on('exit', (code) => reject(new Error(`the grabbing program ended with ${code}`)));
      });
      const error = await register('CmdOrCtrl+Alt+G');
      expect(error).toContain('taken by another program');
      expect(await showsOn('ctrl+shift+k')).toBe(true);
      await hideCapture();
    } finally {
      holder.stdin.end();
      holder.kill();
    }
    await register('CmdOrCtrl+Shift+Space');
  });
});
