import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type Session, appBinary, closeWindowTool, makeHome, startSession, waitFor, waitForReady } from './harness';

// The app as the Linux desktop sees it: the user's own (localised) Documents folder, the window's
// name and class, and the capture action that a desktop shortcut calls through a second launch.
describe('the app on a Linux desktop', () => {
  let session: Session;
  let workspace: string;

  beforeAll(async () => {
    const home = makeHome();
    const homeDir = home.env.HOME!;
    mkdirSync(join(homeDir, 'Dokumente'), { recursive: true });
    writeFileSync(join(home.env.XDG_CONFIG_HOME!, 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Dokumente"\n');
    workspace = join(homeDir, 'Dokumente', 'Morva');
    // One instance on the session bus, so a second launch reaches it.
    session = await startSession({ home, args: ['--automation', '--single-instance'] });
    await waitForReady(session.browser);
  });
  afterAll(async () => {
    await session?.end();
  });

  const tool = (...args: string[]) => execFileSync(closeWindowTool, args, { encoding: 'utf8' }).trim();

  it('makes the default workspace in the Documents folder the desktop names', async () => {
    await waitFor('the workspace in Dokumente', () => existsSync(join(workspace, '.tavlin/settings.json')), 15_000);
    expect(existsSync(join(session.home.env.HOME!, 'Documents', 'Morva'))).toBe(false);
  });

  it('names its window after the app and the open document, with the desktop entry as its class', async () => {
    const [title, windowClass] = tool('title', String(session.appPid), 'main').split('\t');
    expect(windowClass).toBe('com.prask.tavlin');
    expect(title).toMatch(/(^| — )Morva$/u);
    const documentTitle = await session.browser.execute(() => document.title);
    const shown = await waitFor('the window title to follow the page', () => {
      const [now] = tool('title', String(session.appPid), 'main').split('\t');
      return now === documentTitle ? now : undefined;
    });
    expect(shown).toBe(documentTitle);
  });

  it('shows the running instance\'s capture window on `morva --capture`', async () => {
    const captureVisible = () =>
      session.browser.execute(() => (window as any).__TAVLIN_IPC__.invoke('plugin:window|is_visible', { label: 'capture' }));
    expect(await captureVisible()).toBe(false);
    const second = spawn(appBinary, ['--capture'], { env: session.home.env, stdio: 'ignore' });
    const code = await new Promise<number | null>((resolve) => second.on('exit', (c) => resolve(c)));
    expect(code).toBe(0);
    await waitFor('the capture window to show', async () => (await captureVisible()) === true, 5_000);
  });
});
