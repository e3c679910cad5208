// The account side of the settings work in the real app, signed in against the hosted-service
// fake: the session comes from the keyring as a previous sign-in left it. The token manager for
// hosted agents, the account dialog, and closing the window while writes wait for a service
// that went away.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { startSyncFake, type SyncFake } from '../../tools/tavlin-sync-fake/fake.mjs';
import { clearWriterSession, storeWriterSession } from './signedIn';
import {
  type Session,
  bytesRequest,
  click,
  closeWindowTool,
  defaultWorkspace,
  descendantPids,
  makeHome,
  pointerClick,
  readLog,
  requestsTo,
  savePaintedScreenshot,
  startSession,
  typeIntoLabelled,
  waitFor,
  waitForLog,
  waitForReady,
  waitForText,
  watchRequests,
} from './harness';

// A binary file of the cloud workspace: every byte value, so nothing may read it as text.
const SCAN = Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 31) % 256))]);

// A scan large enough that the shell downloads it into its file itself, past the page.
const LARGE_SCAN = randomBytes(3 * 1024 * 1024 + 17);

const hash = (text: string | Buffer) => createHash('sha256').update(text).digest('hex');

// Files another device of the writer puts into a workspace on the service.
async function pushFromPhone(url: string, token: string, workspaceId: string, files: [string, string | Buffer][]): Promise<void> {
  const body = {
    mutations: files.map(([path, text]) => ({
      client_mutation_id: randomUUID(),
      workspace_id: workspaceId,
      device_id: 'dev-phone',
      account_id: 'acct-writer',
      source: 'mobile',
      mutation: { kind: 'upsert', path, body_hash: hash(text), body_size: Buffer.byteLength(text) },
      created_at: new Date().toISOString(),
    })),
    bytes: Object.fromEntries(files.map(([, text]) => [hash(text), Buffer.from(text).toString('base64')])),
  };
  const reply = await fetch(`${url}/push`, { method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body: JSON.stringify(body) });
  if (!reply.ok) throw new Error(`pushing to the cloud workspace failed: ${reply.status}`);
}

// A workspace another device of the writer keeps on the service: its settings, one document and
// two scans.
function seedCloudWorkspace(url: string, token: string, workspaceId: string): Promise<void> {
  return pushFromPhone(url, token, workspaceId, [
    ['.tavlin/settings.json', JSON.stringify({ workspace_id: workspaceId, created_at: '2026-01-01T00:00:00Z' })],
    ['documents/Drafts/From the phone.md', '# From the phone\n\nWritten elsewhere.\n'],
    ['sources/scan.pdf', SCAN],
    ['sources/large-scan.pdf', LARGE_SCAN],
  ]);
}

// The sidebar's account button, named after the signed-in writer, opens the account dialog.
function openAccountDialog(browser: Session['browser']): Promise<unknown> {
  return waitFor('the account button', () =>
    browser.execute(() => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim().endsWith('Writer'));
      if (button) setTimeout(() => button.click(), 0);
      return Boolean(button);
    }),
  );
}

// The app signed in as a previous sign-in left it, on a fresh home whose default workspace is
// open, with the account's other workspace kept on the service.
async function signedInSession(fake: SyncFake, cloudId: string): Promise<{ session: Session; workspace: string; token: string }> {
  const token = storeWriterSession();
  await seedCloudWorkspace(fake.url, token, cloudId);
  const home = makeHome();
  home.env.TAVLIN_SYNC_SERVER_URL = fake.url;
  const session = await startSession({ home });
  await waitForReady(session.browser);
  const workspace = await defaultWorkspace(home);
  return { session, workspace, token };
}

