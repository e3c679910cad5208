// The sync client: one session per workspace keeps the folder in step with its copy on the
// hosted service. Local writes are queued and pushed in batches, the service's change log is
// pulled page by page (pull.ts takes each change through its stages), and the change-notification
// socket starts a pull whenever the workspace changed elsewhere. Everything runs on the page's
// one script thread.
import { createLogger, createSerialQueue, errorMessage, isAbortError } from '../../core';
import { nowIso, sha256Hex, type WorkspaceFs } from '../../workspace';
import {
  appendRecentConflict,
  keepInCopy,
  RECENT_CONFLICTS_KEPT,
  buildConflictRecord,
  handleConflictPushResult,
  type SyncConflict,
} from './conflicts';
import { apply } from './apply';
import { decideAgainstFolder } from './decide';
import { applyPage, type PulledPage } from './pull';
import type { PullHost } from './record';
import {
  isBaselinePath,
  isSyncWritablePath,
  isUnsyncedWrite,
  SYNC_META_FILES,
  SYNC_OPTIONAL_META_FILES,
  SYNC_ROOT_DIRS,
} from './paths';
import {
  base64DecodedLength,
  bytesToBase64,
  createRouteClient,
  type Mutation,
  type MutationEnvelope,
  PULL_PAGE_LIMIT,
  pokeSocketUrl,
  type PushResult,
  readAccountRecord,
  type RouteReply,
} from './protocol';
import type { LocalWriteEvent, RemoteChange, SyncErrorCode, SyncSession, SyncStartOptions, SyncStateSnapshot } from './session';
import {
  coalesceQueue,
  getDeviceId,
  loadCursor,
  loadQueue,
  moveStateFileAside,
  queuedPaths,
  queueEntryPath,
  readLocalBytes,
  removeAckedEntries,
  saveCursor,
  saveQueue,
  setSyncedHash,
  SyncStateFileError,
  type PulledBody,
  type SyncCursor,
  type SyncQueueEntry,
  CURSOR_FILE,
  QUEUE_FILE,
  freshCursor,
  emptyQueue,
} from './state';

const log = createLogger('sync');

export const POKE_PING_MS = 30_000;
export const POKE_DEAD_MS = 90_000;
export const SYNC_BACKOFF_MS: readonly number[] = [1_000, 2_000, 4_000, 8_000, 30_000];
export const PUSH_BATCH_MAX_ENTRIES = 20;
export const PUSH_BATCH_MAX_BYTES = 8_388_608;
export const SYNC_POLL_MS = 60_000;
export const PUSH_DEBOUNCE_MS = 2_000;
export const QUEUE_PERSIST_DEBOUNCE_MS = 500;
/** Failed attempts after which a body that cannot be downloaded shows in the sync state. */
export const BODY_FAILURE_SHOWN_AFTER = 3;

const INQUIRY_OBJECTS = '.tavlin/inquiry-objects';

/** The client's periods; tests pass short ones, the app uses the defaults. */
export interface SyncTiming {
  pingMs: number;
  deadMs: number;
  backoffMs: readonly number[];
  pollMs: number;
  pushDebounceMs: number;
  queuePersistDebounceMs: number;
}

export const DEFAULT_SYNC_TIMING: SyncTiming = {
  pingMs: POKE_PING_MS,
  deadMs: POKE_DEAD_MS,
  backoffMs: SYNC_BACKOFF_MS,
  pollMs: SYNC_POLL_MS,
  pushDebounceMs: PUSH_DEBOUNCE_MS,
  queuePersistDebounceMs: QUEUE_PERSIST_DEBOUNCE_MS,
};

export interface SyncClientOptions {
  timing?: Partial<SyncTiming>;
  /** The socket class (the page's WebSocket by default). */
  WebSocket?: typeof WebSocket;
  /** This device's id (the shared device identity by default). */
  deviceId?: () => Promise<string>;
  now?: () => number;
}

type PushOutcome = { kind: 'retry' } | { kind: 'end' } | { kind: 'done'; acked: number; refreshed: boolean; halted: boolean; conflicted: boolean };

/**
 * One write at a time: a call during a write marks it for one more pass and shares its promise,
 * so what is written last is always the latest state.
 */
