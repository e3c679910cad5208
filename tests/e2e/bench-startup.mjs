// Start-up benchmark (not a test): the time from process start to the first paint of main,
// and the idle resident memory of the whole app (the program and its web processes), with
// the program started as a writer starts it: once on a fresh home (the frame creates and
// opens its default workspace) and once with that workspace already holding
// BENCH_WORKSPACE_DOCS documents (200 by default). Run through scripts/bench-startup.sh [runs].
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

const root = resolve(import.meta.dirname, '../..');
const app = process.env.TAVLIN_APP ?? join(root, 'build/src/app/morva');
const windowTool = process.env.TAVLIN_X11_WINDOW_TOOL ?? join(root, 'build/src/shell/gtk/tavlin-x11-window');
const runs = Number(process.argv[2] ?? 5);
// How long the app rests after its first paint before its memory is read: for about 20 to 30 s
// after the first paint the web process is still collecting its start-up garbage and handing
// the freed pages back (its resident memory falls by some 40 MiB in that time), so a reading
// sooner measures the start, not the app at rest.
const idleMs = Number(process.env.BENCH_IDLE_MS ?? 30_000);
const paintTimeoutMs = 20_000;
const workspaceDocs = Number(process.env.BENCH_WORKSPACE_DOCS ?? 200);
// The targets the figures are read against.
const targetPaintMs = 400;
const targetPssMiB = 250;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mib = (kib) => (kib / 1024).toFixed(1);

function children(pid) {
  const out = [];
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      const text = readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').trim();
      if (text) out.push(...text.split(/\s+/).map(Number));
    }
  } catch {}
  return out;
}

function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}

// Process start in epoch milliseconds, from its start in clock ticks since boot (10 ms
// resolution) and the time since boot now.
function processStartMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptimeSeconds = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptimeSeconds - startTicks / 100) * 1000;
}

// The totals, and each process's PSS under its name (the program, WebKitWebProcess,
// WebKitNetworkProcess). PSS splits each shared page among all the processes that map it, so it
// moves by tens of MiB with whatever else on the machine runs the web engine (on a machine where
// nothing else does, it is at its highest); RSS counts the shared libraries whole and does not
// move with the neighbours, so it is the figure that tells a change apart from that noise. The
// anonymous part of the PSS (heaps, the engine's buffers, relocated library data) is the app's
// own and does not move with the neighbours either.
function memoryKiB(pids) {
  let rss = 0;
  let pss = 0;
  let anon = 0;
  const perProcess = [];
  const field = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const processPss = field(rollup, 'Pss');
      rss += field(readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmRSS');
      pss += processPss;
      anon += field(rollup, 'Pss_Anon');
      perProcess.push(`${readFileSync(`/proc/${pid}/comm`, 'utf8').trim()} ${mib(processPss)}`);
    } catch {}
  }
  return { rss, pss, anon, perProcess };
}

// The default workspace (~/Documents/Morva) holding `count` documents: a first start creates
// the workspace as a writer's first start does; then the documents are written into its
// default folder in their own file form, a paragraph or two each. The measured start then
// reopens it.
async function prepareWorkspace(env, count) {
  const workspace = join(env.HOME, 'Documents/Morva');
  const foldersFile = join(workspace, '.tavlin/folders.json');
  const child = spawn(app, [], { env, stdio: 'ignore' });
  const exited = new Promise((r) => child.on('exit', r));
  try {
    for (const deadline = Date.now() + paintTimeoutMs; !existsSync(foldersFile); await sleep(50)) {
      if (Date.now() > deadline) throw new Error('bench: the first start created no workspace');
    }
    await sleep(500);  // the page remembers the workspace it opened
  } finally {
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(10_000)]);
    if (child.exitCode === null) child.kill('SIGKILL');
  }
  const folder = JSON.parse(readFileSync(foldersFile, 'utf8')).folders[0];
  const dir = join(workspace, 'documents', folder.name);
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < count; i++) {
    const id = `doc-${i.toString(16).padStart(8, '0')}`;
    const stamp = new Date(Date.UTC(2024, 0, 1, 0, i)).toISOString();
    const body = `A paragraph of document ${i}, long enough to look like a draft. `.repeat(3);
    writeFileSync(join(dir, `note-${i}-${id.slice(4)}.md`),
      `---\nid: ${id}\ntitle: Note ${i}\nfolder_id: ${folder.id}\ncreated_at: '${stamp}'\nupdated_at: '${stamp}'\n` +
      `last_opened_at: '${stamp}'\n---\n${body}\n`);
  }
}

async function once(documents, blankPages = false) {
  const home = mkdtempSync(join(tmpdir(), 'morva-bench-'));
  const env = { ...process.env };
  if (blankPages) env.TAVLIN_BLANK_PAGES = '1';
  for (const [name, leaf] of Object.entries({ HOME: 'home', XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache', XDG_STATE_HOME: 'state' })) {
    mkdirSync(join(home, leaf), { recursive: true });
    env[name] = join(home, leaf);
  }
  if (documents > 0) await prepareWorkspace(env, documents);
  const spawnedAt = Date.now();
  const child = spawn(app, [], { env, stdio: 'ignore' });
  const exited = new Promise((r) => child.on('exit', r));
  try {
    const { stdout } = await promisify(execFile)(windowTool, ['first-paint', String(child.pid), 'main', String(paintTimeoutMs)]);
    const paintedAt = Number(stdout.trim());
    const startedAt = processStartMs(child.pid);
    await sleep(idleMs);
    const pids = descendants(child.pid);
    return {
      fromStart: Math.round(paintedAt - startedAt),
      fromSpawn: Math.round(paintedAt - spawnedAt),
      processes: pids.length,
      load: loadavg()[0].toFixed(2),
      ...memoryKiB(pids),
    };
  } finally {
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
    if (child.exitCode === null) child.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// The last row starts the program with both windows on an empty page: the engine's processes and
// the native side alone, the part of the figure that no change to the pages can take away.
const rows = [
  ['fresh home', 0, false],
  [`workspace of ${workspaceDocs} documents`, workspaceDocs, false],
  ['engine only (both windows on an empty page)', 0, true],
];
for (const [label, documents, blankPages] of rows) {
  const results = [];
  for (let i = 0; i < runs; i++) {
    const r = await once(documents, blankPages);
    results.push(r);
    console.log(`${label}, run ${i + 1}: first paint of main ${r.fromStart} ms after process start (${r.fromSpawn} ms after spawn);` +
      ` idle memory of ${r.processes} processes: RSS ${mib(r.rss)} MiB, PSS ${mib(r.pss)} MiB (${r.perProcess.join(', ')};` +
      ` anonymous ${mib(r.anon)} MiB of it);` +
      ` load average ${r.load}`);
  }
  const paint = median(results.map((r) => r.fromStart));
  const pss = median(results.map((r) => r.pss));
  const memory = `idle RSS ${mib(median(results.map((r) => r.rss)))} MiB, PSS ${mib(pss)} MiB`;
  const anon = `anonymous ${mib(median(results.map((r) => r.anon)))} MiB`;
  if (blankPages) console.log(`${label}, median of ${runs}: ${memory}, ${anon}`);
  else
    console.log(`${label}, median of ${runs}: first paint ${paint} ms after process start (target < ${targetPaintMs} ms);` +
      ` ${memory} (target <= ${targetPssMiB} MiB), ${anon}`);
}
