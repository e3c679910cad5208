// Two devices of one writer on the hosted-service fake: edits travel, bursts coalesce, conflicts
// keep both texts, and nothing the service sends can write outside the synced set.
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { fakeToken, startSyncFake, type SyncFake } from '../../../tools/tavlin-sync-fake/fake.mjs';
import { CONDITION_WAIT_MS } from '../../core/testing/waits';
import { createNodeFs, createWorkspaceStorage, isTempFileName, sha256Hex } from '../../workspace';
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

const until = async (what: string, probe: () => Promise<boolean> | boolean, timeoutMs = 3 * CONDITION_WAIT_MS): Promise<void> => {
  const deadline = Date.now() + timeoutMs;
  while (!(await probe())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
};

// Device b, which runs `save` once just before its next write of a file ending in `at` (or that
// `at` picks) after `arm()`; it pushes only when flushed and pulls only when told.
async function deviceSavingAt(at: string | ((path: string) => boolean), save: () => Promise<void>): Promise<Device & { arm(): void; armed(): boolean }> {
  const due = typeof at === 'string' ? (path: string) => path.endsWith(at) : at;
  let armed = false;
  const b = await makeDevice({
    name: 'b',
    serverUrl: fake.url,
    token,
    workspaceId,
    timing: { ...timing, pushDebounceMs: 60_000 },
    WebSocket: SilentSocket as unknown as typeof WebSocket,
    wrapFs: (fs) => ({
      ...fs,
      writeAtomic: async (path, content) => {
        if (armed && due(path)) {
          armed = false;
          await save();
        }
        return fs.writeAtomic(path, content);
      },
    }),
  });
  devices.push(b);
  return Object.assign(b, { arm: () => void (armed = true), armed: () => armed });
}

// Changes as another program on the service would send them, made by hand.
async function pushRaw(mutations: unknown[], bodies: string[] = []): Promise<void> {
  const bytes: Record<string, string> = {};
  for (const text of bodies) bytes[sha256Hex(text)] = bytesToBase64(new TextEncoder().encode(text));
  const reply = await fetch(`${fake.url}/push`, {
    method: 'POST',
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: JSON.stringify({
      mutations: mutations.map((mutation) => ({
        client_mutation_id: crypto.randomUUID(),
        workspace_id: workspaceId,
        device_id: 'dev-other',
        account_id: 'acct-writer',
        source: 'app',
        mutation,
        created_at: new Date().toISOString(),
      })),
      bytes,
    }),
  });
  expect(reply.status).toBe(200);
}
const upsertOf = (path: unknown, text: string, prior?: string) => ({
  kind: 'upsert',
  path,
  body_hash: sha256Hex(text),
  body_size: new TextEncoder().encode(text).length,
  ...(prior === undefined ? {} : { prior_body_hash: sha256Hex(prior) }),
});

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
      // The copy's own name, not the temporary file of its write while that is under way.
      return names.find((n) => n.startsWith('essay.conflict-') && !isTempFileName(n));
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
    // The device whose version stands is told of the copy that keeps the other one.
    expect(a.conflicts).toEqual([expect.objectContaining({ path: DOC, conflict_copy_path: `documents/Drafts/${copy}`, other_device: true })]);
  });

  it('after a pull-side conflict the losing local upsert leaves the queue and the copy takes its place', async () => {
    const a = await device('a');
    const b = await device('b', { socket: false, pushDebounceMs: 60_000 });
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

describe('two devices end with the same files', () => {
  const copiesOn = async (d: Device) => [...(await d.files()).keys()].filter((p) => p.includes('.conflict-'));

  it('a save made while the answer to the previous push is lost is no conflict with that push', async () => {
    // The retry waits long enough for the second save to be queued while the first is unanswered.
    const a = await makeDevice({ name: 'a', serverUrl: fake.url, token, workspaceId, timing: { ...timing, backoffMs: [400] } });
    devices.push(a);
    const b = await device('b', { socket: false });
    await a.start();
    await b.start();
    await a.client.flush(workspaceId, 5_000);
    fake.dropNext('push', 'after');
    await a.write(DOC, 'one\n');
    await until('the first save on the service', () => fake.files(workspaceId).get(DOC) === sha256Hex('one\n'));
    await a.write(DOC, 'one\ntwo\n');
    expect(await a.client.flush(workspaceId, 5_000)).toBe(true);
    await b.client.pull(workspaceId);
    expect(fake.files(workspaceId).get(DOC)).toBe(sha256Hex('one\ntwo\n'));
    expect(a.conflicts).toEqual([]);
    for (const d of [a, b]) {
      expect(await d.read(DOC)).toBe('one\ntwo\n');
      expect(await copiesOn(d)).toEqual([]);
    }
  });
  it("a save made while sync writes the file is put back and meets the other device's version as a conflict", async () => {
    const a = await device('a', { socket: false });
    // The writer saves b's DOC just as b's pull writes a's version over it.
    const b = await deviceSavingAt(DOC, () => b.write(DOC, 'base\nfrom b\n'));
    await a.start();
    await b.start();
    await a.write(DOC, 'base\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    await a.write(DOC, 'base\nfrom a\n');
    await a.client.flush(workspaceId, 5_000);
    b.arm();
    await b.client.pull(workspaceId);
    expect(b.armed()).toBe(false);
    expect(await b.read(DOC)).toBe('base\nfrom b\n');
    expect(await b.client.flush(workspaceId, 5_000)).toBe(true);
    await a.client.pull(workspaceId);
    const [onA, onB] = [await a.files(), await b.files()];
    expect(onA).toEqual(onB);
    expect(onA.get(DOC)).toBe('base\nfrom a\n');
    expect([...onA.values()]).toContain('base\nfrom b\n');
  });

  it('a save made from the text shown before, after a pull put a new version at the path and before the app was told, keeps that version in a copy', async () => {
    const a = await device('a', { socket: false });
    // The editor on b saves the text it showed before, once the pull has written a's version
    // (the pull then writes its cursor) and before the app hears of it.
    const b = await deviceSavingAt('sync-cursor.json', () => b.write(DOC, 'base\nfrom b\n'));
    await a.start();
    await b.start();
    await a.write(DOC, 'base\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    await a.write(DOC, 'base\nfrom a\n');
    await a.client.flush(workspaceId, 5_000);
    b.arm();
    await b.client.pull(workspaceId);
    expect(b.armed()).toBe(false);
    await until('the copy on b', async () => [...(await b.files()).values()].includes('base\nfrom a\n'));
    expect(await b.read(DOC)).toBe('base\nfrom b\n');
    expect(await b.client.flush(workspaceId, 5_000)).toBe(true);
    await a.client.pull(workspaceId);
    const [onA, onB] = [await a.files(), await b.files()];
    expect(onA).toEqual(onB);
    expect([...onA.values()]).toEqual(expect.arrayContaining(['base\nfrom a\n', 'base\nfrom b\n']));
    expect(b.conflicts).toEqual([expect.objectContaining({ path: DOC, other_device: true })]);
  });

  it('a push that waited for a pull sends what the queue holds after it, not the version the pull kept in a copy', async () => {
    const a = await device('a', { socket: false });
    // b starts a push just as its pull writes the conflict copy of b's queued save.
    const b = await deviceSavingAt((path) => path.includes('.conflict-'), async () => {
      void b.client.flush(workspaceId, 5_000);
      await new Promise((r) => setTimeout(r, 100));
    });
    await a.start();
    await b.start();
    await a.write(DOC, 'base\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    await a.write(DOC, 'base\nfrom a\n');
    await a.client.flush(workspaceId, 5_000);
    await b.write(DOC, 'base\nfrom b\n');
    b.arm();
    await b.client.pull(workspaceId);
    expect(b.armed()).toBe(false);
    expect(await b.client.flush(workspaceId, 5_000)).toBe(true);
    await a.client.pull(workspaceId);
    expect(fake.files(workspaceId).get(DOC)).toBe(sha256Hex('base\nfrom a\n'));
    const [onA, onB] = [await a.files(), await b.files()];
    expect(onA).toEqual(onB);
    expect(onA.get(DOC)).toBe('base\nfrom a\n');
    expect([...onA.values()]).toContain('base\nfrom b\n');
  });

  it("a page of older changes does not leave another device's older version over this device's newer one", async () => {
    const a = await device('a', { socket: false });
    const b = await device('b', { socket: false, pushDebounceMs: 60_000 });
    await a.start();
    await b.start();
    await a.write(DOC, 'base\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    await a.write(DOC, 'base\nfrom a\n');
    await a.client.flush(workspaceId, 5_000);
    // A whole page of other changes after a's edit, so b's own next ones come a page later.
    for (let i = 0; i < 100; i += 20) {
      await pushRaw(Array.from({ length: 20 }, (_, k) => upsertOf(`documents/Drafts/other-${i + k}.md`, 'other\n')), ['other\n']);
    }
    // b's save meets a's edit on the service and takes it; b's next save goes up on top of it.
    // The pull that follows the conflict fails, so b's pull is still before a's edit.
    fake.dropNext('pull', 'before');
    await b.write(DOC, 'base\nfrom b\n');
    await b.client.flush(workspaceId, 5_000);
    expect(await b.read(DOC)).toBe('base\nfrom a\n');
    await b.write(DOC, 'base\nfrom a\nthen b\n');
    await b.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    await b.client.pull(workspaceId);
    expect(b.last()?.cursor.last_server_seq).toBe(String(fake.log(workspaceId).length));
    expect(fake.files(workspaceId).get(DOC)).toBe(sha256Hex('base\nfrom a\nthen b\n'));
    expect(await b.read(DOC)).toBe('base\nfrom a\nthen b\n');
  });
});

describe('what the service has reaches the folder even when the log went past it', () => {
  // b has written its own version of DOC while a's version waits on the service with its body
  // missing; b's pull goes past a's version without it.
  async function bPassesAsVersionWithoutItsBody(): Promise<{ a: Device; b: Device }> {
    const a = await device('a', { socket: false });
    const b = await device('b', { socket: false, pushDebounceMs: 60_000 });
    await a.start();
    await b.start();
    await a.write(DOC, 'base\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    await a.write(DOC, 'base\nfrom a\n');
    await a.client.flush(workspaceId, 5_000);
    fake.hide(sha256Hex('base\nfrom a\n'));
    await b.write(DOC, 'base\nfrom b\n');
    await b.client.pull(workspaceId);
    expect(b.last()?.cursor.last_server_seq).toBe(String(fake.log(workspaceId).length));
    return { a, b };
  }

  it("a push answered with a conflict puts the service's version at the path", async () => {
    const { a, b } = await bPassesAsVersionWithoutItsBody();
    fake.reveal(sha256Hex('base\nfrom a\n'));
    expect(await b.client.flush(workspaceId, 5_000)).toBe(true);
    await a.client.pull(workspaceId);
    await b.client.pull(workspaceId);
    expect(await b.read(DOC)).toBe('base\nfrom a\n');
    expect(await a.files()).toEqual(await b.files());
    expect([...(await b.files()).values()]).toContain('base\nfrom b\n');
  });

  it('a push conflict hands the path it replaced and the copy it made to the open document and the list, and the other device is told of the copy', async () => {
    const a = await device('a', { socket: false });
    const b = await device('b', { socket: false, pushDebounceMs: 60_000 });
    await a.start();
    await b.start();
    const draft = (body: string) => `---\nid: doc-1\ntitle: Shared draft\nfolder_id: f-1\ncreated_at: '2026-01-01'\nupdated_at: '2026-01-01'\nlast_opened_at: '2026-01-01'\n---\n\n${body}\n`;
    await a.write(DOC, draft('base'));
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    await a.write(DOC, draft('base GAMMA'));
    await a.client.flush(workspaceId, 5_000);
    // b pushes before it pulls: the service answers its upsert with a conflict.
    await b.write(DOC, draft('base DELTA'));
    expect(await b.client.flush(workspaceId, 5_000)).toBe(true);
    expect(await b.read(DOC)).toBe(draft('base GAMMA'));
    const copy = b.conflicts[0]?.conflict_copy_path;
    expect(copy).toMatch(/\.conflict-[0-9a-f]{6}-[0-9a-f]{8}\.md$/u);
    expect(b.applied.flat()).toEqual(expect.arrayContaining([{ kind: 'upsert', path: DOC }, { kind: 'upsert', path: copy }]));
    // The copy is a document of its own, titled as what it is.
    const kept = (await b.read(copy!))!;
    expect(kept).toContain('base DELTA');
    expect(kept).toMatch(/\ntitle: Shared draft \(conflict, [0-9a-f]{6}\)\n/u);
    expect(kept).not.toMatch(/\nid: doc-1\n/u);
    expect(await b.client.flush(workspaceId, 5_000)).toBe(true);
    await a.client.pull(workspaceId);
    expect(await a.read(copy!)).toBe(kept);
    expect(a.conflicts).toEqual([expect.objectContaining({ path: DOC, conflict_copy_path: copy, other_device: true })]);
  });

  it.each(['short', 'false-length'] as const)('a body the service sends %s is fetched again on its own while every other change arrives, and a lasting failure shows', async (mode) => {
    const a = await device('a', { socket: false });
    const b = await device('b', { socket: false });
    await a.start();
    await b.start();
    const big = 'documents/Drafts/big.md';
    const bigText = 'a long line of the draft\n'.repeat(4_000);
    fake.misbehave(sha256Hex(bigText), mode);
    await a.write(big, bigText);
    await a.write(DOC, 'first\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    // Tried again after a growing wait; once the failure lasts, it holds back nothing else and
    // the state shows it.
    await until('the failure in the state', () => (b.last()?.failedDownloads.length ?? 0) > 0);
    expect(b.last()?.failedDownloads[0]).toMatchObject({ path: big });
    await until('the other change', async () => (await b.read(DOC)) === 'first\n');
    expect(await b.read(big)).toBeNull();
    expect(b.last()?.error).toMatch(/^download failed for documents\/Drafts\/big\.md: .+; retrying$/u);
    await a.write(DOC, 'second\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    expect(await b.read(DOC)).toBe('second\n');
    fake.misbehave(sha256Hex(bigText), null);
    await until('the body once the service sends it whole', async () => (await b.read(big)) === bigText);
    await b.client.pull(workspaceId);
    expect(b.last()?.failedDownloads).toEqual([]);
    expect(b.last()?.error).toBeNull();
  });

  it('an edit the baseline went past while an older change of the file was queued goes out once that change is sent, without a restart', async () => {
    const a = await device('a', { socket: false, pushDebounceMs: 60_000 });
    await a.start();
    await a.write(DOC, 'queued\n');
    await a.client.stop(workspaceId);
    // Edited while the program was closed: the next start finds the older change still queued.
    await writeFile(join(a.root, DOC), 'edited while closed\n');
    const again = await device('a', { socket: false });
    Object.assign(again, { root: a.root });
    await again.client.start({ workspaceId, rootPath: a.root, fs: a.fs, serverUrl: fake.url, token, onApplied: () => {} });
    await until('the edit on the service', () => fake.files(workspaceId).get(DOC) === sha256Hex('edited while closed\n'));
    await again.client.stop(workspaceId);
  });

  it('a file moved while its new version is still owed gets that version under its new name', async () => {
    const a = await device('a', { socket: false });
    const b = await device('b', { socket: false });
    const moved = 'documents/Drafts/moved.md';
    await a.start();
    await b.start();
    await a.write(DOC, 'v1\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    fake.hide(sha256Hex('v1\nv2\n'));
    await a.write(DOC, 'v1\nv2\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    await a.rename(DOC, moved);
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    expect(await b.read(moved)).toBe('v1\n');
    fake.reveal(sha256Hex('v1\nv2\n'));
    await until('the moved file with its new version', async () => {
      await b.client.pull(workspaceId);
      return (await b.read(moved)) === 'v1\nv2\n';
    });
    expect(await b.read(DOC)).toBeNull();
  });

  it('a new file moved before its first version could be fetched arrives under its new name', async () => {
    const a = await device('a', { socket: false });
    const b = await device('b', { socket: false });
    const moved = 'documents/Drafts/moved.md';
    await a.start();
    await b.start();
    fake.hide(sha256Hex('new\n'));
    await a.write(DOC, 'new\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    expect(await b.read(DOC)).toBeNull();
    await a.rename(DOC, moved);
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    fake.reveal(sha256Hex('new\n'));
    await until('the moved file', async () => {
      await b.client.pull(workspaceId);
      return (await b.read(moved)) === 'new\n';
    });
    expect(await b.read(DOC)).toBeNull();
    expect(await a.files()).toEqual(await b.files());
  });

  it('a body missing when the log went past it is fetched by a later pull, with no further edit', async () => {
    const { a, b } = await bPassesAsVersionWithoutItsBody();
    expect(await b.client.flush(workspaceId, 5_000)).toBe(true);
    // Still missing when the conflict is answered; the service has it again later.
    expect(await b.read(DOC)).toBe('base\nfrom b\n');
    fake.reveal(sha256Hex('base\nfrom a\n'));
    await b.client.pull(workspaceId);
    await b.client.flush(workspaceId, 5_000);
    await a.client.pull(workspaceId);
    expect(await b.read(DOC)).toBe('base\nfrom a\n');
    expect(await a.files()).toEqual(await b.files());
    expect(b.last()?.cursor.pending_bodies).toBeUndefined();
  });

  it('an upsert pulled without its body arrives once the body is there', async () => {
    const a = await device('a', { socket: false });
    const b = await device('b', { socket: false });
    await a.start();
    await b.start();
    await a.write(DOC, 'one\n');
    await a.client.flush(workspaceId, 5_000);
    fake.hide(sha256Hex('one\n'));
    await b.client.pull(workspaceId);
    expect(await b.read(DOC)).toBeNull();
    fake.reveal(sha256Hex('one\n'));
    await b.client.pull(workspaceId);
    expect(await b.read(DOC)).toBe('one\n');
    expect(b.last()?.cursor.last_synced_hashes[DOC]).toBe(sha256Hex('one\n'));
  });
});

describe('a change this device cannot apply stops and destroys nothing', () => {
  const outside: string[] = [];
  afterEach(async () => {
    for (const dir of outside.splice(0)) await rm(dir, { recursive: true, force: true });
  });

  it.each([
    {
      name: 'a path through a link to a folder kept elsewhere',
      path: 'sources/notes.md',
      prepare: async (root: string) => {
        const elsewhere = await mkdtemp(join(tmpdir(), 'sync-elsewhere-'));
        outside.push(elsewhere);
        await symlink(elsewhere, join(root, 'sources'));
      },
    },
    { name: 'a folder where the file should go', path: 'documents/Drafts/blocked.md', prepare: (root: string) => mkdir(join(root, 'documents/Drafts/blocked.md'), { recursive: true }) },
    { name: 'a path that is not text', path: 42, prepare: async () => {} },
  ])('$name: the change is left out and reported, later changes still arrive', async ({ path, prepare }) => {
    const b = await device('b', { socket: false });
    await prepare(b.root);
    await b.start();
    await pushRaw([upsertOf(path, 'cannot land\n'), upsertOf(DOC, 'arrives\n')], ['cannot land\n', 'arrives\n']);
    await b.client.pull(workspaceId);
    expect(await b.read(DOC)).toBe('arrives\n');
    expect(b.last()?.cursor.last_server_seq).toBe(String(fake.log(workspaceId).length));
    expect(b.last()?.unappliedChanges).toEqual([expect.objectContaining({ path: String(path) })]);
    await pushRaw([upsertOf(DOC, 'arrives again\n', 'arrives\n')], ['arrives again\n']);
    await b.client.pull(workspaceId);
    expect(await b.read(DOC)).toBe('arrives again\n');
  });

  it('a rename onto a file the service never had keeps that file in a conflict copy', async () => {
    const a = await device('a', { socket: false });
    const b = await device('b', { socket: false, pushDebounceMs: 60_000 });
    await a.start();
    await b.start();
    const from = 'documents/Drafts/old.md';
    await a.write(from, 'moved text\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    await b.write(DOC, "b's own essay\n");
    await a.rename(from, DOC);
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    expect(await b.read(DOC)).toBe('moved text\n');
    expect(b.conflicts).toEqual([expect.objectContaining({ path: DOC, conflict_copy_path: expect.stringContaining('essay.conflict-') })]);
    expect(await b.read(b.conflicts[0].conflict_copy_path)).toBe("b's own essay\n");
    expect(await b.client.flush(workspaceId, 5_000)).toBe(true);
    await a.client.pull(workspaceId);
    expect(await a.files()).toEqual(await b.files());
    expect(fake.files(workspaceId).get(DOC)).toBe(sha256Hex('moved text\n'));
  });

  describe('annotations that do not merge', () => {
    const FILE = '.tavlin/annotations.json';
    const mine = '{"annotations":[{"note":"kept by b"}]}\n';
    const broken = '{"annotations": [\n';
    const theirs = '{"annotations":[{"note":"from a"}]}\n';

    async function twoWithAnnotations(bLocal: string): Promise<{ a: Device; b: Device }> {
      const a = await device('a', { socket: false });
      const b = await device('b', { socket: false, pushDebounceMs: 60_000 });
      await a.start();
      await b.start();
      await a.write(FILE, '{"annotations":[]}\n');
      await a.client.flush(workspaceId, 5_000);
      await b.client.pull(workspaceId);
      await b.write(FILE, bLocal);
      return { a, b };
    }

    it('an incoming version that does not parse never replaces one that does', async () => {
      const { a, b } = await twoWithAnnotations(mine);
      await a.write(FILE, broken);
      await a.client.flush(workspaceId, 5_000);
      await b.client.pull(workspaceId);
      expect(await b.read(FILE)).toBe(mine);
      expect(b.last()?.unappliedChanges).toEqual([expect.objectContaining({ path: FILE })]);
      // b's readable version goes up over the broken one and reaches a.
      expect(await b.client.flush(workspaceId, 5_000)).toBe(true);
      await a.client.pull(workspaceId);
      expect(await a.read(FILE)).toBe(mine);
    });

    it('a local version that does not parse is kept in a copy before the incoming one is written', async () => {
      const { a, b } = await twoWithAnnotations(broken);
      await a.write(FILE, theirs);
      await a.client.flush(workspaceId, 5_000);
      await b.client.pull(workspaceId);
      expect(await b.read(FILE)).toBe(theirs);
      const names = await readdir(join(b.root, '.tavlin'));
      const copy = names.find((n) => n.startsWith('annotations.conflict-'));
      expect(copy).toBeDefined();
      expect(await b.read(`.tavlin/${copy}`)).toBe(broken);
    });
  });

  it("remote deletes of the workspace's settings and folder list are not applied", async () => {
    const b = await device('b', { socket: false });
    await b.start();
    const kept = new Map([
      ['.tavlin/settings.json', '{"workspace_id":"ws-kept"}\n'],
      ['.tavlin/folders.json', '{"folders":[]}\n'],
    ]);
    for (const [path, text] of kept) await b.write(path, text);
    await b.client.flush(workspaceId, 5_000);
    await pushRaw([...kept.keys()].map((path) => ({ kind: 'delete', path })));
    await pushRaw([upsertOf(DOC, 'after the deletes\n')], ['after the deletes\n']);
    await b.client.pull(workspaceId);
    for (const [path, text] of kept) expect(await b.read(path)).toBe(text);
    expect(await b.read(DOC)).toBe('after the deletes\n');
    expect(b.last()?.unappliedChanges.map((c) => c.path)).toEqual([...kept.keys()]);
  });
});

describe('a folder rename', () => {
  it('moves the files on the other device and the service instead of leaving the old ones beside them', async () => {
    const a = await device('a', { socket: false });
    const b = await device('b', { socket: false });
    const storage = createWorkspaceStorage(await createNodeFs(), { onWrite: (r) => a.client.recordLocalWrite(r) });
    await storage.initWorkspace(a.root);
    await a.start();
    await b.start();
    await storage.createFolder(a.root, { id: 'f-research', name: 'Research', color: 'blue', sort_order: 1 });
    await a.write('documents/Research/notes.md', 'notes\n');
    await a.write('documents/Research/Deep/more.md', 'more\n');
    await a.client.flush(workspaceId, 5_000);
    await b.client.pull(workspaceId);
    expect(await b.read('documents/Research/notes.md')).toBe('notes\n');

    await storage.renameFolder(a.root, 'f-research', 'Studies');
    expect(await a.client.flush(workspaceId, 5_000)).toBe(true);
    await b.client.pull(workspaceId);
    const moved = ['documents/Studies/Deep/more.md', 'documents/Studies/notes.md'];
    expect([...(await b.files()).keys()].sort()).toEqual(moved);
    expect(await a.files()).toEqual(await b.files());
    expect([...fake.files(workspaceId).keys()].filter((p) => p.startsWith('documents/')).sort()).toEqual(moved);
  });
});