describe('signed in with the hosted service', () => {
  let fake: SyncFake;
  let session: Session;
  const requests: string[] = [];
  const cloudId = `ws-${randomUUID()}`;
  let openRoot = '';
  const windowState = () => execFileSync(closeWindowTool, ['state', String(session.appPid), 'main'], { encoding: 'utf8' }).trim();

  beforeAll(async () => {
    fake = await startSyncFake({ log: (line) => requests.push(line) });
    ({ session, workspace: openRoot } = await signedInSession(fake, cloudId));
    await waitFor('sync to pull', () => requests.some((line) => line.startsWith('GET /pull 200')), 20_000);
  });
  afterAll(async () => {
    await session?.end();
    await fake?.close().catch(() => {});
    clearWriterSession();
  });

  it('creates a token for hosted agents in settings', async () => {
    const { browser } = session;
    await click(browser, 'button', 'Settings');
    await waitForText(browser, 'No tokens yet.', '[data-testid="token-manager"]');
    expect(await browser.execute(() => document.querySelector('[data-testid="token-manager"]')?.textContent ?? '')).toContain(`${fake.url}/mcp`);
    const input = await browser.$('[data-testid="token-manager"] input[aria-label="Token name"]');
    await input.setValue('Claude Desktop');
    await pointerClick(browser, '[data-testid="token-manager"] button', 'Create token');
    await waitForText(browser, 'Token “Claude Desktop” created.', '[data-testid="token-manager"]');
    await browser.execute(() => document.querySelector('[data-testid="settings-agent-connections"]')?.scrollIntoView({ block: 'start' }));
    await savePaintedScreenshot(browser, 'settings-remote-token-created');
    await pointerClick(browser, '[data-testid="token-manager"] button', 'Done');
    await waitFor('the token row', () => browser.execute(() => document.querySelectorAll('[data-testid="token-row"]').length === 1));
    await savePaintedScreenshot(browser, 'settings-remote-token-list');
  });

  it('shows the account and its sync state', async () => {
    const { browser } = session;
    await openAccountDialog(browser);
    await waitForText(browser, 'Signed in as writer@example.org', '[data-testid="account-status"]');
    await waitForText(browser, 'connected', '[data-testid="account-status"]');
    await savePaintedScreenshot(browser, 'account-dialog-signed-in');
    await pointerClick(browser, 'button', 'Close account');
  });

  it("offers the account's other cloud workspace in the connect dialog", async () => {
    const { browser } = session;
    await openAccountDialog(browser);
    await waitForText(browser, 'This account has other Morva workspaces', '[data-testid="account-status"]');
    await pointerClick(browser, 'button', 'Connect to existing workspace…');
    const list = await waitForText(browser, 'Pick a workspace to download into a new local folder.', '[data-testid="connect-workspace"]');
    expect(list).toContain(`${cloudId.slice(0, 15)}…`);
    expect(list).toContain('owner • ');
    await savePaintedScreenshot(browser, 'account-connect-list');
    await pointerClick(browser, 'button', 'Close connect workspace');
    await waitFor('the dialog to close', () => browser.execute(() => !document.querySelector('[data-testid="connect-workspace"]')));
    // Back in the account dialog, which closes too.
    await pointerClick(browser, 'button', 'Close account');
    await waitFor('the account dialog to close', () => browser.execute(() => !document.querySelector('[data-testid="account-status"]')));
  });

  it('closes after the flush limit when the service is gone and writes are queued', async () => {
    const { browser, home } = session;
    await fake.close();
    await click(browser, 'button', 'More actions for Drafts');
    await click(browser, '[role="menuitem"]', 'Add Document');
    await typeIntoLabelled(browser, 'Document title', 'Queued while offline');
    await click(browser, 'button', 'Create');
    await waitFor('the new document', () => existsSync(join(openRoot, 'documents/Drafts')) && readdirSync(join(openRoot, 'documents/Drafts')).some((n) => n.startsWith('queued-while-offline')), 10_000);
    await waitFor('the queued write', () => existsSync(join(openRoot, '.tavlin/sync-queue.json')) && readFileSync(join(openRoot, '.tavlin/sync-queue.json'), 'utf8').includes('queued-while-offline'), 10_000);
    expect(windowState()).toBe('viewable');
    const started = Date.now();
    execFileSync(closeWindowTool, ['close', String(session.appPid), 'main']);
    await waitForLog(home, 'close: push queue not fully flushed; resumes next launch', 15_000);
    await waitFor('main to close', () => windowState() === 'unmapped', 10_000);
    expect(Date.now() - started).toBeLessThan(10_000);
  });
});

