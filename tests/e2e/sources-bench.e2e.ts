// PDF import benchmark (not a test; skipped unless TAVLIN_BENCH_SOURCES is set, run through
// scripts/bench-sources.sh): in the real app, the time from starting the import of a generated
// 200-page PDF (or TAVLIN_BENCH_PDF) to the source listed with its text, the share of that spent
// in extraction, and the longest stall of the page while it ran.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'vitest';

import { defaultWorkspace, makeHome, repoRoot, startSession, waitFor, waitForReady } from './harness';

const enabled = Boolean(process.env.TAVLIN_BENCH_SOURCES);
const pages = Number(process.env.PAGES ?? 200);

describe.skipIf(!enabled)('PDF import benchmark', () => {
  it('imports a long PDF', { timeout: 600_000 }, async () => {
    const home = makeHome();
    // The main window reads files inside the home folder only.
    const work = join(home.env.HOME as string, 'Downloads');
    mkdirSync(work, { recursive: true });
    const pdf = join(work, 'bench.pdf');
    if (process.env.TAVLIN_BENCH_PDF) copyFileSync(process.env.TAVLIN_BENCH_PDF, pdf);
    else execFileSync('python3', [join(repoRoot, 'src/pdf/tests/make_fixtures.py'), '--bench', String(pages), pdf]);
    const session = await startSession({ home });
    try {
      const { browser } = session;
      await waitForReady(browser);
      await browser.setTimeout({ script: 590_000 });
      await defaultWorkspace(home);
      await waitFor('the import hook', () => browser.execute(() => typeof (window as unknown as Record<string, unknown>).__morvaImportFile === 'function'));
      const result = (await browser.executeAsync((path: string, done: (value: unknown) => void) => {
        const w = window as unknown as { __morvaImportFile: (kind: string, path: string) => Promise<void> };
        let last = performance.now();
        let longest = 0;
        const tick = setInterval(() => {
          const now = performance.now();
          longest = Math.max(longest, now - last);
          last = now;
        }, 10);
        const started = performance.now();
        void w.__morvaImportFile('pdf', path).then(() => {
          const importStallMs = longest;
          const listed = () => document.querySelector('[aria-label="Sources"] [data-kind="source"]') !== null;
          const text = () => document.querySelector('[data-testid="sources-view"][data-source-id]') !== null;
          const ended = performance.now();
          const finish = () => {
            if (performance.now() - ended > 10_000) {
              clearInterval(tick);
              return done({ error: document.querySelector('.mantine-Notification-root')?.textContent ?? 'the source did not appear' });
            }
            if (!listed() || !text()) return void setTimeout(finish, 5);
            clearInterval(tick);
            done({ importMs: performance.now() - started, longestStallMs: longest, importStallMs });
          };
          finish();
        });
      }, pdf)) as { importMs: number; longestStallMs: number; importStallMs: number; error?: string };
      if (result.error) throw new Error(`the import failed: ${result.error}`);
      const extraction = (await browser.executeAsync((path: string, done: (value: unknown) => void) => {
        const ipc = (window as unknown as { __TAVLIN_IPC__: { invoke: (c: string, a: unknown) => Promise<unknown> } }).__TAVLIN_IPC__;
        const started = performance.now();
        void ipc.invoke('extract_pdf', { filePath: path }).then(() => done(performance.now() - started));
      }, pdf)) as number;
      const mb = statSync(pdf).size / 1e6;
      console.log(
        `pdf import: ${pages} pages, ${mb.toFixed(1)} MB: ${(result.importMs / 1000).toFixed(2)} s from import to the source listed with its text ` +
          `(extraction ${(extraction / 1000).toFixed(2)} s, ${((100 * extraction) / result.importMs).toFixed(0)} % of it); ` +
          `longest page stall ${result.longestStallMs.toFixed(0)} ms (reference: under 100 ms; the file never passes through the page), ` +
          `${result.importStallMs.toFixed(0)} ms of it until the import's own work ended, before the source was shown`,
      );
    } finally {
      await session.end();
    }
  });
});
