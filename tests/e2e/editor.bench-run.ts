import { existsSync, writeFileSync } from 'node:fs';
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

// Editor benchmark (not a test): opens generated long documents in the real app and types into
// one, printing the time to open (first and reopened, with the stored editor state) and the time
// from each key's input event to the painted frame beside the targets. Each opening is set
// beside the same text laid out in a plain editable area with the editor's text styles, in the
// same view, in alternating rounds: that is what the web engine alone needs for the text.
const WORDS = Number(process.env.BENCH_WORDS ?? 50_000);
const KEYS = Number(process.env.BENCH_KEYS ?? 200);
const OPEN_TARGET_MS = 1000;
const KEY_TARGET_MS = 16;
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
// Opening at most this many times the plain editable's time.
const FLOOR_RATIO_TARGET = 1.5;
// BENCH_PROBE=1: the frame that first shows the text (the editor's and the plain editable's) has
// its style and its layout done at once at its start, each timed, so that the phases split it
// into style, layout and paint (the forced work is what the frame would do anyway).
const PROBE = process.env.BENCH_PROBE === '1';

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

// The text of a generated body's blocks, as the plain editable shows it.
const blockTexts = (body: string): string[] => body.trim().split('\n\n').map((block) => block.replace(/^(## |- )/u, ''));

interface Kind {
  label: string;
  title: (round: number) => string;
  id: (round: number) => string;
  body: string;
}

const kinds: Kind[] = [
  { label: `${WORDS} words`, title: (r) => `Benchmark ${r}`, id: (r) => `doc_bench_${r}`, body: generatedBody(WORDS) },
  ...SIZES_MB.map((mb) => ({ label: `${mb} MB`, title: (r: number) => `Large ${mb} MB ${r}`, id: (r: number) => `doc_large_${mb}_${r}`, body: generatedBody(0, mb * 1_000_000) })),
];

let session: Session;
let workspace: string;

beforeAll(async () => {
  session = await startSession({ home: makeHome() });
  await waitForReady(session.browser);
  workspace = await defaultWorkspace(session.home);
  const folderId = firstFolderId(workspace);
  const at = '2024-01-01T00:00:00.000Z';
  const write = (name: string, id: string, title: string, body: string) =>
    writeFileSync(
      join(workspace, `documents/Drafts/${name}.md`),
      `---\nid: ${id}\ntitle: ${title}\nfolder_id: ${folderId}\ncreated_at: '${at}'\nupdated_at: '${at}'\nlast_opened_at: '${at}'\n---\n${body}`,
    );
  // A copy per round: each round's first opening is a document never opened before.
  for (const kind of kinds) for (let r = 1; r <= ROUNDS; r++) write(kind.title(r), kind.id(r), kind.title(r), kind.body);
  write('Other', 'doc_other', 'Other', 'A short document.\n');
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
      const w = window as unknown as { __benchOpenMs?: number; __benchNotice?: boolean; __benchPhases?: Array<[string, number]> };
      delete w.__benchNotice;
      delete w.__benchPhases;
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
        requestAnimationFrame(() => {
          // Where this frame reaches the benchmark: what follows, to the painted mark, is the
          // frame's own work and the tasks queued ahead of the benchmark's.
          performance.mark('open:bench-frame');
          setTimeout(() => {
            const end = performance.now();
            // The phases the opening marked on its way (see web/editor/openTiming.ts), from the click.
            w.__benchPhases = performance
              .getEntriesByType('mark')
              .filter((m) => m.name.startsWith('open:') && m.startTime >= start)
              .map((m) => [m.name.slice('open:'.length), m.startTime - start] as [string, number])
              .concat([['painted', end - start]]);
            w.__benchOpenMs = end - start;
          }, 0);
        });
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

/**
 * The same text in a plain editable area, in the open editor's place and with its styles (the
 * editor's own containers, shallow copies, hold one paragraph per block in the text's font):
 * times building it to the frame that shows it, as `timedOpen` does, then takes it away again.
 */
async function timedFloor(browser: Session['browser'], texts: string[], timeoutMs = 60_000): Promise<number> {
  await browser.execute((blocks: string[], probe: boolean) => {
    const w = window as unknown as { __benchFloorMs?: number; __benchFloorPhases?: Array<[string, number]> };
    delete w.__benchFloorMs;
    w.__benchFloorPhases = [];
    const editor = document.querySelector<HTMLElement>('[data-testid="document-editor"]');
    const container = editor?.querySelector<HTMLElement>('.bn-container');
    const engine = editor?.querySelector<HTMLElement>('.bn-editor');
    const paragraph = editor?.querySelector<HTMLElement>('.bn-inline-content');
    if (!editor || !container || !engine || !paragraph) throw new Error('no editor to stand in for');
    const style = getComputedStyle(paragraph);
    const font = { font: style.font, lineHeight: style.lineHeight, letterSpacing: style.letterSpacing };
    setTimeout(() => {
      const start = performance.now();
      const floor = editor.cloneNode(false) as HTMLElement;
      floor.dataset.testid = 'bench-floor';
      const box = container.cloneNode(false) as HTMLElement;
      const area = engine.cloneNode(false) as HTMLElement;
      area.classList.remove('ProseMirror-focused');
      area.contentEditable = 'true';
      // As the editor has it for a long document.
      area.spellcheck = false;
      for (const text of blocks) {
        const p = document.createElement('p');
        p.style.margin = '0';
        p.style.padding = '3px 0';
        Object.assign(p.style, font);
        p.textContent = text;
        area.append(p);
      }
      box.append(area);
      floor.append(box);
      editor.style.display = 'none';
      editor.after(floor);
      const phase = (name: string) => w.__benchFloorPhases?.push([name, performance.now() - start]);
      // As the editor's probe does (web/editor/openTiming.ts).
      const probeAt = (name: string) => {
        if (!probe) return;
        const last = area.lastElementChild as HTMLElement;
        void getComputedStyle(last).getPropertyValue('color');
        phase(`${name}-styled`);
        void last.offsetHeight;
        phase(`${name}-laid-out`);
      };
      phase('built');
      probeAt('built');
      requestAnimationFrame(() => {
        phase('frame');
        probeAt('frame');
        setTimeout(() => {
          w.__benchFloorMs = performance.now() - start;
          phase('painted');
          floor.remove();
          editor.style.display = '';
        }, 0);
      });
    }, 0);
  }, texts, PROBE);
  return waitFor('the plain editable to show', () => browser.execute(() => (window as unknown as { __benchFloorMs?: number }).__benchFloorMs), timeoutMs);
}

/** The phases of the last plain editable, each as ms from the start of its building. */
const floorPhasesOf = (browser: Session['browser']): Promise<Array<[string, number]>> =>
  browser.execute(() => (window as unknown as { __benchFloorPhases?: Array<[string, number]> }).__benchFloorPhases ?? []);

/** The phases the last opening marked, each as ms from the click. */
const phasesOf = (browser: Session['browser']): Promise<Array<[string, number]>> =>
  browser.execute(() => (window as unknown as { __benchPhases?: Array<[string, number]> }).__benchPhases ?? []);

/** Each phase's median time from the click over the rounds, in the order the phases came. */
function phaseRow(rounds: Array<Array<[string, number]>>): string {
  const names: string[] = [];
  for (const round of rounds) for (const [name] of round) if (!names.includes(name)) names.push(name);
  return names
    .map((name) => {
      const times = rounds.map((round) => round.find(([n]) => n === name)?.[1]).filter((t): t is number => t !== undefined);
      return `${name} ${times.length ? median(times).toFixed(0) : '-'}`;
    })
    .join(', ');
}

afterAll(async () => {
  await session?.end();
});

const CLOSING = 'Closing paragraph of the benchmark.';
const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const fmt = (v: number) => v.toFixed(1);
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

/** Clicks into the middle of the open document's text. */
async function clickIntoMiddle(browser: Session['browser']): Promise<void> {
  const point = await browser.execute(() => {
    const blocks = document.querySelectorAll<HTMLElement>('[data-testid="document-editor"] .bn-inline-content');
    const middle = blocks[Math.floor(blocks.length / 2)];
    middle.scrollIntoView({ block: 'center' });
    const box = middle.getBoundingClientRect();
    return { x: Math.round(box.left + 8), y: Math.round(box.top + Math.min(10, box.height / 2)) };
  });
  await browser.action('pointer').move({ x: point.x, y: point.y, origin: 'viewport' }).down().up().perform();
}

it('opens long documents and types into one, beside a plain editable with the same text', async () => {
  const { browser } = session;
  if (PROBE) await browser.execute(() => ((window as unknown as { __tavlinOpenProbe?: boolean }).__tavlinOpenProbe = true));
  // The editor's code is loaded before the rounds: every round then measures the same work.
  await timedOpen(browser, 'Other', 'A short document.');
  const rows: string[] = [];
  let key: ReturnType<typeof stats> | null = null;
  let keys = 0;
  for (const kind of kinds) {
    const texts = blockTexts(kind.body);
    const first: number[] = [];
    const reopen: number[] = [];
    const firstFloor: number[] = [];
    const reopenFloor: number[] = [];
    const firstPhases: Array<Array<[string, number]>> = [];
    const reopenPhases: Array<Array<[string, number]>> = [];
    const floorPhases: Array<Array<[string, number]>> = [];
    let notice = false;
    for (let r = 1; r <= ROUNDS; r++) {
      first.push(await timedOpen(browser, kind.title(r), CLOSING, true, 300_000));
      firstPhases.push(await phasesOf(browser));
      notice = await browser.execute(() => (window as unknown as { __benchNotice?: boolean }).__benchNotice === true);
      if (notice) break;
      // An edit, saved with its editor state: the reopening reads that state.
      await watchKeystrokes(browser);
      await clickIntoMiddle(browser);
      const count = key === null ? KEYS : 3;
      const text = 'typing into the middle of a long draft '.repeat(Math.ceil(count / 39)).slice(0, count);
      await typeLikeAWriter(browser, text);
      const latencies = await keystrokeTimings(browser, count);
      if (key === null) {
        key = stats(latencies);
        keys = latencies.length;
      }
      const state = join(workspace, `.tavlin/states/${kind.id(r)}.yjs`);
      await waitFor(`the editor state of ${kind.title(r)}`, () => existsSync(state), 30_000);
      // Alternating: the document, the plain editable, the document again, the plain editable.
      await timedOpen(browser, 'Other', 'A short document.');
      firstFloor.push(await timedFloor(browser, texts));
      floorPhases.push(await floorPhasesOf(browser));
      reopen.push(await timedOpen(browser, kind.title(r), CLOSING, false, 300_000));
      reopenPhases.push(await phasesOf(browser));
      await timedOpen(browser, 'Other', 'A short document.');
      reopenFloor.push(await timedFloor(browser, texts));
      floorPhases.push(await floorPhasesOf(browser));
    }
    if (notice) {
      await timedOpen(browser, 'Other', 'A short document.');
      rows.push(`  ${kind.label}: ${fmt(median(first))} ms to the too-large notice`);
      continue;
    }
    const ratio = (open: number[], floor: number[]) => (median(open) / median(floor)).toFixed(2);
    rows.push(
      `  ${kind.label}: open ${fmt(median(first))} ms first, ${fmt(median(reopen))} ms reopened   (target < ${OPEN_TARGET_MS} ms)`,
      `  ${' '.repeat(kind.label.length)}  plain editable ${fmt(median(firstFloor))} / ${fmt(median(reopenFloor))} ms: ${ratio(first, firstFloor)}x first, ${ratio(reopen, reopenFloor)}x reopened   (target <= ${FLOOR_RATIO_TARGET}x)`,
      `  ${' '.repeat(kind.label.length)}  rounds: first ${first.map(fmt).join(', ')}; reopened ${reopen.map(fmt).join(', ')}; plain ${firstFloor.map(fmt).join(', ')} / ${reopenFloor.map(fmt).join(', ')}`,
      `  ${' '.repeat(kind.label.length)}  phases, ms from the click: first ${phaseRow(firstPhases)}`,
      `  ${' '.repeat(kind.label.length)}                             reopened ${phaseRow(reopenPhases)}`,
      `  ${' '.repeat(kind.label.length)}  plain editable's phases, ms from its start: ${phaseRow(floorPhases)}`,
    );
  }
  console.log(
    [
      `editor benchmark: ${ROUNDS} rounds, medians (load average ${load()})`,
      ...rows,
      key ? `  keystroke (${WORDS} words, ${keys} keys): mean ${fmt(key.mean)} ms, p50 ${fmt(key.p50)} ms, p95 ${fmt(key.p95)} ms, max ${fmt(key.max)} ms   (target < ${KEY_TARGET_MS} ms)` : '  keystroke: no document took keys',
    ].join('\n'),
  );
  expect(keys).toBeGreaterThanOrEqual(KEYS);
}, 1_800_000);
