// The app with its own folders where a Linux machine puts them when no XDG variable is set:
// dot-folders of the home (~/.local/share/com.prask.tavlin, ~/.cache/com.prask.tavlin). The
// page reaches those two and nothing else with a leading dot: a Zotero item's PDF, downloaded
// into the cache, becomes a source with its highlight; the device identity written to the data
// folder keeps one device id across launches.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSyncFake, type SyncFake } from '../../tools/tavlin-sync-fake/fake.mjs';
import {
  type Browser,
  type Home,
  type Session,
  click,
  defaultWorkspace,
  makeHome,
  pointerClick,
  repoRoot,
  savePaintedScreenshot,
  startSession,
  waitFor,
  waitForReady,
  waitForText,
} from './harness';

const SERVICE = 'com.prask.tavlin';
const SECRETS = ['tavlin-oauth-id-token', 'tavlin-oauth-refresh-token', 'zotero-api-key', 'zotero-user-id'];
const QUOTE = 'Paragraph one of the left and right flow';

function storeSecret(account: string, secret: string): void {
  execFileSync('secret-tool', ['store', '--label=e2e', 'service', SERVICE, 'account', account], { input: secret, timeout: 10_000 });
}

function clearSecret(account: string): void {
  try {
    execFileSync('secret-tool', ['clear', 'service', SERVICE, 'account', account], { timeout: 10_000 });
  } catch {
    // nothing stored
  }
}

// An id_token as the sign-in leaves it (the fake reads it without checking a signature).
function idToken(sub: string, email: string): string {
  const part = (value: unknown) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const now = Math.floor(Date.now() / 1000);
  return `${part({ alg: 'none', typ: 'JWT' })}.${part({ sub, email, iat: now, exp: now + 86_400 })}.c2ln`;
}

// A Zotero stand-in for user 1: no groups, one paper with a PDF attachment and one highlight.
// `more` adds items to the library, as the writer's next additions in Zotero, with a new version.
function startZotero(pdf: Buffer): Promise<{ server: Server; url: string; requests: string[]; more: (added: object[]) => void }> {
  const requests: string[] = [];
  let version = 3;
  const items: object[] = [
    { key: 'P1', version: 3, data: { itemType: 'journalArticle', title: 'Flows of the Archive', creators: [{ creatorType: 'author', firstName: 'Ada', lastName: 'Lovelace' }], date: '2020' } },
    { key: 'ATT1', version: 3, data: { itemType: 'attachment', parentItem: 'P1', contentType: 'application/pdf', linkMode: 'imported_file', filename: 'flows.pdf' } },
    { key: 'N1', version: 3, data: { itemType: 'annotation', parentItem: 'ATT1', annotationType: 'highlight', annotationText: QUOTE, annotationComment: 'key claim' } },
  ];
  const server = createServer((req, res) => {
    const path = (req.url ?? '').split('?')[0];
    requests.push(path);
    if (path === '/users/1/groups') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('[]');
    } else if (path === '/users/1/items') {
      res.writeHead(200, { 'content-type': 'application/json', 'last-modified-version': String(version), 'total-results': String(items.length) });
      res.end(JSON.stringify(items));
    } else if (/^\/users\/1\/items\/ATT\d+\/file$/u.test(path)) {
      res.writeHead(200, { 'content-type': 'application/pdf' });
      res.end(pdf);
    } else {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('Not found');
    }
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      resolve({
        server,
        url: `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`,
        requests,
        more: (added) => {
          items.push(...added);
          version += 1;
        },
      });
    }),
  );
}

const readJson = (path: string) => JSON.parse(readFileSync(path, 'utf8'));