function createRepeatingWriter(write: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let again = false;
  return () => {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      try {
        do {
          again = false;
          await write();
        } while (again);
      } finally {
        running = null;
      }
    })();
    return running;
  };
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class SyncClient implements PullHost {
  private readonly sessions = new Map<string, SyncSession>();
  private activeId: string | null = null;
  private readonly socketClass: () => typeof WebSocket | undefined;
  private readonly deviceId: () => Promise<string>;
  readonly now: () => number;
  private readonly timing: SyncTiming;

  constructor(options: SyncClientOptions = {}) {
    this.timing = { ...DEFAULT_SYNC_TIMING, ...options.timing };
    this.socketClass = () => options.WebSocket ?? globalThis.WebSocket;
    this.deviceId = options.deviceId ?? getDeviceId;
    this.now = options.now ?? (() => Date.now());
  }

  // ---- sessions ----

  async start(options: SyncStartOptions): Promise<void> {
    if (options.enabled === false) {
      log.info('sync disabled for workspace via settings', { workspace_id: options.workspaceId });
      return;
    }
    if (this.sessions.has(options.workspaceId)) {
      this.activeId = options.workspaceId;
      log.info('sync already running for workspace', { workspace_id: options.workspaceId });
      return;
    }
    const cursor = await this.loadOrRebaseline(options.rootPath, options.fs, CURSOR_FILE, loadCursor, freshCursor);
    const queue = await this.loadOrRebaseline(options.rootPath, options.fs, QUEUE_FILE, loadQueue, emptyQueue);
    cursor.device_id = await this.deviceId();
    if (this.sessions.has(options.workspaceId)) return;
    const startToken = options.token;
    const s: SyncSession = {
      workspaceId: options.workspaceId,
      rootPath: options.rootPath,
      fs: options.fs,
      cursor,
      queue,
      connection: 'connecting',
      lastPulledAt: null,
      queueDrainedAt: null,
      error: null,
      errorCode: null,
      ownerEmailHint: null,
      recentConflicts: [],
      unappliedChanges: [],
      repushLoopDetected: false,
      client: createRouteClient(options.serverUrl, options.token),
      serverUrl: options.serverUrl,
      token: options.token,
      tokenProvider: options.tokenProvider ?? (async () => startToken),
      socket: null,
      lastFrameAt: 0,
      heartbeatTimer: null,
      reconnectTimer: null,
      wsReconnectAttempt: 0,
      pollTimer: null,
      drainDebounceTimer: null,
      queuePersistTimer: null,
      pushInFlight: null,
      pushBackoffAttempt: 0,
      pullInFlight: null,
      pullAgain: false,
      writeCursor: () => Promise.resolve(),
      writeQueue: () => Promise.resolve(),
      retriedHashMismatch: new Set(),
      unanswered: new Map(),
      pulledOver: new Set(),
      localWrites: new Map(),
      pullEpoch: new Map(),
      sentEpoch: new Map(),
      mergeRepushHistory: new Map(),
      bodyFetchAbort: new AbortController(),
      bodyRetries: new Map(),
      bodyRetryTimer: null,
      baselineDeferred: new Set(),
      unreported: new Map(),
      exchange: createSerialQueue(),
      onStateChange: options.onStateChange ?? (() => {}),
      onConflict: options.onConflict ?? (() => {}),
      onApplied: options.onApplied ?? (() => {}),
    };
    s.writeCursor = createRepeatingWriter(() => saveCursor(s.rootPath, s.fs, s.cursor));
    s.writeQueue = createRepeatingWriter(() => saveQueue(s.rootPath, s.fs, s.queue));
    this.sessions.set(s.workspaceId, s);
    this.activeId = s.workspaceId;
    this.report(s);

    let accountId: string;
    try {
      const reply = await s.client.me();
      if (!reply.ok) throw new Error(`/me returned ${reply.status}`);
      accountId = readAccountRecord(await reply.json()).accountId;
    } catch (error) {
      log.error('failed to resolve account_id', error);
      this.hardError(s, 'generic', `me failed: ${errorMessage(error)}`);
      return;
    }
    if (s.cursor.account_id !== null && s.cursor.account_id !== accountId) {
      log.warn('sync.cursor_account_changed', { previous: s.cursor.account_id, current: accountId });
    }
    s.cursor.account_id = accountId;
    try {
      await saveCursor(s.rootPath, s.fs, s.cursor);
    } catch (error) {
      log.error('failed to save sync cursor account_id', error);
      this.hardError(s, 'generic', `sync cursor save failed: ${errorMessage(error)}`);
      return;
    }
    try {
      await this.enqueueBaseline(s);
    } catch (error) {
      log.error('failed to enqueue baseline sync snapshot', error);
      s.error = `baseline sync failed: ${errorMessage(error)}`;
      this.report(s);
    }
    if (!this.isRegistered(s)) return;
    void this.openSocket(s);
    void this.drainPush(s);
    void this.pull(s.workspaceId);
    s.pollTimer = setInterval(() => void this.pull(s.workspaceId), this.timing.pollMs);
  }

  // A state file that exists but cannot be read as its schema would stop sync for good: it is
  // moved aside and the session starts from a fresh one (a fresh cursor pulls the whole log
  // again and the baseline snapshot uploads what differs; nothing in the folder is lost).
  private async loadOrRebaseline<T>(
    root: string,
    fs: WorkspaceFs,
    relative: string,
    load: (root: string, fs: WorkspaceFs) => Promise<T>,
    fresh: () => T,
  ): Promise<T> {
    try {
      return await load(root, fs);
    } catch (error) {
      if (!(error instanceof SyncStateFileError)) throw error;
      const aside = await moveStateFileAside(root, fs, relative, new Date(this.now()));
      log.error('sync state file unreadable; moved aside and re-baselining', { path: relative, moved_to: aside, error: error.message });
      return fresh();
    }
  }

  async stop(workspaceId: string): Promise<void> {
    const s = this.sessions.get(workspaceId);
    if (!s) return;
    s.bodyFetchAbort.abort();
    this.closeSocket(s);
    if (s.reconnectTimer) clearTimeout(s.reconnectTimer);
    if (s.pollTimer) clearInterval(s.pollTimer);
    if (s.drainDebounceTimer) clearTimeout(s.drainDebounceTimer);
    if (s.queuePersistTimer) clearTimeout(s.queuePersistTimer);
    if (s.bodyRetryTimer) clearTimeout(s.bodyRetryTimer);
    s.reconnectTimer = s.pollTimer = s.drainDebounceTimer = s.queuePersistTimer = s.bodyRetryTimer = null;
    try {
      await this.persistQueue(s);
    } catch (error) {
      log.error('failed to persist sync queue', error);
    }
    if (this.sessions.get(workspaceId) === s) this.sessions.delete(workspaceId);
    if (this.activeId === workspaceId) this.activeId = null;
  }

  /** The state of a session (tests and the store's first look). */
  snapshot(workspaceId: string): SyncStateSnapshot | null {
    const s = this.sessions.get(workspaceId);
    return s ? this.snapshotOf(s) : null;
  }

  private inError(s: SyncSession): boolean {
    return s.connection === 'error';
  }

  isRegistered(s: SyncSession): boolean {
    return this.sessions.get(s.workspaceId) === s;
  }

  private isActive(s: SyncSession): boolean {
    return this.isRegistered(s) && this.activeId === s.workspaceId;
  }

  private snapshotOf(s: SyncSession): SyncStateSnapshot {
    return {
      workspaceId: s.workspaceId,
      rootPath: s.rootPath,
      cursor: {
        ...s.cursor,
        last_synced_hashes: { ...s.cursor.last_synced_hashes },
        ...(s.cursor.pending_bodies ? { pending_bodies: { ...s.cursor.pending_bodies } } : {}),
      },
      queue: s.queue,
      connection: s.connection,
      lastPulledAt: s.lastPulledAt,
      queueDrainedAt: s.queueDrainedAt,
      repushLoopDetected: s.repushLoopDetected,
      error: s.error,
      errorCode: s.errorCode,
      ownerEmailHint: s.ownerEmailHint,
      recentConflicts: s.recentConflicts,
      unappliedChanges: s.unappliedChanges,
      failedDownloads: [...s.bodyRetries]
        .filter(([, r]) => r.attempts >= BODY_FAILURE_SHOWN_AFTER)
        .map(([path, r]) => ({ path, error: r.error, attempts: r.attempts })),
    };
  }

  // Only the active workspace's session speaks to the caller: a session left running for a
  // workspace that is no longer open, or one already stopped, reports nothing.
  report(s: SyncSession): void {
    if (!this.isActive(s)) return;
    s.onStateChange(this.snapshotOf(s));
  }

  private hardError(s: SyncSession, code: SyncErrorCode, text: string, hint: string | null = null): void {
    s.connection = 'error';
    s.error = text;
    s.errorCode = code;
    s.ownerEmailHint = hint;
    this.report(s);
  }

  // ---- files sync keeps ----

  flushCursor(s: SyncSession): Promise<void> {
    return s.writeCursor();
  }

  /** Writes the queue file; one write at a time, the last state always written last. */
  persistQueue(s: SyncSession): Promise<void> {
    if (s.queuePersistTimer) {
      clearTimeout(s.queuePersistTimer);
      s.queuePersistTimer = null;
    }
    return s.writeQueue();
  }

  private persistQueueInBackground(s: SyncSession): void {
    this.persistQueue(s).catch((error: unknown) => log.error('failed to persist sync queue', error));
  }

  newEntry(s: SyncSession, path: string, hash: string, bytes: Uint8Array, priorHash?: string): SyncQueueEntry {
    const mutation: Mutation = { kind: 'upsert', path, body_hash: hash, body_size: bytes.length };
    if (priorHash !== undefined) mutation.prior_body_hash = priorHash;
    return { envelope: this.newEnvelope(s, mutation), body_b64: bytesToBase64(bytes) };
  }

  owe(s: SyncSession, path: string, hash: string): void {
    s.cursor.pending_bodies = { ...s.cursor.pending_bodies, [path]: hash };
  }

  // A later change of the path, from the log or acknowledged, takes the place of a pending body.
  settlePending(s: SyncSession, path: string): void {
    if (!s.cursor.pending_bodies || !(path in s.cursor.pending_bodies)) return;
    const { [path]: _gone, ...rest } = s.cursor.pending_bodies;
    if (Object.keys(rest).length === 0) delete s.cursor.pending_bodies;
    else s.cursor.pending_bodies = rest;
  }

  /**
   * Notes a failed download of a body and sets the next try after a growing wait. A failure
   * that may pass (the service went away for a moment) fails the pull pass, so the page comes
   * again in order; once it has lasted `BODY_FAILURE_SHOWN_AFTER` tries the body holds back
   * nothing else: it is owed to its path and fetched again on its own while every other change
   * arrives. Answers whether the body is now owed (the pass goes on without it).
   */
  bodyFailed(s: SyncSession, path: string, hash: string, error: unknown): boolean {
    const before = s.bodyRetries.get(path);
    const attempts = before?.hash === hash ? before.attempts + 1 : 1;
    const wait = this.backoffStep(attempts - 1);
    s.bodyRetries.set(path, { hash, attempts, nextAt: this.now() + wait, error: errorMessage(error) });
    const owed = attempts >= BODY_FAILURE_SHOWN_AFTER && isSyncWritablePath(path);
    if (owed) this.owe(s, path, hash);
    log.warn('pull: body download failed', { path, attempts, wait_ms: wait, owed, error: errorMessage(error) });
    this.scheduleBodyRetry(s);
    return owed;
  }

  private scheduleBodyRetry(s: SyncSession): void {
    if (s.bodyRetryTimer) clearTimeout(s.bodyRetryTimer);
    s.bodyRetryTimer = null;
    if (s.bodyRetries.size === 0 || !this.isRegistered(s)) return;
    const next = Math.min(...[...s.bodyRetries.values()].map((r) => r.nextAt));
    s.bodyRetryTimer = setTimeout(() => {
      s.bodyRetryTimer = null;
      void this.pull(s.workspaceId);
    }, Math.max(0, next - this.now()));
  }

  // A download that keeps failing shows in the state: the writer sees that a file stays behind.
  showLastingFailures(s: SyncSession): void {
    const lasting = [...s.bodyRetries].filter(([, r]) => r.attempts >= BODY_FAILURE_SHOWN_AFTER);
    if (lasting.length === 0) return;
    const [path, retry] = lasting[0];
    const more = lasting.length > 1 ? ` (and ${lasting.length - 1} more)` : '';
    s.error = `download failed for ${path}${more}: ${retry.error}; retrying`;
  }

  unapplied(s: SyncSession, path: string, reason: string): void {
    log.warn('pull: change left out', { path, reason });
    s.unappliedChanges = [...s.unappliedChanges, { path, reason, detected_at: nowIso() }].slice(-RECENT_CONFLICTS_KEPT);
  }

  private newEnvelope(s: SyncSession, mutation: Mutation): MutationEnvelope {
    return {
      client_mutation_id: crypto.randomUUID(),
      workspace_id: s.workspaceId,
      device_id: s.cursor.device_id,
      account_id: s.cursor.account_id ?? '',
      source: 'app',
      mutation,
      created_at: nowIso(),
    };
  }

  // ---- baseline ----

  private async listBaseline(s: SyncSession): Promise<string[]> {
    const root = s.rootPath.replace(/\/+$/u, '');
    const out = new Set<string>([...SYNC_META_FILES, ...SYNC_OPTIONAL_META_FILES]);
    const walk = async (relative: string): Promise<void> => {
      if (!(await s.fs.isDirectory(`${root}/${relative}`))) return;
      for (const entry of await s.fs.listDir(`${root}/${relative}`)) {
        const child = `${relative}/${entry.name}`;
        if (entry.isDirectory) await walk(child);
        else if (isBaselinePath(child)) out.add(child);
      }
    };
    for (const dir of SYNC_ROOT_DIRS) await walk(dir);
    if (await s.fs.isDirectory(`${root}/${INQUIRY_OBJECTS}`)) {
      for (const entry of await s.fs.listDir(`${root}/${INQUIRY_OBJECTS}`)) {
        const child = `${INQUIRY_OBJECTS}/${entry.name}`;
        if (!entry.isDirectory && isBaselinePath(child)) out.add(child);
      }
    }
    return [...out].sort();
  }

  private async enqueueBaseline(s: SyncSession): Promise<void> {
    if (!s.cursor.account_id) return;
    const touched = queuedPaths(s.queue);
    let added = 0;
    for (const path of await this.listBaseline(s)) {
      if (touched.has(path)) {
        s.baselineDeferred.add(path);
        continue;
      }
      const bytes = await this.readBaselineFile(s, path);
      if (!bytes) continue;
      const hash = sha256Hex(bytes);
      const synced = s.cursor.last_synced_hashes[path];
      if (synced === hash) continue;
      s.queue = coalesceQueue(s.queue, this.newEntry(s, path, hash, bytes, synced));
      added += 1;
    }
    if (added === 0) return;
    await this.persistQueue(s);
    log.info('baseline snapshot queued', { count: added });
    this.report(s);
  }

  // A file the baseline looks at: its bytes, or null when it is missing or cannot be read.
  private async readBaselineFile(s: SyncSession, path: string): Promise<Uint8Array | null> {
    try {
      return await readLocalBytes(s.fs, s.rootPath, path);
    } catch (error) {
      log.warn('baseline: skipping unreadable file', { path, error: errorMessage(error) });
      return null;
    }
  }

  // A path the baseline went past while a queued change touched it may hold a newer version
  // (an edit made while the program was closed, or before the service answered): once no
  // queued change touches it any more, it is sent as the baseline would have sent it.
  private async queueDeferredBaseline(s: SyncSession): Promise<void> {
    if (s.baselineDeferred.size === 0 || !s.cursor.account_id) return;
    const touched = queuedPaths(s.queue);
    for (const path of [...s.baselineDeferred]) {
      if (touched.has(path)) continue;
      s.baselineDeferred.delete(path);
      const bytes = await this.readBaselineFile(s, path);
      if (!bytes || !this.isRegistered(s)) continue;
      const hash = sha256Hex(bytes);
      if (s.cursor.last_synced_hashes[path] === hash || queuedPaths(s.queue).has(path)) continue;
      log.info('baseline: a change the queue held back is sent', { path });
      this.queueUpsert(s, path, hash, bytes);
    }
  }

  // ---- local writes ----

  recordLocalWrite(event: LocalWriteEvent): void {
    try {
      const s = this.activeId ? this.sessions.get(this.activeId) : undefined;
      if (!s) {
        log.debug('local write before sync start', { kind: event.kind });
        return;
      }
      const paths = event.kind === 'rename' ? [event.from_path, event.to_path] : [event.path];
      for (const p of paths) s.localWrites.set(p, (s.localWrites.get(p) ?? 0) + 1);
      if (paths.some(isUnsyncedWrite)) return;
      if (!s.cursor.account_id) {
        log.debug('local write before sync start', { kind: event.kind });
        return;
      }
      if (event.kind === 'upsert') {
        const overwritten = s.unreported.get(event.path);
        if (overwritten && overwritten.hash !== event.hash) {
          s.unreported.delete(event.path);
          void this.keepOverwrittenIncoming(s, event.path, overwritten, event.hash);
        }
        if (event.bytes) this.queueUpsert(s, event.path, event.hash, event.bytes);
        else {
          // A file copied natively (a PDF): its bytes are read from disk.
          readLocalBytes(s.fs, s.rootPath, event.path).then(
            (bytes) => bytes && this.isRegistered(s) && this.queueUpsert(s, event.path, sha256Hex(bytes), bytes),
            (error: unknown) => log.error('failed to read a written file for sync', { path: event.path, error: errorMessage(error) }),
          );
        }
        return;
      }
      const mutation: Mutation =
        event.kind === 'delete'
          ? { kind: 'delete', path: event.path }
          : { kind: 'rename', from_path: event.from_path, to_path: event.to_path, body_hash: event.hash };
      s.queue = coalesceQueue(s.queue, { envelope: this.newEnvelope(s, mutation) });
      this.persistQueueInBackground(s);
      this.afterLocalWrite(s);
    } catch (error) {
      log.error('recordLocalWrite failed', error);
    }
  }

  // A save of a file that a pull pass has just put a new version at, made before the app was
  // told of that version (the editor saved the text it showed before): the save stands, and the
  // version it replaced, which the app never showed, is kept in a conflict copy.
  private async keepOverwrittenIncoming(s: SyncSession, path: string, incoming: { hash: string; bytes: Uint8Array }, savedHash: string): Promise<void> {
    try {
      const copy = await keepInCopy(this, s, path, incoming.bytes, incoming.hash);
      if (!copy) return;
      log.info('sync: a save made over an unreported incoming version; the incoming one kept in a copy', { path, conflict_path: copy });
      this.recordConflict(s, { kind: 'upsert', path, copy, losing: incoming.hash, winning: savedHash, otherDevice: true }, 'pull');
      if (this.isActive(s)) s.onApplied([{ kind: 'upsert', path: copy }]);
    } catch (error) {
      log.error('sync: keeping an overwritten incoming version failed', error, { path });
    }
  }

  private queueUpsert(s: SyncSession, path: string, hash: string, bytes: Uint8Array): void {
    // Every upsert names the version it was made from, so the service can refuse one that
    // would silently replace another device's newer edit (the push side then keeps both).
    s.queue = coalesceQueue(s.queue, this.newEntry(s, path, hash, bytes, s.cursor.last_synced_hashes[path]), (id) => s.unanswered.has(id));
    if (s.queuePersistTimer) clearTimeout(s.queuePersistTimer);
    s.queuePersistTimer = setTimeout(() => {
      s.queuePersistTimer = null;
      this.persistQueueInBackground(s);
    }, this.timing.queuePersistDebounceMs);
    this.afterLocalWrite(s);
  }

  private afterLocalWrite(s: SyncSession): void {
    this.report(s);
    if (s.drainDebounceTimer) clearTimeout(s.drainDebounceTimer);
    s.drainDebounceTimer = setTimeout(() => {
      s.drainDebounceTimer = null;
      void this.drainPush(s);
    }, this.timing.pushDebounceMs);
  }

  // ---- push ----

  private drainPush(s: SyncSession): Promise<void> {
    if (s.pushInFlight) return s.pushInFlight;
    if (s.connection === 'error') return Promise.resolve();
    const run = this.drainLoop(s).finally(() => {
      s.pushInFlight = null;
    });
    s.pushInFlight = run;
    return run;
  }

  private async drainLoop(s: SyncSession): Promise<void> {
    const hadEntries = s.queue.entries.length > 0;
    while (s.queue.entries.length > 0 && s.connection !== 'error' && this.isRegistered(s)) {
      if (!(await this.refreshToken(s))) return;
      let outcome: PushOutcome;
      let batchSize = 0;
      try {
        // The batch is taken from the queue once this push's turn has come: a pull applied
        // meanwhile may have taken entries out (a version it kept in a conflict copy), and
        // sending them anyway would put that version over the one the pull brought.
        outcome = await s.exchange(() => {
          if (s.queue.entries.length === 0) return Promise.resolve<PushOutcome>({ kind: 'end' });
          const batch = this.packBatch(s);
          if (batch === null) {
            log.error('push batch budget exhausted by a single oversize body; dropping it', { path: queueEntryPath(s.queue.entries[0]) });
            s.queue = { version: 1, entries: s.queue.entries.slice(1) };
            this.persistQueueInBackground(s);
            this.report(s);
            return Promise.resolve<PushOutcome>({ kind: 'end' });
          }
          batchSize = batch.length;
          return this.pushBatch(s, batch);
        });
      } catch (error) {
        log.error('push request threw', error);
        outcome = { kind: 'retry' };
      }
      if (outcome.kind === 'retry') {
        await this.backoff(s);
        continue;
      }
      if (outcome.kind === 'end') return;
      // The service's version of a conflicting file comes with the pull.
      if (outcome.conflicted) void this.pull(s.workspaceId);
      if (outcome.halted) break;
      if (outcome.acked === 0 && !outcome.refreshed) {
        log.warn('push: no progress in iteration; halting drain', { batch_size: batchSize });
        break;
      }
    }
    if (hadEntries && s.queue.entries.length === 0) {
      s.queueDrainedAt = this.now();
      this.report(s);
    }
    await this.queueDeferredBaseline(s);
  }

  private packBatch(s: SyncSession): SyncQueueEntry[] | null {
    const batch: SyncQueueEntry[] = [];
    let bytes = 0;
    for (const entry of s.queue.entries) {
      if (batch.length >= PUSH_BATCH_MAX_ENTRIES) break;
      const size = entry.body_b64 === undefined ? 0 : base64DecodedLength(entry.body_b64);
      if (bytes + size > PUSH_BATCH_MAX_BYTES) {
        if (batch.length === 0) return null;
        break;
      }
      batch.push(entry);
      bytes += size;
    }
    return batch;
  }

  // Retry n (from 0) waits the step at min(n, last): the last step repeats.
  private backoffStep(attempt: number): number {
    const steps = this.timing.backoffMs;
    return steps[Math.min(attempt, steps.length - 1)];
  }

  private async backoff(s: SyncSession): Promise<void> {
    const delay = this.backoffStep(s.pushBackoffAttempt);
    s.pushBackoffAttempt += 1;
    await sleep(delay);
  }

  private async pushBatch(s: SyncSession, batch: SyncQueueEntry[]): Promise<PushOutcome> {
    const bytes: Record<string, string> = {};
    for (const entry of batch) {
      const m = entry.envelope.mutation;
      if (m.kind === 'upsert' && entry.body_b64 !== undefined) bytes[m.body_hash] = entry.body_b64;
    }
    for (const entry of batch) {
      const m = entry.envelope.mutation;
      const id = entry.envelope.client_mutation_id;
      const target = m.kind === 'rename' ? m.to_path : m.path;
      if (!s.sentEpoch.has(id)) s.sentEpoch.set(id, s.pullEpoch.get(target) ?? 0);
    }
    const queued = new Set(s.queue.entries.map((e) => e.envelope.client_mutation_id));
    for (const id of s.unanswered.keys()) if (!queued.has(id)) s.unanswered.delete(id);
    const envelopes = withCurrentBases(s.cursor, batch, s.unanswered);
    for (const envelope of envelopes) s.unanswered.set(envelope.client_mutation_id, envelope);
    const reply = await s.client.push({ mutations: envelopes, bytes });
    // Answered, whatever the status: only a send whose answer never came may have been carried out unseen.
    for (const entry of batch) s.unanswered.delete(entry.envelope.client_mutation_id);
    if (reply.status >= 500) return { kind: 'retry' };
    if (reply.status === 401) {
      this.hardError(s, 'unauthorized', 'unauthorized');
      return { kind: 'end' };
    }
    if (!reply.ok) {
      log.error('push returned non-ok status', { status: reply.status });
      s.error = `push failed: ${reply.status}`;
      this.report(s);
      return { kind: 'end' };
    }
    const body = (await reply.json()) as { results?: PushResult[] };
    const processed = await this.processPushResults(s, batch, Array.isArray(body.results) ? body.results : []);
    s.queue = removeAckedEntries(s.queue, processed.ackedIds);
    this.persistQueueInBackground(s);
    s.pushBackoffAttempt = 0;
    this.report(s);
    if (processed.changes.length > 0 && this.isActive(s)) s.onApplied(processed.changes);
    return { kind: 'done', acked: processed.ackedIds.length, refreshed: processed.refreshed, halted: processed.halted, conflicted: processed.conflicted };
  }

  private async processPushResults(
    s: SyncSession,
    batch: SyncQueueEntry[],
    results: PushResult[],
  ): Promise<{ ackedIds: string[]; refreshed: boolean; halted: boolean; conflicted: boolean; changes: RemoteChange[] }> {
    const ackedIds: string[] = [];
    const changes: RemoteChange[] = [];
    let refreshed = false;
    let conflicted = false;
    const ack = (id: string) => {
      ackedIds.push(id);
      s.retriedHashMismatch.delete(id);
      s.sentEpoch.delete(id);
    };
    for (const result of results) {
      const entry = batch.find((e) => e.envelope.client_mutation_id === result.client_mutation_id);
      if (!entry) continue;
      const id = result.client_mutation_id;
      const path = queueEntryPath(entry);
      switch (result.status) {
        case 'ok':
          this.ackMutation(s, entry.envelope.mutation, id);
          ack(id);
          break;
        case 'body_hash_mismatch':
          if (!s.retriedHashMismatch.has(id)) {
            if (await this.refreshUpsertEntry(s, entry)) {
              s.retriedHashMismatch.add(id);
              refreshed = true;
            } else ack(id);
          } else {
            log.error('push: body_hash_mismatch after re-hash retry; halting this path', { path });
            s.error = `body_hash_mismatch for ${path}; halted`;
            this.report(s);
            ack(id);
          }
          break;
        case 'body_size_mismatch':
          log.error('push: body_size_mismatch; dropping', { path });
          ack(id);
          break;
        case 'wrong_account': {
          const hint = typeof result.expected_account_email_hint === 'string' ? result.expected_account_email_hint : null;
          log.error('push: wrong_account; halting workspace sync', { workspace_id: result.workspace_id, hint });
          this.hardError(s, 'wrong_account', hint ? `wrong_account (workspace owned by ${hint})` : 'wrong_account', hint);
          return { ackedIds, refreshed, halted: true, conflicted, changes };
        }
        case 'conflict': {
          const conflict = await handleConflictPushResult(this, s, entry, String(result.server_body_hash));
          s.pulledOver.delete(path);
          conflicted = true;
          // The copy is a new file here and the service's version may have taken the path: the
          // open document and the list meet them as they meet a pulled change.
          if (conflict.copy) changes.push({ kind: 'upsert', path: conflict.copy });
          if (conflict.replaced) changes.push({ kind: 'upsert', path: conflict.path });
          this.recordConflict(s, conflict, 'push');
          ack(id);
          break;
        }
        default:
          log.error('push: unknown result status; halting', { result });
          return { ackedIds, refreshed, halted: true, conflicted, changes };
      }
    }
    return { ackedIds, refreshed, halted: false, conflicted, changes };
  }

  private async refreshUpsertEntry(s: SyncSession, entry: SyncQueueEntry): Promise<boolean> {
    const m = entry.envelope.mutation;
    if (m.kind !== 'upsert') return false;
    let bytes: Uint8Array | null;
    try {
      bytes = await readLocalBytes(s.fs, s.rootPath, m.path);
    } catch {
      bytes = null;
    }
    if (!bytes) return false;
    const replacement: SyncQueueEntry = {
      envelope: { ...entry.envelope, mutation: { kind: 'upsert', path: m.path, body_hash: sha256Hex(bytes), body_size: bytes.length } },
      body_b64: bytesToBase64(bytes),
    };
    s.queue = {
      version: 1,
      entries: s.queue.entries.map((e) => (e.envelope.client_mutation_id === entry.envelope.client_mutation_id ? replacement : e)),
    };
    return true;
  }

  // A pull that changed the path's confirmed hash after this mutation was first sent has put a
  // newer version of the service's in the folder: the acknowledgement must not set it back.
  private ackMutation(s: SyncSession, m: Mutation, id: string): void {
    const target = m.kind === 'rename' ? m.to_path : m.path;
    const stale = (s.sentEpoch.get(id) ?? 0) !== (s.pullEpoch.get(target) ?? 0);
    if (m.kind === 'rename') setSyncedHash(s.cursor, m.from_path, null);
    if (!stale) {
      setSyncedHash(s.cursor, target, m.kind === 'delete' ? null : m.body_hash);
      s.pulledOver.delete(target);
    }
    // The service now holds this device's version: a body it was owed for the path is older.
    this.settlePending(s, target);
    s.bodyRetries.delete(target);
    if (m.kind === 'rename') this.settlePending(s, m.from_path);
    this.flushCursor(s).catch((error: unknown) => log.error('failed to persist cursor after mutation ack', error));
  }

  recordConflict(s: SyncSession, conflict: SyncConflict, source: 'pull' | 'push'): void {
    const record = buildConflictRecord(conflict, source, nowIso());
    s.recentConflicts = appendRecentConflict(s.recentConflicts, record);
    if (this.isActive(s)) s.onConflict(record);
    this.report(s);
  }

  // ---- pull ----

  pull(workspaceId: string): Promise<void> {
    const s = this.sessions.get(workspaceId);
    if (!s) return Promise.resolve();
    if (s.pullInFlight) {
      s.pullAgain = true;
      return s.pullInFlight;
    }
    const run = (async () => {
      try {
        do {
          s.pullAgain = false;
          await this.pullOnce(s);
          if (!this.isRegistered(s)) return;
        } while (s.pullAgain);
      } finally {
        s.pullInFlight = null;
      }
    })();
    s.pullInFlight = run;
    return run;
  }

  private async pullOnce(s: SyncSession): Promise<void> {
    if (s.connection === 'error') return;
    if (!(await this.refreshToken(s))) return;
    const changes: RemoteChange[] = [];
    try {
      await s.exchange(async () => {
        if (!this.isRegistered(s) || s.connection === 'error') return;
        const reply = await s.client.pull({ workspace_id: s.workspaceId, since_seq: s.cursor.last_server_seq, limit: String(PULL_PAGE_LIMIT) });
        if (reply.status === 401 || reply.status === 403) {
          await this.membershipError(s, reply);
          return;
        }
        if (!reply.ok) throw new Error(`pull returned ${reply.status}`);
        await applyPage(this, s, (await reply.json()) as PulledPage, changes);
      });
      s.unreported.clear();
      if (changes.length > 0 && this.isActive(s)) s.onApplied(changes);
    } catch (error) {
      if (isAbortError(error)) return;
      log.error('pull failed', error);
      s.error = `pull failed: ${errorMessage(error)}`;
      this.report(s);
      s.unreported.clear();
      if (changes.length > 0 && this.isActive(s)) s.onApplied(changes);
    }
  }

  private async membershipError(s: SyncSession, reply: RouteReply<unknown>): Promise<void> {
    if (reply.status === 401) {
      this.hardError(s, 'unauthorized', 'unauthorized');
      return;
    }
    this.hardError(s, 'not_a_member', (await reply.errorMessage()) ?? 'forbidden');
  }

  // ---- socket ----

  private async openSocket(s: SyncSession): Promise<void> {
    if (!this.isRegistered(s)) return;
    if (!(await this.refreshToken(s))) return;
    if (!this.isRegistered(s)) return;
    const Socket = this.socketClass();
    if (!Socket) {
      log.warn('poke socket unavailable');
      return;
    }
    let socket: WebSocket;
    try {
      socket = new Socket(pokeSocketUrl(s.serverUrl, s.workspaceId, s.cursor.device_id, s.token));
    } catch (error) {
      log.warn('poke socket error', { error: errorMessage(error) });
      this.reconnect(s);
      return;
    }
    s.socket = socket;
    socket.onopen = () => {
      if (s.socket !== socket) return;
      if (s.connection !== 'error') s.connection = 'connected';
      s.lastFrameAt = this.now();
      this.startHeartbeat(s);
      this.report(s);
      void this.pull(s.workspaceId);
      void this.drainPush(s);
    };
    socket.onmessage = (event: MessageEvent) => {
      if (s.socket !== socket) return;
      s.lastFrameAt = this.now();
      s.wsReconnectAttempt = 0;
      try {
        const message = JSON.parse(String(event.data)) as { kind?: unknown };
        if (message && message.kind === 'mutated') void this.pull(s.workspaceId);
      } catch (error) {
        log.warn('poke parse failed', { error: errorMessage(error) });
      }
    };
    socket.onclose = (event: CloseEvent) => {
      if (s.socket !== socket) return;
      if (event.code === 1008) {
        this.stopHeartbeat(s);
        s.socket = null;
        log.error('poke: closed 1008 (forbidden); halting reconnect', { workspace_id: s.workspaceId });
        this.hardError(s, 'not_a_member', 'forbidden');
        return;
      }
      this.reconnect(s);
    };
    socket.onerror = () => log.warn('poke socket error', { workspace_id: s.workspaceId });
  }

  private startHeartbeat(s: SyncSession): void {
    this.stopHeartbeat(s);
    s.heartbeatTimer = setInterval(() => {
      const silent = this.now() - s.lastFrameAt;
      if (silent > this.timing.deadMs) {
        log.warn('poke.read_deadline_tripped', { silent_ms: silent });
        this.closeSocket(s);
        this.reconnect(s);
        return;
      }
      try {
        s.socket?.send('{"kind":"ping"}');
      } catch {
        // a failed heartbeat is noticed by the read deadline
      }
    }, this.timing.pingMs);
  }

  private stopHeartbeat(s: SyncSession): void {
    if (s.heartbeatTimer) clearInterval(s.heartbeatTimer);
    s.heartbeatTimer = null;
  }

  private closeSocket(s: SyncSession): void {
    this.stopHeartbeat(s);
    const socket = s.socket;
    s.socket = null;
    if (!socket) return;
    socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
    try {
      socket.close();
    } catch {
      // already closed
    }
  }

  private reconnect(s: SyncSession): void {
    this.stopHeartbeat(s);
    s.socket = null;
    if (s.connection !== 'error') s.connection = 'connecting';
    this.report(s);
    if (!this.isRegistered(s)) return;
    const delay = this.backoffStep(s.wsReconnectAttempt);
    s.wsReconnectAttempt += 1;
    if (s.reconnectTimer) clearTimeout(s.reconnectTimer);
    s.reconnectTimer = setTimeout(() => {
      s.reconnectTimer = null;
      void this.openSocket(s);
    }, delay);
  }

  // ---- token ----

  private async refreshToken(s: SyncSession): Promise<boolean> {
    let token: string | null;
    try {
      token = await s.tokenProvider();
    } catch (error) {
      log.error('failed to refresh sync token', error);
      token = null;
    }
    if (!token) {
      this.hardError(s, 'unauthorized', 'unauthorized');
      return false;
    }
    if (token !== s.token) {
      s.token = token;
      s.client = createRouteClient(s.serverUrl, token);
    }
    return true;
  }

  // ---- flush and full sync ----

  // The caller pushes now: the push timer is dropped and the queue file written first.
  private async pushNowInstead(s: SyncSession): Promise<void> {
    if (s.drainDebounceTimer) clearTimeout(s.drainDebounceTimer);
    s.drainDebounceTimer = null;
    try {
      await this.persistQueue(s);
    } catch (error) {
      log.error('failed to persist sync queue', error);
    }
  }

  async flush(workspaceId: string, timeoutMs: number): Promise<boolean> {
    const s = this.sessions.get(workspaceId);
    if (!s) return true;
    await this.pushNowInstead(s);
    if (s.connection === 'error') return s.queue.entries.length === 0;
    const deadline = this.now() + timeoutMs;
    while (s.queue.entries.length > 0 && this.now() < deadline && !this.inError(s)) {
      void this.drainPush(s);
      await sleep(100);
    }
    return s.queue.entries.length === 0;
  }

  async syncNow(workspaceId: string): Promise<void> {
    const s = this.sessions.get(workspaceId);
    if (!s || s.connection === 'error') return;
    await this.pushNowInstead(s);
    await Promise.all([this.drainPush(s), this.pull(workspaceId)]);
  }

  /**
   * Applies one pulled mutation to a folder outside any session (adopting a workspace into an
   * empty folder), by the same rules as a session's pull, recording hashes in `cursor`.
   */
  async applyToFolder(rootPath: string, fs: WorkspaceFs, cursor: SyncCursor, mutation: Mutation, bodies: Map<string, PulledBody>): Promise<void> {
    const folder = {
      workspaceId: '',
      rootPath,
      fs,
      cursor,
      queue: emptyQueue(),
      recentConflicts: [],
      unappliedChanges: [],
      pulledOver: new Set(),
      localWrites: new Map(),
      bodyRetries: new Map(),
      unreported: new Map(),
      writeQueue: () => Promise.resolve(),
    } as unknown as SyncSession;
    await apply(this, folder, await decideAgainstFolder(folder, mutation, bodies.get(mutation.kind === 'upsert' ? mutation.body_hash : '')));
  }
}

