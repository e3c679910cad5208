import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, it } from 'vitest';
import {
  type Home,
  type Session,
  descendantPids,
  keystrokeTimings,
  startSession,
  typeLikeAWriter,
  waitFor,
  waitForReady,
  watchKeystrokes,
} from './harness';

// Large-workspace benchmark (not a test): the real app opening workspaces of 1,000, 10,000 and
// 50,000 generated documents (BENCH_SIZES), in rounds that take each size in turn (BENCH_RUNS),
// printing the medians of the time from process start (and from the window's first paint) to
// the document list showing the newest document, the CPU the app's processes used until then,
// the PSS of all of them at rest (BENCH_REST_MS after the list showed), and, on the middle size
// and on the smallest as its reference, the time per keystroke with nothing else changing, while
// documents written from outside reach the list, and while the whole list is read again besides;
// beside the targets.
const SIZES = (process.env.BENCH_SIZES ?? '1000,10000,50000').split(',').map(Number);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const REST_MS = Number(process.env.BENCH_REST_MS ?? 15_000);
const KEYS = Number(process.env.BENCH_KEYS ?? 120);
const LIST_TIMEOUT_MS = 240_000;
// Targets: from the window showing to the list, per size; memory the workspace adds per 10,000
// documents (against the smallest size); one keystroke.
const LIST_TARGET_MS: Record<number, number> = { 10_000: 1500, 50_000: 5000 };
const ANON_TARGET_MIB_PER_10K = 20;
const KEY_TARGET_MS = 16;

const scratch = mkdtempSync(join(tmpdir(), 'morva-bench-large-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const title = (i: number) => `Note ${i}`;

// Process start in epoch milliseconds (10 ms resolution), from /proc.
function processStartMs(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptimeSeconds = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptimeSeconds - startTicks / 100) * 1000;
}

function cpuSeconds(pids: number[]): number {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // ended meanwhile
    }
  }
  return ticks / 100;
}

// The PSS of all the processes, each one's under its name, and the anonymous part of the PSS:
// the whole PSS moves by tens of MiB with whatever else on the machine runs the web engine
// (their shared libraries), the anonymous part (heaps, the engine's buffers) is the app's own,
// so the memory a workspace costs is read from it.
function pss(pids: number[]): { total: number; anon: number; each: string } {
  let kib = 0;
  let anon = 0;
  const each: string[] = [];
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const own = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      kib += own;
      anon += Number(/^Pss_Anon:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      each.push(`${readFileSync(`/proc/${pid}/comm`, 'utf8').trim()} ${(own / 1024).toFixed(0)}`);
    } catch {
      // ended meanwhile
    }
  }
  return { total: kib / 1024, anon: anon / 1024, each: each.join(', ') };
}

const documentId = (i: number) => `doc-${i.toString(16).padStart(8, '0')}`;

function documentFile(i: number, folderId: string, stamp: string, body: string): string {
  const id = documentId(i);
  return `---\nid: ${id}\ntitle: ${title(i)}\nfolder_id: ${folderId}\ncreated_at: '${stamp}'\nupdated_at: '${stamp}'\nlast_opened_at: '${stamp}'\n---\n${body}\n`;
}

