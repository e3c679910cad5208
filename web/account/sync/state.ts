// Sync's own state and file primitives: the device identity, the cursor and queue files of a
// workspace with the queue's coalescing rule, body downloads by hash, and the registered write
// through which every file sync puts into a workspace passes.
import { z } from 'zod';

import { createApiClient, createLogger, errorMessage, invokePlugin, isAbortError, isShell, registerSelfWrite, shellSyncBodyPull, toApiHttpError, type SyncBodyPull } from '../../core';
import { atomicWrite, sha256HexAsync, WORKSPACE_META_DIR, type WorkspaceFs } from '../../workspace';
import { isSyncWritablePath } from './paths';
import { type Mutation, MutationEnvelope } from './protocol';

const log = createLogger('sync');

export const CURSOR_FILE = '.tavlin/sync-cursor.json';
export const QUEUE_FILE = '.tavlin/sync-queue.json';
export const DEVICE_FILE = 'device.json';
export const DEVICE_ID_STORAGE_KEY = 'tavlin.device-id';
export const CURSOR_OVERSIZE_CHARS = 1_048_576;
export const BODY_FETCH_WORKERS = 20;
/**
 * Bodies at least this large are not downloaded into the page where the shell can land them in
 * their file itself: carrying tens of megabytes through the page holds it up for a visible time.
 */
export const NATIVE_BODY_MIN_BYTES = 1_048_576;
/** A body downloaded into the page whose size no change declared is read at most this far. */
export const PAGE_BODY_CEILING = 64 * 1_048_576;

/**
 * Reads a reply's body, at most `limit` bytes: a service that sends more (a false length, a
 * body without end) fails the download at the bound instead of filling the page's memory.
 */
async function readBounded(response: Response, limit: number): Promise<Uint8Array> {
  if (!response.body) return new Uint8Array(await response.arrayBuffer());
  const reader = response.body.getReader();
  const pieces: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      await reader.cancel().catch(() => {});
      throw new Error(`the service sent more than the ${limit} bytes of the body`);
    }
    pieces.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.byteLength;
  }
  return out;
}

// ---- records ----

export const SyncCursor = z.object({
  version: z.literal(1),
  device_id: z.string(),
  account_id: z.string().nullable(),
  last_server_seq: z.string(),
  last_synced_hashes: z.record(z.string(), z.string()),
  /**
   * Paths whose body the service holds (path to hash) but that did not reach the folder when the
   * change log went past them (the body was missing then); fetched again until they arrive or a
   * later change of the path takes their place. Absent when there are none.
   */
  pending_bodies: z.record(z.string(), z.string()).optional(),
});
export type SyncCursor = z.infer<typeof SyncCursor>;

export const SyncQueueEntry = z.object({ envelope: MutationEnvelope, body_b64: z.string().optional() });
export type SyncQueueEntry = z.infer<typeof SyncQueueEntry>;

export const SyncQueue = z.object({ version: z.literal(1), entries: z.array(SyncQueueEntry) });
export type SyncQueue = z.infer<typeof SyncQueue>;

export const DeviceIdentity = z.object({ version: z.literal(1), device_id: z.string().min(1) });
export type DeviceIdentity = z.infer<typeof DeviceIdentity>;

/** A state file that exists but is not valid JSON or fails its schema. */
export class SyncStateFileError extends Error {
  readonly path: string;
  constructor(path: string, message: string) {
    super(`${path}: ${message}`);
    this.name = 'SyncStateFileError';
    this.path = path;
  }
}

export function newDeviceId(): string {
  return `dev-${crypto.randomUUID()}`;
}

export function freshCursor(): SyncCursor {
  return { version: 1, device_id: newDeviceId(), account_id: null, last_server_seq: '0', last_synced_hashes: {} };
}

export function emptyQueue(): SyncQueue {
  return { version: 1, entries: [] };
}

// ---- device identity ----

let deviceIdPromise: Promise<string> | null = null;

/** This device's id; the first call's promise is shared by every caller for the life of the page. */
export function getDeviceId(): Promise<string> {
  deviceIdPromise ??= loadDeviceId();
  return deviceIdPromise;
}

/** Forgets the remembered id (tests). */
export function resetDeviceIdForTests(): void {
  deviceIdPromise = null;
}

