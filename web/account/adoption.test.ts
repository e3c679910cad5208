// Adopting a cloud workspace from the hosted-service fake into a real folder.
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { fakeToken, startSyncFake, type SyncFake } from '../../tools/tavlin-sync-fake/fake.mjs';
import { createNodeFs, sha256Hex, type WorkspaceFs } from '../workspace';
import { AdoptError, adoptErrorMessage, adoptWorkspace, toAdoptError } from './adoption';
import { bytesToBase64, type Mutation } from './sync/protocol';

const token = fakeToken('writer');
let fake: SyncFake;
let fs: WorkspaceFs;
let base: string;
let workspaceId: string;

const bytes = (text: string) => new TextEncoder().encode(text);

/** Pushes mutations as another device of the writer would, 20 at a time. */
async function seed(mutations: { mutation: Mutation; text?: string }[]): Promise<void> {
  for (let i = 0; i < mutations.length; i += 20) {
    const slice = mutations.slice(i, i + 20);
    const body = {
      mutations: slice.map(({ mutation }) => ({
        client_mutation_id: crypto.randomUUID(),
        workspace_id: workspaceId,
        device_id: 'dev-other',
        account_id: 'acct-writer',
        source: 'app',
        mutation,
        created_at: new Date().toISOString(),
      })),
      bytes: Object.fromEntries(slice.filter((m) => m.text !== undefined).map(({ text }) => [sha256Hex(bytes(text!)), bytesToBase64(bytes(text!))])),
    };
    const reply = await fetch(`${fake.url}/push`, { method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body: JSON.stringify(body) });
    expect(reply.status).toBe(200);
  }
}

const upsert = (path: string, text: string, prior?: string) => ({
  mutation: { kind: 'upsert' as const, path, body_hash: sha256Hex(bytes(text)), body_size: bytes(text).length, ...(prior ? { prior_body_hash: sha256Hex(bytes(prior)) } : {}) },
  text,
});

const options = (rootPath: string, getToken: () => Promise<string | null> = async () => token) => ({
  rootPath,
  workspaceId,
  accountId: 'acct-writer',
  fs,
  serverUrl: fake.url,
  getToken,
});

beforeEach(async () => {
  fake = await startSyncFake();
  fs = await createNodeFs();
  base = await mkdtemp(join(tmpdir(), 'adopt-'));
  workspaceId = `ws-${crypto.randomUUID()}`;
});
afterEach(async () => {
  await fake.close();
  await rm(base, { recursive: true, force: true });
});

