// What happens when a file changed both here and on the service since the last hash both sides
// agreed on: merge by the file's rule, keep the local version in a conflict copy beside the file
// while the incoming one takes the path, or let one side win.
import { createLogger, errorMessage, isAbortError } from '../../core';
import { conflictCopyDocumentText, conflictCopyPath, deviceTag, isDocumentPath, mergeStrategyFor, sha256Hex } from '../../workspace';
import { base64ToBytes } from './protocol';
import { bodyBytes, coalesceQueue, fetchBody, readLocalBytes, setSyncedHash, writeRegisteredFile, type PulledBody, type SyncQueueEntry } from './state';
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
  /** The copy arrived from the service: another device kept its losing version in it. */
  other_device?: boolean;
}

/** A conflict as the apply and push steps find it, before it is recorded. */
export interface SyncConflict {
  kind: 'upsert' | 'delete' | 'rename';
  path: string;
  copy: string | null;
  losing: string | null;
  winning: string | null;
  /** The service's version now stands at the path in the folder (a push conflict's doing). */
  replaced?: boolean;
  /** The copy was made by another device and pulled here. */
  otherDevice?: boolean;
}

/** The hooks the conflict steps need of the client that owns the session. */
export interface ConflictHost {
  flushCursor(session: SyncSession): Promise<void>;
  persistQueue(session: SyncSession): Promise<void>;
  report(session: SyncSession): void;
  newEntry(session: SyncSession, path: string, hash: string, bytes: Uint8Array, priorHash?: string): SyncQueueEntry;
  /** Remembers that the service holds this body at the path and it has not reached the folder. */
  owe(session: SyncSession, path: string, hash: string): void;
  /** Notes a change from the service that this device did not apply, and why. */
  unapplied(session: SyncSession, path: string, reason: string): void;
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

/** Whether a version of a merge-rule file is readable by its rule (merging it with itself works). */
export function parsesByRule(path: string, bytes: Uint8Array): boolean {
  return !('error' in mergeVersions(path, bytes, bytes));
}

const isUpsertOfPath = (path: string) => (e: SyncQueueEntry) => e.envelope.mutation.kind === 'upsert' && e.envelope.mutation.path === path;

/**
 * Puts a version sync chose at a path over what the folder held there (which the caller read and
 * decided on as `expected`, a hash or null for none). A save the writer makes while the write is
 * under way would be replaced unseen: when one is reported meanwhile, its text is put back from
 * the queue and the answer is false, so the caller leaves the cursor alone and that save meets
 * the other version on the service. False as well, with nothing written, when the file is no
 * longer what the caller read.
 */
export async function replaceLocal(session: SyncSession, path: string, expected: string | null, hash: string, bytes: PulledBody): Promise<boolean> {
  const before = session.localWrites.get(path) ?? 0;
  if (!(await localStillIs(session, path, expected))) return false;
  await writeRegisteredFile(session.fs, session.rootPath, path, hash, bytes);
  if ((session.localWrites.get(path) ?? 0) === before) return true;
  const saved = session.queue.entries.findLast(isUpsertOfPath(path));
  const savedBytes = saved ? decodeBody(saved, 'sync: failed to decode a queued save') : null;
  if (saved && savedBytes) {
    await writeRegisteredFile(session.fs, session.rootPath, path, (saved.envelope.mutation as { body_hash: string }).body_hash, savedBytes);
  }
  log.warn('sync: a save made while sync wrote the file was put back', { path });
  return false;
}

/**
 * Writes the conflict copy of a version (`hash` its bytes' hash) and answers the queue entry
 * that carries it to the service. A document's copy is a document of its own, titled as a
 * conflict copy, so the writer finds it in the list beside the original.
 */
async function writeConflictCopy(host: ConflictHost, session: SyncSession, path: string, copy: string, bytes: Uint8Array, hash: string): Promise<SyncQueueEntry> {
  let kept = bytes;
  if (isDocumentPath(path)) {
    const text = conflictCopyDocumentText(decodeText(bytes) ?? '', deviceTag(session.cursor.device_id), hash.slice(0, 8));
    if (text !== null) kept = encoder.encode(text);
  }
  const keptHash = kept === bytes ? hash : sha256Hex(kept);
  await writeRegisteredFile(session.fs, session.rootPath, copy, keptHash, kept);
  return host.newEntry(session, copy, keptHash, kept);
}

function decodeText(bytes: Uint8Array): string | null {
  try {
    return decoder.decode(bytes);
  } catch {
    return null;
  }
}

/**
 * Keeps a version that is about to be replaced in a conflict copy beside its file and queues the
 * copy, so every device gets it; answers the copy's path, or null when the file has no copy form.
 */
export async function keepInCopy(host: ConflictHost, session: SyncSession, path: string, bytes: Uint8Array, hash: string): Promise<string | null> {
  const copy = conflictCopyPath(path, session.cursor.device_id, hash);
  if (!copy) return null;
  // The queue is read after the write: saves reported meanwhile are in it.
  const entry = await writeConflictCopy(host, session, path, copy, bytes, hash);
  session.queue = coalesceQueue(session.queue, entry);
  await host.persistQueue(session);
  return copy;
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
    ...(conflict.otherDevice ? { other_device: true } : {}),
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
  incoming: PulledBody,
): Promise<SyncConflict | null> {
  if (mergeStrategyFor(path)) {
    const incomingBytes = await bodyBytes(incoming);
    const merged = mergeVersions(path, local, incomingBytes);
    if ('error' in merged) return applyUnmergeable(host, session, path, local, localHash, bodyHash, incomingBytes, merged.error);
    // The merged text carries the local changes: it replaces the local upsert still queued for
    // the path (whose older text would undo the incoming changes on the service) and goes up
    // against the incoming version.
    const bytes = encoder.encode(merged.text);
    const mergedHash = sha256Hex(bytes);
    if (!(await replaceLocal(session, path, localHash, mergedHash, bytes))) return null;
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
    if (await replaceLocal(session, path, localHash, bodyHash, incoming)) setSyncedHash(session.cursor, path, bodyHash);
    return null;
  }
  const copyEntry = await writeConflictCopy(host, session, path, copy, local, localHash);
  // The losing version leaves the queue, and so do earlier saves of it still queued (one whose
  // send went unanswered): the copy carries what they had.
  const losingAt = session.queue.entries.findLastIndex(
    (e) => e.envelope.mutation.kind === 'upsert' && e.envelope.mutation.path === path && e.envelope.mutation.body_hash === localHash,
  );
  session.queue = { version: 1, entries: session.queue.entries.filter((e, i) => !(i <= losingAt && isUpsertOfPath(path)(e))) };
  session.queue = coalesceQueue(session.queue, copyEntry);
  await host.persistQueue(session);
  log.info('apply.conflict_copy_written_pull', { path, conflict_path: copy });
  // The writer may have saved the file again meanwhile: that newer version stays at the path
  // (it is queued and meets the incoming one on the service).
  if (await replaceLocal(session, path, localHash, bodyHash, incoming)) setSyncedHash(session.cursor, path, bodyHash);
  return { kind: 'upsert', path, copy, losing: localHash, winning: bodyHash };
}

/**
 * Two versions of a merge-rule file that do not merge. A version that does not parse never
 * replaces one that does: an unreadable incoming version leaves the local one in place and sends
 * it up over the service's. Otherwise the incoming version takes the path, the local one kept in
 * a copy first, so no record is lost with it.
 */
async function applyUnmergeable(
  host: ConflictHost,
  session: SyncSession,
  path: string,
  local: Uint8Array,
  localHash: string,
  bodyHash: string,
  incoming: Uint8Array,
  error: string,
): Promise<SyncConflict | null> {
  if (parsesByRule(path, local) && !parsesByRule(path, incoming)) {
    log.warn('apply.union_merge_failed_local_kept', { path, error });
    host.unapplied(session, path, `the incoming version cannot be read (${error}); this device's version was kept`);
    await writeMergedAndRequeue(host, session, path, local, bodyHash);
    return null;
  }
  log.warn('apply.union_merge_failed_remote_applied', { path, error });
  const copy = await keepInCopy(host, session, path, local, localHash);
  session.queue = { version: 1, entries: session.queue.entries.filter((e) => !isUpsertOfPath(path)(e)) };
  await host.persistQueue(session);
  if (await replaceLocal(session, path, localHash, bodyHash, incoming)) setSyncedHash(session.cursor, path, bodyHash);
  return copy ? { kind: 'upsert', path, copy, losing: localHash, winning: bodyHash } : null;
}

/**
 * A pulled rename is about to land on a file this device holds and the service never had (or
 * holds in another version): that file is kept in a conflict copy first, and its queued upsert,
 * which would replace the moved file on the service, leaves the queue. Answers the conflict, or
 * null when the target is free, already the moved version or the version the service holds.
 */
export async function keepRenameTarget(host: ConflictHost, session: SyncSession, to: string, movedHash: string): Promise<SyncConflict | null | 'refused'> {
  const target = await readLocalBytes(session.fs, session.rootPath, to);
  if (!target) return null;
  const targetHash = sha256Hex(target);
  if (targetHash === movedHash || targetHash === session.cursor.last_synced_hashes[to]) return null;
  const copy = conflictCopyPath(to, session.cursor.device_id, targetHash);
  if (!copy) return 'refused';
  const copyEntry = await writeConflictCopy(host, session, to, copy, target, targetHash);
  session.queue = {
    version: 1,
    entries: session.queue.entries.filter((e) => !(isUpsertOfPath(to)(e) && (e.envelope.mutation as { body_hash: string }).body_hash === targetHash)),
  };
  session.queue = coalesceQueue(session.queue, copyEntry);
  await host.persistQueue(session);
  log.info('apply.rename_target_kept_in_copy', { path: to, conflict_path: copy });
  return { kind: 'rename', path: to, copy, losing: targetHash, winning: movedHash };
}

// ---- push side ----

// A body that cannot be fetched now (the service lost it, or the request failed) is owed to
// the path and fetched again later, instead of failing the handling of the whole push reply.
async function fetchBodyOrNull(session: SyncSession, hash: string): Promise<Uint8Array | null> {
  try {
    return await fetchBody(session, hash);
  } catch (error) {
    if (isAbortError(error)) throw error;
    log.warn('conflict: server body fetch failed', { error: errorMessage(error) });
    return null;
  }
}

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
  // The queue is read after the write: saves reported meanwhile are in it.
  const copyEntry = await writeConflictCopy(host, session, m.path, copy, body, m.body_hash);
  session.queue = coalesceQueue(session.queue, copyEntry);
  await host.persistQueue(session);
  log.info('push.conflict_copy_re_pushed', { original_path: m.path, conflict_path: copy });
  // The service's version takes the path: the pull may already have gone past it (its body was
  // missing then, or a save made during a pulled conflict kept the path), so it is fetched here.
  // A save made since the queued version stays: it is queued and meets the service's version
  // with its own push.
  let replaced = false;
  if (await localStillIs(session, m.path, m.body_hash)) {
    const server = await fetchBodyOrNull(session, serverBodyHash);
    if (server) {
      replaced = await replaceLocal(session, m.path, m.body_hash, serverBodyHash, server);
      if (replaced) setSyncedHash(session.cursor, m.path, serverBodyHash);
    } else {
      log.warn('conflict: server body fetch returned no bytes; original path left as-is', { path: m.path });
      // The version at the path is the one kept in the copy: the service's, once it can be
      // fetched, replaces it without another copy.
      setSyncedHash(session.cursor, m.path, m.body_hash);
      host.owe(session, m.path, serverBodyHash);
    }
  }
  return { ...plain, copy, replaced };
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
  const server = await fetchBodyOrNull(session, serverBodyHash);
  if (!server) {
    log.warn('union-merge conflict: server body fetch returned no bytes; leaving queued body unresolved', { path });
    // Merged in when the body can be fetched, as a pulled version would be.
    host.owe(session, path, serverBodyHash);
    return plain;
  }
  const merged = mergeVersions(path, queued, server);
  if ('error' in merged) {
    log.warn('union-merge conflict: failed to merge files', { path, error: merged.error });
    // Left so, the service and this device would keep different versions for good: the one that
    // cannot be read gives way, by the same rule as when pulling.
    const local = await readLocalBytes(session.fs, session.rootPath, path);
    if (local && sha256Hex(local) === (entry.envelope.mutation as { body_hash?: string }).body_hash) {
      const conflict = await applyUnmergeable(host, session, path, local, sha256Hex(local), serverBodyHash, server, merged.error);
      return conflict ?? plain;
    }
    return plain;
  }
  const replaced = await writeMergedAndRequeue(host, session, path, encoder.encode(merged.text), serverBodyHash);
  return { ...plain, replaced };
}

/** Writes a merged version and queues it against the service's version, unless the breaker trips. */
export async function writeMergedAndRequeue(
  host: ConflictHost,
  session: SyncSession,
  path: string,
  merged: Uint8Array,
  serverBodyHash: string,
): Promise<boolean> {
  const mergedHash = sha256Hex(merged);
  const local = await readLocalBytes(session.fs, session.rootPath, path);
  const localHash = local === null ? null : sha256Hex(local);
  if (!(await replaceLocal(session, path, localHash, mergedHash, merged))) return false;
  setSyncedHash(session.cursor, path, serverBodyHash);
  await host.flushCursor(session);
  const written = localHash !== mergedHash;
  if (mergedHash === serverBodyHash) return written;
  const alreadyQueued = session.queue.entries.some(
    (e) => e.envelope.mutation.kind === 'upsert' && e.envelope.mutation.path === path && e.envelope.mutation.body_hash === mergedHash,
  );
  if (alreadyQueued) return written;
  if (tripMergeRepushBreaker(host, session, path)) return written;
  session.queue = coalesceQueue(session.queue, host.newEntry(session, path, mergedHash, merged, serverBodyHash));
  await host.persistQueue(session);
  return written;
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