async function loadDeviceId(): Promise<string> {
  try {
    if (isShell) return await shellDeviceId();
    const stored = globalThis.localStorage?.getItem(DEVICE_ID_STORAGE_KEY);
    if (stored) return stored;
    const minted = newDeviceId();
    globalThis.localStorage.setItem(DEVICE_ID_STORAGE_KEY, minted);
    return minted;
  } catch (error) {
    log.warn('device identity storage failed; using session-scoped id', { error: errorMessage(error) });
    return newDeviceId();
  }
}

async function shellDeviceId(): Promise<string> {
  const { workspaceFs } = await import('../../workspace');
  const dir = (await invokePlugin<string>('path', 'resolve_directory', { directory: 'appData' })).replace(/\/+$/u, '');
  const file = `${dir}/${DEVICE_FILE}`;
  if (await workspaceFs.exists(file)) {
    try {
      return DeviceIdentity.parse(JSON.parse(await workspaceFs.readText(file))).device_id;
    } catch (error) {
      log.warn('device.json unreadable; re-minting', { error: errorMessage(error) });
    }
  }
  const identity: DeviceIdentity = { version: 1, device_id: newDeviceId() };
  await workspaceFs.mkdir(dir);
  await workspaceFs.writeAtomic(file, `${JSON.stringify(identity, null, 2)}\n`);
  return identity.device_id;
}

// ---- cursor and queue files ----

function metaPath(root: string, relative: string): string {
  return `${root.replace(/\/+$/u, '')}/${relative}`;
}

async function loadStateFile<T>(root: string, fs: WorkspaceFs, relative: string, schema: z.ZodType<T>, fresh: () => T): Promise<T> {
  const path = metaPath(root, relative);
  if (!(await fs.exists(path))) return fresh();
  const text = await fs.readText(path);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    throw new SyncStateFileError(relative, `not valid JSON (${errorMessage(error)})`);
  }
  const parsed = schema.safeParse(value);
  if (!parsed.success) throw new SyncStateFileError(relative, parsed.error.message);
  return parsed.data;
}

// State files are replaced whole (temporary file, rename), so a crash never leaves half a file.
async function saveStateFile(root: string, fs: WorkspaceFs, relative: string, text: string): Promise<void> {
  const dir = metaPath(root, WORKSPACE_META_DIR);
  if (!(await fs.exists(dir))) await fs.mkdir(dir);
  await atomicWrite(fs, root, relative, text);
}

export function loadCursor(root: string, fs: WorkspaceFs): Promise<SyncCursor> {
  return loadStateFile(root, fs, CURSOR_FILE, SyncCursor, freshCursor);
}

export async function saveCursor(root: string, fs: WorkspaceFs, cursor: SyncCursor): Promise<void> {
  const text = JSON.stringify(cursor, null, 2);
  if (text.length > CURSOR_OVERSIZE_CHARS) {
    log.warn('cursor.last_synced_hashes_oversize', { entries: Object.keys(cursor.last_synced_hashes).length, size: text.length });
  }
  await saveStateFile(root, fs, CURSOR_FILE, text);
}

export function loadQueue(root: string, fs: WorkspaceFs): Promise<SyncQueue> {
  return loadStateFile(root, fs, QUEUE_FILE, SyncQueue, emptyQueue);
}

export async function saveQueue(root: string, fs: WorkspaceFs, queue: SyncQueue): Promise<void> {
  await saveStateFile(root, fs, QUEUE_FILE, JSON.stringify(queue, null, 2));
}

/**
 * Moves a state file that cannot be read aside (beside it, named with the time), so the next
 * start begins afresh instead of failing on it for good. Answers the new name.
 */
export async function moveStateFileAside(root: string, fs: WorkspaceFs, relative: string, now: Date = new Date()): Promise<string> {
  const stamp = now.toISOString().replace(/[:.]/gu, '-');
  const aside = relative.replace(/\.json$/u, `.corrupt-${stamp}.json`);
  await fs.rename(metaPath(root, relative), metaPath(root, aside));
  return aside;
}

// ---- cursor and queue helpers ----

export function setSyncedHash(cursor: SyncCursor, path: string, hash: string | null): void {
  if (hash === null) delete cursor.last_synced_hashes[path];
  else cursor.last_synced_hashes[path] = hash;
}

export function queueEntryPath(entry: SyncQueueEntry): string {
  const m = entry.envelope.mutation;
  return m.kind === 'rename' ? m.from_path : m.path;
}

