// A burst of new documents in a running workspace: how long until the document list shows them
// all. The real native documents watcher runs in `tavlin-cmd --watch` (TAVLIN_CMD, by default the
// build's); its events drive the real workspace session and storage over node:fs as in the app:
// each "tavlin://file-changed" refreshes the document list (one refresh at a time, the next one
// taking every event that came meanwhile), a "tavlin://watcher-status" goes to the session.
// TAVLIN_BENCH_DOCS documents (10,000 by default) are written at once, as another program would;
// TAVLIN_BENCH_TIMEOUT_S (300) bounds the wait. Run by scripts/bench-watcher-burst.sh.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

import { afterAll, bench } from 'vitest';

import { serializeDocumentFile } from './files';
import { createNodeFs } from './fs';
import { createWorkspaceStore, type WatcherStatus } from './session';
import { createWorkspaceStorage } from './storage';

const COUNT = Number(process.env.TAVLIN_BENCH_DOCS ?? 10_000);
const TIMEOUT_MS = Number(process.env.TAVLIN_BENCH_TIMEOUT_S ?? 300) * 1000;
const WRITES_IN_FLIGHT = 256;
const TAVLIN_CMD = process.env.TAVLIN_CMD ?? resolve(__dirname, '../../build/tools/tavlin-cmd/tavlin-cmd');

// Each run (the bench tool may run it more than once) gets a workspace of its own.
const roots: string[] = [];
let watcher: ChildProcess | null = null;

afterAll(async () => {
  watcher?.kill();
  for (const root of roots) await rm(root, { recursive: true, force: true });
});

function documentText(i: number): string {
  const id = `doc-${i.toString(16).padStart(8, '0')}`;
  return serializeDocumentFile({
    id,
    title: `Burst ${i}`,
    folder_id: 'f-1',
    created_at: '2024-01-01T00:00:00.000Z',
    updated_at: '2024-01-01T00:00:00.000Z',
    last_opened_at: '2024-01-01T00:00:00.000Z',
    body: `Paragraph of document ${i}.`,
  });
}

bench(
  `a burst of ${COUNT} new documents reaches the document list`,
  async () => {
    const root = await mkdtemp(join(tmpdir(), 'bench-burst-'));
    roots.push(root);
    const fs = await createNodeFs();
    const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
    const store = createWorkspaceStore({ storage: () => storage, fs: () => fs, isShell: () => false });
    await store.getState().openWorkspaceAt(root);

    let fileEvents = 0;
    const statuses: string[] = [];
    let refreshing: Promise<void> | null = null;
    let again = false;
    const refresh = (): void => {
      if (refreshing) {
        again = true;
        return;
      }
      refreshing = store
        .getState()
        .refreshDocuments()
        .catch((error: unknown) => console.log(`watcher burst: a refresh failed: ${String(error)}`))
        .finally(() => {
          refreshing = null;
          if (again) {
            again = false;
            refresh();
          }
        });
    };

    const started = new Promise<void>((ready, fail) => {
      watcher = spawn(TAVLIN_CMD, ['--watch', String(TIMEOUT_MS / 1000 + 60), 'start_workspace_watcher', JSON.stringify({ rootPath: root })], {
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      watcher.on('error', fail);
      createInterface({ input: watcher.stdout! }).on('line', (line) => {
        const message = JSON.parse(line) as { event?: string; payload?: unknown } | null;
        if (message === null) return ready(); // the command's answer: the watcher runs
        if (message.event === 'tavlin://file-changed') {
          fileEvents++;
          refresh();
        } else if (message.event === 'tavlin://watcher-status') {
          statuses.push((message.payload as WatcherStatus).state);
          void store.getState().handleWatcherStatus(message.payload as WatcherStatus);
        }
      });
    });
    await started;

    const t0 = performance.now();
    // As fast as the system allows, a few hundred files in flight at a time (more run out of descriptors).
    for (let start = 0; start < COUNT; start += WRITES_IN_FLIGHT)
      await Promise.all(
        Array.from({ length: Math.min(WRITES_IN_FLIGHT, COUNT - start) }, (_, k) =>
          writeFile(join(root, `documents/Drafts/burst-${start + k}.md`), documentText(start + k)),
        ),
      );
    const written = performance.now() - t0;

    const shown = await new Promise<number | null>((done) => {
      const deadline = setTimeout(() => {
        unsubscribe();
        done(null);
      }, TIMEOUT_MS);
      const check = (): void => {
        if (store.getState().documents.length < COUNT) return;
        clearTimeout(deadline);
        unsubscribe();
        done(performance.now() - t0);
      };
      const unsubscribe = store.subscribe(check);
      check();
    });

    const rescanStart = performance.now();
    const listed = (await storage.listDocuments(root)).length;
    const rescan = performance.now() - rescanStart;

    const seconds = (ms: number): string => `${(ms / 1000).toFixed(2)} s`;
    console.log(`watcher burst: ${COUNT} documents written in ${seconds(written)}`);
    console.log(`watcher burst: ${fileEvents} file-changed events; watcher status events: ${statuses.join(', ') || 'none'}`);
    if (shown === null)
      console.log(`watcher burst: the document list showed ${store.getState().documents.length} of ${COUNT} after ${seconds(TIMEOUT_MS)} (not all)`);
    else console.log(`watcher burst: the document list showed all ${COUNT} after ${seconds(shown)} from the first write`);
    console.log(`watcher burst: reference: one full listing of the ${listed} documents takes ${seconds(rescan)}`);
    watcher?.kill();
    watcher = null;
    if (shown === null) throw new Error(`the document list showed ${store.getState().documents.length} of ${COUNT} documents`);
  },
  { iterations: 1, warmupIterations: 0, time: 0 },
);