// Adopting the account's other cloud workspace: it is downloaded into a new folder inside the
// one chosen (handed over here, as the system folder chooser cannot be driven) and opened.
describe('connecting to a workspace kept on the hosted service', () => {
  let fake: SyncFake;
  let session: Session;
  const cloudId = `ws-${randomUUID()}`;
  let adopted = '';
  let token = '';

  beforeAll(async () => {
    fake = await startSyncFake({});
    ({ session, token } = await signedInSession(fake, cloudId));
  });
  afterAll(async () => {
    await session?.end();
    await fake?.close().catch(() => {});
    clearWriterSession();
  });

  it('downloads it into a new folder inside the chosen one and opens it', async () => {
    const { browser, home } = session;
    const chosen = join(home.env.HOME!, 'Cloud');
    mkdirSync(chosen);
    await openAccountDialog(browser);
    // The dialog adds its line about the account's other workspaces once the service has named
    // them, moving the button below it: the click waits for it, as the case above does.
    await waitForText(browser, 'This account has other Morva workspaces', '[data-testid="account-status"]');
    await pointerClick(browser, 'button', 'Connect to existing workspace…');
    await waitForText(browser, 'Pick a workspace to download into a new local folder.', '[data-testid="connect-workspace"]');
    await browser.execute((folder: string) => ((window as unknown as { __morvaNextFolder?: string }).__morvaNextFolder = folder), chosen);
    await watchRequests(browser);
    await waitFor('the cloud workspace row', () =>
      browser.execute((prefix: string) => {
        const row = [...document.querySelectorAll<HTMLElement>('[data-testid="connect-workspace"] button')].find((b) => b.textContent?.includes(prefix));
        if (row) setTimeout(() => row.click(), 0);
        return Boolean(row);
      }, cloudId.slice(0, 15)),
    );
    await waitForText(browser, "Workspace connected — it's open now.", '[data-testid="connect-workspace"]', 20_000);
    await savePaintedScreenshot(browser, 'account-connect-done');
    const created = readdirSync(chosen);
    expect(created).toHaveLength(1);
    const root = join(chosen, created[0]);
    expect(readFileSync(join(root, 'documents/Drafts/From the phone.md'), 'utf8')).toBe('# From the phone\n\nWritten elsewhere.\n');
    expect(JSON.parse(readFileSync(join(root, '.tavlin/settings.json'), 'utf8')).workspace_id).toBe(cloudId);
    // The binary file arrives whole, written through the shell's raw-bytes transfer; the large
    // one is downloaded by the shell into its file, its bytes never passing through the page.
    expect(readFileSync(join(root, 'sources/scan.pdf')).equals(SCAN)).toBe(true);
    const seen = await requestsTo(browser);
    expect(seen).toContain(bytesRequest('write_atomic', join(root, 'sources/scan.pdf')));
    expect(readFileSync(join(root, 'sources/large-scan.pdf')).equals(LARGE_SCAN)).toBe(true);
    expect(seen.some((url) => url.startsWith(`${bytesRequest('write_sync_body', join(root, 'sources/large-scan.pdf'))}&`))).toBe(true);
    expect(seen.filter((url) => url.includes('/body?') && url.includes(hash(LARGE_SCAN)))).toEqual([]);
    adopted = root;
  });

  it('pulls large scans from the other device into their files, and refuses one that does not match its hash', async () => {
    const { browser, home } = session;
    expect(adopted).not.toBe('');
    await watchRequests(browser);
    const good = randomBytes(2 * 1024 * 1024 + 5);
    const damaged = randomBytes(2 * 1024 * 1024);
    // The service answers the damaged scan's download with other bytes than the ones pushed.
    fake.tamper(hash(damaged), Buffer.concat([damaged.subarray(0, 1024), Buffer.alloc(damaged.length - 1024)]));
    await pushFromPhone(fake.url, token, cloudId, [
      ['sources/later-scan.pdf', good],
      ['sources/damaged-scan.pdf', damaged],
    ]);
    const landed = join(adopted, 'sources/later-scan.pdf');
    await waitFor('the later scan in place', () => existsSync(landed) && readFileSync(landed).equals(good), 20_000);
    await waitForLog(home, 'fetch.body_hash_mismatch', 10_000);
    expect(existsSync(join(adopted, 'sources/damaged-scan.pdf'))).toBe(false);
    const seen = await requestsTo(browser);
    expect(seen.some((url) => url.startsWith(`${bytesRequest('write_sync_body', landed)}&`))).toBe(true);
    expect(seen.some((url) => url.startsWith(`${bytesRequest('write_sync_body', join(adopted, 'sources/damaged-scan.pdf'))}&`))).toBe(true);
    // Neither body came into the page, and the damaged one is owed, to be fetched again.
    expect(seen.filter((url) => url.includes('/body?') && (url.includes(hash(good)) || url.includes(hash(damaged))))).toEqual([]);
    await waitFor('the damaged scan owed in the cursor', () => {
      const cursor = JSON.parse(readFileSync(join(adopted, '.tavlin/sync-cursor.json'), 'utf8')) as { pending_bodies?: Record<string, string> };
      return cursor.pending_bodies?.['sources/damaged-scan.pdf'] === hash(damaged);
    }, 10_000);
    // The session's bearer travelled with the downloads and appears nowhere in the log.
    expect(readLog(home)).not.toContain(token.split('.')[1]);
  });
});

// The whole memory of the app's processes (resident), in MiB.
function residentMiB(pid: number): number {
  let kib = 0;
  for (const p of descendantPids(pid)) {
    try {
      kib += Number(/VmRSS:\s+(\d+)/u.exec(readFileSync(`/proc/${p}/status`, 'utf8'))?.[1] ?? 0);
    } catch {
      // the process ended meanwhile
    }
  }
  return kib / 1024;
}