describe('adopting a cloud workspace', () => {
  it('replays the log: a file created, renamed and edited in one page arrives at its final path', async () => {
    const settings = JSON.stringify({ workspace_id: workspaceId, created_at: '2026-01-01T00:00:00Z' });
    await seed([
      upsert('.tavlin/settings.json', settings),
      upsert('documents/Drafts/a.md', 'first'),
      { mutation: { kind: 'rename', from_path: 'documents/Drafts/a.md', to_path: 'documents/Drafts/b.md', body_hash: sha256Hex(bytes('first')) } },
      upsert('documents/Drafts/b.md', 'final', 'first'),
      upsert('bits/one.md', 'a bit'),
    ]);
    const root = join(base, 'target');
    const progress: number[] = [];
    const result = await adoptWorkspace({ ...options(root), onProgress: (n) => progress.push(n) });
    expect(result.skippedBodies).toBe(0);
    expect(progress.length).toBe(1);
    expect(await readFile(join(root, 'documents/Drafts/b.md'), 'utf8')).toBe('final');
    expect(existsSync(join(root, 'documents/Drafts/a.md'))).toBe(false);
    expect(await readFile(join(root, 'bits/one.md'), 'utf8')).toBe('a bit');
    // The settings came from the service; the missing folders file was written with a default folder.
    expect(JSON.parse(await readFile(join(root, '.tavlin/settings.json'), 'utf8')).workspace_id).toBe(workspaceId);
    expect(JSON.parse(await readFile(join(root, '.tavlin/folders.json'), 'utf8'))).toMatchObject({ folders: [{ name: 'Drafts', color: 'amber' }] });
    const cursor = JSON.parse(await readFile(join(root, '.tavlin/sync-cursor.json'), 'utf8'));
    expect(cursor).toMatchObject({ account_id: 'acct-writer', last_server_seq: '5' });
    expect(cursor.last_synced_hashes['documents/Drafts/b.md']).toBe(sha256Hex(bytes('final')));
  });

  it('needs a second pull after a full page of exactly 500 mutations', async () => {
    await seed(Array.from({ length: 500 }, (_, i) => upsert(`bits/b${i}.md`, `bit ${i}`)));
    const pullsBefore = fake.counters.pulls;
    // Plain writes instead of durable ones: five hundred syncs would only make the case slow.
    const durable = fs;
    fs = { ...durable, writeAtomic: (path, content) => writeFile(path, content) };
    const result = await adoptWorkspace(options(join(base, 'target')));
    fs = durable;
    expect(result.applied).toBe(500);
    expect(fake.counters.pulls - pullsBefore).toBe(2);
    // No settings arrived: both metadata files are made for the chosen workspace.
    expect(JSON.parse(await readFile(join(base, 'target/.tavlin/settings.json'), 'utf8')).workspace_id).toBe(workspaceId);
  }, 30_000);

  it('refuses a folder that is not empty and a settings file of another workspace', async () => {
    const full = join(base, 'full');
    await mkdir(join(full, '.git'), { recursive: true });
    await writeFile(join(full, '._resource'), '');
    await writeFile(join(full, 'notes.txt'), 'mine');
    await expect(adoptWorkspace(options(full))).rejects.toMatchObject({ kind: 'target_not_empty', message: 'target folder is not empty (1 entries)' });
    expect(await readFile(join(full, 'notes.txt'), 'utf8')).toBe('mine');

    await seed([upsert('.tavlin/settings.json', JSON.stringify({ workspace_id: 'ws-someone-else', created_at: '2026-01-01T00:00:00Z' }))]);
    const error = await adoptWorkspace(options(join(base, 'target'))).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AdoptError);
    expect((error as AdoptError).kind).toBe('settings_mismatch');
    expect(adoptErrorMessage(error)).toBe("The downloaded workspace doesn't match the one you picked. Nothing was kept — try again.");
  });

  it('retries a refused first pull once with a fresh token', async () => {
    await seed([upsert('bits/one.md', 'a bit')]);
    const tokens = ['not-a-token', token];
    const result = await adoptWorkspace(options(join(base, 'retried'), async () => tokens.shift() ?? token));
    expect(result.applied).toBe(1);
    await expect(adoptWorkspace(options(join(base, 'refused'), async () => 'not-a-token'))).rejects.toMatchObject({ kind: 'signed_out' });
    await expect(adoptWorkspace(options(join(base, 'none'), async () => null))).rejects.toMatchObject({
      kind: 'signed_out',
      message: 'Signed out during setup — sign in and retry.',
    });
  });

  it('maps failures to their kinds and texts', () => {
    const abort = new DOMException('stop', 'AbortError');
    expect(toAdoptError(abort)).toMatchObject({ kind: 'cancelled', message: 'Cancelled' });
    expect(toAdoptError(new Error('boom'))).toMatchObject({ kind: 'generic', message: 'boom' });
    expect(adoptErrorMessage(new AdoptError('signed_out', 'x'))).toBe('Morva sync needs you to sign in again.');
    expect(adoptErrorMessage(new AdoptError('target_not_empty', 'x'))).toBe("The chosen folder isn't empty — pick an empty location.");
    expect(adoptErrorMessage(new AdoptError('generic', 'pull returned 500'))).toBe('pull returned 500');
  });

  it('a cancelled adoption stops before the next page', async () => {
    await seed([upsert('bits/one.md', 'a bit')]);
    const controller = new AbortController();
    controller.abort();
    await expect(adoptWorkspace({ ...options(join(base, 'cancelled')), signal: controller.signal })).rejects.toMatchObject({ kind: 'cancelled' });
  });
});