/**
 * The batch's envelopes, each upsert naming the version it replaces as the service will hold it
 * when the upsert is reached: the confirmed hash, or what an earlier entry of the batch leaves at
 * the path. A base read when the entry was queued may be older than an upsert of the same path
 * acknowledged since, which would make a device conflict with itself.
 */
function withCurrentBases(
  cursor: SyncCursor,
  batch: readonly SyncQueueEntry[],
  unanswered: ReadonlyMap<string, MutationEnvelope>,
): MutationEnvelope[] {
  const overlay = new Map<string, string | null>();
  const base = (path: string) => (overlay.has(path) ? overlay.get(path) : cursor.last_synced_hashes[path]) ?? null;
  return batch.map((entry) => {
    const m = entry.envelope.mutation;
    // A send whose answer never came is repeated as it was: the service may have carried it out
    // against the base it named then.
    const sent = unanswered.get(entry.envelope.client_mutation_id);
    if (sent) {
      if (m.kind === 'upsert') overlay.set(m.path, m.body_hash);
      if (m.kind === 'delete') overlay.set(m.path, null);
      if (m.kind === 'rename') {
        overlay.set(m.from_path, null);
        overlay.set(m.to_path, m.body_hash);
      }
      return sent;
    }
    if (m.kind === 'delete') overlay.set(m.path, null);
    if (m.kind === 'rename') {
      overlay.set(m.from_path, null);
      overlay.set(m.to_path, m.body_hash);
    }
    if (m.kind !== 'upsert') return entry.envelope;
    const prior = base(m.path);
    overlay.set(m.path, m.body_hash);
    const { prior_body_hash: _queued, ...rest } = m;
    return { ...entry.envelope, mutation: prior === null ? rest : { ...rest, prior_body_hash: prior } };
  });
}

/** The application's one sync client. */
export const remoteSync = new SyncClient();

/** Workspace storage's report of a finished write, handed to the one client. */
export function recordLocalWrite(event: LocalWriteEvent): void {
  remoteSync.recordLocalWrite(event);
}


