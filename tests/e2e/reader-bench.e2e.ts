// PDF reader benchmark (not a test; skipped unless TAVLIN_BENCH_READER is set, run through
// scripts/bench-reader.sh): in the real app, the time from opening an imported 200-page PDF
// source (or TAVLIN_BENCH_PDF) to its first page drawn (the median of OPENS opens, and the first
// open after the page is loaded again, with pdf.js's worker still to start), then the
// frame rate while the reader is scrolled through the whole document, and how many pages hold
// canvas pixels meanwhile.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'vitest';

import {
  type Browser,
  descendantPids,
  defaultWorkspace,
  makeHome,
  repoRoot,
  startSession,
  waitFor,
  waitForReady,
} from './harness';

const enabled = Boolean(process.env.TAVLIN_BENCH_READER);
const pages = Number(process.env.PAGES ?? 200);
// A fast skim through the whole document (about 6,000 px a second); a WebDriver call must end
// within 30 s.
const scrollSeconds = Number(process.env.SCROLL_SECONDS ?? 25);
const openings = Number(process.env.OPENS ?? 5);
const freshOpenings = Math.max(1, Number(process.env.FRESH_OPENS ?? 3));
// With REST_SECONDS, the app's memory after that long at rest in a fresh page, before the open.
const restSeconds = Number(process.env.REST_SECONDS ?? 0);

describe.skipIf(!enabled)('PDF reader benchmark', () => {
  it('opens and scrolls a long PDF', { timeout: 600_000 }, async () => {
    const home = makeHome();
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
      await browser.executeAsync((path: string, done: (value: unknown) => void) => {
        void (window as unknown as { __morvaImportFile: (kind: string, path: string) => Promise<void> }).__morvaImportFile('pdf', path).then(done, done);
      }, pdf);
      await waitFor('the imported PDF drawn', () => browser.execute(() => document.querySelector('[data-pdf-page-no="1"][data-pdf-rendered="true"]') !== null), 120_000);
      // Leave the source, then open it again from the sidebar and time its first page; the
      // median of several opens, since one open on a loaded machine says little.
      const leave = async () => {
        await browser.execute(() => [...document.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent?.trim() === 'Recent')?.click());
        await waitFor('the reader gone', () => browser.execute(() => document.querySelector('[data-pdf-page-no]') === null), 10_000);
        await new Promise((resolve) => setTimeout(resolve, 300));
      };
      const opens: Array<{ ms: number; phases: unknown }> = [];
      for (let i = 0; i < openings; i++) {
        await leave();
        const open = await timeOpen(browser);
        if (open.ms < 0) throw new Error('the reopened PDF never drew its first page');
        opens.push(open);
      }
      // Then the first open in a fresh page, whose pdf.js worker is not started yet (the median
      // of FRESH_OPENS pages loaded again).
      const freshOpens: Array<{ ms: number; phases: unknown }> = [];
      let restMemory: string | null = null;
      for (let i = 0; i < freshOpenings; i++) {
        await leave();
        await browser.refresh();
        await waitForReady(browser);
        await browser.setTimeout({ script: 590_000 });
        await waitFor('the source listed', () => browser.execute(() => document.querySelector('[aria-label="Sources"] [data-kind="source"]') !== null), 15_000);
        await new Promise((resolve) => setTimeout(resolve, 1000));
        if (i === 0 && restSeconds > 0) {
          // The memory of the app at rest with the PDF source listed but not opened.
          await new Promise((resolve) => setTimeout(resolve, restSeconds * 1000));
          restMemory = memoryMiB(descendantPids(session.appPid));
        }
        const open = await timeOpen(browser);
        if (open.ms < 0) throw new Error('the PDF opened in a fresh page never drew its first page');
        freshOpens.push(open);
      }
      const fresh = [...freshOpens].sort((a, b) => a.ms - b.ms)[Math.floor(freshOpens.length / 2)] as { ms: number; phases: unknown };
      const sortedOpens = opens.map((o) => o.ms).sort((a, b) => a - b);
      const openMs = sortedOpens[Math.floor(sortedOpens.length / 2)] as number;
      const phases = opens.find((o) => o.ms === openMs)?.phases;

      const scroll = (await browser.executeAsync((seconds: number, done: (value: unknown) => void) => {
        const pane = document.querySelector<HTMLElement>('[data-source-reader-pane="true"]');
        if (!pane) return done({ error: 'no reader pane' });
        const total = pane.scrollHeight - pane.clientHeight;
        const frames: number[] = [];
        let maxHolding = 0;
        const holding = () => [...pane.querySelectorAll('canvas')].filter((c) => c.width > 0).length;
        const started = performance.now();
        let last = started;
        const step = (now: number) => {
          frames.push(now - last);
          last = now;
          const progress = Math.min(1, (now - started) / (seconds * 1000));
          pane.scrollTop = total * progress;
          if (frames.length % 10 === 0) maxHolding = Math.max(maxHolding, holding());
          if (progress < 1) return void requestAnimationFrame(step);
          const sorted = [...frames].sort((a, b) => a - b);
          done({
            scrolledPx: total,
            fps: (frames.length / (now - started)) * 1000,
            p95FrameMs: sorted[Math.floor(sorted.length * 0.95)] ?? 0,
            maxHolding,
            endHolding: holding(),
            pages: pane.querySelectorAll('[data-pdf-page-no]').length,
          });
        };
        requestAnimationFrame(step);
      }, scrollSeconds)) as { error?: string; scrolledPx: number; fps: number; p95FrameMs: number; maxHolding: number; endHolding: number; pages: number };
      if (scroll.error) throw new Error(scroll.error);
      console.log(
        `pdf reader: ${scroll.pages} pages: first page drawn ${openMs.toFixed(0)} ms after opening the source, median of ${opens.length} opens (in turn: ${opens.map((o) => o.ms.toFixed(0)).join(', ')}) (reference: under 500 ms; ms to each step of the median open: ${JSON.stringify(phases)}); first open in a fresh page ${fresh.ms.toFixed(0)} ms, median of ${freshOpens.length} (in turn: ${freshOpens.map((o) => o.ms.toFixed(0)).join(', ')}) (reference: under 500 ms; steps: ${JSON.stringify(fresh.phases)}); ` +
          `scrolling ${(scroll.scrolledPx / 1000).toFixed(0)}k px in ${scrollSeconds} s: ${scroll.fps.toFixed(1)} frames/s, p95 frame ${scroll.p95FrameMs.toFixed(0)} ms (reference: 60 frames/s); ` +
          `pages holding canvas pixels: at most ${scroll.maxHolding}, ${scroll.endHolding} at the end (reference: a handful, not growing with the pages scrolled)` +
          (restMemory ? `; at rest ${restSeconds} s in a fresh page: ${restMemory}` : '') +
          `; load average ${loadavg()[0].toFixed(2)}`,
      );
    } finally {
      await session.end();
    }
  });
});

