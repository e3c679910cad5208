import { spawn } from 'node:child_process';
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  type Browser,
  type Session,
  appBinary,
  closeWindowTool,
  isRunning,
  makeHome,
  saveScreenshot,
  startSession,
  waitFor,
  waitForLog,
  waitForReady,
} from './harness';

// Calls a command through the page's IPC and reports how it settled.
function invoke(browser: Browser, cmd: string, args: unknown) {
  return browser.execute(
    (c: string, a: unknown) =>
      (window as any).__TAVLIN_IPC__.invoke(c, a).then(
        (value: unknown) => ({ ok: true, value }),
        (error: unknown) => ({ ok: false, message: error }),
      ),
    cmd,
    args,
  );
}

describe('the app driven through WebDriver', () => {
  let session: Session;
  beforeAll(async () => {
    session = await startSession();
    await waitForReady(session.browser);
  });
  afterAll(async () => {
    await session?.end();
  });

  it('shows the main page from the app origin in the dark scheme', async () => {
    const { browser } = session;
    expect(await browser.getUrl()).toBe('tavlin-app://localhost/index.html');
    expect(await browser.getTitle()).toBe('Morva');
    expect(await browser.execute(() => document.documentElement.getAttribute('data-mantine-color-scheme'))).toBe('dark');
    expect(await browser.execute(() => (window as any).__TAVLIN_IPC__.windowLabel)).toBe('main');
    await saveScreenshot(browser, 'main');
  });

  it('rejects unknown commands with the not-found text, the name as sent', async () => {
    const { browser } = session;
    expect(await invoke(browser, 'nope', {})).toEqual({ ok: false, message: 'Command nope not found' });
    expect(await invoke(browser, ' nope', {})).toEqual({ ok: false, message: 'Command  nope not found' });
    expect(await invoke(browser, 'plugin:nope|x', {})).toEqual({ ok: false, message: 'Command plugin:nope|x not found' });
  });

  it('delivers a front-end event to every window and to one window by label', async () => {
    const { browser } = session;
    const seen = await browser.execute(async () => {
      const ipc = (window as any).__TAVLIN_IPC__;
      const got: unknown[] = [];
      const unlisten = ipc.listen('tavlin://bit-created', (payload: unknown) => got.push(payload));
      await ipc.emit('tavlin://bit-created', { id: 'b1' });
      await ipc.emit('tavlin://bit-created', { id: 'b2' }, 'main');
      await ipc.emit('tavlin://bit-created', { id: 'b3' }, 'capture');
      await new Promise((r) => setTimeout(r, 100));
      unlisten();
      await ipc.emit('tavlin://bit-created', { id: 'b4' });
      const bad = await ipc.emit('bad name', {}).then(() => 'resolved', (e: unknown) => String(e));
      return { got, bad };
    });
    expect(seen.got).toEqual([{ id: 'b1' }, { id: 'b2' }]);
    expect(seen.bad).toMatch(/^invalid event name/);
  });

  it('refuses navigation to another origin', async () => {
    const { browser, home } = session;
    await browser.execute(() => {
      (window as any).__stillHere = true;
      location.href = 'http://127.0.0.1:65500/elsewhere';
    });
    await waitForLog(home, 'refused navigation of window main to http://127.0.0.1:65500/elsewhere');
    expect(await browser.execute(() => (window as any).__stillHere === true)).toBe(true);
    expect(await browser.getUrl()).toBe('tavlin-app://localhost/index.html');
  });

  it('gives a frame on another origin no way to call commands', async () => {
    const { browser, home } = session;
    const report = await browser.execute(
      () =>
        new Promise<unknown>((resolve) => {
          window.addEventListener('message', function once(event) {
            if (!event.data || event.data.from !== 'probe') return;
            window.removeEventListener('message', once);
            resolve(event.data);
          });
          const frame = document.createElement('iframe');
          frame.setAttribute('sandbox', 'allow-scripts');
          frame.srcdoc = `<script>
            const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavlin;
            if (handler) handler.postMessage(JSON.stringify({ id: 1, cmd: 'nope', args: {}, key: 'guessed' }));
            parent.postMessage({ from: 'probe', origin: String(window.origin), ipc: typeof window.__TAVLIN_IPC__, handler: !!handler }, '*');
          <\/script>`;
          document.body.appendChild(frame);
        }),
    );
    expect(report).toMatchObject({ from: 'probe', origin: 'null', ipc: 'undefined' });
    if ((report as { handler: boolean }).handler) {
      await waitForLog(home, "ipc: refused a message that did not come from the app's own top-level page in window main");
    }
  });
});

describe('the app as a writer runs it', () => {
  const tool = (...args: string[]) => execFileSync(closeWindowTool, args, { encoding: 'utf8' }).trim();

  it('hides main on close, shows it again on a second launch, and exits in order', async () => {
    const home = makeHome();
    const app = spawn(appBinary, [], { env: home.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    app.stdout.on('data', (d) => (output += d));
    app.stderr.on('data', (d) => (output += d));
    const exited = new Promise<number | null>((resolve) => app.on('exit', (code) => resolve(code)));
    try {
      const pid = app.pid!;
      await waitFor('main to be shown', () => tool('state', String(pid), 'main') === 'viewable', 15_000);
      expect(tool('state', String(pid), 'capture')).not.toBe('viewable');

      tool('close', String(pid), 'main');
      await waitFor('main to be hidden', () => tool('state', String(pid), 'main') === 'unmapped');
      await new Promise((r) => setTimeout(r, 300));
      expect(isRunning(pid)).toBe(true);

      const second = spawn(appBinary, [], { env: home.env, stdio: 'ignore' });
      const secondCode = await new Promise<number | null>((resolve) => second.on('exit', (code) => resolve(code)));
      expect(secondCode).toBe(0);
      await waitFor('main to be shown again', () => tool('state', String(pid), 'main') === 'viewable');

      app.kill('SIGTERM');
      const code = await Promise.race([exited, new Promise<'timeout'>((r) => setTimeout(() => r('timeout'), 10_000))]);
      expect(code).toBe(0);
      expect(output).toContain('[tavlin_lib][INFO] app: exiting; running the shutdown hooks');
      await waitForLog(home, 'app: exiting; running the shutdown hooks', 1_000);
    } catch (error) {
      throw new Error(`${String(error)}\n--- app output ---\n${output}`);
    } finally {
      if (app.exitCode === null) app.kill('SIGKILL');
    }
  });
});
