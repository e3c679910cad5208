import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  type Browser,
  type Session,
  appBinary,
  closeWindowTool,
  isRunning,
  makeHome,
  openCapturePage,
  removeHome,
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
    // The theme provider sets the scheme when React commits, which may come after the ready mark.
    const scheme = await waitFor('the colour scheme', () =>
      browser.execute(() => document.documentElement.getAttribute('data-mantine-color-scheme') ?? undefined),
    );
    expect(scheme).toBe('dark');
    expect(await browser.execute(() => (window as any).__TAVLIN_IPC__.windowLabel)).toBe('main');
    // Xvfb composites no windows, so the page is drawn without compositing, and knows it,
    // unless the environment keeps compositing.
    const compositing = await browser.execute(() => document.documentElement.dataset.compositing ?? null);
    expect(compositing).toBe(process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '0' ? null : 'off');
    await saveScreenshot(browser, 'main');
  });

  it('serves the embedded front-end with its MIME types and answers 404 for anything else', async () => {
    const { browser } = session;
    const result = await browser.execute(async () => {
      const probe = async (url: string) => {
        try {
          const res = await fetch(url);
          return { status: res.status, type: res.headers.get('content-type') };
        } catch (e) {
          return { status: 0, type: String(e) };
        }
      };
      const script = document.querySelector('script[type="module"]')?.getAttribute('src') ?? '';
      return {
        page: await probe('./index.html'),
        script: await probe(script),
        missing: await probe('./no-such-file.js'),
        otherHost: await probe('tavlin-app://elsewhere/index.html'),
      };
    });
    expect(result.page).toEqual({ status: 200, type: 'text/html' });
    expect(result.script).toEqual({ status: 200, type: 'text/javascript' });
    expect(result.missing.status).toBe(404);
    expect(result.otherHost.status).not.toBe(200);
  });

  it('drops the compiled code of a page whose start has settled, and the page runs on as it compiles it again', async () => {
    const { browser, home } = session;
    // Some ten seconds after the page loaded, once its start has settled.
    await waitForLog(home, "shell: a settled page's compiled code dropped", 20_000);
    // The composer's editor, built at start, takes the writer's keys through code compiled again.
    const composer = await browser.$('[aria-label="Workspace chat composer"]');
    await composer.waitForExist({ timeout: 5_000 });
    await composer.click();
    await browser.keys('after the drop');
    await waitFor('the typed text in the composer', () =>
      browser.execute(() => document.querySelector('[aria-label="Workspace chat composer"]')?.textContent?.includes('after the drop') ?? false),
    );
    expect(await invoke(browser, 'no_such_command', {})).toMatchObject({ ok: false });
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
      // The two meant for this window arrive (bounded), then a moment for a stray third.
      for (const deadline = Date.now() + 30_000; got.length < 2 && Date.now() < deadline; ) await new Promise((r) => setTimeout(r, 20));
      await new Promise((r) => setTimeout(r, 100));
      unlisten();
      await ipc.emit('tavlin://bit-created', { id: 'b4' });
      const bad = await ipc.emit('bad name', {}).then(() => 'resolved', (e: unknown) => String(e));
      return { got, bad };
    });
    expect(seen.got).toEqual([{ id: 'b1' }, { id: 'b2' }]);
    expect(seen.bad).toMatch(/^invalid event name/);
  });

  it('carries an event from the capture window to main, and both share browser storage', async () => {
    const { browser } = session;
    const mainHandle = await browser.getWindowHandle();
    await browser.execute(() => {
      (window as any).__bits = [];
      (window as any).__TAVLIN_IPC__.listen('tavlin://bit-created', (bit: unknown) => (window as any).__bits.push(bit));
    });
    await openCapturePage(browser);
    expect(await browser.execute(() => (window as any).__TAVLIN_IPC__.windowLabel)).toBe('capture');
    await browser.execute(async () => {
      localStorage.setItem('tavlin:e2e', 'from capture');
      await (window as any).__TAVLIN_IPC__.emit('tavlin://bit-created', { id: 'bit-1', text: 'a note' }, 'main');
    });
    await browser.switchToWindow(mainHandle);
    const bits = await waitFor('the bit in main', async () => {
      const got = await browser.execute(() => (window as any).__bits as unknown[]);
      return got.length > 0 ? got : undefined;
    }, 5_000);
    expect(bits).toEqual([{ id: 'bit-1', text: 'a note' }]);
    expect(await browser.execute(() => localStorage.getItem('tavlin:e2e'))).toBe('from capture');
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
    // The frame can reach the message handler itself; the shell refuses what it posts.
    expect(report).toEqual({ from: 'probe', origin: 'null', ipc: 'undefined', handler: true });
    await waitForLog(home, "ipc: refused a message that did not come from the app's own top-level page in window main");
  });
});

describe('the app as a writer runs it', () => {
  const tool = (...args: string[]) => execFileSync(closeWindowTool, args, { encoding: 'utf8' }).trim();

  it('hides main on close, shows it again on a second launch, and exits in order', async () => {
    const home = makeHome();
    // A full log from an earlier run is replaced at start.
    mkdirSync(dirname(home.logFile), { recursive: true });
    writeFileSync(home.logFile, 'old'.repeat(13_334));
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

      // Later launches hand over to the running one and end quietly (GLib warns on standard
      // error about a launch that ends still registered on the session bus).
      let launchErrors = '';
      const launch = (args: string[]) =>
        new Promise<number | null>((resolve) => {
          const child = spawn(appBinary, args, { env: home.env, stdio: ['ignore', 'ignore', 'pipe'] });
          child.stderr!.on('data', (d) => (launchErrors += d));
          child.on('exit', (code) => resolve(code));
        });
      expect(await launch([])).toBe(0);
      await waitFor('main to be shown again', () => tool('state', String(pid), 'main') === 'viewable');

      // The capture window closed from the window manager is only hidden: the next request shows it again.
      expect(await launch(['--capture'])).toBe(0);
      await waitFor('capture to be shown', () => tool('state', String(pid), 'capture') === 'viewable');
      tool('close', String(pid), 'capture');
      await waitFor('capture to be hidden', () => tool('state', String(pid), 'capture') === 'unmapped');
      expect(await launch(['--capture'])).toBe(0);
      await waitFor('capture to be shown again', () => tool('state', String(pid), 'capture') === 'viewable');
      expect(launchErrors).not.toContain('did not unregister from D-Bus');

      app.kill('SIGTERM');
      const code = await Promise.race([exited, new Promise<'timeout'>((r) => setTimeout(() => r('timeout'), 10_000))]);
      expect(code).toBe(0);
      expect(output).toMatch(
        // Standard output is a pipe here, so the line carries no colour escapes.
        /^\[INFO\] \[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[tavlin_lib\]\[INFO\] app: exiting; running the shutdown hooks\n/m,
      );
      expect(output).not.toContain('\x1b[');
      const log = await waitForLog(home, 'app: exiting; running the shutdown hooks', 1_000);
      expect(log).not.toContain('old');
    } catch (error) {
      throw new Error(`${String(error)}\n--- app output ---\n${output}`);
    } finally {
      if (app.exitCode === null) app.kill('SIGKILL');
      removeHome(home);
    }
  });
});
