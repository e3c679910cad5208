// What happens when a file changed both here and on the service since the last hash both sides
// agreed on: merge by the file's rule, keep the local version in a conflict copy beside the file
// while the incoming one takes the path, or let one side win.
import { createLogger, errorMessage } from '../../app';
import { conflictCopyPath, mergeStrategyFor, sha256Hex } from '../../workspace';
import { base64ToBytes } from './protocol';
import { coalesceQueue, fetchBody, readLocalBytes, setSyncedHash, writeRegisteredFile, type SyncQueueEntry } from './state';
import type { SyncSession } from './session';

const log = createLogger('sync');

export const RECENT_CONFLICTS_KEPT = 10;
export const REPUSH_BREAKER_MAX = 5;
export const REPUSH_BREAKER_WINDOW_MS = 60_000;

export interface SyncConflictRecord {
  path: string;
  conflict_copy_path: string;
  detected_at: string;
  source: 'pull' | 'push';
  winning_hash: string;
  losing_hash: string;
}

/** A conflict as the apply and push steps find it, before it is recorded. */
export interface SyncConflict {
  kind: 'upsert' | 'delete' | 'rename';
  path: string;
  copy: string | null;
  losing: string | null;
  winning: string | null;
}

/** The hooks the conflict steps need of the client that owns the session. */
export interface ConflictHost {
  flushCursor(session: SyncSession): Promise<void>;
  persistQueue(session: SyncSession): Promise<void>;
  report(session: SyncSession): void;
  newEntry(session: SyncSession, path: string, hash: string, bytes: Uint8Array, priorHash?: string): SyncQueueEntry;
  now(): number;
}

const decoder = new TextDecoder('utf-8', { fatal: true });
const encoder = new TextEncoder();

/** Merges two versions by the path's rule (first given first); null when the rule fails or none exists. */
export function mergeVersions(path: string, first: Uint8Array, second: Uint8Array): { text: string } | { error: string } {
  const merge = mergeStrategyFor(path);
  if (!merge) return { error: `no union-merge strategy for ${path}` };
  try {
    return { text: merge(decoder.decode(first), decoder.decode(second)) };
  } catch (error) {
    return { error: errorMessage(error) };
  }
}

/** Adds a conflict to the session's recent list (the last ten) and builds its record. */
export function buildConflictRecord(conflict: SyncConflict, source: 'pull' | 'push', detectedAt: string): SyncConflictRecord {
  return {
    path: conflict.path,
    conflict_copy_path: conflict.copy ?? '',
    detected_at: detectedAt,
    source,
    winning_hash: conflict.winning ?? '',
    losing_hash: conflict.losing ?? '',
  };
}

export function appendRecentConflict(list: readonly SyncConflictRecord[], record: SyncConflictRecord): SyncConflictRecord[] {
  return [...list, record].slice(-RECENT_CONFLICTS_KEPT);
}

// ---- pull side ----

/** Whether the file still has the content (hash, or absence) a decision was made on. */
export async function localStillIs(session: SyncSession, path: string, hash: string | null): Promise<boolean> {
  const bytes = await readLocalBytes(session.fs, session.rootPath, path);
  return bytes === null ? hash === null : sha256Hex(bytes) === hash;
}

/**
 * A pulled upsert of a path changed here too. Merge-rule files are merged (the incoming version
 * wins when the merge fails); any other file keeps the local version in a conflict copy, and
 * the local upsert still queued for the path is dropped: the copy, queued in its place, carries
 * the local text to the service and the other devices.
 */
export async function applyUpsertConflict(
  host: ConflictHost,
  session: SyncSession,
  path: string,
  local: Uint8Array,
  localHash: string,
  bodyHash: string,
  incoming: Uint8Array,
): Promise<SyncConflict | null> {
  const { fs, rootPath: root } = session;
  if (mergeStrategyFor(path)) {
    const merged = mergeVersions(path, local, incoming);
    if ('error' in merged) {
      log.warn('apply.union_merge_failed_remote_applied', { path, error: merged.error });
      await writeRegisteredFile(fs, root, path, bodyHash, incoming);
      setSyncedHash(session.cursor, path, bodyHash);
      return null;
    }
    // The merged text carries the local changes: it replaces the local upsert still queued for
    // the path (whose older text would undo the incoming changes on the service) and goes up
    // against the incoming version.
    const bytes = encoder.encode(merged.text);
    const mergedHash = sha256Hex(bytes);
    await writeRegisteredFile(fs, root, path, mergedHash, bytes);
    setSyncedHash(session.cursor, path, bodyHash);
    const queuedUpsert = session.queue.entries.some((e) => e.envelope.mutation.kind === 'upsert' && e.envelope.mutation.path === path);
    if (mergedHash !== bodyHash || queuedUpsert) {
      session.queue = {
        version: 1,
        entries: session.queue.entries.filter((e) => !(e.envelope.mutation.kind === 'upsert' && e.envelope.mutation.path === path)),
      };
      if (mergedHash !== bodyHash) session.queue = coalesceQueue(session.queue, host.newEntry(session, path, mergedHash, bytes, bodyHash));
      await host.persistQueue(session);
    }
    return null;
  }
  const copy = conflictCopyPath(path, session.cursor.device_id, localHash);
  if (!copy) {
    await writeRegisteredFile(fs, root, path, bodyHash, incoming);
    setSyncedHash(session.cursor, path, bodyHash);
    return null;
  }
  await writeRegisteredFile(fs, root, copy, localHash, local);
  const losing = (e: SyncQueueEntry) => e.envelope.mutation.kind === 'upsert' && e.envelope.mutation.path === path && e.envelope.mutation.body_hash === localHash;
  session.queue = { version: 1, entries: session.queue.entries.filter((e) => !losing(e)) };
  session.queue = coalesceQueue(session.queue, host.newEntry(session, copy, localHash, local));
  await host.persistQueue(session);
  log.info('apply.conflict_copy_written_pull', { path, conflict_path: copy });
  // The writer may have saved the file again meanwhile: that newer version stays at the path
  // (it is queued and meets the incoming one on the service).
  if (!(await localStillIs(session, path, localHash))) {
    return { kind: 'upsert', path, copy, losing: localHash, winning: bodyHash };
  }
  await writeRegisteredFile(fs, root, path, bodyHash, incoming);
  setSyncedHash(session.cursor, path, bodyHash);
  return { kind: 'upsert', path, copy, losing: localHash, winning: bodyHash };
}

