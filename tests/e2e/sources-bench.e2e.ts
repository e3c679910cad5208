// PDF import benchmark (not a test; skipped unless TAVLIN_BENCH_SOURCES is set, run through
// scripts/bench-sources.sh): in the real app, the time from starting the import of a generated
// 200-page PDF (or TAVLIN_BENCH_PDF) to the source listed with its text and its first page drawn,
// the share of that spent in extraction, and the longest stalls of the page while it ran (beside
// the page's performance marks, where a build has set some to find what held it).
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
        // When each long stall began, to be matched with the performance marks of a profiling build.
        const stalls: Array<{ at: number; ms: number }> = [];
        const tick = setInterval(() => {
          const now = performance.now();
          if (now - last > 50) stalls.push({ at: last - started, ms: now - last });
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
            if (!listed() || !text() || !document.querySelector('[data-pdf-rendered]')) return void setTimeout(finish, 5);
            clearInterval(tick);
            stalls.sort((a, b) => b.ms - a.ms);
            const marks = performance.getEntriesByType('mark').filter((m) => m.startTime >= started).map((m) => `${(m.startTime - started).toFixed(0)} ms: ${m.name}`);
            done({ importMs: performance.now() - started, longestStallMs: longest, importStallMs, stalls: stalls.slice(0, 5), marks });
          };
          finish();
        });
      }, pdf)) as { importMs: number; longestStallMs: number; importStallMs: number; stalls: Array<{ at: number; ms: number }>; marks: string[]; error?: string };
      if (result.error) throw new Error(`the import failed: ${result.error}`);
      const extraction = (await browser.executeAsync((path: string, done: (value: unknown) => void) => {
        const ipc = (window as unknown as { __TAVLIN_IPC__: { invoke: (c: string, a: unknown) => Promise<unknown> } }).__TAVLIN_IPC__;
        const started = performance.now();
        void ipc.invoke('extract_pdf', { filePath: path }).then(() => done(performance.now() - started));
      }, pdf)) as number;
      const mb = statSync(pdf).size / 1e6;
      console.log(
        `pdf import: ${pages} pages, ${mb.toFixed(1)} MB: ${(result.importMs / 1000).toFixed(2)} s from import to the source listed with its text and its first page drawn ` +
          `(extraction ${(extraction / 1000).toFixed(2)} s, ${((100 * extraction) / result.importMs).toFixed(0)} % of it); ` +
          `longest page stall ${result.longestStallMs.toFixed(0)} ms (reference: under 100 ms; the file never passes through the page), ` +
          `${result.importStallMs.toFixed(0)} ms of it until the import's own work ended, before the source was shown`,
      );
      console.log(`  longest stalls: ${result.stalls.map((s) => `${s.ms.toFixed(0)} ms at ${s.at.toFixed(0)} ms`).join(', ')}`);
      if (result.marks.length > 0) console.log(`  performance marks:\n    ${result.marks.join('\n    ')}`);
    } finally {
      await session.end();
    }
  });
});
