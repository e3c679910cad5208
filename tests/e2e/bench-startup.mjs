// Start-up benchmark (not a test): the time from process start to the first paint of main, the
// CPU time spent in the first 30 s, and the memory at rest of the whole app (the program and its
// web processes), with the program started as a writer starts it: once on a fresh home (the
// frame creates and opens its default workspace) and once with that workspace already holding
// BENCH_WORKSPACE_DOCS documents (200 by default). Beside them, in the same rounds: the program
// with both windows on an empty page (the engine and the native side alone), and a bare window of
// the same engine showing a static page (tavlin-bare-window), the floor the figures are read
// against. Run through scripts/bench-startup.sh [runs].
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

const root = resolve(import.meta.dirname, '../..');
const app = process.env.TAVLIN_APP ?? join(root, 'build/src/app/morva');
const windowTool = process.env.TAVLIN_X11_WINDOW_TOOL ?? join(root, 'build/src/shell/gtk/tavlin-x11-window');
const bareWindow = process.env.TAVLIN_BARE_WINDOW ?? join(root, 'build/src/shell/gtk/tavlin-bare-window');
const runs = Number(process.argv[2] ?? 5);
// How long the app rests after its first paint before its memory is read: for about 20 to 30 s
// after the first paint the web process is still collecting its start-up garbage and handing
// the freed pages back (its resident memory falls by some 40 MiB in that time), so a reading
// sooner measures the start, not the app at rest.
const idleMs = Number(process.env.BENCH_IDLE_MS ?? 30_000);
const paintTimeoutMs = 20_000;
const workspaceDocs = Number(process.env.BENCH_WORKSPACE_DOCS ?? 200);
// The CPU time is summed over the first this many milliseconds after the process started.
const cpuWindowMs = 30_000;
// The targets the figures are read against: against the bare window of the same engine, the
// first paint and the CPU time as ratios, the pages' anonymous memory as MiB above it.
const targetPaintMs = 400;
const targetPssMiB = 250;
const targetPaintRatio = 1.2;
const targetCpuRatio = 2;
const targetAnonAboveMiB = 60;
// The update check runs as in a writer's start, against a loopback port where nothing answers
// (as in the end-to-end tests): the build's own update host is a placeholder name that no
// machine here may look up.
const noUpdateHost = { TAVLIN_UPDATER_BASE_URL: 'http://127.0.0.1:9' };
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

// CPU seconds (user and system) of the processes and of the children they have already reaped.
function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      for (const i of [11, 12, 13, 14]) ticks += Number(fields[i]);
    } catch {}
  }
  return ticks / 100;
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