function mutationPaths(m: Mutation): string[] {
  return m.kind === 'rename' ? [m.from_path, m.to_path] : [m.path];
}

export function queuedPaths(queue: SyncQueue): Set<string> {
  const out = new Set<string>();
  for (const entry of queue.entries) for (const p of mutationPaths(entry.envelope.mutation)) out.add(p);
  return out;
}

/**
 * Adds an entry by the coalescing rule; answers a new queue. An upsert already sent whose answer
 * has not come (`sent` says which ids) is not replaced: the service may hold it already, and only
 * its own answer, when the send is repeated, can tell; the new upsert is queued after it.
 */
export function coalesceQueue(queue: SyncQueue, entry: SyncQueueEntry, sent: (id: string) => boolean = () => false): SyncQueue {
  const m = entry.envelope.mutation;
  if (m.kind === 'rename') return { version: 1, entries: [...queue.entries, entry] };
  const isUpsertOf = (e: SyncQueueEntry) => e.envelope.mutation.kind === 'upsert' && e.envelope.mutation.path === m.path;
  if (m.kind === 'delete') return { version: 1, entries: [...queue.entries.filter((e) => !isUpsertOf(e)), entry] };
  const at = queue.entries.findIndex((e) => isUpsertOf(e) && !sent(e.envelope.client_mutation_id));
  if (at < 0) return { version: 1, entries: [...queue.entries, entry] };
  const entries = [...queue.entries];
  entries[at] = entry;
  return { version: 1, entries };
}

export function removeAckedEntries(queue: SyncQueue, ids: readonly string[]): SyncQueue {
  const gone = new Set(ids);
  return { version: 1, entries: queue.entries.filter((e) => !gone.has(e.envelope.client_mutation_id)) };
}

export function lastIndexByPath(mutations: readonly Mutation[]): Map<string, number> {
  const out = new Map<string, number>();
  mutations.forEach((m, i) => {
    for (const p of mutationPaths(m)) out.set(p, i);
  });
  return out;
}

export function matchesSyncBase(localHash: string, cursorHash: string | undefined, priorHash: string | undefined): boolean {
  return (cursorHash !== undefined && cursorHash === localHash) || (priorHash !== undefined && priorHash === localHash);
}

// ---- bodies ----

export interface FetchBodiesOptions {
  baseUrl: string;
  token: string;
  workspace_id: string;
  mutations: readonly Mutation[];
  signal?: AbortSignal;
  /**
   * When given, a body whose download fails is noted here (hash to failure) and left out,
   * instead of failing the whole download: the caller fetches it again later on its own.
   */
  failures?: Map<string, unknown>;
}

/** The service does not hold the body, or sent one that does not hash to what was asked for. */
export class BodyUnavailableError extends Error {
  readonly hash: string;
  constructor(hash: string, reason: string) {
    super(`the body ${hash} is not available: ${reason}`);
    this.name = 'BodyUnavailableError';
    this.hash = hash;
  }
}

/** A download of a body that failed otherwise (the network, the service, the session). */
export class BodyDownloadError extends Error {
  readonly cause: unknown;
  constructor(hash: string, cause: unknown) {
    super(`downloading the body ${hash} failed: ${errorMessage(cause)}`);
    this.name = 'BodyDownloadError';
    this.cause = cause;
  }
}

/**
 * A large body the service holds, downloaded only when it is written: the shell then lands it in
 * its file without the bytes entering the page (the same atomic write, scope and hash check).
 * Where its bytes are needed in the page (a merge or a conflict), `bytes` downloads them here.
 */
export class RemoteBody {
  readonly hash: string;
  readonly size: number;
  private readonly options: FetchBodiesOptions;
  private readonly pull: SyncBodyPull;
  private loaded: Promise<Uint8Array> | null = null;

  constructor(hash: string, size: number, options: FetchBodiesOptions, pull: SyncBodyPull) {
    this.hash = hash;
    this.size = size;
    this.options = options;
    this.pull = pull;
  }

