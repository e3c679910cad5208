// Sync soak (scripts/soak-sync.sh, not part of the test suite): two devices on the hosted-service
// fake for a few minutes, random edits, creations, renames and deletes on both sides, the fake
// dropping one request in ten and restarting once. Every edit adds a line to what the side has.
// Both devices also hold documents with a comment, a link and a table open in an editor (which
// saves the text it shows and shows what sync hands it), and while the service is away from
// time to time both type into the same paragraph of the same one. At the end both workspaces
// must be the same, every line either side ever wrote to a shared file and every word typed
// into an open document must be there (at its path or in a conflict copy), and each side's own
// files must hold their last text under their last name.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { bench } from 'vitest';

import { sha256Hex } from '../../workspace';

import { fakeToken, startSyncFake } from '../../../tools/tavlin-sync-fake/fake.mjs';
import { makeDevice, type Device } from './testing/devices';

const SECONDS = Number(process.env.TAVLIN_SOAK_SECONDS ?? '180');
const SHARED = ['documents/Drafts/shared-1.md', 'documents/Drafts/shared-2.md', 'documents/Drafts/shared-3.md', 'bits/shared-bit.md'];
const RICH = ['documents/Drafts/rich-1.md', 'documents/Drafts/rich-2.md'];
// A document as the editor writes one with a comment, a link and a table; writers type at the
// end of the paragraph with the link.
const richDocument = (path: string) => {
  const id = path.replace(/^.*\/|\.md$/gu, '');
  return [
    `---\nid: doc-${id}\ntitle: ${id}\nfolder_id: f-soak\ncreated_at: '2026-01-01T00:00:00.000Z'\nupdated_at: '2026-01-01T00:00:00.000Z'\nlast_opened_at: '2026-01-01T00:00:00.000Z'\n---\n`,
    'The first paragraph has a <!-- comment-anchor id="c1" -->noted<!-- /comment-anchor id="c1" --> word.',
    'The second is about [bar](https://example.org/bar) and grows.',
    '| name | value |\n| --- | --- |\n| one | 1 |',
    '',
  ].join('\n\n');
};
// The writer's words go at the end of the paragraph that holds the link.
function typeInto(text: string, word: string): string {
  const at = text.indexOf(' and grows.');
  return at < 0 ? `${text}${word}\n` : `${text.slice(0, at)} ${word}${text.slice(at)}`;
}
const timing = { pushDebounceMs: 300, queuePersistDebounceMs: 50, backoffMs: [100, 200, 400, 800, 2_000], pollMs: 5_000 };