// A service that misbehaves on some large bodies: one cut short, one with a false length, one
// without end. Each is tried again on its own while every other change arrives, the account
// dialog says which file cannot be downloaded, memory stays bounded, and a body the service sends
// whole again arrives with no further edit.
describe('a hosted service that sends large bodies badly', () => {
  let fake: SyncFake;
  let session: Session;
  let root = '';
  let token = '';
  const served: string[] = [];

  beforeAll(async () => {
    fake = await startSyncFake({ log: (line) => served.push(line) });
    ({ session, workspace: root, token } = await signedInSession(fake, `ws-${randomUUID()}`));
    await waitFor('the workspace confirmed on the service', () => existsSync(join(root, '.tavlin/sync-cursor.json')) && readFileSync(join(root, '.tavlin/sync-cursor.json'), 'utf8').includes('settings.json'), 30_000);
  });
  afterAll(async () => {
    await session?.end();
    await fake?.close().catch(() => {});
    clearWriterSession();
  });

  it('retries each failed body alone while the rest arrives, shows the failure and stays within its memory', async () => {
    const { browser, appPid } = session;
    const workspaceId = JSON.parse(readFileSync(join(root, '.tavlin/settings.json'), 'utf8')).workspace_id as string;
    const hostile = [
      ['sources/cut-short.pdf', randomBytes(1024 * 1024 + 11), 'short'],
      ['sources/false-length.pdf', randomBytes(8 * 1024 * 1024), 'false-length'],
      ['sources/endless.pdf', randomBytes(40 * 1024 * 1024), 'endless'],
    ] as const;
    const good = randomBytes(20 * 1024 * 1024);
    const rest = residentMiB(appPid);
    let peak = rest;
    const sampler = setInterval(() => (peak = Math.max(peak, residentMiB(appPid))), 100);
    try {
      for (const [, bytes, mode] of hostile) fake.misbehave(hash(bytes), mode);
      for (const [path, bytes] of hostile) await pushFromPhone(fake.url, token, workspaceId, [[path, bytes]]);
      await pushFromPhone(fake.url, token, workspaceId, [['sources/good-scan.pdf', good], ['documents/Drafts/After the bad ones.md', '# After\n\nArrived.\n']]);
      await waitFor('the good scan', () => existsSync(join(root, 'sources/good-scan.pdf')) && readFileSync(join(root, 'sources/good-scan.pdf')).equals(good), 60_000);
      await waitFor('the document after them', () => existsSync(join(root, 'documents/Drafts/After the bad ones.md')), 30_000);
      for (const [path] of hostile) expect(existsSync(join(root, path)), path).toBe(false);
      // Each failed body is asked for again, on its own.
      await waitFor('every failed body asked for again', () => hostile.every(([, , mode]) => served.filter((l) => l.endsWith(`(${mode})`)).length >= 2), 60_000);
      await openAccountDialog(browser);
      const shown = await waitForText(browser, 'Could not download', '[data-testid="account-status"]', 60_000);
      expect(shown).toMatch(/Could not download (cut-short|false-length|endless)\.pdf/u);
      await savePaintedScreenshot(browser, 'account-dialog-download-failed');
      await pointerClick(browser, 'button', 'Close account');
      // A change made later still arrives.
      await pushFromPhone(fake.url, token, workspaceId, [['documents/Drafts/Later still.md', '# Later\n\nStill arriving.\n']]);
      await waitFor('the later document', () => existsSync(join(root, 'documents/Drafts/Later still.md')), 30_000);
      // Sent whole again, each body arrives with no further edit.
      for (const [, bytes] of hostile) fake.misbehave(hash(bytes), null);
      for (const [path, bytes] of hostile) {
        await waitFor(`${path} once it is sent whole`, () => existsSync(join(root, path)) && readFileSync(join(root, path)).equals(bytes), 120_000);
      }
    } finally {
      clearInterval(sampler);
    }
    console.log(`hostile bodies: memory at rest ${rest.toFixed(0)} MiB, peak ${peak.toFixed(0)} MiB, ${(peak - rest).toFixed(0)} MiB above rest`);
    expect(peak - rest, `memory above rest (rest ${rest.toFixed(0)} MiB, peak ${peak.toFixed(0)} MiB)`).toBeLessThan(300);
    // No temporary file of a refused body is left behind.
    expect(readdirSync(join(root, 'sources')).filter((n) => n.includes('.tavlin-tmp-'))).toEqual([]);
  }, 360_000);
});
