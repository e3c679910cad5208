// Third stage of a pull, for one remote change: carry out what the decide stage chose, in the
// folder and the cursor, and hand on what changed and the conflict met, if any.
import { createLogger } from '../../core';
import { sha256Hex } from '../../workspace';
import { applyUpsertConflict, keepRenameTarget, replaceLocal, type ConflictHost, type SyncConflict } from './conflicts';
import { writerSavedSince, type FolderDecision } from './decide';
import type { Mutation } from './protocol';
import type { SyncSession } from './session';
import {
  BodyUnavailableError,
  readLocalBytes,
  removeRegisteredFile,
  renameRegisteredFile,
  setSyncedHash,
  writeRegisteredFile,
  type PulledBody,
  type SyncQueueEntry,
} from './state';

const log = createLogger('sync');

/** What applying a change did: whether files changed, and the conflict it met. */
export interface Applied {
  changed: boolean;
  conflict?: SyncConflict;
}

const withConflict = (conflict: SyncConflict | null | undefined): Applied => (conflict ? { changed: true, conflict } : { changed: true });

export async function apply(host: ConflictHost, session: SyncSession, d: FolderDecision): Promise<Applied> {
  const { fs, rootPath: root, cursor } = session;
  switch (d.kind) {
    case 'refused':
      if (d.event === 'apply.path_refused') log.warn(d.event, { path: d.path });
      else log.error(d.event, { path: d.path });
      host.unapplied(session, d.path, d.reason);
      return { changed: false };
    case 'take':
      return take(host, session, d);
    case 'confirm':
      setSyncedHash(cursor, d.path, d.hash);
      return { changed: false };
    case 'writer-version':
      return withConflict(await applyUpsertConflict(host, session, d.path, d.local, d.localHash, d.hash, d.body));
    case 'forget':
      setSyncedHash(cursor, d.path, null);
      return { changed: false };
    case 'remove':
      await removeRegisteredFile(fs, root, d.path);
      setSyncedHash(cursor, d.path, null);
      return { changed: true };
    case 'keep-deleted':
      log.info('apply.delete_conflict_preserved_local', { path: d.path });
      return { changed: false, conflict: { kind: 'delete', path: d.path, copy: null, losing: d.localHash, winning: null } };
    case 'forget-move':
      setSyncedHash(cursor, d.from, null);
      // A file that never arrived here moves as what it is: a body owed, now to the target.
      if (d.owed !== undefined) host.owe(session, d.to, d.owed);
      else if (cursor.last_synced_hashes[d.to] === undefined) setSyncedHash(cursor, d.to, d.hash);
      return { changed: false };
    case 'move':
    case 'move-writer-version': {
      const kept = d.keepTarget ? await keepRenameTarget(host, session, d.to, d.hash) : null;
      if (kept === 'refused') {
        log.error('apply.rename_onto_local_file_refused', { from_path: d.from, to_path: d.to });
        host.unapplied(session, `${d.from} -> ${d.to}`, 'the target holds a different file here, which this move would replace');
        return { changed: false };
      }
      if (d.kind === 'move') {
        await renameRegisteredFile(fs, root, d.from, d.to, d.hash);
        setSyncedHash(cursor, d.from, null);
        setSyncedHash(cursor, d.to, d.hash);
        return withConflict(kept);
      }
      // The source changed here: it stays, and its version goes to the target as well.
      await writeRegisteredFile(fs, root, d.to, d.localHash, d.local);
      setSyncedHash(cursor, d.to, d.hash);
      log.info('apply.rename_conflict_local_kept', { from_path: d.from, to_path: d.to });
      return { changed: true, conflict: { kind: 'rename', path: d.from, copy: null, losing: d.localHash, winning: d.hash } };
    }
  }
}

/**
 * The incoming version takes the path. A queued local delete of the path, or a queued upsert of
 * the version that was here, carries nothing the incoming one lacks and would undo it on the
 * service: it leaves the queue.
 */
async function take(host: ConflictHost, s: SyncSession, d: Extract<FolderDecision, { kind: 'take' }>): Promise<Applied> {
  const since = await writerSavedSince(s, d);
  if (since.kind === 'writer-version') return apply(host, s, since);
  const { path, hash, localHash } = d;
  if (!(await replaceLocal(s, path, since.nowHash, hash, d.body))) return { changed: true };
  setSyncedHash(s.cursor, path, hash);
  const stale = (e: SyncQueueEntry) => {
    const q = e.envelope.mutation;
    if (q.kind === 'delete') return q.path === path && localHash === null;
    return q.kind === 'upsert' && q.path === path && localHash !== null && q.body_hash === localHash;
  };
  if (s.queue.entries.some(stale)) s.queue = { version: 1, entries: s.queue.entries.filter((e) => !stale(e)) };
  return { changed: true };
}

/**
 * A page that ends before this device's own later changes of a path can put an older version of
 * another device's at the path, over the newer one this device made and the service accepted;
 * that later change of its own then comes in the next page. When the file still is what the pull
 * put there, the own change is applied again, so the path ends as the service has it. A file the
 * writer changed since is left alone: that save is queued. Answers whether files changed.
 */
export async function restoreOwnChange(host: ConflictHost, s: SyncSession, m: Mutation, bodies: Map<string, PulledBody>): Promise<boolean> {
  if (m.kind === 'rename') return false;
  const { path } = m;
  const local = await readLocalBytes(s.fs, s.rootPath, path);
  const localHash = local === null ? null : sha256Hex(local);
  const cursorHash = s.cursor.last_synced_hashes[path] ?? null;
  if (localHash !== cursorHash) return false;
  // Still a pull's doing: a later own change in a later page is applied again as well.
  if (m.kind === 'delete') {
    setSyncedHash(s.cursor, path, null);
    if (local === null) return false;
    await removeRegisteredFile(s.fs, s.rootPath, path);
    log.info('pull: own delete applied again', { path });
    return true;
  }
  const body = bodies.get(m.body_hash);
  if (cursorHash === m.body_hash || !body) return false;
  try {
    await take(host, s, { kind: 'take', path, hash: m.body_hash, body, localHash });
  } catch (error) {
    // A large body the service no longer holds is left as a missing one is.
    if (error instanceof BodyUnavailableError) return false;
    throw error;
  }
  log.info('pull: own change applied again', { path });
  return true;
}