// One start of `program`: its first paint, its CPU time in the first 30 s and its memory at rest.
async function once(documents, blankPages = false, program = app) {
  const home = mkdtempSync(join(tmpdir(), 'morva-bench-'));
  const env = { ...process.env, ...noUpdateHost };
  if (blankPages) env.TAVLIN_BLANK_PAGES = '1';
  for (const [name, leaf] of Object.entries({ HOME: 'home', XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache', XDG_STATE_HOME: 'state' })) {
    mkdirSync(join(home, leaf), { recursive: true });
    env[name] = join(home, leaf);
  }
  if (documents > 0) await prepareWorkspace(env, documents);
  const spawnedAt = Date.now();
  const child = spawn(program, [], { env, stdio: 'ignore' });
  const exited = new Promise((r) => child.on('exit', r));
  try {
    const { stdout } = await promisify(execFile)(windowTool, ['first-paint', String(child.pid), 'main', String(paintTimeoutMs)]);
    const paintedAt = Number(stdout.trim());
    const startedAt = processStartMs(child.pid);
    await sleep(Math.max(0, startedAt + cpuWindowMs - Date.now()));
    const cpu = cpuSeconds(descendants(child.pid));
    await sleep(Math.max(0, paintedAt + idleMs - Date.now()));
    const pids = descendants(child.pid);
    return {
      fromStart: Math.round(paintedAt - startedAt),
      fromSpawn: Math.round(paintedAt - spawnedAt),
      cpu,
      processes: pids.length,
      load: loadavg()[0].toFixed(2),
      ...memoryKiB(pids),
    };
  } finally {
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
    if (child.exitCode === null) child.kill('SIGKILL');
    // The engine's own processes may still be writing into the home as the program ends.
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// Rows in the order each round runs them, so a change in the machine's load reaches all alike.
// The program with both windows on an empty page is the engine's processes and the native side
// alone: the part of the figure that no change to the pages can take away. The bare window is the
// engine with nothing of the program.
const rows = [
  { label: 'fresh home', documents: 0 },
  { label: `workspace of ${workspaceDocs} documents`, documents: workspaceDocs },
  { label: 'engine only (both windows on an empty page)', documents: 0, blankPages: true },
  { label: 'bare window of the same engine', documents: 0, program: bareWindow },
];
// One unmeasured start of each program first: the first start after a build reads its
// libraries and the engine's from disk, which would fall on the first row of the first round.
async function warm(program) {
  const home = mkdtempSync(join(tmpdir(), 'morva-bench-'));
  const env = { ...process.env, ...noUpdateHost, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'), XDG_STATE_HOME: join(home, 'state') };
  const child = spawn(program, [], { env, stdio: 'ignore' });
  const exited = new Promise((r) => child.on('exit', r));
  try {
    await promisify(execFile)(windowTool, ['first-paint', String(child.pid), 'main', String(paintTimeoutMs)]);
  } finally {
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
    if (child.exitCode === null) child.kill('SIGKILL');
    // The engine's own processes may still be writing into the home as the program ends.
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}
for (const program of [app, bareWindow]) await warm(program);

const results = rows.map(() => []);
for (let i = 0; i < runs; i++) {
  for (const [n, row] of rows.entries()) {
    const r = await once(row.documents, row.blankPages, row.program);
    results[n].push(r);
    console.log(`${row.label}, run ${i + 1}: first paint of main ${r.fromStart} ms after process start (${r.fromSpawn} ms after spawn);` +
      ` CPU ${r.cpu.toFixed(2)} s in the first ${cpuWindowMs / 1000} s;` +
      ` idle memory of ${r.processes} processes: RSS ${mib(r.rss)} MiB, PSS ${mib(r.pss)} MiB (${r.perProcess.join(', ')};` +
      ` anonymous ${mib(r.anon)} MiB of it);` +
      ` load average ${r.load}`);
  }
}
const summary = results.map((rs) => ({
  paint: median(rs.map((r) => r.fromStart)),
  cpu: median(rs.map((r) => r.cpu)),
  rss: median(rs.map((r) => r.rss)),
  pss: median(rs.map((r) => r.pss)),
  anon: median(rs.map((r) => r.anon)),
}));
const bare = summary[rows.length - 1];
const blank = summary[2];
console.log(`medians of ${runs} rounds, side by side with the ${rows.at(-1).label} (load average now ${loadavg()[0].toFixed(2)}):`);
for (const [n, row] of rows.entries()) {
  const m = summary[n];
  const versus = n === rows.length - 1 ? '' :
    ` = ${(m.paint / bare.paint).toFixed(2)}x (target <= ${targetPaintRatio}x)`;
  const cpuVersus = n === rows.length - 1 ? '' : ` = ${(m.cpu / bare.cpu).toFixed(2)}x (target <= ${targetCpuRatio}x)`;
  let anon = `anonymous ${mib(m.anon)} MiB`;
  if (!row.blankPages && n !== rows.length - 1)
    anon += `, ${mib(m.anon - bare.anon)} MiB above the bare window (target <= ${targetAnonAboveMiB} MiB),` +
      ` the pages ${mib(m.anon - blank.anon)} MiB above the empty pages`;
  const paintTarget = row.blankPages || n === rows.length - 1 ? '' : ` (target < ${targetPaintMs} ms)`;
  const pssTarget = row.blankPages || n === rows.length - 1 ? '' : ` (target <= ${targetPssMiB} MiB)`;
  console.log(`  ${row.label}: first paint ${m.paint} ms${paintTarget} vs ${bare.paint} ms${versus};` +
    ` CPU ${m.cpu.toFixed(2)} s vs ${bare.cpu.toFixed(2)} s${cpuVersus};` +
    ` idle RSS ${mib(m.rss)} MiB, PSS ${mib(m.pss)} MiB${pssTarget}, ${anon}`);
}
