import { writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import {
  type Session,
  defaultWorkspace,
  firstFolderId,
  keystrokeTimings,
  makeHome,
  startSession,
  typeLikeAWriter,
  waitFor,
  waitForReady,
  watchKeystrokes,
} from './harness';

// Editor benchmark (not a test): opens a generated 50,000-word document in the real app and
// types into it, printing the time to open and the time from each key's input event to the
// painted frame beside the targets.
const WORDS = Number(process.env.BENCH_WORDS ?? 50_000);
const KEYS = Number(process.env.BENCH_KEYS ?? 200);
const OPEN_TARGET_MS = 1000;
const KEY_TARGET_MS = 16;

const VOCABULARY = 'the of research method sample results data analysis theory argument evidence source paper claim model field study review context question answer draft chapter section finding measure'.split(' ');

// Sizes in MB of the larger documents opened after the 50,000-word one.
const SIZES_MB = (process.env.BENCH_SIZES_MB ?? '1,5').split(',').filter(Boolean).map(Number);

function generatedBody(words: number, bytes = Infinity): string {
  const blocks: string[] = [];
  let written = 0;
  let size = 0;
  let n = 0;
  while (bytes === Infinity ? written < words : size < bytes) {
    n += 1;
    if (n % 25 === 1) {
      blocks.push(`## Section ${n}`);
      continue;
    }
    const length = 80 + (n % 40);
    const text = Array.from({ length }, (_, i) => VOCABULARY[(n * 7 + i * 13) % VOCABULARY.length]).join(' ');
    blocks.push(n % 9 === 0 ? `- ${text}` : `${text[0].toUpperCase()}${text.slice(1)}.`);
    written += length;
    size += blocks[blocks.length - 1].length + 2;
  }
  blocks.push('Closing paragraph of the benchmark.');
  return `${blocks.join('\n\n')}\n`;
}

const stats = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { mean: values.reduce((s, v) => s + v, 0) / values.length, p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
};

let session: Session;
let workspace: string;

beforeAll(async () => {
  session = await startSession({ home: makeHome() });
  await waitForReady(session.browser);
  workspace = await defaultWorkspace(session.home);
  const folderId = firstFolderId(workspace);
  const at = '2024-01-01T00:00:00.000Z';
  writeFileSync(
    join(workspace, 'documents/Drafts/Benchmark.md'),
    `---\nid: doc_bench\ntitle: Benchmark\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\n${generatedBody(WORDS)}`,
  );
  for (const mb of SIZES_MB)
    writeFileSync(
      join(workspace, `documents/Drafts/Large ${mb} MB.md`),
      `---\nid: doc_large_${mb}\ntitle: Large ${mb} MB\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\n${generatedBody(0, mb * 1_000_000)}`,
    );
  writeFileSync(
    join(workspace, 'documents/Drafts/Other.md'),
    `---\nid: doc_other\ntitle: Other\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\nA short document.\n`,
  );
  await session.browser.refresh();
  await waitForReady(session.browser);
});

/**
 * Clicks a document row and times, in the page, the click to the frame that shows the text (or,
 * with `orNotice`, the editor's notice that the document is too large for it).
 */
async function timedOpen(browser: Session['browser'], title: string, lastText: string, orNotice = false, timeoutMs = 60_000): Promise<number> {
  await waitFor(`the row ${title}`, () =>
    browser.execute((t: string) => Boolean([...document.querySelectorAll('[data-kind="document"]')].find((el) => el.textContent?.trim() === t)), title),
  );
  await browser.execute(
    (t: string, last: string, notice: boolean) => {
      const w = window as unknown as { __benchOpenMs?: number; __benchNotice?: boolean };
      delete w.__benchNotice;
      delete w.__benchOpenMs;
      const row = [...document.querySelectorAll<HTMLElement>('[data-kind="document"]')].find((el) => el.textContent?.trim() === t) as HTMLElement;
      const start = performance.now();
      // Only the last block is read on each change: the whole text of a long document would
      // cost the measurement itself tens of milliseconds a time.
      const check = () => {
        const tooLarge = notice && document.querySelector('[data-testid="document-too-large"]') !== null;
        const block = tooLarge ? null : document.querySelector('[data-testid="document-editor"] .bn-block-group > .bn-block-outer:last-child');
        if (!tooLarge && !block?.textContent?.includes(last)) return false;
        w.__benchNotice = tooLarge;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => (w.__benchOpenMs = performance.now() - start), 0));
        return true;
      };
      const observer = new MutationObserver(check);
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      setTimeout(() => row.click(), 0);
    },
    title,
    lastText,
    orNotice,
  );
  return waitFor(`${title} to open`, () => browser.execute(() => (window as unknown as { __benchOpenMs?: number }).__benchOpenMs), timeoutMs);
}
afterAll(async () => {
  await session?.end();
});

