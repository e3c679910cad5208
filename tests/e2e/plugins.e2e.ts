// The shell's services as pages reach them: each call checked against the calling window's
// permission set, the file system within its scopes, page log records in the native log.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type Browser, NO_SERVICE_URL, type Session, openCapturePage, startSession, waitFor, waitForLog, waitForReady } from './harness';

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

  it('asks nothing beyond the machine: the update check and the hosted service are on loopback', async () => {
    const { browser } = session;
    await switchToPage(browser, 'tavlin-app://localhost/index.html');
    expect(await invoke(browser, 'get_sync_server_url', {})).toEqual({ ok: true, value: NO_SERVICE_URL });
    // The check the page makes 15 s after start, made now: refused on loopback, no name looked up.
    const check = await invoke(browser, 'plugin:updater|check', {});
    expect(check.ok).toBe(false);
    expect(String((check as { message: unknown }).message)).toMatch(/127\.0\.0\.1|[Cc]onnect/u);
    expect(String((check as { message: unknown }).message)).not.toMatch(/resolve|prask/u);
  });

  it('capture may not read files', async () => {
    const { browser } = session;
    await openCapturePage(browser);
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

  it('file bytes travel raw, checked like the file-system commands of the same name', async () => {
    const { browser } = session;
    await switchToPage(browser, 'tavlin-app://localhost/index.html');
    const pdf = join(home, 'ws/sources/all-bytes.pdf');
    mkdirSync(join(home, 'ws/sources'), { recursive: true });
    mkdirSync(join(home, 'ws/.git'), { recursive: true });
    // Every byte value, then a little more, so nothing is read as text on the way.
    const run = (path: string, atomic: boolean | null): Promise<Settled> =>
      browser.execute(
        (p: string, a: boolean | null) => {
          const ipc = (window as any).__TAVLIN_IPC__;
          const data = new Uint8Array(300).map((_, i) => (i * 7) % 256);
          const done = a === null ? ipc.readFile(p).then((b: Uint8Array) => Array.from(b)) : ipc.writeFile(p, data, { atomic: a }).then(() => null);
          return done.then(
            (value: unknown) => ({ ok: true, value }),
            (error: unknown) => ({ ok: false, message: error }),
          );
        },
        path,
        atomic,
      ) as Promise<Settled>;
    const expected = [...new Uint8Array(300).map((_, i) => (i * 7) % 256)];
    expect(await run(pdf, true)).toEqual({ ok: true, value: null });
    expect([...readFileSync(pdf)]).toEqual(expected);
    expect(readdirSync(join(home, 'ws/sources'))).toEqual(['all-bytes.pdf']);
    expect(await run(pdf, null)).toEqual({ ok: true, value: expected });
    const plain = join(home, 'ws/sources/plain.bin');
    expect(await run(plain, false)).toEqual({ ok: true, value: null });
    expect([...readFileSync(plain)]).toEqual(expected);
    // No bytes at all: the file is emptied, not left as it was.
    const emptied = await browser.execute(
      (p: string) => (window as any).__TAVLIN_IPC__.writeFile(p, new Uint8Array(0), { atomic: true }).then(() => 'ok', (e: unknown) => String(e)),
      plain,
    );
    expect(emptied).toBe('ok');
    expect(readFileSync(plain).length).toBe(0);
    // The JSON calls' own errors: outside the scopes, a dot-folder, a missing file.
    expect(await run('/etc/hostname', null)).toEqual({ ok: false, message: 'forbidden path: /etc/hostname' });
    const git = join(home, 'ws/.git/config');
    expect(await run(git, true)).toEqual({ ok: false, message: `forbidden path: ${git}` });
    const missing = await run(join(home, 'ws/none.pdf'), null);
    expect(missing).toEqual(await invoke(browser, 'plugin:fs|read_file', { path: join(home, 'ws/none.pdf') }));
    expect(String((missing as { message: unknown }).message)).toContain('No such file or directory (os error 2)');

    // A page of another origin (here an opaque one, in a sandboxed frame of the app's page) has
    // no key and no grant: refused with the permission check's own text, nothing read or written.
    const fromOtherOrigin = (await browser.execute(
      (p: string) =>
        new Promise((resolve) => {
          const frame = document.createElement('iframe');
          frame.setAttribute('sandbox', 'allow-scripts');
          const request = (command: string, body?: string) =>
            `fetch('tavlin-app://localhost/__bytes/${command}?path=' + encodeURIComponent(${JSON.stringify(p)}), { method: 'POST', headers: { 'X-Tavlin-Key': 'guess' }${body ? `, body: ${JSON.stringify(body)}` : ''} })` +
            `.then((r) => r.text().then((t) => r.status + ' ' + t), (e) => 'failed ' + e)`;
          const simple = (command: string, body?: string) =>
            `fetch('tavlin-app://localhost/__bytes/${command}?path=' + encodeURIComponent(${JSON.stringify(p)}), { method: 'POST'${body ? `, body: ${JSON.stringify(body)}` : ''} })` +
            `.then((r) => r.text().then((t) => r.status + ' ' + t), (e) => 'failed ' + e)`;
          frame.srcdoc = `<script>Promise.all([${simple('read_file')}, ${simple('write_atomic', 'overwritten')}, ${request('read_file')}]).then((r) => parent.postMessage(r, '*'));</script>`;
          window.addEventListener('message', function answer(event) {
            if (event.source !== frame.contentWindow) return;
            window.removeEventListener('message', answer);
            frame.remove();
            resolve(event.data);
          });
          setTimeout(() => resolve(['no answer from the frame']), 10_000);
          document.body.appendChild(frame);
        }),
      pdf,
    )) as string[];
    expect(fromOtherOrigin[0]).toBe('400 Command plugin:fs|read_file not allowed by ACL');
    expect(fromOtherOrigin[1]).toBe('400 Command plugin:fs|write_atomic not allowed by ACL');
    // With a key header the engine asks first whether another origin may send it: it may not.
    expect(fromOtherOrigin[2]).toMatch(/^failed |^400 Command plugin:fs\|read_file not allowed by ACL$/u);
    expect([...readFileSync(pdf)]).toEqual(expected);

    await switchToPage(browser, 'tavlin-app://localhost/capture.html');
    expect(await run(pdf, null)).toEqual({ ok: false, message: 'Command plugin:fs|read_file not allowed by ACL' });
    const settings = join(home, 'ws/.tavlin/settings.json');
    expect(await run(settings, true)).toEqual({ ok: false, message: `forbidden path: ${settings}` });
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