  /**
   * Writes the body to the absolute path (`relative`, its path in the workspace, is registered
   * with the self-write table as it lands); throws `BodyUnavailableError` or `BodyDownloadError`.
   */
  async writeTo(file: string, relative?: string): Promise<void> {
    this.options.signal?.throwIfAborted();
    try {
      await this.pull(file, this.options.workspace_id, this.hash, relative, this.size > 0 ? this.size : undefined);
    } catch (error) {
      const text = errorMessage(error);
      if (text.startsWith('sync body missing')) {
        log.warn('fetch.body_404', { body_hash: this.hash, workspace_id: this.options.workspace_id });
        throw new BodyUnavailableError(this.hash, 'the service does not hold it');
      }
      if (text.startsWith('sync body hash mismatch')) {
        log.error('fetch.body_hash_mismatch', { body_hash: this.hash, workspace_id: this.options.workspace_id });
        throw new BodyUnavailableError(this.hash, 'the bytes do not match the hash');
      }
      throw new BodyDownloadError(this.hash, text);
    }
  }

  bytes(): Promise<Uint8Array> {
    this.loaded ??= fetchBodies({ ...this.options, mutations: [{ kind: 'upsert', path: '', body_hash: this.hash, body_size: 0 }] }).then(
      (bodies) => {
        const body = bodies.get(this.hash);
        if (!(body instanceof Uint8Array)) throw new BodyUnavailableError(this.hash, 'the service does not hold it, or sent other bytes');
        return body;
      },
      (error: unknown) => {
        throw new BodyDownloadError(this.hash, error);
      },
    );
    return this.loaded;
  }
}

/** A downloaded body, or a large one the shell downloads when it is written. */
export type PulledBody = Uint8Array | RemoteBody;

/** The body's bytes in the page (a large one is downloaded here for this). */
export function bodyBytes(body: PulledBody): Promise<Uint8Array> {
  return body instanceof RemoteBody ? body.bytes() : Promise.resolve(body);
}

/**
 * Downloads the bodies of the upserts, 20 at a time. A body whose bytes do not hash to the
 * hash it was asked for is refused (logged and left out), so a damaged or tampered body never
 * reaches a workspace file. Inside the shell a large body is not downloaded here: it is answered
 * as a `RemoteBody`, which the shell lands in its file when it is written.
 */
export async function fetchBodies(options: FetchBodiesOptions): Promise<Map<string, PulledBody>> {
  const out = new Map<string, PulledBody>();
  const pull = shellSyncBodyPull();
  const sizes = new Map<string, number>();
  for (const m of options.mutations) if (m.kind === 'upsert') sizes.set(m.body_hash, Math.max(sizes.get(m.body_hash) ?? 0, m.body_size));
  const hashes: string[] = [];
  for (const [hash, size] of sizes) {
    if (pull && size >= NATIVE_BODY_MIN_BYTES) out.set(hash, new RemoteBody(hash, size, options, pull));
    else hashes.push(hash);
  }
  if (hashes.length === 0) return out;
  const api = createApiClient(options.baseUrl.replace(/\/+$/u, ''), () => options.token);
  let next = 0;
  let firstFailure: { error: unknown } | null = null;
  const worker = async (): Promise<void> => {
    while (next < hashes.length) {
      const hash = hashes[next++];
      try {
        const response = await api.get('body', {
          searchParams: { workspace_id: options.workspace_id, body_hash: hash },
          signal: options.signal,
        });
        const declared = sizes.get(hash) ?? 0;
        const bytes = await readBounded(response, declared > 0 ? declared : PAGE_BODY_CEILING);
        // Off the page's thread: a scan of tens of megabytes would hold the page for seconds.
        if ((await sha256HexAsync(bytes)) !== hash) {
          log.error('fetch.body_hash_mismatch', { body_hash: hash, workspace_id: options.workspace_id });
          continue;
        }
        out.set(hash, bytes);
      } catch (error) {
        let failure: unknown = error;
        try {
          failure = await toApiHttpError(error);
        } catch (passed) {
          failure = passed;
        }
        if ((failure as { status?: number }).status === 404) {
          log.warn('fetch.body_404', { body_hash: hash, workspace_id: options.workspace_id });
        } else if (options.failures && !isAbortError(failure)) {
          log.warn('fetch.body_failed', { body_hash: hash, error: errorMessage(failure) });
          options.failures.set(hash, failure);
        } else if (firstFailure === null) {
          firstFailure = { error: failure };
        } else {
          log.warn('fetch.body_threw_subsequent_slot', { body_hash: hash, error: errorMessage(failure) });
        }
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(BODY_FETCH_WORKERS, hashes.length) }, worker));
  if (firstFailure) throw (firstFailure as { error: unknown }).error;
  return out;
}