// A home whose default workspace holds `count` documents of about 1 KB in its default folder.
// Document i is updated at minute i, so the newest is the last; the files are written, and
// their change times set, in a scrambled order, so nothing but the front matter tells which is
// the newest (as after a copy or a sync).
async function prepareHome(count: number): Promise<string> {
  const home = join(scratch, `home-${count}`);
  mkdirSync(home, { recursive: true });
  const session = await startSession({ home: runHome(home) });
  const workspace = join(home, 'Documents/Morva');
  try {
    await waitForReady(session.browser);
    await waitFor('the default workspace', () => readdirSync(join(workspace, '.tavlin')).includes('settings.json'), 20_000);
    await sleep(500);
  } finally {
    await session.end();
  }
  const folders = JSON.parse(readFileSync(join(workspace, '.tavlin/folders.json'), 'utf8'));
  const folder = (folders.folders ?? folders)[0];
  const dir = join(workspace, 'documents', folder.name);
  const body = Array.from({ length: 14 }, (_, n) => `Sentence ${n} of a draft paragraph, long enough to look like one.`).join(' ');
  const base = Date.UTC(2024, 0, 1);
  for (let k = 0; k < count; k++) {
    const i = (k * 7919) % count; // 7919 is prime, so this visits every index once
    const path = join(dir, `note-${i}.md`);
    const text = documentFile(i, folder.id, new Date(base + i * 60_000).toISOString(), body);
    writeFileSync(path, text);
    const when = new Date(base + ((k * 104_729) % count) * 1000);
    utimesSync(path, when, when);
    if (i === count - 1) typedDocuments.set(home, { path, text, when, state: join(workspace, '.tavlin/states', `${documentId(i)}.yjs`) });
  }
  return home;
}

// The newest document of each home, as generated: the one typed into.
const typedDocuments = new Map<string, { path: string; text: string; when: Date; state: string }>();

// Each round types into the newest document as it was generated (the text typed in earlier
// rounds taken out again, and the editor's stored state with it), so that every round and
// every way of typing starts from the same paragraph.
function restoreTypedDocument(home: string): void {
  const typed = typedDocuments.get(home)!;
  writeFileSync(typed.path, typed.text);
  utimesSync(typed.path, typed.when, typed.when);
  rmSync(typed.state, { force: true });
}

