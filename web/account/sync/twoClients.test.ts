// Two devices of one writer on the hosted-service fake: edits travel, bursts coalesce, conflicts
// keep both texts, and nothing the service sends can write outside the synced set.
import { existsSync } from 'node:fs';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { fakeToken, startSyncFake, type SyncFake } from '../../../tools/tavlin-sync-fake/fake.mjs';
import { sha256Hex } from '../../workspace';
import { bytesToBase64 } from './protocol';
import { makeDevice, type Device } from './testing/devices';

const timing = { pushDebounceMs: 150, queuePersistDebounceMs: 20, backoffMs: [20, 40, 80], pollMs: 60_000 };
const token = fakeToken('writer');
const DOC = 'documents/Drafts/essay.md';

let fake: SyncFake;
let devices: Device[];
let workspaceId: string;

// A socket that never opens: the device pulls only when the test says so.
class SilentSocket {
  onopen = null;
  onclose = null;
  onmessage = null;
  onerror = null;
  send(): void {}
  close(): void {}
}

async function device(name: string, options: { socket?: boolean; pushDebounceMs?: number } = {}): Promise<Device> {
  const d = await makeDevice({
    name,
    serverUrl: fake.url,
    token,
    workspaceId,
    timing: { ...timing, pushDebounceMs: options.pushDebounceMs ?? timing.pushDebounceMs },
    ...(options.socket === false ? { WebSocket: SilentSocket as unknown as typeof WebSocket } : {}),
  });
  devices.push(d);
  return d;
}

