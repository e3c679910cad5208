// The client's timing against a scripted service, on fake timers: push backoff, the poke
// socket's read deadline and its forbidden close.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { WorkspaceFs } from '../../workspace';
import { sha256Hex } from '../../workspace';
import { SyncClient } from './client';

// A workspace folder in memory: every call settles in microtasks, so fake timers drive it all.
function memoryFs(): WorkspaceFs {
  const files = new Map<string, Uint8Array>();
  const dirs = new Set<string>(['/w']);
  const enc = new TextEncoder();
  const fs: Partial<WorkspaceFs> = {
    exists: async (p) => files.has(p) || dirs.has(p),
    readText: async (p) => new TextDecoder().decode(files.get(p) ?? new Uint8Array()),
    readBytes: async (p) => {
      const f = files.get(p);
      if (!f) throw new Error('no such file');
      return f;
    },
    writeAtomic: async (p, c) => void files.set(p, typeof c === 'string' ? enc.encode(c) : c),
    mkdir: async (p) => void dirs.add(p),
    rename: async (a, b) => {
      files.set(b, files.get(a)!);
      files.delete(a);
    },
    remove: async (p) => void files.delete(p),
    realPath: async (p) => p,
    isDirectory: async (p) => dirs.has(p),
    listDir: async () => [],
  };
  return fs as WorkspaceFs;
}

class ScriptedSocket {
  static made: ScriptedSocket[] = [];
  onopen: (() => void) | null = null;
  onclose: ((e: { code: number }) => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  sent: string[] = [];
  constructor(readonly url: string) {
    ScriptedSocket.made.push(this);
  }
  send(text: string) {
    this.sent.push(text);
  }
  close() {}
}

type Answer = { status: number; body?: unknown };
let pushAnswers: Array<(body: { mutations: Array<{ client_mutation_id: string }> }) => Answer>;
let pushTimes: number[];

function stubService() {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input);
      let answer: Answer = { status: 404 };
      if (url.endsWith('/me')) answer = { status: 200, body: { account_id: 'acct-1' } };
      else if (url.includes('/pull?')) answer = { status: 200, body: { mutations: [], latest_server_seq: '0' } };
      else if (url.endsWith('/push')) {
        pushTimes.push(Date.now());
        const request = JSON.parse(String(init?.body));
        const next = pushAnswers.shift();
        answer = next
          ? next(request)
          : { status: 200, body: { results: request.mutations.map((m: { client_mutation_id: string }) => ({ status: 'ok', client_mutation_id: m.client_mutation_id, server_seq: '1', deduplicated: false })) } };
      }
      const text = JSON.stringify(answer.body ?? {});
      const response = { status: answer.status, ok: answer.status >= 200 && answer.status < 300, json: async () => JSON.parse(text) };
      return { ...response, clone: () => response };
    }),
  );
}

const WS = 'ws-00000000-test';
let client: SyncClient;
let fs: WorkspaceFs;

async function startClient() {
  client = new SyncClient({ deviceId: async () => 'dev-0c9e7a11-2222-4333-8444-555566667777', WebSocket: ScriptedSocket as unknown as typeof WebSocket });
  fs = memoryFs();
  await client.start({ workspaceId: WS, rootPath: '/w', fs, serverUrl: 'http://127.0.0.1:1', token: 'tok' });
  await vi.advanceTimersByTimeAsync(0);
}

function save(text: string) {
  const bytes = new TextEncoder().encode(text);
  client.recordLocalWrite({ kind: 'upsert', path: 'documents/a.md', hash: sha256Hex(bytes), bytes });
}

