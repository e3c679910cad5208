// Bridge load benchmark against the running app (not a test): the default workspace holding
// BENCH_WORKSPACE_DOCS documents (1,000 by default) is opened by the program, then wrk drives
// authenticated GET /documents and GET /health for 10 seconds each (BENCH_SECONDS), in
// BENCH_ROUNDS interleaved rounds (3 by default), and prints requests per second and p99 latency
// with the load average after each. Run through scripts/bench-bridge.sh.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../..');
const app = process.env.TAVLIN_APP ?? join(root, 'build/src/app/morva');
const docs = Number(process.env.BENCH_WORKSPACE_DOCS ?? 1000);
const seconds = Number(process.env.BENCH_SECONDS ?? 10);
const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, check, timeoutMs = 30_000) {
  let last;
  for (const deadline = Date.now() + timeoutMs; ; await sleep(100)) {
    try {
      if (await check()) return;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`bench: timed out waiting for ${what}${last ? ` (${last})` : ''}`);
  }
}

async function stop(child) {
  child.kill('SIGTERM');
  await Promise.race([new Promise((r) => child.on('exit', r)), sleep(10_000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

const home = mkdtempSync(join(tmpdir(), 'morva-bench-bridge-'));
// The update check runs as in a writer's start, against a loopback port where nothing answers
// (as in the end-to-end tests): the build's own update host is a placeholder name that no
// machine here may look up.
const env = { ...process.env, TAVLIN_UPDATER_BASE_URL: 'http://127.0.0.1:9' };
for (const [name, leaf] of Object.entries({ HOME: 'home', XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache', XDG_STATE_HOME: 'state' })) {
  mkdirSync(join(home, leaf), { recursive: true });
  env[name] = join(home, leaf);
}
const workspace = join(env.HOME, 'Documents/Morva');
let child;
try {
  // A first start creates the default workspace; the documents are then written into its folder.
  child = spawn(app, [], { env, stdio: 'ignore' });
  await until('the default workspace', () => existsSync(join(workspace, '.tavlin/folders.json')));
  await sleep(500);
  await stop(child);
  const folder = JSON.parse(readFileSync(join(workspace, '.tavlin/folders.json'), 'utf8')).folders[0];
  const dir = join(workspace, 'documents', folder.name);
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < docs; i++) {
    const id = `doc-${i.toString(16).padStart(8, '0')}`;
    const stamp = new Date(Date.UTC(2024, 0, 1, 0, i)).toISOString();
    writeFileSync(join(dir, `note-${i}-${id.slice(4)}.md`),
      `---\nid: ${id}\ntitle: Note ${i}\nfolder_id: ${folder.id}\ncreated_at: '${stamp}'\nupdated_at: '${stamp}'\nlast_opened_at: '${stamp}'\n---\n` +
      `${`A paragraph of document ${i}, long enough to look like a draft. `.repeat(3)}\n`);
  }

  child = spawn(app, [], { env, stdio: 'ignore' });
  const discovery = join(env.XDG_DATA_HOME, 'tavlin/bridge.json');
  await until('the bridge discovery file', () => existsSync(discovery) && readFileSync(discovery, 'utf8').includes('"token"'));
  const { port, token } = JSON.parse(readFileSync(discovery, 'utf8'));
  const base = `http://127.0.0.1:${port}`;
  const headers = { Authorization: `Bearer ${token}` };
  await until('the workspace to be served', async () => (await (await fetch(`${base}/status`, { headers })).json()).ready === true);
  await until(`all ${docs} documents listed`, async () => (await (await fetch(`${base}/documents`, { headers })).json()).documents?.length === docs, 60_000);

  // Interleaved rounds, so a change in the machine's load reaches both routes alike.
  console.log(`target for GET /documents (${docs} documents): requests/s >= 1000, p99 < 20ms on a quiet machine`);
  for (let round = 1; round <= rounds; round++) {
    for (const path of round % 2 ? ['/documents', '/health'] : ['/health', '/documents']) {
      const out = execFileSync('wrk', ['-t2', '-c16', `-d${seconds}s`, '--latency', '-H', `Authorization: Bearer ${token}`, `${base}${path}`], { encoding: 'utf8' });
      const rps = /^Requests\/sec:\s+(\S+)/m.exec(out)?.[1];
      const p99 = /^\s+99%\s+(\S+)/m.exec(out)?.[1];
      const non2xx = /Non-2xx or 3xx responses:\s+(\d+)/.exec(out)?.[1];
      const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
      console.log(`round ${round} app bridge GET ${path} (${docs} documents): requests/s=${rps} p99=${p99}${non2xx ? ` non-2xx=${non2xx}` : ''} load=${load}`);
    }
  }
} finally {
  if (child) await stop(child);
  rmSync(home, { recursive: true, force: true });
}