describe('the app with its folders under the home, no XDG variable set', () => {
  let sync: SyncFake;
  let zotero: Awaited<ReturnType<typeof startZotero>>;
  let home: Home;
  let session: Session | undefined;
  let workspace: string;
  let dataDir: string;
  const browser = (): Browser => session!.browser;

  const launch = async () => {
    session = await startSession({ home });
    await waitForReady(session.browser);
    await defaultWorkspace(home);
  };

  beforeAll(async () => {
    home = makeHome({ xdg: false });
    const fixtures = join(home.root, 'fixtures');
    mkdirSync(fixtures, { recursive: true });
    execFileSync('python3', [join(repoRoot, 'src/pdf/tests/make_fixtures.py'), fixtures]);
    zotero = await startZotero(readFileSync(join(fixtures, 'indented.pdf')));
    sync = await startSyncFake();
    storeSecret('tavlin-oauth-id-token', idToken('writer', 'writer@example.org'));
    storeSecret('tavlin-oauth-refresh-token', 'refresh-e2e');
    storeSecret('zotero-api-key', 'zotero-key-e2e');
    storeSecret('zotero-user-id', '1');
    Object.assign(home.env, { TAVLIN_SYNC_SERVER_URL: sync.url, TAVLIN_ZOTERO_BASE_URL: zotero.url });
    workspace = join(home.env.HOME!, 'Documents/Morva');
    dataDir = join(home.env.HOME!, '.local/share/com.prask.tavlin');
    await launch();
  });
  afterAll(async () => {
    await session?.end();
    zotero?.server.close();
    await sync?.close().catch(() => {});
    for (const account of SECRETS) clearSecret(account);
  });

  it('imports a Zotero item with its PDF, downloaded into ~/.cache, as a PDF source with its highlight', async () => {
    await waitFor('the Sources section', () => browser().execute(() => Boolean(document.querySelector('[aria-label="Add source"]'))));
    await click(browser(), 'button', 'Add source');
    await click(browser(), '[role="menuitem"]', 'Import from Zotero...');
    await waitForText(browser(), 'My Library', '.mantine-Modal-content');
    await click(browser(), '.mantine-Modal-content button', 'Import');
    const notice = await waitForText(browser(), 'Imported 1 source', 'body', 20_000);
    expect(notice).toContain('Imported 1 source · 1 highlight');
    expect(notice).not.toMatch(/\d+ errors?/u);
    expect(notice).not.toContain('forbidden path');
    expect(existsSync(join(home.env.HOME!, '.cache/com.prask.tavlin/connectors/zotero-ATT1.pdf'))).toBe(true);
    const sources = readJson(join(workspace, '.tavlin/sources.json')).sources as Array<{ id: string; format?: string; metadata?: { external_ref?: { id: string } } }>;
    const pdf = sources.find((s) => s.metadata?.external_ref?.id === 'P1');
    expect(pdf?.format).toBe('pdf');
    const annotations = JSON.stringify(readJson(join(workspace, '.tavlin/annotations.json')));
    expect(annotations).toContain('an-zot-1-N1');
    expect(annotations).toContain(pdf!.id);
    await savePaintedScreenshot(browser(), 'app-folders-zotero-import');
  });

  it('a Zotero item whose PDF is one already imported joins that source, and the notice says which joined which', async () => {
    // The same PDF saved in Zotero a second time, under another item.
    zotero.more([
      { key: 'P2', version: 4, data: { itemType: 'journalArticle', title: 'Flows, a second copy', creators: [], date: '2021' } },
      { key: 'ATT2', version: 4, data: { itemType: 'attachment', parentItem: 'P2', contentType: 'application/pdf', linkMode: 'imported_file', filename: 'copy.pdf' } },
    ]);
    const before = readJson(join(workspace, '.tavlin/sources.json')).sources as Array<{ id: string; title: string; metadata?: { external_ref?: { id: string } } }>;
    await pointerClick(browser(), 'button', 'Add source');
    await pointerClick(browser(), '[role="menuitem"]', 'Import from Zotero...');
    await waitForText(browser(), 'My Library', '.mantine-Modal-content');
    await pointerClick(browser(), '.mantine-Modal-content button', 'Import');
    const notice = await waitForText(browser(), 'joined', '.mantine-Notification-root', 20_000);
    const pdf = before.find((s) => s.metadata?.external_ref?.id === 'P1')!;
    expect(notice).toContain(`Imported 0 sources · 2 already imported · "Flows, a second copy" joined "${pdf.title}" (same PDF)`);
    expect(readJson(join(workspace, '.tavlin/sources.json')).sources).toHaveLength(before.length);
    await savePaintedScreenshot(browser(), 'app-folders-zotero-joined');
  });

  it('writes its device identity into ~/.local/share and presents the same device id on the next launch', async () => {
    await waitFor('the first poke socket', () => sync.pokeDevices.length > 0, 20_000);
    const file = join(dataDir, 'device.json');
    await waitFor('device.json', () => existsSync(file));
    const first = readJson(file).device_id as string;
    expect(sync.pokeDevices[0]).toBe(first);
    await session!.end({ keepHome: true });
    session = undefined;
    const seen = sync.pokeDevices.length;
    await launch();
    await waitFor('the poke socket of the second launch', () => sync.pokeDevices.length > seen, 20_000);
    expect(sync.pokeDevices.slice(seen)).toEqual([first]);
    expect(readJson(file).device_id).toBe(first);
  });

  it('still refuses the home folder\'s other dot-folders', async () => {
    mkdirSync(join(home.env.HOME!, '.ssh'), { recursive: true });
    writeFileSync(join(home.env.HOME!, '.ssh/id_ed25519'), 'secret');
    const answers = await browser().executeAsync((paths: string[], done: (v: unknown) => void) => {
      const ipc = (globalThis as unknown as { __TAVLIN_IPC__: { invoke(c: string, a: object): Promise<unknown> } }).__TAVLIN_IPC__;
      void Promise.all(paths.map((path) => ipc.invoke('plugin:fs|read_text_file', { path }).then(() => 'read', (e: unknown) => String(e)))).then(done);
    }, [join(home.env.HOME!, '.ssh/id_ed25519'), join(home.env.HOME!, '.local/share/other-app/x'), join(dataDir, 'device.json')]);
    expect(answers).toEqual([
      `forbidden path: ${join(home.env.HOME!, '.ssh/id_ed25519')}`,
      `forbidden path: ${join(home.env.HOME!, '.local/share/other-app/x')}`,
      'read',
    ]);
  });
});