const deltas = (times: number[]) => times.slice(1).map((t, i) => t - times[i]);

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  ScriptedSocket.made = [];
  pushAnswers = [];
  pushTimes = [];
  stubService();
});
afterEach(async () => {
  await client?.stop(WS);
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('sync client timing', () => {
  it('retries a push answered 503 after 1, 2, 4, 8, 30, 30 seconds; a successful reply resets the steps', async () => {
    await startClient();
    for (let i = 0; i < 6; i++) pushAnswers.push(() => ({ status: 503 }));
    save('one');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(pushTimes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000 + 2_000 + 4_000 + 8_000 + 30_000 + 30_000);
    expect(pushTimes).toHaveLength(7);
    expect(deltas(pushTimes)).toEqual([1_000, 2_000, 4_000, 8_000, 30_000, 30_000]);
    expect(client.snapshot(WS)?.queue.entries).toHaveLength(0);

    pushTimes = [];
    pushAnswers.push(() => ({ status: 502 }));
    save('two');
    await vi.advanceTimersByTimeAsync(2_000 + 1_000);
    expect(deltas(pushTimes)).toEqual([1_000]);
  });

  it('a 401 on push is a hard error that keeps queuing local writes', async () => {
    await startClient();
    pushAnswers.push(() => ({ status: 401 }));
    save('one');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(client.snapshot(WS)).toMatchObject({ connection: 'error', errorCode: 'unauthorized', error: 'unauthorized' });
    save('two');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(pushTimes).toHaveLength(1);
    expect(client.snapshot(WS)?.queue.entries).toHaveLength(1);
  });

  it('replaces a silent socket after at least 90 and at most 120 seconds, with a heartbeat meanwhile', async () => {
    await startClient();
    const first = ScriptedSocket.made[0];
    expect(first.url).toBe(`ws://127.0.0.1:1/poke?workspace_id=${WS}&device_id=dev-0c9e7a11-2222-4333-8444-555566667777&token=tok`);
    first.onopen?.();
    expect(client.snapshot(WS)?.connection).toBe('connected');
    await vi.advanceTimersByTimeAsync(90_000);
    expect(ScriptedSocket.made).toHaveLength(1);
    expect(first.sent).toContain('{"kind":"ping"}');
    await vi.advanceTimersByTimeAsync(30_000 + 1_000);
    expect(ScriptedSocket.made).toHaveLength(2);
  });

  it('a socket closed with 1008 is not reopened and the session shows not_a_member', async () => {
    await startClient();
    ScriptedSocket.made[0].onopen?.();
    ScriptedSocket.made[0].onclose?.({ code: 1008 });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(ScriptedSocket.made).toHaveLength(1);
    expect(client.snapshot(WS)).toMatchObject({ connection: 'error', errorCode: 'not_a_member', error: 'forbidden' });
  });

  it('a wrong_account result halts sync with the owner hint and keeps the entry', async () => {
    await startClient();
    pushAnswers.push((request) => ({
      status: 200,
      body: { results: [{ status: 'wrong_account', client_mutation_id: request.mutations[0].client_mutation_id, workspace_id: WS, expected_account_email_hint: 'o***@example.org' }] },
    }));
    save('one');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(client.snapshot(WS)).toMatchObject({
      connection: 'error',
      errorCode: 'wrong_account',
      error: 'wrong_account (workspace owned by o***@example.org)',
      ownerEmailHint: 'o***@example.org',
    });
    expect(client.snapshot(WS)?.queue.entries).toHaveLength(1);
  });

  it('a body_hash_mismatch is re-sent once with the file re-read, then dropped with an error', async () => {
    await startClient();
    await fs.writeAtomic('/w/documents/a.md', 'on disk');
    const mismatch = (request: { mutations: Array<{ client_mutation_id: string }> }) => ({
      status: 200,
      body: { results: [{ status: 'body_hash_mismatch', client_mutation_id: request.mutations[0].client_mutation_id, expected_hash: 'x', computed_hash: 'y' }] },
    });
    const sent: string[] = [];
    pushAnswers.push((r) => (sent.push(JSON.stringify(r)), mismatch(r)), (r) => (sent.push(JSON.stringify(r)), mismatch(r)));
    save('stale');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(sent).toHaveLength(2);
    expect(JSON.parse(sent[1]).mutations[0].mutation.body_hash).toBe(sha256Hex('on disk'));
    expect(client.snapshot(WS)).toMatchObject({ error: 'body_hash_mismatch for documents/a.md; halted', connection: 'connecting' });
    expect(client.snapshot(WS)?.queue.entries).toHaveLength(0);
  });

  it('a first entry over 8 MiB is dropped and the rest goes on the next drain', async () => {
    await startClient();
    const big = new Uint8Array(8 * 1024 * 1024 + 16);
    client.recordLocalWrite({ kind: 'upsert', path: 'documents/big.md', hash: sha256Hex(big), bytes: big });
    save('small');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(pushTimes).toHaveLength(0);
    expect(client.snapshot(WS)?.queue.entries.map((e) => e.envelope.mutation.kind === 'upsert' && e.envelope.mutation.path)).toEqual(['documents/a.md']);
    save('small again');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(pushTimes).toHaveLength(1);
  });
});