it('opens and types into a long document', async () => {
  const { browser } = session;
  // The first open includes loading the editor's code; the reopen (with the stored editor state
  // beside the file) is what a writer meets switching documents.
  const openMs = await timedOpen(browser, 'Benchmark', 'Closing paragraph of the benchmark.');

  await watchKeystrokes(browser);
  const point = await browser.execute(() => {
    const blocks = document.querySelectorAll<HTMLElement>('[data-testid="document-editor"] .bn-inline-content');
    const middle = blocks[Math.floor(blocks.length / 2)];
    middle.scrollIntoView({ block: 'center' });
    const box = middle.getBoundingClientRect();
    return { x: Math.round(box.left + 8), y: Math.round(box.top + Math.min(10, box.height / 2)) };
  });
  await browser.action('pointer').move({ x: point.x, y: point.y, origin: 'viewport' }).down().up().perform();
  const text = 'typing into the middle of a long draft '.repeat(Math.ceil(KEYS / 39)).slice(0, KEYS);
  await typeLikeAWriter(browser, text);
  const latencies = await keystrokeTimings(browser, KEYS);
  const key = stats(latencies);
  await new Promise((r) => setTimeout(r, 2500)); // the typing is saved with its editor state
  await timedOpen(browser, 'Other', 'A short document.');
  const reopenMs = await timedOpen(browser, 'Benchmark', 'Closing paragraph of the benchmark.');
  const fmt = (v: number) => v.toFixed(1);
  console.log(
    [
      `editor benchmark: ${WORDS} words, ${latencies.length} keys (load average ${loadavg().map((l) => l.toFixed(2)).join(' ')})`,
      `  open:      ${fmt(openMs)} ms first, ${fmt(reopenMs)} ms reopened   (target < ${OPEN_TARGET_MS} ms)`,
      `  keystroke: mean ${fmt(key.mean)} ms, p50 ${fmt(key.p50)} ms, p95 ${fmt(key.p95)} ms, max ${fmt(key.max)} ms   (target < ${KEY_TARGET_MS} ms)`,
    ].join('\n'),
  );
  expect(latencies.length).toBeGreaterThanOrEqual(KEYS);
});

it('opens larger documents', async () => {
  const { browser } = session;
  const rows: string[] = [];
  for (const mb of SIZES_MB) {
    await timedOpen(browser, 'Other', 'A short document.');
    const ms = await timedOpen(browser, `Large ${mb} MB`, 'Closing paragraph of the benchmark.', true, 300_000);
    const notice = await browser.execute(() => (window as unknown as { __benchNotice?: boolean }).__benchNotice === true);
    rows.push(`  ${mb} MB:      ${ms.toFixed(1)} ms to ${notice ? 'the too-large notice' : 'open'}`);
  }
  console.log([`editor benchmark: larger documents (load average ${loadavg().map((l) => l.toFixed(2)).join(' ')})`, ...rows].join('\n'));
}, 900_000);
