// The kill test: a writer process saves documents, a Margin, bits and collection files through
// WorkspaceStorage in a loop, each whole-file write going through the shell's native atomic
// write (tavlin-fs-helper); the driver kills the writer and its helper with SIGKILL at a random
// moment, then checks the workspace: every file parses and holds either the content it had
// before or one of the contents a write was under way with, no completed addition to a
// collection is missing, and no temporary file is left once the workspace is opened again.
//
//   node killTest.mjs drive --helper <tavlin-fs-helper> [--kills N] [--seed N]
//   node killTest.mjs write <root> <journal> <helper>      (the writer; started by the driver)
//
// Built into one file by scripts/kill-test.sh.
import { spawn, type ChildProcess } from 'node:child_process';
import { appendFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { createInterface } from 'node:readline';

import { isTempFileName } from '../atomicWrite';
import { parseThreadsFile, type DocumentRecord } from '../files';
import { createNodeFs, type WorkspaceFs } from '../fs';
import { sha256Hex } from '../hash';
import { LEFTOVER_TEMP_MIN_AGE_MS, createWorkspaceStorage } from '../storage';
import type { Annotation, Bit, Task } from '../schemas';

type JournalLine = { step: 'begin' | 'end'; path: string; hash: string } | { step: 'added'; path: string; id: string };

const DOCUMENT_COUNT = 3;
const DOCUMENT_IDS = Array.from({ length: DOCUMENT_COUNT }, (_, i) => `doc-0000000${i}`);
const documentPath = (i: number): string => `documents/Drafts/chapter-${i}-0000000${i}.md`;

// ---------------------------------------------------------------------------------------------
// The writer.

/** The adapter of the writer: node:fs for everything but whole-file writes, which go to the helper. */
function helperBackedFs(base: WorkspaceFs, helper: ChildProcess, root: string, journal: string): WorkspaceFs {
  const pending = new Map<number, { resolve: () => void; reject: (error: Error) => void }>();
  let next = 1;
  createInterface({ input: helper.stdout! }).on('line', (line) => {
    const answer = JSON.parse(line) as { id: number; ok?: unknown; error?: string };
    const waiting = pending.get(answer.id);
    pending.delete(answer.id);
    if (answer.error !== undefined) waiting?.reject(new Error(answer.error));
    else waiting?.resolve();
  });
  const note = (line: JournalLine): void => appendFileSync(journal, `${JSON.stringify(line)}\n`);
  return {
    ...base,
    async writeAtomic(path, content) {
      const id = next++;
      const rel = relative(root, path);
      const hash = sha256Hex(content);
      note({ step: 'begin', path: rel, hash });
      await new Promise<void>((resolve, reject) => {
        pending.set(id, { resolve, reject });
        const contents = typeof content === 'string' ? content : Array.from(content);
        helper.stdin!.write(`${JSON.stringify({ id, command: 'write_atomic', args: { path, contents } })}\n`);
      });
      note({ step: 'end', path: rel, hash });
    },
  };
}

const NOW = (): string => new Date().toISOString();

function documentRecord(i: number, round: number, tag: string): DocumentRecord {
  // Bodies of tens of kilobytes, so a kill often lands inside a write.
  const paragraph = `Round ${round} of writer ${tag}, chapter ${i}. The argument goes on for a while. `;
  return {
    id: DOCUMENT_IDS[i],
    title: `Chapter ${i}`,
    folder_id: 'f-kill',
    created_at: '2024-01-01T00:00:00.000Z',
    updated_at: NOW(),
    last_opened_at: NOW(),
    body: `# Chapter ${i}\n\n${paragraph.repeat(200 + ((round * 37 + i * 11) % 400))}`,
  };
}

const task = (id: string): Task => ({
  id,
  project_id: 'f-kill',
  description: `Task ${id}`,
  status: 'open',
  links: [],
  deliverables: [],
  created_by: 'user',
  created_at: NOW(),
  updated_at: NOW(),
});

const comment = (id: string): Annotation =>
  ({
    id,
    target_kind: 'document',
    target: { kind: 'document', document_id: DOCUMENT_IDS[0] },
    anchor: { state: 'attached', text_snapshot: 'argument', prefix: '', suffix: '' },
    author: 'writer',
    links: [],
    mentions: [],
    body: `Comment ${id}`,
    created_at: NOW(),
    updated_at: NOW(),
  }) as Annotation;

const bit = (slot: number, round: number): Bit => ({ id: `2024-01-01-0000-00000${slot}`, body: `Bit ${slot}, round ${round}.`, created_at: NOW() });

async function write(root: string, journal: string, helperPath: string): Promise<void> {
  const helper = spawn(helperPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const fs = helperBackedFs(await createNodeFs(), helper, root, journal);
  const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
  const tag = Math.random().toString(16).slice(2, 10);
  const note = (line: JournalLine): void => appendFileSync(journal, `${JSON.stringify(line)}\n`);
  // Held until the driver says go, so starting up is not part of the time it kills in.
  await new Promise<void>((resolve) => {
    process.stdout.write('ready\n');
    process.stdin.once('data', () => resolve());
  });
  for (let round = 0; ; round++) {
    const added = (path: string, id: string) => () => note({ step: 'added', path, id });
    const addTask = (id: string) => storage.updateTasks(root, (f) => ({ ...f, tasks: [...f.tasks, task(id)] })).then(added('.tavlin/tasks.json', id));
    const addComment = (id: string) => storage.updateAnnotations(root, (list) => [...list, comment(id)]).then(added('.tavlin/annotations.json', id));
    const thread = `th-${tag}${round}`;
    await Promise.all([
      ...DOCUMENT_IDS.map((_, i) => storage.saveDocument(root, documentPath(i), documentRecord(i, round, tag))),
      storage.saveMargin(root, documentPath(0), `Margin of round ${round}.\n\n${'A note. '.repeat(50 + round)}`),
      storage.saveBit(root, bit(round % 3, round)),
      // Two additions to each collection at once, from "two places".
      addTask(`task_${tag}_${round}_a`),
      addTask(`task_${tag}_${round}_b`),
      addComment(`cm-${tag}${round}a`),
      addComment(`cm-${tag}${round}b`),
      storage
        .updateWorkspaceThreads(root, (f) => ({ ...f, threads: [...f.threads, { id: thread, title: 'T', messages: [], created_at: NOW(), updated_at: NOW() }] }))
        .then(added('.tavlin/chat/threads.json', thread)),
    ]);
  }
}

// ---------------------------------------------------------------------------------------------
// The driver.

interface Totals {
  kills: number;
  filesChecked: number;
  tempFilesRemoved: number;
}

function allFiles(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...allFiles(path));
    else out.push(path);
  }
  return out;
}