/** Opens the source from the sidebar and times it until its first page is drawn. */
async function timeOpen(browser: Browser): Promise<{ ms: number; phases: unknown }> {
  return (await browser.executeAsync((done: (value: unknown) => void) => {
    const row = document.querySelector<HTMLElement>('[aria-label="Sources"] [data-kind="source"]');
    if (!row) return done({ ms: -1 });
    const started = performance.now();
    row.click();
    const phases: Record<string, number | string> = {};
    const mark = (name: string, present: boolean) => {
      if (present && phases[name] === undefined) phases[name] = Math.round(performance.now() - started);
    };
    const look = () => {
      mark('view', document.querySelector('[data-testid="sources-view"]') !== null);
      mark('bytes', phases.view !== undefined && document.querySelector('[aria-label="Loading PDF"]') === null);
      mark('pages', document.querySelector('[data-pdf-page-no="1"]') !== null);
      if (document.querySelector('[data-pdf-page-no="1"][data-pdf-rendered="true"]')) {
        // The code the open had to fetch: each chunk's size and when it had arrived.
        const chunks = performance
          .getEntriesByType('resource')
          .filter((entry) => entry.startTime >= started && /\.(m?js|css)$/u.test(entry.name))
          .map((entry) => `${entry.name.split('/').pop()} ${Math.round((entry as PerformanceResourceTiming).decodedBodySize / 1024)} KiB by ${Math.round(entry.responseEnd - started)}`);
        if (chunks.length > 0) phases.chunks = chunks.join(', ');
        return done({ ms: performance.now() - started, phases });
      }
      if (performance.now() - started > 60_000) return done({ ms: -1 });
      requestAnimationFrame(look);
    };
    look();
  })) as { ms: number; phases: unknown };
}

/** The RSS and PSS of the processes, summed. */
function memoryMiB(pids: number[]): string {
  let rss = 0;
  let pss = 0;
  const field = (text: string, name: string) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
  for (const pid of pids) {
    try {
      pss += field(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'), 'Pss');
      rss += field(readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmRSS');
    } catch {
      // the process has ended
    }
  }
  return `RSS ${(rss / 1024).toFixed(1)} MiB, PSS ${(pss / 1024).toFixed(1)} MiB over ${pids.length} processes`;
}
