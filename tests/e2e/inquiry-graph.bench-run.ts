import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { generatedInquiryLog } from '../../web/assistant/dialogue/benchLog';
import {
  type Session,
  click,
  defaultWorkspace,
  firstFolderId,
  makeHome,
  startSession,
  waitFor,
  waitForReady,
} from './harness';

// Inquiry graph benchmark (not a test): a document with a log of 2,000 commits (a retreat every
// 50) in the real app; prints the time from choosing "Overview" to the graph's rows in the page
// and painted, and the same for the next rows when the list is scrolled to its end, beside the
// references. Two idle frames before and after are printed too: under Xvfb the window's paints
// take most of the painted figures on a busy machine.
const COMMITS = Number(process.env.BENCH_COMMITS ?? 2000);
const RUNS = 5;
const OPEN_REFERENCE_MS = 1000;
const FRAME_REFERENCE_MS = 100;
const DOC_ID = 'doc_graph_bench';

interface Measured {
  open: number;
  openPainted: number;
  grow: number;
  growPainted: number;
  idleFrames: number;
  idleFramesClosed: number;
  rows: number;
}
const GRAPH_ROWS = 60;

const stats = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { p50: sorted[Math.floor(sorted.length / 2)]!, max: sorted[sorted.length - 1]! };
};

let session: Session;

beforeAll(async () => {
  session = await startSession({ home: makeHome() });
  await waitForReady(session.browser);
  const workspace = await defaultWorkspace(session.home);
  const folderId = firstFolderId(workspace);
  const { commits, tip } = generatedInquiryLog(COMMITS, DOC_ID);
  const at = '2024-01-01T00:00:00.000Z';
  writeFileSync(
    join(workspace, 'documents/Drafts/Estuary.md'),
    `---\nid: ${DOC_ID}\ntitle: Estuary\nfolder_id: ${folderId}\ninquiry: How does the estuary change?\ninquiry_base: ${tip}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\nThe estuary floods twice a day.\n`,
  );
  mkdirSync(join(workspace, '.tavlin'), { recursive: true });
  writeFileSync(join(workspace, '.tavlin/inquiry-log.json'), JSON.stringify({ version: 1, commits }));
  await session.browser.refresh();
  await waitForReady(session.browser);
  await click(session.browser, '[data-kind="document"]', 'Estuary');
  await waitFor('the title menu', () => session.browser.execute(() => Boolean(document.querySelector('[data-testid="document-title-menu"]'))), 15_000);
}, 120_000);

afterAll(async () => {
  await session?.end();
});

it(`draws the inquiry graph of ${COMMITS} commits`, async () => {
  const { browser } = session;
  const all: Measured[] = [];
  for (let run = 0; run < RUNS; run++) {
    await click(browser, '[data-testid="document-title-menu"]');
    await waitFor('the Overview item', () =>
      browser.execute(() => [...document.querySelectorAll('[role="menuitem"]')].some((el) => el.textContent?.trim() === 'Overview')),
    );
    const measured = (await browser.executeAsync((done: (r: Measured) => void) => {
      const item = [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((el) => el.textContent?.trim() === 'Overview')!;
      const rows = () => document.querySelectorAll('[data-testid="inquiry-graph-row"]').length;
      const painted = (then: (at: number) => void) => requestAnimationFrame(() => requestAnimationFrame(() => then(performance.now())));
      // Resolves at the DOM change that brings more than `min` rows (the commit of the render).
      const whenRows = (min: number, then: (at: number) => void) => {
        if (rows() > min) return then(performance.now());
        const observer = new MutationObserver(() => {
          if (rows() <= min) return;
          observer.disconnect();
          then(performance.now());
        });
        observer.observe(document.body, { childList: true, subtree: true });
      };
      const closed0 = performance.now();
      painted((closedAt) => {
      const idleFramesClosed = closedAt - closed0;
      const started = performance.now();
      item.click();
      whenRows(0, (committed) =>
        painted((shown) => {
          const before = rows();
          const growStart = performance.now();
          document.querySelector('[data-testid="inquiry-graph-more"]')?.scrollIntoView();
          whenRows(before, (grown) =>
            painted((grownShown) =>
              painted((idle) => done({ open: committed - started, openPainted: shown - started, grow: grown - growStart, growPainted: grownShown - growStart, idleFrames: idle - grownShown, idleFramesClosed, rows: rows() })),
            ),
          );
        }),
      );
      });
    })) as Measured;
    expect(measured.rows).toBeGreaterThan(0);
    all.push(measured);
    await browser.keys('Escape');
    await waitFor('the overview closed', () => browser.execute(() => !document.querySelector('[data-testid="inquiry-overview"]')));
  }
  const p50 = (key: keyof Measured) => stats(all.map((m) => m[key])).p50.toFixed(0);
  console.log(
    `inquiry graph in the app, ${COMMITS} commits (p50 of ${RUNS}): "Overview" to the first ${GRAPH_ROWS} rows in the page ${p50('open')} ms, ` +
      `painted ${p50('openPainted')} ms (reference ${OPEN_REFERENCE_MS} ms); the next ${GRAPH_ROWS} rows on scrolling to the end ${p50('grow')} ms, ` +
      `painted ${p50('growPainted')} ms (reference ${FRAME_REFERENCE_MS} ms to the page change); two idle frames with the overview open ${p50('idleFrames')} ms, before it opens ${p50('idleFramesClosed')} ms`,
  );
}, 240_000);
