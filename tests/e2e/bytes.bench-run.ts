// File-bytes benchmark (not a test; run through scripts/bench-bytes.sh): in the real app, whole
// files of 1 MiB and 10 MiB read and written (atomically, as the workspace writes) through the
// front-end's file adapter, beside a plain `cat` of the same file and the JSON calls the adapter
// used before (base64 text in, an array of numbers out); then a 40 MiB file pulled by sync from
// the hosted-service fake while the page answers a trivial native call every 10 ms.
import { spawnSync } from 'node:child_process';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, it } from 'vitest';

import { startSyncFake, type SyncFake } from '../../tools/tavlin-sync-fake/fake.mjs';
import { type Browser, type Session, defaultWorkspace, makeHome, startSession, waitFor, waitForReady } from './harness';
import { clearWriterSession, storeWriterSession } from './signedIn';

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const TARGET_MS = 100;
const PULL_MIB = Number(process.env.BENCH_PULL_MIB ?? 40);
// The JSON calls of 10 MiB take seconds each; BENCH_JSON=0 leaves them out.
const WITH_JSON = process.env.BENCH_JSON !== '0';
const MiB = 1024 * 1024;

const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (ms: number): string => (ms < 10 ? ms.toFixed(1) : String(Math.round(ms)));

let session: Session | undefined;
let fake: SyncFake | undefined;
afterAll(async () => {
  await session?.end();
  await fake?.close().catch(() => {});
  clearWriterSession();
});

// A plain read of the file by another program, to its end (the disk and the page cache alone).
function catMs(file: string): number {
  const sink = openSync('/dev/null', 'w');
  try {
    const started = performance.now();
    const result = spawnSync('cat', [file], { stdio: ['ignore', sink, 'inherit'] });
    if (result.status !== 0) throw new Error(`cat ${file} failed`);
    return performance.now() - started;
  } finally {
    closeSync(sink);
  }
}

// One timed call in the page; answers its time in ms, or throws the page's error.
async function timed(browser: Browser, kind: 'read' | 'write' | 'json-read' | 'json-write', path: string, size: number): Promise<number> {
  const answer = (await browser.execute(
    (k: string, p: string, n: number) => {
      const w = window as unknown as { __morvaWorkspaceFs: { readBytes(p: string): Promise<Uint8Array>; writeAtomic(p: string, c: Uint8Array): Promise<void> }; __benchBytes?: Uint8Array; __TAVLIN_IPC__: { invoke(c: string, a: unknown): Promise<unknown> } };
      if (!w.__benchBytes || w.__benchBytes.length !== n) {
        w.__benchBytes = new Uint8Array(n);
        for (let at = 0; at < n; at += 65536) crypto.getRandomValues(w.__benchBytes.subarray(at, Math.min(n, at + 65536)));
      }
      const bytes = w.__benchBytes;
      const fromBase64 = (text: string) => {
        const binary = atob(text);
        const out = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
        return out;
      };
      const started = performance.now();
      const run =
        k === 'read'
          ? w.__morvaWorkspaceFs.readBytes(p).then((b) => b.length)
          : k === 'write'
            ? w.__morvaWorkspaceFs.writeAtomic(p, bytes).then(() => n)
            : k === 'json-read'
              ? w.__TAVLIN_IPC__.invoke('plugin:fs|read_file', { path: p, encoding: 'base64' }).then((t) => fromBase64(t as string).length)
              : w.__TAVLIN_IPC__.invoke('plugin:fs|write_atomic', { path: p, contents: Array.from(bytes) }).then(() => n);
      return run.then(
        (length) => ({ ms: performance.now() - started, length }),
        (error: unknown) => ({ error: String(error) }),
      );
    },
    kind,
    path,
    size,
  )) as { ms: number; length: number } | { error: string };
  if ('error' in answer) throw new Error(`${kind} ${path}: ${answer.error}`);
  if (answer.length !== size) throw new Error(`${kind} ${path}: ${answer.length} bytes, not ${size}`);
  return answer.ms;
}