const until = async (what: string, probe: () => Promise<boolean> | boolean, timeoutMs = 8_000): Promise<void> => {
  const deadline = Date.now() + timeoutMs;
  while (!(await probe())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
};

const connected = (d: Device) => until(`${d.name} to connect`, () => d.last()?.connection === 'connected');

beforeEach(async () => {
  fake = await startSyncFake();
  devices = [];
  workspaceId = `ws-${crypto.randomUUID()}`;
});
afterEach(async () => {
  for (const d of devices) await d.dispose();
  await fake.close();
});

describe('two devices on the hosted-service fake', () => {
  it('an edit on one appears on the other, through the poke socket', async () => {
    const a = await device('a');
    const b = await device('b');
    await a.start();
    await b.start();
    await connected(a);
    await connected(b);
    await a.write(DOC, '# Essay\n\nFirst draft.\n');
    await until('the edit on b', () => b.applied.flat().some((c) => c.path === DOC));
    expect(await b.read(DOC)).toBe('# Essay\n\nFirst draft.\n');
    expect(fake.files(workspaceId).get(DOC)).toBe(sha256Hex('# Essay\n\nFirst draft.\n'));
  });

  it('ten quick saves make one queued entry and one push', async () => {
    // The pause before a push is long enough that a loaded machine still writes all ten within it.
    const a = await device('a', { pushDebounceMs: 1_500 });
    await a.start();
    await connected(a);
    await until('the empty baseline to settle', () => a.client.snapshot(workspaceId)?.queue.entries.length === 0);
    const pushesBefore = fake.counters.pushes;
    for (let i = 1; i <= 10; i++) await a.write(DOC, `draft ${i}\n`);
    expect(a.client.snapshot(workspaceId)?.queue.entries).toHaveLength(1);
    await until('the push', () => fake.files(workspaceId).get(DOC) === sha256Hex('draft 10\n'));
    await until('the queue to drain', () => a.last()?.queue.entries.length === 0);
    expect(fake.counters.pushes - pushesBefore).toBe(1);
    expect(fake.pushLog.at(-1)?.count).toBe(1);
  });

  it('a conflict leaves the incoming text at the path and the local text in a conflict copy on both devices', async () => {
    const a = await device('a');
    // b pulls only when it is told to or after its own push, so its edit is made without a's.
    const b = await device('b', { socket: false });
    await a.start();
    await b.start();
    await connected(a);
    await a.write(DOC, 'base\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    expect(await b.read(DOC)).toBe('base\n');

    await a.write(DOC, 'from a\n');
    await a.client.flush(workspaceId, 5_000);
    await b.write(DOC, 'from b\n');
    await b.client.flush(workspaceId, 5_000);

    const copyOn = async (d: Device) => {
      const names = await readdir(join(d.root, 'documents/Drafts'));
      return names.find((n) => n.startsWith('essay.conflict-'));
    };
    for (const d of [a, b]) {
      await until(`the copy on ${d.name}`, async () => (await copyOn(d)) !== undefined && (await d.read(DOC)) === 'from a\n');
      expect(await d.read(`documents/Drafts/${await copyOn(d)}`)).toBe('from b\n');
    }
    const copy = await copyOn(b);
    const tag = b.deviceId.replace(/^dev-/u, '').replace(/-/gu, '').slice(0, 6);
    expect(copy).toBe(`essay.conflict-${tag}-${sha256Hex('from b\n').slice(0, 8)}.md`);
    expect(b.conflicts).toHaveLength(1);
    expect(b.conflicts[0]).toMatchObject({ path: DOC, conflict_copy_path: `documents/Drafts/${copy}`, losing_hash: sha256Hex('from b\n') });
    expect(a.conflicts).toHaveLength(0);
  });

  it('after a pull-side conflict the losing local upsert leaves the queue and the copy takes its place', async () => {
    const a = await device('a');
    const b = await device('b', { socket: false });
    await a.start();
    await b.start();
    await a.write(DOC, 'base\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    expect(await b.read(DOC)).toBe('base\n');

    await a.write(DOC, 'from a\n');
    await a.client.flush(workspaceId, 5_000);
    // b's edit is queued but not pushed when its pull meets a's edit.
    await b.write(DOC, 'from b\n');
    await b.client.pull(workspaceId);
    const queue = b.client.snapshot(workspaceId)?.queue.entries.map((e) => e.envelope.mutation) ?? [];
    expect(queue.some((m) => m.kind === 'upsert' && m.path === DOC)).toBe(false);
    expect(queue).toContainEqual(expect.objectContaining({ kind: 'upsert', body_hash: sha256Hex('from b\n') }));
    expect(await b.read(DOC)).toBe('from a\n');
    await b.client.flush(workspaceId, 5_000);
    expect(fake.files(workspaceId).get(DOC)).toBe(sha256Hex('from a\n'));
  });

  it('a file created, renamed and edited in one page arrives under its new name with its last text', async () => {
    const a = await device('a');
    const b = await device('b', { socket: false });
    await a.start();
    await b.start();
    await a.write('documents/Drafts/first.md', 'one\n');
    await a.client.flush(workspaceId, 5_000);
    await a.rename('documents/Drafts/first.md', 'documents/Drafts/second.md');
    await a.write('documents/Drafts/second.md', 'one\ntwo\n');
    await a.client.flush(workspaceId, 5_000);
    // a's own changes come back in its pulls without moving anything back.
    await a.client.pull(workspaceId);
    expect(await a.read('documents/Drafts/second.md')).toBe('one\ntwo\n');
    await b.client.pull(workspaceId);
    expect(await b.read('documents/Drafts/first.md')).toBeNull();
    expect(await b.read('documents/Drafts/second.md')).toBe('one\ntwo\n');
  });

  it('a body that does not hash to its name is refused and nothing is written', async () => {
    const a = await device('a');
    const b = await device('b', { socket: false });
    await a.start();
    await b.start();
    await a.write(DOC, 'genuine\n');
    await a.client.flush(workspaceId, 5_000);
    fake.tamper(sha256Hex('genuine\n'), 'tampered\n');
    await b.client.pull(workspaceId);
    expect(await b.read(DOC)).toBeNull();
    expect(b.last()?.cursor.last_synced_hashes[DOC]).toBeUndefined();
  });

  it('pulled paths outside the synced set are never written', async () => {
    const b = await device('b');
    await b.start();
    await b.client.flush(workspaceId, 5_000);
    const queueBefore = await readFile(join(b.root, '.tavlin/sync-queue.json'), 'utf8');
    const evil = ['../escape.md', '/tmp/absolute.md', '.git/config', '.tavlin/sync-queue.json', 'documents/../../up.md', 'documents/a\\b.md'];
    const body = new TextEncoder().encode('{"version":1,"entries":[]}');
    const hash = sha256Hex(body);
    const mutations = evil.map((path) => ({
      client_mutation_id: crypto.randomUUID(),
      workspace_id: workspaceId,
      device_id: 'dev-evil',
      account_id: 'acct-writer',
      source: 'app',
      mutation: { kind: 'upsert', path, body_hash: hash, body_size: body.length },
      created_at: new Date().toISOString(),
    }));
    const reply = await fetch(`${fake.url}/push`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ mutations, bytes: { [hash]: bytesToBase64(body) } }),
    });
    expect(reply.status).toBe(200);
    await b.client.pull(workspaceId);
    expect(existsSync(join(b.root, '../escape.md'))).toBe(false);
    expect(existsSync(join(b.root, '.git'))).toBe(false);
    expect(existsSync(join(b.root, '../up.md'))).toBe(false);
    expect(await readFile(join(b.root, '.tavlin/sync-queue.json'), 'utf8')).toBe(queueBefore);
    expect(b.last()?.cursor.last_server_seq).toBe(String(fake.log(workspaceId).length));
  });

  it('a corrupt cursor is moved aside and the workspace re-baselined', async () => {
    const a = await device('a');
    await mkdir(join(a.root, '.tavlin'), { recursive: true });
    await mkdir(join(a.root, 'documents/Drafts'), { recursive: true });
    await writeFile(join(a.root, '.tavlin/sync-cursor.json'), '{"version":1,');
    await writeFile(join(a.root, DOC), 'written while closed\n');
    await a.start();
    expect(a.client.snapshot(workspaceId)).toMatchObject({ connection: expect.not.stringMatching(/^error$/u), error: null });
    await until('the baseline upload', () => fake.files(workspaceId).get(DOC) === sha256Hex('written while closed\n'));
    const names = await readdir(join(a.root, '.tavlin'));
    expect(names.some((n) => /^sync-cursor\.corrupt-.+\.json$/u.test(n))).toBe(true);
    expect(JSON.parse(await readFile(join(a.root, '.tavlin/sync-cursor.json'), 'utf8')).account_id).toBe('acct-writer');
    expect(fake.files(workspaceId).get(DOC)).toBe(sha256Hex('written while closed\n'));
  });

  it('a session that is no longer the active one reports nothing', async () => {
    const a = await device('a');
    await a.start();
    await a.client.flush(workspaceId, 5_000);
    const otherId = `ws-${crypto.randomUUID()}`;
    const other = await makeDevice({ name: 'other', serverUrl: fake.url, token, workspaceId: otherId, timing });
    try {
      // The same client opens a second workspace, which becomes the active one.
      await a.client.start({ workspaceId: otherId, rootPath: other.root, fs: other.fs, serverUrl: fake.url, token });
      const seen = a.states.length;
      await a.client.pull(workspaceId);
      await a.client.syncNow(workspaceId);
      expect(a.states.length).toBe(seen);
    } finally {
      await a.client.stop(otherId);
      await other.dispose();
    }
  });
});
