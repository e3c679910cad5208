// Bridge benchmark under held connections (not a test): BENCH_HELD connections (1,000 by
// default) without the token are opened to the bridge at PORT, half of them sending nothing and
// half a byte of a request head every 100 ms, each opened again as soon as the bridge closes it;
// meanwhile an agent with TOKEN sends GET /health, each on a new connection, for BENCH_SECONDS
// (10 by default), and the figures are printed beside a run without the held connections.
//   node tests/e2e/bench-bridge-held.mjs PORT TOKEN   (run through scripts/bench-bridge.sh)
import { request } from 'node:http';
import { connect } from 'node:net';

const [port, token] = [Number(process.argv[2]), process.argv[3]];
const held = Number(process.env.BENCH_HELD ?? 1000);
const seconds = Number(process.env.BENCH_SECONDS ?? 10);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let stopping = false;
let opened = 0;
function hold(slow) {
  if (stopping) return;
  const socket = connect(port, '127.0.0.1');
  let timer = null;
  socket.on('connect', () => {
    opened += 1;
    if (!slow) return;
    const head = 'GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Never-Ends: ';
    let at = 0;
    timer = setInterval(() => socket.write(head[Math.min(at++, head.length - 1)]), 100);
  });
  socket.on('error', () => {});
  socket.on('close', () => {
    if (timer) clearInterval(timer);
    setTimeout(() => hold(slow), 0);
  });
  socket.resume();
}

// One GET /health on a new connection: its time in ms, or null when it was not answered.
function once() {
  const started = performance.now();
  return new Promise((resolve) => {
    const req = request(
      { host: '127.0.0.1', port, path: '/health', agent: false, headers: { authorization: `Bearer ${token}` }, timeout: 10_000 },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode === 200 ? performance.now() - started : null));
      },
    );
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(null));
    req.end();
  });
}

async function agent(label) {
  const times = [];
  let failed = 0;
  for (const end = Date.now() + seconds * 1000; Date.now() < end; ) {
    const ms = await once();
    if (ms === null) failed += 1;
    else times.push(ms);
  }
  times.sort((a, b) => a - b);
  const at = (q) => (times.length ? times[Math.min(times.length - 1, Math.floor(times.length * q))].toFixed(1) : '-');
  console.log(`${label}: ${times.length + failed} requests, ${failed} unanswered; p50 ${at(0.5)} ms, p99 ${at(0.99)} ms, longest ${times.length ? times.at(-1).toFixed(1) : '-'} ms (target p99 under 1000 ms)`);
}

await agent('bridge GET /health, a new connection each, nothing else connected');
for (let i = 0; i < held; i++) hold(i % 2 === 1);
for (const end = Date.now() + 20_000; opened < held && Date.now() < end; ) await sleep(50);
const before = opened;
await agent(`bridge GET /health, a new connection each, beside ${held} held connections (${before} open)`);
console.log(`held connections opened again after the bridge closed them: ${opened - before}`);
stopping = true;
process.exit(0);