// ---- push side ----

function decodeBody(entry: SyncQueueEntry, failure: string): Uint8Array | null {
  if (entry.body_b64 === undefined) return null;
  try {
    return base64ToBytes(entry.body_b64);
  } catch (error) {
    log.warn(failure, { error: errorMessage(error) });
    return null;
  }
}

/** The service answered "conflict" for one queued entry; the entry leaves the queue either way. */
export async function handleConflictPushResult(
  host: ConflictHost,
  session: SyncSession,
  entry: SyncQueueEntry,
  serverBodyHash: string,
): Promise<SyncConflict> {
  const m = entry.envelope.mutation;
  if (m.kind !== 'upsert') {
    return { kind: m.kind, path: m.kind === 'rename' ? m.from_path : m.path, copy: null, losing: null, winning: serverBodyHash };
  }
  const plain: SyncConflict = { kind: 'upsert', path: m.path, copy: null, losing: m.body_hash, winning: serverBodyHash };
  if (mergeStrategyFor(m.path)) return handleUnionFileConflictPushResult(host, session, entry, serverBodyHash, plain);
  const copy = conflictCopyPath(m.path, session.cursor.device_id, m.body_hash);
  if (!copy) return plain;
  const body = decodeBody(entry, 'conflict: failed to decode queued body_b64');
  if (!body) {
    log.warn('conflict: queued entry missing or unreadable body_b64; surfacing event only', { path: m.path });
    return plain;
  }
  const { fs, rootPath: root } = session;
  await writeRegisteredFile(fs, root, copy, m.body_hash, body);
  session.queue = coalesceQueue(session.queue, host.newEntry(session, copy, m.body_hash, body));
  await host.persistQueue(session);
  log.info('push.conflict_copy_re_pushed', { original_path: m.path, conflict_path: copy });
  // The service's versions reach the path through the pull, in the service's order: with the
  // version now kept in the copy taken as the base, the pull replaces it without another copy.
  // Fetching the service's body here could put a version at the path that the pull then meets
  // again later and takes for a newer one.
  if (await localStillIs(session, m.path, m.body_hash)) setSyncedHash(session.cursor, m.path, m.body_hash);
  return { ...plain, copy };
}

async function handleUnionFileConflictPushResult(
  host: ConflictHost,
  session: SyncSession,
  entry: SyncQueueEntry,
  serverBodyHash: string,
  plain: SyncConflict,
): Promise<SyncConflict> {
  const path = plain.path;
  const queued = decodeBody(entry, 'union-merge conflict: failed to decode queued body_b64');
  if (!queued) return plain;
  const server = await fetchBody(session, serverBodyHash);
  if (!server) {
    log.warn('union-merge conflict: server body fetch returned no bytes; leaving queued body unresolved', { path });
    return plain;
  }
  const merged = mergeVersions(path, queued, server);
  if ('error' in merged) {
    log.warn('union-merge conflict: failed to merge files', { path, error: merged.error });
    return plain;
  }
  await writeMergedAndRequeue(host, session, path, encoder.encode(merged.text), serverBodyHash);
  return plain;
}

/** Writes a merged version and queues it against the service's version, unless the breaker trips. */
export async function writeMergedAndRequeue(
  host: ConflictHost,
  session: SyncSession,
  path: string,
  merged: Uint8Array,
  serverBodyHash: string,
): Promise<void> {
  const mergedHash = sha256Hex(merged);
  await writeRegisteredFile(session.fs, session.rootPath, path, mergedHash, merged);
  setSyncedHash(session.cursor, path, serverBodyHash);
  await host.flushCursor(session);
  if (mergedHash === serverBodyHash) return;
  const alreadyQueued = session.queue.entries.some(
    (e) => e.envelope.mutation.kind === 'upsert' && e.envelope.mutation.path === path && e.envelope.mutation.body_hash === mergedHash,
  );
  if (alreadyQueued) return;
  if (tripMergeRepushBreaker(host, session, path)) return;
  session.queue = coalesceQueue(session.queue, host.newEntry(session, path, mergedHash, merged, serverBodyHash));
  await host.persistQueue(session);
}

/** True when this re-push would be the sixth of the path within a minute (and marks the loop). */
export function tripMergeRepushBreaker(host: ConflictHost, session: SyncSession, path: string): boolean {
  const now = host.now();
  const times = (session.mergeRepushHistory.get(path) ?? []).filter((t) => t > now - REPUSH_BREAKER_WINDOW_MS);
  times.push(now);
  session.mergeRepushHistory.set(path, times);
  if (times.length <= REPUSH_BREAKER_MAX) return false;
  log.warn('repush.circuit_breaker_tripped', { path, window_ms: REPUSH_BREAKER_WINDOW_MS, max: REPUSH_BREAKER_MAX });
  session.repushLoopDetected = true;
  host.report(session);
  return true;
}
