// Last stage of a pull, for one remote change: note what applying it did (the cursor's marks,
// the conflict, the versions the app has not been told of yet) and the change the app hears of.
import { conflictCopyOriginal } from '../../workspace';
import type { Applied } from './apply';
import type { ConflictHost, SyncConflict } from './conflicts';
import { changedPaths } from './decide';
import type { Mutation } from './protocol';
import type { RemoteChange, SyncSession } from './session';
import { setSyncedHash, type PulledBody, type SyncQueue } from './state';

/** The hooks the pull stages need of the client that owns the session. */
export interface PullHost extends ConflictHost {
  recordConflict(session: SyncSession, conflict: SyncConflict, source: 'pull' | 'push'): void;
  /** Notes a failed body download; answers whether the body is now owed (the pass goes on without it). */
  bodyFailed(session: SyncSession, path: string, hash: string, error: unknown): boolean;
  /** A later change of the path takes the place of a body owed to it. */
  settlePending(session: SyncSession, path: string): void;
  /** Puts a download that keeps failing into the session's error. */
  showLastingFailures(session: SyncSession): void;
  isRegistered(session: SyncSession): boolean;
}

/** What the folder and the cursor held for a change's paths before it was applied. */
export interface BeforeApply {
  queue: SyncQueue;
  /** The cursor's hash of each path the change names, in `changedPaths` order. */
  hashes: Array<string | undefined>;
  /** A body still owed to the source of a rename when the rename was reached. */
  owedFrom: string | undefined;
}

export function beforeApply(session: SyncSession, m: Mutation): BeforeApply {
  return {
    queue: session.queue,
    hashes: changedPaths(m).map((p) => session.cursor.last_synced_hashes[p]),
    owedFrom: m.kind === 'rename' ? session.cursor.pending_bodies?.[m.from_path] : undefined,
  };
}

/** Records one applied change of a page; answers whether it changed the queue. */
export function recordApplied(
  host: PullHost,
  s: SyncSession,
  m: Mutation,
  applied: Applied,
  before: BeforeApply,
  bodies: Map<string, PulledBody>,
  changes: RemoteChange[],
): boolean {
  const touched = changedPaths(m);
  for (const p of touched) s.bodyRetries.delete(p);
  // The file moved without the version it was owed: the target holds what was here, and the
  // owed version is fetched for it.
  if (m.kind === 'rename' && before.owedFrom !== undefined && applied.changed && !applied.conflict && before.owedFrom !== before.hashes[0]) {
    if (before.hashes[0] !== undefined) setSyncedHash(s.cursor, m.to_path, before.hashes[0]);
    host.owe(s, m.to_path, before.owedFrom);
  }
  // Until the app hears of it, a save of the open document could still be made from the text it
  // held before: the version put here is kept to be saved in a copy then.
  const put = m.kind === 'upsert' ? bodies.get(m.body_hash) : undefined;
  if (m.kind === 'upsert' && applied.changed && put instanceof Uint8Array && s.cursor.last_synced_hashes[m.path] === m.body_hash) {
    s.unreported.set(m.path, { hash: m.body_hash, bytes: put });
  }
  touched.forEach((p, k) => {
    if (s.cursor.last_synced_hashes[p] === before.hashes[k]) return;
    s.pullEpoch.set(p, (s.pullEpoch.get(p) ?? 0) + 1);
    s.pulledOver.add(p);
  });
  if (applied.conflict) host.recordConflict(s, applied.conflict, 'pull');
  // A copy written beside the file is a new file here: the document list shows it.
  if (applied.conflict?.copy) changes.push({ kind: 'upsert', path: applied.conflict.copy });
  // Another device kept its losing version in a copy: the writer here is told as well.
  const original = m.kind === 'upsert' && applied.changed && !applied.conflict && before.hashes[0] === undefined ? conflictCopyOriginal(m.path) : null;
  if (original !== null && m.kind === 'upsert') {
    const standing = s.cursor.last_synced_hashes[original] ?? null;
    host.recordConflict(s, { kind: 'upsert', path: original, copy: m.path, losing: m.body_hash, winning: standing, otherDevice: true }, 'pull');
  }
  if (applied.changed) {
    if (m.kind === 'rename') {
      const kept = applied.conflict?.kind === 'rename' && applied.conflict.path === m.from_path;
      changes.push(kept ? { kind: 'upsert', path: m.to_path } : { kind: 'rename', path: m.from_path, to_path: m.to_path });
    } else changes.push({ kind: m.kind, path: m.path });
  }
  return s.queue !== before.queue;
}

/** Records a body that arrived after the log went past its change. */
export function recordPendingApplied(host: PullHost, s: SyncSession, path: string, applied: Applied, changes: RemoteChange[]): void {
  s.bodyRetries.delete(path);
  s.pulledOver.delete(path);
  s.pullEpoch.set(path, (s.pullEpoch.get(path) ?? 0) + 1);
  if (applied.conflict) host.recordConflict(s, applied.conflict, 'pull');
  if (applied.conflict?.copy) changes.push({ kind: 'upsert', path: applied.conflict.copy });
  if (applied.changed) changes.push({ kind: 'upsert', path });
}