// Each run gets fresh data, config, cache and state folders (so no remembered state), over the
// size's prepared HOME.
function runHome(home: string): Home {
  const root = mkdtempSync(join(scratch, 'run-'));
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: home };
  for (const [name, leaf] of Object.entries({ XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache', XDG_STATE_HOME: 'state' })) {
    mkdirSync(join(root, leaf), { recursive: true });
    env[name] = join(root, leaf);
  }
  return { root, env, logFile: join(root, 'state/com.prask.tavlin/logs/Morva.log') };
}

const rowShown = (browser: Session['browser'], wanted: string) =>
  browser.execute(
    (t: string) => ([...document.querySelectorAll('[data-kind="document"]')].some((el) => el.textContent?.trim() === t) ? Date.now() : 0),
    wanted,
  );

interface Run {
  fromStart: number;
  fromPaint: number;
  cpu: number;
  pss: number;
  anon: number;
  pssEach: string;
}

async function measure(count: number, home: string, typing: boolean, round: number): Promise<{ run: Run; keys?: Record<Typing, number[]> }> {
  if (typing) restoreTypedDocument(home);
  const session = await startSession({ home: runHome(home) });
  try {
    const { browser, appPid } = session;
    const startedAt = processStartMs(appPid);
    const shownAt = await waitFor('the newest document listed', () => rowShown(browser, title(count - 1)), LIST_TIMEOUT_MS, 20);
    const cpu = cpuSeconds(descendantPids(appPid));
    // The window shows with the page's first paint.
    const paintedAt = await browser.execute(() => {
      const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-paint' || e.name === 'first-contentful-paint');
      return performance.timeOrigin + (paint ? paint.startTime : 0);
    });
    await sleep(REST_MS);
    const memory = pss(descendantPids(appPid));
    const run = { fromStart: Math.round(shownAt - startedAt), fromPaint: Math.round(shownAt - paintedAt), cpu, pss: memory.total, anon: memory.anon, pssEach: memory.each };
    if (!typing) return { run };
    // Each round takes the ways in another order: later keys fall into a longer paragraph and
    // into a page that has run longer, which no way should always have.
    const ways = Object.keys(TYPING) as Typing[];
    const keys = {} as Record<Typing, number[]>;
    for (let k = 0; k < ways.length; k++) {
      const way = ways[(k + round) % ways.length];
      keys[way] = await typeWhileListing(session, home, count, way, OUTSIDE_NUMBERING[way]);
    }
    return { run, keys };
  } finally {
    await session.end();
  }
}

/** How the list is kept busy while the writer types. */
type Typing = 'quiet' | 'outside' | 'relisting';
// Where each way numbers the documents it writes from outside, so no two ways write the same one.
const OUTSIDE_NUMBERING: Record<Typing, number> = { quiet: 0, outside: 0, relisting: 1000 };
const TYPING: Record<Typing, string> = {
  quiet: 'nothing else changes',
  outside: 'documents written from outside arrive',
  relisting: 'the whole list is read again',
};

// Opens the newest document and types into it while nothing else changes ('quiet'), while
// documents written from outside, one every half second, reach the list ('outside': each is
// read alone) or while, besides, the page reads the whole list again every half second
// ('relisting', as opening a workspace or a large batch of pulled changes does); the time of
// each key from its key event to the end of the frame that shows it.
async function typeWhileListing(session: Session, home: string, count: number, typing: Typing, first: number): Promise<number[]> {
  const { browser } = session;
  const opened = await browser.execute(() => Boolean(document.querySelector('[data-testid="document-editor"] .ProseMirror')));
  if (!opened) {
    await browser.execute((t: string) => {
      const row = [...document.querySelectorAll<HTMLElement>('[data-kind="document"]')].find((el) => el.textContent?.trim() === t);
      setTimeout(() => row?.click(), 0);
    }, title(count - 1));
    await waitFor('the editor', () => browser.execute(() => Boolean(document.querySelector('[data-testid="document-editor"] .ProseMirror'))), 20_000);
    await watchKeystrokes(browser);
  } else {
    await browser.execute(() => void ((window as unknown as { __benchKeys: number[] }).__benchKeys = []));
  }
  const point = await browser.execute(() => {
    const box = document.querySelector('[data-testid="document-editor"] .bn-inline-content')!.getBoundingClientRect();
    return { x: Math.round(box.left + 8), y: Math.round(box.top + Math.min(10, box.height / 2)) };
  });
  await browser.action('pointer').move({ x: point.x, y: point.y, origin: 'viewport' }).down().up().perform();
  const workspace = join(home, 'Documents/Morva');
  const folders = JSON.parse(readFileSync(join(workspace, '.tavlin/folders.json'), 'utf8'));
  const folder = (folders.folders ?? folders)[0];
  const written: string[] = [];
  let n = first;
  const writer = setInterval(() => {
    if (typing === 'quiet') return;
    const i = count + ++n;
    const path = join(workspace, 'documents', folder.name, `external-${i}.md`);
    writeFileSync(path, documentFile(i, folder.id, new Date(Date.UTC(2030, 0, 1, 0, n)).toISOString(), 'Written from outside.'));
    written.push(path);
  }, 500);
  // The page lists itself, so no driver call competes with the keys.
  if (typing === 'relisting')
    await browser.execute(() => {
      const w = window as unknown as { __morvaListDocumentsAgain: () => Promise<void>; __benchRelisting?: number };
      w.__benchRelisting = window.setInterval(() => void w.__morvaListDocumentsAgain(), 500);
    });
  try {
    await typeLikeAWriter(browser, 'typing while the list is read again '.repeat(Math.ceil(KEYS / 36)).slice(0, KEYS));
  } finally {
    clearInterval(writer);
    if (typing === 'relisting') await browser.execute(() => window.clearInterval((window as unknown as { __benchRelisting: number }).__benchRelisting));
  }
  const keys = await keystrokeTimings(browser, KEYS);
  // A short typing (BENCH_KEYS) may end before the first outside document is written.
  if (written.length === 0) return keys;
  // The last outside document reaching the list shows the updates kept up.
  await waitFor('the outside documents listed', () => rowShown(browser, title(count + n)), LIST_TIMEOUT_MS);
  for (const path of written) rmSync(path, { force: true });
  await waitFor('the outside documents gone from the list', async () => !(await rowShown(browser, title(count + n))), LIST_TIMEOUT_MS);
  return keys;
}

it('opens large workspaces', async () => {
  console.log(`large-workspace benchmark: sizes ${SIZES.join(', ')}, ${RUNS} interleaved rounds (load average ${load()})`);
  const homes = new Map<number, string>();
  for (const size of SIZES) homes.set(size, await prepareHome(size));
  const runs = new Map<number, Run[]>(SIZES.map((s) => [s, []]));
  const typingSize = SIZES.includes(10_000) ? 10_000 : SIZES[Math.floor(SIZES.length / 2)];
  // The same typing in the smallest workspace is the reference: what the keystroke costs without
  // a large list beside it, on this machine now.
  const smallest = Math.min(...SIZES);
  const typingSizes = [...new Set([typingSize, smallest])];
  const keys = new Map<number, Record<Typing, number[]>>(typingSizes.map((s) => [s, { quiet: [], outside: [], relisting: [] }]));
  for (let round = 0; round < RUNS; round++) {
    // Each round takes the sizes in another order, so no size always follows the same one.
    const order = SIZES.map((_, i) => SIZES[(i + round) % SIZES.length]);
    for (const size of order) {
      const { run, keys: typed } = await measure(size, homes.get(size)!, typingSizes.includes(size), round);
      runs.get(size)!.push(run);
      if (typed) for (const way of Object.keys(typed) as Typing[]) keys.get(size)![way].push(...typed[way]);
      console.log(
        `  round ${round + 1}, ${size} documents: list ${run.fromStart} ms after process start, ${run.fromPaint} ms after first paint;` +
          ` CPU ${run.cpu.toFixed(1)} s; PSS at rest ${run.pss.toFixed(0)} MiB (${run.pssEach}), anonymous ${run.anon.toFixed(0)} MiB (load average ${load()})`,
      );
    }
  }
  const baseAnon = median(runs.get(smallest)!.map((r) => r.anon));
  console.log(`large-workspace benchmark, medians of ${RUNS} (load average ${load()}):`);
  for (const size of SIZES) {
    const r = runs.get(size)!;
    const fromPaint = median(r.map((x) => x.fromPaint));
    const pss = median(r.map((x) => x.pss));
    const anon = median(r.map((x) => x.anon));
    const target = LIST_TARGET_MS[size] ? ` (target < ${LIST_TARGET_MS[size]} ms: ${fromPaint < LIST_TARGET_MS[size] ? 'met' : 'MISSED'})` : '';
    const perTen = size > smallest ? ((anon - baseAnon) / (size - smallest)) * 10_000 : null;
    const memory =
      perTen === null
        ? ''
        : `, ${perTen.toFixed(1)} MiB of it per 10,000 documents over ${smallest} (target <= ${ANON_TARGET_MIB_PER_10K}: ${perTen <= ANON_TARGET_MIB_PER_10K ? 'met' : 'MISSED'})`;
    console.log(
      `  ${size} documents: list ${median(r.map((x) => x.fromStart))} ms after process start, ${fromPaint} ms after first paint${target};` +
        ` CPU ${median(r.map((x) => x.cpu)).toFixed(1)} s; PSS at rest ${pss.toFixed(0)} MiB, anonymous ${anon.toFixed(0)} MiB${memory}`,
    );
  }
  for (const way of Object.keys(TYPING) as Typing[]) {
    for (const size of typingSizes) {
      const typed = keys.get(size)![way];
      if (typed.length === 0) continue;
      const sorted = [...typed].sort((a, b) => a - b);
      const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
      const verdict = size === typingSize ? ` (target < ${KEY_TARGET_MS} ms: ${at(0.5) < KEY_TARGET_MS ? 'met' : 'MISSED'})` : ' (the reference)';
      console.log(
        `  keystroke in a workspace of ${size} documents while ${TYPING[way]}: p50 ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms` +
          ` over ${sorted.length} keys${verdict}`,
      );
    }
  }
  for (const size of SIZES) expect(runs.get(size)!.length).toBe(RUNS);
}, 3_600_000);