export interface BodySession {
  serverUrl: string;
  token: string;
  workspaceId: string;
  bodyFetchAbort: AbortController;
  cursor: SyncCursor;
}

export function fetchSessionBodies(session: BodySession, mutations: readonly Mutation[], failures?: Map<string, unknown>): Promise<Map<string, PulledBody>> {
  return fetchBodies({
    baseUrl: session.serverUrl,
    token: session.token,
    workspace_id: session.workspaceId,
    mutations,
    signal: session.bodyFetchAbort.signal,
    ...(failures ? { failures } : {}),
  });
}

/**
 * A body of the session the shell downloads into its file when it is written (its size unknown
 * here), or null where the shell cannot.
 */
export function sessionRemoteBody(session: BodySession, hash: string): RemoteBody | null {
  const pull = shellSyncBodyPull();
  if (!pull) return null;
  const options = { baseUrl: session.serverUrl, token: session.token, workspace_id: session.workspaceId, mutations: [], signal: session.bodyFetchAbort.signal };
  return new RemoteBody(hash, 0, options, pull);
}

export async function fetchBody(session: BodySession, hash: string): Promise<Uint8Array | null> {
  const bodies = await fetchSessionBodies(session, [{ kind: 'upsert', path: '', body_hash: hash, body_size: 0 }]);
  const body = bodies.get(hash);
  return body instanceof Uint8Array ? body : null;
}

// ---- workspace files ----

function absolute(root: string, path: string): string {
  return `${root.replace(/\/+$/u, '')}/${path}`;
}

/** The file's bytes, or null when it does not exist. */
export async function readLocalBytes(fs: WorkspaceFs, root: string, path: string): Promise<Uint8Array | null> {
  const file = absolute(root, path);
  if (!(await fs.exists(file))) return null;
  return fs.readBytes(file);
}

/**
 * Refuses a path that sync may not touch, and one that resolves (through a link on the way)
 * to a place outside the workspace folder.
 */
export async function assertInsideWorkspace(fs: WorkspaceFs, root: string, path: string): Promise<void> {
  if (!isSyncWritablePath(path)) throw new Error(`sync refuses the path ${JSON.stringify(path)}`);
  const realRoot = (await fs.realPath(root.replace(/\/+$/u, ''))).replace(/\/+$/u, '');
  const real = await fs.realPath(absolute(root, path));
  if (!real.startsWith(`${realRoot}/`)) throw new Error(`sync refuses ${JSON.stringify(path)}: it leads outside the workspace`);
}

/**
 * Writes one workspace file so the folder watcher does not report it as an outside change: the
 * path and hash are registered first, then the file is replaced whole (a large pulled body by
 * the shell, from the service).
 */
export async function writeRegisteredFile(fs: WorkspaceFs, root: string, path: string, hash: string, bytes: PulledBody): Promise<void> {
  await assertInsideWorkspace(fs, root, path);
  registerSelfWrite(path, hash);
  if (bytes instanceof Uint8Array) {
    await atomicWrite(fs, root, path, bytes);
    return;
  }
  const folder = path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '';
  if (folder) await fs.mkdir(absolute(root, folder));
  await bytes.writeTo(absolute(root, path), path);
}

/** Removes a workspace file as sync, registered with the watcher first. */
export async function removeRegisteredFile(fs: WorkspaceFs, root: string, path: string): Promise<void> {
  await assertInsideWorkspace(fs, root, path);
  registerSelfWrite(path);
  await fs.remove(absolute(root, path));
}

/** Moves a workspace file as sync; a missing source is not an error. */
export async function renameRegisteredFile(fs: WorkspaceFs, root: string, from: string, to: string, hash: string): Promise<void> {
  await assertInsideWorkspace(fs, root, from);
  await assertInsideWorkspace(fs, root, to);
  registerSelfWrite(from);
  registerSelfWrite(to, hash);
  const folder = to.includes('/') ? to.slice(0, to.lastIndexOf('/')) : '';
  if (folder) await fs.mkdir(absolute(root, folder));
  if (!(await fs.exists(absolute(root, from)))) return;
  await fs.rename(absolute(root, from), absolute(root, to));
}