// The run's choices come from one seeded generator, so a failing run's sequence of operations
// can be run again (the timing of the network and the timers still varies between runs).
const SEED = process.env.TAVLIN_SOAK_SEED ? Number(process.env.TAVLIN_SOAK_SEED) >>> 0 : Math.floor(Math.random() * 2 ** 32) >>> 0;
function seeded(seed: number): () => number {
  let a = seed;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4_294_967_296;
  };
}
const random = seeded(SEED);
const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)];
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
async function waitUntil(probe: () => boolean, what: string, timeoutMs = 30_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!probe()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// A writer's edit of what the device has, read and written in one step of the script thread
// (as an editor holding the file would), so the edit is always made on the version on disk.
function appendLine(d: Device, path: string, line: string): void {
  const file = join(d.root, path);
  let text = '';
  try {
    text = readFileSync(file, 'utf8');
  } catch {
    text = '';
  }
  const next = `${text}${line}\n`;
  mkdirSync(dirname(file), { recursive: true });
  const temp = `${file}.tavlin-tmp-${crypto.randomUUID()}`;
  writeFileSync(temp, next);
  renameSync(temp, file);
  const bytes = new TextEncoder().encode(next);
  d.client.recordLocalWrite({ kind: 'upsert', path, hash: sha256Hex(bytes), bytes });
}

// An editor holding one document open: it shows the text it loaded, saves what it shows after
// each word, and loads the file again whenever sync reports a change of it (the app's change
// routing reloads a clean open document the same way).
interface OpenEditor {
  path: string | null;
  text: string;
}

interface Side {
  device: Device;
  own: Map<string, string>;
  sharedLines: string[];
  typedWords: string[];
  editor: OpenEditor;
  next: number;
}

function readOrEmpty(d: Device, path: string): string {
  try {
    return readFileSync(join(d.root, path), 'utf8');
  } catch {
    return '';
  }
}

function openIn(side: Side, path: string): void {
  side.editor.path = path;
  side.editor.text = readOrEmpty(side.device, path);
}

function typeWord(side: Side, word: string): void {
  const { editor, device } = side;
  if (!editor.path) return;
  editor.text = typeInto(editor.text, word);
  const file = join(device.root, editor.path);
  const temp = `${file}.tavlin-tmp-${crypto.randomUUID()}`;
  writeFileSync(temp, editor.text);
  renameSync(temp, file);
  const bytes = new TextEncoder().encode(editor.text);
  device.client.recordLocalWrite({ kind: 'upsert', path: editor.path, hash: sha256Hex(bytes), bytes });
  side.typedWords.push(word);
}

// Conflict copies made more than once for one conflict: two copies of one file holding the same
// text, or a copy of a copy (the soak never edits a copy).
function duplicateCopies(files: Map<string, string>): string[] {
  const problems: string[] = [];
  const seen = new Map<string, string>();
  for (const [path, text] of files) {
    const at = path.indexOf('.conflict-');
    if (at < 0) continue;
    if (path.indexOf('.conflict-', at + 1) >= 0) problems.push(`copy of a conflict copy: ${path}`);
    const key = `${path.slice(0, at)}\n${text}`;
    const other = seen.get(key);
    if (other !== undefined) problems.push(`conflict copy made twice: ${other} and ${path}`);
    else seen.set(key, path);
  }
  return problems;
}

async function soak(): Promise<void> {
  console.log(`soak: seed ${SEED} (TAVLIN_SOAK_SEED=${SEED} runs the same operations again)`);
  const trace: string[] = [];
  const fake = await startSyncFake({ dropEvery: 10, log: process.env.TAVLIN_SOAK_DEBUG || process.env.TAVLIN_SOAK_TRACE ? (l) => trace.push(l) : undefined });
  const workspaceId = `ws-${crypto.randomUUID()}`;
  const token = fakeToken('soak-writer');
  const sides: Side[] = [];
  for (const name of ['a', 'b']) {
    const editor: OpenEditor = { path: null, text: '' };
    const device = await makeDevice({
      name,
      serverUrl: fake.url,
      token,
      workspaceId,
      timing,
      onApplied: (changes) => {
        if (!editor.path) return;
        if (changes.some((c) => c.path === editor.path || (c.kind === 'rename' && c.to_path === editor.path))) editor.text = readOrEmpty(device, editor.path);
      },
    });
    sides.push({ device, own: new Map(), sharedLines: [], typedWords: [], editor, next: 0 });
  }
  const counts: Record<string, number> = { edits: 0, shared_edits: 0, creates: 0, renames: 0, deletes: 0, restarts: 0, offline_rounds: 0, typed_words: 0 };
  let failure: string | null = null;
  try {
    for (const s of sides) await s.device.start();
    for (const path of SHARED) {
      const line = `${path} seed`;
      await sides[0].device.write(path, `${line}\n`);
      sides[0].sharedLines.push(line);
    }
    for (const path of RICH) await sides[0].device.write(path, richDocument(path));
    await sides[0].device.client.flush(workspaceId, 30_000);
    for (const path of RICH) await waitUntil(() => readOrEmpty(sides[1].device, path) !== '', `${path} on b`);
    for (const s of sides) openIn(s, RICH[0]);

    const started = Date.now();
    const restartAt = started + (SECONDS * 1000) / 2;
    let restarted = false;
    let offlineAt = started + 5_000 + random() * 10_000;
    while (Date.now() - started < SECONDS * 1000) {
      if (!restarted && Date.now() > restartAt) {
        await fake.restart();
        counts.restarts += 1;
        restarted = true;
      }
      if (Date.now() > offlineAt) {
        // The service goes away; both writers type into the same paragraph of the same open
        // document, then it comes back.
        const path = pick(RICH);
        for (const s of sides) if (s.editor.path !== path) openIn(s, path);
        await fake.pause();
        for (let i = 0; i < 2 + Math.floor(random() * 4); i++) {
          const s = pick(sides);
          typeWord(s, `w${s.device.name}${++s.next}`);
          counts.typed_words += 1;
          await sleep(50 + random() * 200);
        }
        await sleep(random() * 2_000);
        await fake.resume();
        counts.offline_rounds += 1;
        offlineAt = Date.now() + 8_000 + random() * 12_000;
      }
      // Now and then a writer types into the open document while the service is there.
      if (random() < 0.1) {
        const s = pick(sides);
        typeWord(s, `w${s.device.name}${++s.next}`);
        counts.typed_words += 1;
      }
      const side = pick(sides);
      const d = side.device;
      const n = ++side.next;
      const ownPaths = [...side.own.keys()];
      const roll = random();
      if (roll < 0.35) {
        const path = pick(SHARED);
        const line = `${path} by ${d.name} #${n}`;
        appendLine(d, path, line);
        side.sharedLines.push(line);
        counts.shared_edits += 1;
      } else if (roll < 0.55 || ownPaths.length === 0) {
        const path = `documents/Drafts/${d.name}-${n}.md`;
        const text = `${d.name} created #${n}\n`;
        await d.write(path, text);
        side.own.set(path, text);
        counts.creates += 1;
      } else if (roll < 0.8) {
        const path = pick(ownPaths);
        const text = `${side.own.get(path)}edited by ${d.name} #${n}\n`;
        await d.write(path, text);
        side.own.set(path, text);
        counts.edits += 1;
      } else if (roll < 0.9) {
        const from = pick(ownPaths);
        const to = `documents/Drafts/${d.name}-${n}-renamed.md`;
        await d.rename(from, to);
        side.own.set(to, side.own.get(from)!);
        side.own.delete(from);
        counts.renames += 1;
      } else {
        const path = pick(ownPaths);
        await d.remove(path);
        side.own.delete(path);
        counts.deletes += 1;
      }
      await sleep(40 + random() * 120);
    }

    // Settle: push and pull on both sides until neither has anything left to send or take.
    fake.setDropEvery(0);
    const deadline = Date.now() + 90_000;
    for (let quiet = 0; quiet < 3; ) {
      if (Date.now() > deadline) throw new Error('the devices did not settle within 90 seconds');
      let moved = false;
      for (const s of sides) {
        const before = s.device.applied.length;
        const flushed = await s.device.client.flush(workspaceId, 10_000);
        await s.device.client.pull(workspaceId);
        if (!flushed || s.device.applied.length !== before) moved = true;
      }
      quiet = moved ? 0 : quiet + 1;
      await sleep(300);
    }

    const [a, b] = await Promise.all(sides.map((s) => s.device.files()));
    const problems: string[] = [];
    const onlyA = [...a.keys()].filter((p) => !b.has(p));
    const onlyB = [...b.keys()].filter((p) => !a.has(p));
    if (onlyA.length + onlyB.length > 0) problems.push(`path sets differ: ${onlyA.length} only on a, ${onlyB.length} only on b`);
    problems.push(...duplicateCopies(a));
    for (const [path, text] of a) if (b.get(path) !== text) problems.push(`differs or missing on b: ${path}`);
    for (const path of b.keys()) if (!a.has(path)) problems.push(`missing on a: ${path}`);
    const everything = new Set([...a.values(), ...b.values()].flatMap((t) => t.split('\n')));
    let lines = 0;
    for (const s of sides) {
      for (const [path, text] of s.own) if (a.get(path) !== text) problems.push(`${s.device.name}'s ${path} lost its last text`);
      for (const line of s.sharedLines) {
        lines += 1;
        if (!everything.has(line)) problems.push(`${s.device.name}'s line "${line}" is nowhere`);
      }
      const texts = [...a.values(), ...b.values()];
      for (const word of s.typedWords) if (!texts.some((t) => new RegExp(`\\b${word}\\b`, 'u').test(t))) problems.push(`${s.device.name}'s typed word "${word}" is nowhere`);
    }
    const copies = [...a.keys()].filter((p) => p.includes('.conflict-')).length;
    const conflicts = sides.reduce((sum, s) => sum + s.device.conflicts.length, 0);
    console.log(
      [
        `soak: seed ${SEED}, ${SECONDS} s, two devices, one restart of the service, every 10th request dropped`,
        `operations: ${Object.entries(counts).map(([k, v]) => `${k}=${v}`).join(' ')}`,
        `service: requests=${fake.counters.requests} dropped=${fake.counters.dropped} pushes=${fake.counters.pushes} pulls=${fake.counters.pulls} bodies=${fake.counters.bodies} conflicts=${fake.counters.conflicts}`,
        ...sides.map((s) => {
          const snap = s.device.client.snapshot(workspaceId);
          return `device ${s.device.name}: connection=${snap?.connection} queued=${snap?.queue.entries.length} error=${snap?.error ?? 'none'}`;
        }),
        `result: files=${a.size} shared_lines=${lines} typed_words=${sides.reduce((n, s) => n + s.typedWords.length, 0)} conflict_copies=${copies} conflicts_recorded=${conflicts} problems=${problems.length}`,
        ...problems.slice(0, 20).map((p) => `  ${p}`),
      ].join('\n'),
    );
    if (process.env.TAVLIN_SOAK_DEBUG) {
      const server = fake.files(workspaceId);
      for (const path of SHARED) {
        const h = (t?: string) => (t === undefined ? '-' : sha256Hex(t).slice(0, 8));
        const cur = (d: Device) => d.client.snapshot(workspaceId)?.cursor.last_synced_hashes[path]?.slice(0, 8);
        console.log(trace.filter((l) => l.includes(` ${path} `)).slice(-8).join('\n'));
        console.log(`devices a=${sides[0].device.deviceId.slice(4, 10)} b=${sides[1].device.deviceId.slice(4, 10)} state ${path}: server=${server.get(path)?.slice(0, 8)} a=${h(a.get(path))} cursor_a=${cur(sides[0].device)} b=${h(b.get(path))} cursor_b=${cur(sides[1].device)} seq_a=${sides[0].device.client.snapshot(workspaceId)?.cursor.last_server_seq} seq_b=${sides[1].device.client.snapshot(workspaceId)?.cursor.last_server_seq} log=${fake.log(workspaceId).length}`);
      }
    }
    if (problems.length > 0) failure = `${problems.length} problems`;
    if (process.env.TAVLIN_SOAK_TRACE) writeFileSync(process.env.TAVLIN_SOAK_TRACE, `${trace.join('\n')}\n`);
    if (process.env.TAVLIN_SOAK_DEBUG) {
      // Where a lost line last was: the bodies the service received that hold it.
      for (const problem of problems) {
        const line = /(?:line|typed word) "(.+)" is nowhere/u.exec(problem)?.[1];
        if (!line) continue;
        for (const e of fake.log(workspaceId) as Array<{ device_id: string; mutation: Record<string, string> }>) {
          const body = e.mutation.body_hash ? fake.body(e.mutation.body_hash) : null;
          if (body && new TextDecoder().decode(body).includes(line)) console.log(`  "${line}" in ${e.device_id.slice(4, 10)} ${JSON.stringify(e.mutation)}`);
        }
      }
      for (const problem of problems) {
        const path = /(documents\/\S+\.md|bits\/\S+\.md)/u.exec(problem)?.[1];
        if (!path) continue;
        console.log(trace.filter((l) => l.includes(path.split('/').pop()!.replace(/-renamed\.md$/u, ''))).join('\n'));
        console.log(`--- ${path}\n a: ${JSON.stringify(a.get(path))}\n b: ${JSON.stringify(b.get(path))}`);
        for (const e of fake.log(workspaceId) as Array<{ device_id: string; mutation: Record<string, string> }>) {
          const m = e.mutation;
          const stem = path.replace(/-renamed\.md$/u, '').replace(/\.md$/u, '');
          if (JSON.stringify(m).includes(stem.split('/').pop()!)) console.log(`  ${e.device_id.slice(4, 10)} ${JSON.stringify(m)}`);
        }
      }
    }
  } finally {
    for (const s of sides) await s.device.dispose();
    await fake.close();
  }
  if (failure) throw new Error(`soak failed (seed ${SEED}): ${failure}`);
}

bench('sync soak', soak, { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 });
