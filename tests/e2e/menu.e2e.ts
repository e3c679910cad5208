// The native menu bar and the orderly exit, driven as a writer drives them: key equivalents
// typed on the main window through the X server, observed in the page and on disk.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { type Session, closeWindowTool, isRunning, readLog, startSession, waitFor, waitForReady } from './harness';

const typeKeys = (session: Session, keys: string) =>
  execFileSync(closeWindowTool, ['key', String(session.appPid), 'main', keys], { encoding: 'utf8' });

let session: Session | undefined;
afterEach(async () => {
  await session?.end();
  session = undefined;
});

describe('the menu bar', () => {
  it('delivers a forwarded item to the page as one menu command, and the page does not see the keys', async () => {
    session = await startSession();
    const { browser } = session;
    await waitForReady(browser);
    await browser.execute(() => {
      const w = window as any;
      w.__menuCommands = [];
      w.__keys = [];
      w.__TAVLIN_IPC__.listen('tavlin://menu-command', (payload: unknown) => w.__menuCommands.push(payload));
      window.addEventListener('keydown', (e) => w.__keys.push(e.key), true);
    });
    // Snapshot's key equivalent.
    typeKeys(session, 'ctrl+shift+s');
    const commands = await waitFor('the menu command in the page', async () => {
      const got = await browser.execute(() => (window as any).__menuCommands as unknown[]);
      return got.length > 0 ? got : undefined;
    }, 5_000);
    await new Promise((r) => setTimeout(r, 200));
    expect(await browser.execute(() => (window as any).__menuCommands)).toEqual(['snapshot']);
    expect(commands).toEqual(['snapshot']);
    // The menu took the keys: the page's own save shortcut must not run a second snapshot.
    expect(await browser.execute(() => (window as any).__keys)).not.toContain('S');

    // New Document's key chooses its item; Save's key, shown beside it, stays with the page.
    typeKeys(session, 'ctrl+n');
    await waitFor('the new-document command', async () => ((await browser.execute(() => (window as any).__menuCommands)) as unknown[]).includes('new-document'), 5_000);
    typeKeys(session, 'ctrl+s');
    await waitFor('the page seeing the save key', async () => ((await browser.execute(() => (window as any).__keys)) as string[]).includes('s'), 5_000);
    expect(await browser.execute(() => (window as any).__menuCommands)).toEqual(['snapshot', 'new-document']);
  });
});

describe('quitting', () => {
  const quit = async (s: Session) => {
    typeKeys(s, 'ctrl+q');
    await waitFor('the app to end', () => !isRunning(s.appPid), 15_000);
  };

  it('waits for the page to finish its exit flush before the process ends', async () => {
    session = await startSession();
    const { browser, home } = session;
    await waitForReady(browser);
    const marker = join(home.env.HOME!, 'flushed.txt');
    await browser.execute((path: string) => {
      const w = window as any;
      // A save that takes a moment and goes through the shell, as a pending autosave does.
      w.__TAVLIN_EXIT_FLUSH__.register(async () => {
        await new Promise((r) => setTimeout(r, 300));
        await w.__TAVLIN_IPC__.invoke('plugin:fs|write_text_file', { path, contents: 'saved before exit' });
      });
    }, marker);
    await quit(session);
    expect(existsSync(marker)).toBe(true);
    expect(readFileSync(marker, 'utf8')).toBe('saved before exit');
    const log = readLog(home);
    expect(log).toContain('shell: the main page finished its exit flush');
    // The flush comes before the exit's own work.
    expect(log.indexOf('shell: the main page finished its exit flush')).toBeLessThan(
      log.indexOf('app: exiting; running the shutdown hooks'),
    );
  });

  it('leaves a page that never finishes behind after a few seconds', async () => {
    session = await startSession();
    const { browser, home } = session;
    await waitForReady(browser);
    await browser.execute(() => {
      // Held by the page, as a save waiting on a stuck write is.
      (window as any).__TAVLIN_EXIT_FLUSH__.register(() => new Promise<void>((resolve) => ((window as any).__stuck = resolve)));
    });
    const started = Date.now();
    await quit(session);
    expect(Date.now() - started).toBeLessThan(12_000);
    expect(readLog(home)).toContain('shell: the main page did not finish its exit flush in time; exiting without it');
  });
});