function readJournal(path: string): JournalLine[] {
  if (!existsSync(path)) return [];
  const lines: JournalLine[] = [];
  for (const text of readFileSync(path, 'utf8').split('\n')) {
    if (text === '') continue;
    try {
      lines.push(JSON.parse(text) as JournalLine);
    } catch {
      // The kill can cut the last line short; it names nothing that finished.
    }
  }
  return lines;
}

const fileHash = (path: string): string | null => (existsSync(path) ? sha256Hex(new Uint8Array(readFileSync(path))) : null);

/**
 * Checks the workspace after one kill against what the writer noted; `known` holds each file's
 * content hash as the previous check left it and is brought up to date. Answers the problems.
 */
async function checkAfterKill(root: string, journal: JournalLine[], known: Map<string, string | null>, added: Map<string, Set<string>>, totals: Totals): Promise<string[]> {
  const problems: string[] = [];
  // What each file may hold: the last content a finished write gave it (or what it held
  // before), or the content of a write that began after that.
  const allowed = new Map<string, Set<string | null>>();
  for (const line of journal) {
    if (line.step === 'added') {
      if (!added.has(line.path)) added.set(line.path, new Set());
      added.get(line.path)!.add(line.id);
      continue;
    }
    if (!allowed.has(line.path)) allowed.set(line.path, new Set([known.has(line.path) ? known.get(line.path)! : null]));
    if (line.step === 'begin') allowed.get(line.path)!.add(line.hash);
    else allowed.set(line.path, new Set([line.hash]));
  }
  for (const [path, hashes] of allowed) {
    const now = fileHash(join(root, path));
    totals.filesChecked += 1;
    if (!hashes.has(now)) problems.push(`${path} holds content no write gave it (${now?.slice(0, 8) ?? 'missing'})`);
    known.set(path, now);
  }

  // Every file parses.
  const fs = await createNodeFs();
  const storage = createWorkspaceStorage(fs, { registerSelfWrite: () => {} });
  const attempt = async (what: string, check: () => Promise<unknown>): Promise<void> => {
    try {
      await check();
    } catch (error) {
      problems.push(`${what}: ${error instanceof Error ? error.message : String(error)}`);
    }
  };
  await attempt('workspace files', () => storage.openWorkspace(root));
  await attempt('documents', async () => {
    const listed = await storage.listDocuments(root);
    const onDisk = DOCUMENT_IDS.filter((_, i) => existsSync(join(root, documentPath(i))));
    if (listed.length !== onDisk.length) throw new Error(`${onDisk.length} document files, ${listed.length} listed`);
    for (let i = 0; i < DOCUMENT_COUNT; i++) if (existsSync(join(root, documentPath(i)))) await storage.loadDocument(root, documentPath(i));
  });
  await attempt('bits', async () => {
    const files = existsSync(join(root, 'bits')) ? readdirSync(join(root, 'bits')).filter((n) => n.endsWith('.md')).length : 0;
    const listed = (await storage.listBits(root)).length;
    if (files !== listed) throw new Error(`${files} bit files, ${listed} listed`);
  });
  const collections: Array<[string, () => Promise<string[]>]> = [
    ['.tavlin/tasks.json', async () => (await storage.loadTasks(root)).tasks.map((t) => t.id)],
    ['.tavlin/annotations.json', async () => (await storage.loadAnnotations(root)).map((a) => a.id)],
    [
      '.tavlin/chat/threads.json',
      async () => (existsSync(join(root, '.tavlin/chat/threads.json')) ? parseThreadsFile(readFileSync(join(root, '.tavlin/chat/threads.json'), 'utf8')).threads.map((t) => t.id) : []),
    ],
  ];
  for (const [path, ids] of collections)
    await attempt(path, async () => {
      const present = new Set(await ids());
      const lost = [...(added.get(path) ?? [])].filter((id) => !present.has(id));
      if (lost.length > 0) throw new Error(`${lost.length} finished additions are missing (${lost.slice(0, 3).join(', ')})`);
    });
  if (existsSync(join(root, '.tavlin/annotations.quarantine.json'))) problems.push('annotation records were set aside as unreadable');

  // Opening the workspace again a minute later leaves no temporary file.
  const removed = await storage.removeLeftoverTempFiles(root, { now: () => Date.now() + LEFTOVER_TEMP_MIN_AGE_MS });
  totals.tempFilesRemoved += removed.length;
  const left = allFiles(root).filter((p) => isTempFileName(p.slice(p.lastIndexOf('/') + 1)));
  if (left.length > 0) problems.push(`temporary files left after opening: ${left.map((p) => relative(root, p)).join(', ')}`);
  return problems;
}