it('moves whole files between the page and the disk', { timeout: 600_000 }, async () => {
  const home = makeHome();
  session = await startSession({ home });
  const { browser } = session;
  await waitForReady(browser);
  await browser.setTimeout({ script: 300_000 });
  await waitFor('the adapter hook', () => browser.execute(() => typeof (window as unknown as Record<string, unknown>).__morvaWorkspaceFs === 'object'));
  const folder = join(home.env.HOME as string, 'bench');
  mkdirSync(folder, { recursive: true });
  console.log(`bytes: ${RUNS} runs each, median; load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  for (const [label, size] of [['1 MiB', MiB], ['10 MiB', 10 * MiB]] as const) {
    const source = join(folder, `in-${size}.bin`);
    const target = join(folder, `out-${size}.bin`);
    const content = randomBytes(size);
    writeFileSync(source, content);
    const cat: number[] = [];
    const reads: number[] = [];
    const writes: number[] = [];
    for (let i = 0; i < RUNS; i++) {
      cat.push(catMs(source));
      reads.push(await timed(browser, 'read', source, size));
      writes.push(await timed(browser, 'write', target, size));
    }
    expect(statSync(target).size).toBe(size);
    console.log(`${label} read ${fmt(median(reads))} ms (cat ${fmt(median(cat))} ms; target under ${TARGET_MS} ms for 10 MiB)`);
    console.log(`${label} write ${fmt(median(writes))} ms (atomic: temporary file, sync, rename, folder sync)`);
    if (WITH_JSON) {
      const jsonRead = await timed(browser, 'json-read', source, size);
      const jsonWrite = await timed(browser, 'json-write', target, size);
      console.log(`${label} through the JSON calls, once: read ${fmt(jsonRead)} ms, write ${fmt(jsonWrite)} ms`);
    }
  }
  await session.end();
  session = undefined;
});

it(`pulls a ${PULL_MIB} MiB file by sync without stalling the page`, { timeout: 600_000 }, async () => {
  const requests: string[] = [];
  fake = await startSyncFake({ log: (line) => requests.push(line) });
  const token = storeWriterSession();
  const home = makeHome();
  home.env.TAVLIN_SYNC_SERVER_URL = fake.url;
  session = await startSession({ home });
  const { browser } = session;
  await waitForReady(browser);
  await browser.setTimeout({ script: 300_000 });
  const workspace = await defaultWorkspace(home);
  await waitFor('sync to pull', () => requests.some((line) => line.startsWith('GET /pull 200')), 30_000);
  const workspaceId = JSON.parse(readFileSync(join(workspace, '.tavlin/settings.json'), 'utf8')).workspace_id as string;

  // Every 10 ms the page asks the shell for the application's version and notes how long the
  // answer took, and how long it went without one (a page busy elsewhere answers late too): for
  // two seconds at rest first, as a machine's own figure, then while the file is pulled.
  await browser.execute(() => {
    type Phase = { longestCall: number; longestGap: number; count: number };
    const w = window as unknown as { __pings: { rest: Phase; pull: Phase; phase: 'rest' | 'pull'; stop: boolean }; __TAVLIN_IPC__: { invoke(c: string, a: unknown): Promise<unknown> } };
    const pings = { rest: { longestCall: 0, longestGap: 0, count: 0 }, pull: { longestCall: 0, longestGap: 0, count: 0 }, phase: 'rest' as 'rest' | 'pull', stop: false };
    w.__pings = pings;
    let last = performance.now();
    const tick = async (): Promise<void> => {
      while (!pings.stop) {
        const started = performance.now();
        await w.__TAVLIN_IPC__.invoke('plugin:app|version', {});
        const now = performance.now();
        const phase = pings[pings.phase];
        phase.longestCall = Math.max(phase.longestCall, now - started);
        phase.longestGap = Math.max(phase.longestGap, now - last);
        last = now;
        phase.count += 1;
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
    };
    void tick();
  });
  await new Promise((resolve) => setTimeout(resolve, 2000));
  await browser.execute(() => {
    (window as unknown as { __pings: { phase: string } }).__pings.phase = 'pull';
  });

  // Another device of the writer uploads a large scan; the service pokes this one, which pulls it.
  const size = PULL_MIB * MiB;
  const body = randomBytes(size);
  const hash = createHash('sha256').update(body).digest('hex');
  const path = 'sources/large-scan.pdf';
  const pushed = await fetch(`${fake.url}/push`, {
    method: 'POST',
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: JSON.stringify({
      mutations: [
        {
          client_mutation_id: randomUUID(),
          workspace_id: workspaceId,
          device_id: 'dev-scanner',
          account_id: 'acct-writer',
          source: 'desktop',
          mutation: { kind: 'upsert', path, body_hash: hash, body_size: size },
          created_at: new Date().toISOString(),
        },
      ],
      bytes: { [hash]: body.toString('base64') },
    }),
  });
  expect(pushed.ok).toBe(true);
  const started = Date.now();
  const file = join(workspace, path);
  await waitFor('the pulled file in place', () => existsSync(file) && statSync(file).size === size, 300_000);
  const landedMs = Date.now() - started;
  expect(createHash('sha256').update(readFileSync(file)).digest('hex')).toBe(hash);
  await new Promise((resolve) => setTimeout(resolve, 500));
  type Phase = { longestCall: number; longestGap: number; count: number };
  const pings = (await browser.execute(() => {
    const w = window as unknown as { __pings: { stop: boolean } };
    w.__pings.stop = true;
    return w.__pings;
  })) as { rest: Phase; pull: Phase };
  const show = (p: Phase) => `longest ${fmt(p.longestCall)} ms, longest without an answer ${fmt(p.longestGap)} ms over ${p.count} calls`;
  console.log(`${PULL_MIB} MiB sync pull: in place ${landedMs} ms after the upload; load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(`  the page's trivial call while pulling: ${show(pings.pull)} (target: within ${TARGET_MS} ms throughout)`);
  console.log(`  the same call at rest just before: ${show(pings.rest)}`);
});
