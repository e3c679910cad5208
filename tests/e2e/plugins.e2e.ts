// The shell's services as pages reach them: each call checked against the calling window's
// permission set, the file system within its scopes, page log records in the native log.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type Browser, type Session, startSession, waitFor, waitForLog, waitForReady } from './harness';

type Settled = { ok: true; value: unknown } | { ok: false; message: unknown };

function invoke(browser: Browser, cmd: string, args: unknown): Promise<Settled> {
  return browser.execute(
    (c: string, a: unknown) =>
      (window as any).__TAVLIN_IPC__.invoke(c, a).then(
        (value: unknown) => ({ ok: true, value }),
        (error: unknown) => ({ ok: false, message: error }),
      ),
    cmd,
    args,
  ) as Promise<Settled>;
}

async function switchToPage(browser: Browser, url: string): Promise<void> {
  const handle = await waitFor(`the window of ${url}`, async () => {
    for (const h of await browser.getWindowHandles()) {
      await browser.switchToWindow(h);
      if ((await browser.getUrl()) === url) return h;
    }
    return undefined;
  }, 5_000);
  await browser.switchToWindow(handle);
  await waitForReady(browser);
}

describe('shell services from the pages', () => {
  let session: Session;
  let home: string;
  beforeAll(async () => {
    session = await startSession();
    await waitForReady(session.browser);
    home = session.home.env.HOME as string;
    mkdirSync(join(home, 'ws/.tavlin'), { recursive: true });
    writeFileSync(join(home, 'ws/.tavlin/settings.json'), '{"watch":true}');
  });
  afterAll(async () => {
    await session?.end();
  });

  it('main reads and writes inside the home folder, .tavlin included, and nothing outside', async () => {
    const { browser } = session;
    await switchToPage(browser, 'tavlin-app://localhost/index.html');
    const settings = join(home, 'ws/.tavlin/settings.json');
    expect(await invoke(browser, 'plugin:fs|read_text_file', { path: settings })).toEqual({ ok: true, value: '{"watch":true}' });
    const doc = join(home, 'ws/documents/a.md');
    expect((await invoke(browser, 'plugin:fs|mkdir', { path: join(home, 'ws/documents'), options: { recursive: true } })).ok).toBe(true);
    expect((await invoke(browser, 'plugin:fs|write_text_file', { path: doc, contents: '# A' })).ok).toBe(true);
    expect(readFileSync(doc, 'utf8')).toBe('# A');
    // The workspace's whole-file write: text and bytes, nothing left beside the file.
    const tasks = join(home, 'ws/.tavlin/tasks.json');
    expect((await invoke(browser, 'plugin:fs|write_atomic', { path: tasks, contents: '{"version":2,"tasks":[]}' })).ok).toBe(true);
    expect(readFileSync(tasks, 'utf8')).toBe('{"version":2,"tasks":[]}');
    expect((await invoke(browser, 'plugin:fs|write_atomic', { path: doc, contents: [35, 32, 66] })).ok).toBe(true);
    expect(readFileSync(doc, 'utf8')).toBe('# B');
    expect(readdirSync(join(home, 'ws/.tavlin')).sort()).toEqual(['settings.json', 'tasks.json']);
    const missing = await invoke(browser, 'plugin:fs|read_text_file', { path: join(home, 'ws/none.md') });
    expect(missing.ok).toBe(false);
    expect(String((missing as { message: unknown }).message)).toContain('No such file or directory (os error 2)');
    const outside = await invoke(browser, 'plugin:fs|read_text_file', { path: '/etc/hostname' });
    expect(outside).toEqual({ ok: false, message: 'forbidden path: /etc/hostname' });
    expect(await invoke(browser, 'plugin:window|close', {})).toEqual({
      ok: false,
      message: 'Command plugin:window|close not allowed by ACL',
    });
  });

  it('capture may not read files', async () => {
    const { browser } = session;
    await switchToPage(browser, 'tavlin-app://localhost/capture.html');
    const settings = join(home, 'ws/.tavlin/settings.json');
    expect(await invoke(browser, 'plugin:fs|read_text_file', { path: settings })).toEqual({
      ok: false,
      message: 'Command plugin:fs|read_text_file not allowed by ACL',
    });
    expect(await invoke(browser, 'plugin:fs|write_text_file', { path: settings, contents: 'x' })).toEqual({
      ok: false,
      message: `forbidden path: ${settings}`,
    });
    expect(await invoke(browser, 'plugin:fs|write_atomic', { path: settings, contents: 'x' })).toEqual({
      ok: false,
      message: `forbidden path: ${settings}`,
    });
    expect(readFileSync(settings, 'utf8')).toBe('{"watch":true}');
  });

  it('page log records reach the native log under the page location', async () => {
    const { browser } = session;
    await switchToPage(browser, 'tavlin-app://localhost/index.html');
    const logged = await invoke(browser, 'plugin:log|log', { level: 5, message: 'e2e page record', location: 'e2e/page' });
    expect(logged.ok).toBe(true);
    const log = await waitForLog(session.home, 'e2e page record');
    expect(log).toMatch(/\[webview:e2e\/page\]\[ERROR\] e2e page record/);
  });
});