/** Starts a writer and waits until it is ready to begin. */
function startWriter(bundle: string, root: string, journal: string, helper: string): Promise<ChildProcess> {
  const child = spawn(process.execPath, [bundle, 'write', root, journal, helper], { detached: true, stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the writer ended before it was ready (status ${code})`)));
    createInterface({ input: child.stdout! }).once('line', () => {
      child.removeAllListeners('exit');
      resolve(child);
    });
  });
}

async function drive(args: string[]): Promise<number> {
  const option = (name: string, fallback: string): string => {
    const at = args.indexOf(name);
    return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
  };
  const helper = option('--helper', '');
  const kills = Number(option('--kills', '50'));
  let seed = Number(option('--seed', String(Date.now() % 100_000)));
  const random = (): number => {
    // A small seeded generator, so a failing run can be repeated with --seed.
    seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648;
    return seed / 2_147_483_648;
  };
  if (!helper || !existsSync(helper)) {
    console.error('kill test: --helper <path to tavlin-fs-helper> is required');
    return 2;
  }
  const bundle = process.argv[1];
  // The helper's file service allows the home folder only: the workspace lives in a home of its own.
  const home = mkdtempSync(join(tmpdir(), 'tavlin-kill-'));
  process.env.HOME = home;
  const root = join(home, 'ws');
  const totals: Totals = { kills: 0, filesChecked: 0, tempFilesRemoved: 0 };
  const known = new Map<string, string | null>();
  const added = new Map<string, Set<string>>();
  const started = Date.now();
  console.log(`kill test: seed ${seed}, ${kills} kills`);
  try {
    const storage = createWorkspaceStorage(await createNodeFs(), { registerSelfWrite: () => {} });
    await storage.initWorkspace(root);
    for (const file of allFiles(root)) known.set(relative(root, file), fileHash(file));
    const journalOf = (n: number): string => join(home, `journal-${n}.jsonl`);
    let next = startWriter(bundle, root, journalOf(0), helper);
    for (let n = 0; n < kills; n++) {
      const writer = await next;
      let stopped = false;
      const ended = new Promise<void>((resolve) =>
        writer.once('exit', () => {
          stopped = true;
          resolve();
        }),
      );
      writer.stdin!.write('go\n');
      await new Promise((resolve) => setTimeout(resolve, 5 + random() * 250));
      if (stopped) {
        console.error(`kill test: the writer stopped on its own before kill ${n + 1}`);
        return 1;
      }
      process.kill(-writer.pid!, 'SIGKILL');
      await ended;
      totals.kills += 1;
      // The next writer starts up while this kill is checked; it touches nothing before "go".
      if (n + 1 < kills) next = startWriter(bundle, root, journalOf(n + 1), helper);
      const problems = await checkAfterKill(root, readJournal(journalOf(n)), known, added, totals);
      if (problems.length > 0) {
        console.error(`kill test: after kill ${n + 1}:\n  ${problems.join('\n  ')}`);
        if (n + 1 < kills) process.kill(-(await next).pid!, 'SIGKILL');
        return 1;
      }
    }
    const size = statSync(join(root, '.tavlin/tasks.json'), { throwIfNoEntry: false })?.size ?? 0;
    console.log(
      `kill test: ${totals.kills} kills, ${totals.filesChecked} files checked, ${totals.tempFilesRemoved} leftover temporary files removed, ` +
        `${[...added.values()].reduce((n, s) => n + s.size, 0)} collection additions kept (tasks.json ${Math.round(size / 1024)} KiB), ` +
        `${((Date.now() - started) / 1000).toFixed(1)} s`,
    );
    return 0;
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === 'write') {
  write(rest[0], rest[1], rest[2]).catch((error: unknown) => {
    console.error(`kill test writer: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  });
} else if (mode === 'drive') {
  drive(rest).then(
    (status) => process.exit(status),
    (error: unknown) => {
      console.error(`kill test: ${error instanceof Error ? error.stack : String(error)}`);
      process.exit(1);
    },
  );
} else {
  console.error('usage: killTest.mjs drive --helper <tavlin-fs-helper> [--kills N] [--seed N]');
  process.exit(2);
}
